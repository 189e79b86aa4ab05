// E-invoices: reads UN/CEFACT CII (CrossIndustryInvoice, and the older CrossIndustryDocument)
// and OASIS UBL (Invoice, CreditNote) XML, finds the invoice embedded in a ZUGFeRD or Factur-X
// PDF, and renders an invoice as a readable, paginated PDF.
//
// Entry points, in the promise style (resolve and reject come first):
//   swiftAsyncPdfFromXml(resolve, reject, xmlText, language) -> { pdfData, info }
//   swiftAsyncPdfFromJson(resolve, reject, record, language)  -> { pdfData }
//   swiftAsyncParseZugferdPdf(resolve, reject, pdfBase64)     -> { info }
//
// "info" holds the values filed with a document: text, date (day number, Date.UTC(y, m - 1, d) /
// 86400000), gross (grand total), net, tax, taxes ([[rate, amount], ...] one line per rate), iban
// (of the payee) and currency. Amounts are kept as the decimal texts of the invoice from the
// XML to the answer: they are handed back as raw JSON numbers where the engine can write them,
// so no binary rounding comes between the invoice and the store.
//
// Everything here is plain JavaScript: its own base64, UTF-8, inflate, XML reader and PDF writer.

"use strict";

// Bounds against hostile input.
const MAX_XML_CHARS = 16 * 1024 * 1024;     // text of one XML invoice
const MAX_PDF_BYTES = 32 * 1024 * 1024;     // a PDF handed in
const MAX_INFLATED_BYTES = 32 * 1024 * 1024; // what one compressed stream may inflate to
const MAX_XML_DEPTH = 100;                  // element nesting
const MAX_PDF_DEPTH = 64;                   // nesting of PDF arrays and dictionaries
const MAX_NAME_TREE_DEPTH = 32;
const MAX_DECIMAL_LENGTH = 40;              // characters of one decimal number

function fail(message) {
    throw new Error(message);
}

function messageOf(error) {
    if (error && typeof error.message === "string" && error.message)
        return error.message;
    return String(error);
}

// --- Base64 (standard alphabet, padded, no line breaks) -----------------------------------

const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const B64_INDEX = (() => {
    const t = new Int16Array(128).fill(-1);
    for (let i = 0; i < 64; i++) t[B64.charCodeAt(i)] = i;
    return t;
})();

function base64Decode(text) {
    if (typeof text !== "string")
        fail("The PDF data is not base64 text");
    const n = text.length;
    if (n % 4 !== 0)
        fail("The PDF data is not valid base64");
    let pad = 0;
    if (n > 0 && text.charCodeAt(n - 1) === 61) pad++;
    if (n > 1 && text.charCodeAt(n - 2) === 61) pad++;
    const out = new Uint8Array(n / 4 * 3 - pad);
    let o = 0;
    for (let i = 0; i < n; i += 4) {
        const last = i + 4 === n;
        let v = 0;
        for (let k = 0; k < 4; k++) {
            const c = text.charCodeAt(i + k);
            let d;
            if (c === 61 && last && k >= 4 - pad) d = 0;
            else if (c < 128 && (d = B64_INDEX[c]) >= 0) { /* digit */ }
            else fail("The PDF data is not valid base64");
            v = (v << 6) | d;
        }
        out[o++] = (v >> 16) & 255;
        if (o < out.length) out[o++] = (v >> 8) & 255;
        if (o < out.length) out[o++] = v & 255;
    }
    return out;
}

// The base64 text of a string of byte values (every char code below 256).
function base64EncodeBinary(bin) {
    const parts = [];
    let chunk = "";
    const n = bin.length;
    for (let i = 0; i < n; i += 3) {
        const a = bin.charCodeAt(i), b = i + 1 < n ? bin.charCodeAt(i + 1) : 0, c = i + 2 < n ? bin.charCodeAt(i + 2) : 0;
        const v = (a << 16) | (b << 8) | c;
        chunk += B64[(v >> 18) & 63] + B64[(v >> 12) & 63] + (i + 1 < n ? B64[(v >> 6) & 63] : "=") + (i + 2 < n ? B64[v & 63] : "=");
        if (chunk.length >= 8192) { parts.push(chunk); chunk = ""; }
    }
    parts.push(chunk);
    return parts.join("");
}

// --- Bytes and text -------------------------------------------------------------------------

function bytesToBinary(bytes, start, end) {
    const parts = [];
    for (let i = start; i < end; i += 8192)
        parts.push(String.fromCharCode.apply(null, bytes.subarray(i, Math.min(end, i + 8192))));
    return parts.join("");
}

function binaryToBytes(bin) {
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i) & 255;
    return out;
}

// UTF-8 bytes to text; broken sequences become U+FFFD.
function utf8Decode(bytes) {
    const parts = [];
    let chunk = [];
    const n = bytes.length;
    let i = 0;
    if (n >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) i = 3;
    while (i < n) {
        const b = bytes[i];
        let cp = 0xfffd, len = 1;
        if (b < 0x80) { cp = b; }
        else if (b >= 0xc2 && b < 0xe0 && i + 1 < n && (bytes[i + 1] & 0xc0) === 0x80) {
            cp = ((b & 0x1f) << 6) | (bytes[i + 1] & 0x3f); len = 2;
        } else if (b >= 0xe0 && b < 0xf0 && i + 2 < n && (bytes[i + 1] & 0xc0) === 0x80 && (bytes[i + 2] & 0xc0) === 0x80) {
            cp = ((b & 0x0f) << 12) | ((bytes[i + 1] & 0x3f) << 6) | (bytes[i + 2] & 0x3f); len = 3;
            if (cp < 0x800 || (cp >= 0xd800 && cp < 0xe000)) cp = 0xfffd;
        } else if (b >= 0xf0 && b < 0xf5 && i + 3 < n && (bytes[i + 1] & 0xc0) === 0x80 && (bytes[i + 2] & 0xc0) === 0x80
                   && (bytes[i + 3] & 0xc0) === 0x80) {
            cp = ((b & 0x07) << 18) | ((bytes[i + 1] & 0x3f) << 12) | ((bytes[i + 2] & 0x3f) << 6) | (bytes[i + 3] & 0x3f);
            len = 4;
            if (cp < 0x10000 || cp > 0x10ffff) cp = 0xfffd;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            chunk.push(0xd800 + (cp >> 10), 0xdc00 + (cp & 0x3ff));
        } else {
            chunk.push(cp);
        }
        i += len;
        if (chunk.length >= 8192) { parts.push(String.fromCharCode.apply(null, chunk)); chunk = []; }
    }
    parts.push(String.fromCharCode.apply(null, chunk));
    return parts.join("");
}

// The text of an embedded XML file: UTF-8 unless its declaration names a single-byte encoding.
function xmlBytesToText(bytes) {
    const head = bytesToBinary(bytes, 0, Math.min(bytes.length, 200));
    const m = /^(?:\xef\xbb\xbf)?<\?xml[^>]*encoding\s*=\s*["']([A-Za-z0-9._-]+)["']/.exec(head);
    if (m && /^(iso-8859-1|latin-?1|windows-1252|cp1252|us-ascii)$/i.test(m[1]))
        return bytesToBinary(bytes, 0, bytes.length);
    return utf8Decode(bytes);
}

// --- Inflate (RFC 1950/1951) ----------------------------------------------------------------

const LBASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
const LEXT = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
const DBASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
               6145, 8193, 12289, 16385, 24577];
const DEXT = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];
const CLORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

const TRUNCATED = "The compressed data ends early";

// A canonical Huffman code from code lengths: counts per length and symbols in code order.
function huffman(lengths, n) {
    const count = new Uint16Array(16), symbol = new Uint16Array(n), offs = new Uint16Array(16);
    for (let s = 0; s < n; s++) count[lengths[s]]++;
    let left = 1;
    for (let len = 1; len < 16; len++) {
        left = left * 2 - count[len];
        if (left < 0) fail("The compressed data is damaged (over-subscribed code)");
    }
    for (let len = 1; len < 15; len++) offs[len + 1] = offs[len] + count[len];
    for (let s = 0; s < n; s++) if (lengths[s] !== 0) symbol[offs[lengths[s]]++] = s;
    return { count: count, symbol: symbol };
}

let FIXED_CODES = null;
function fixedCodes() {
    if (!FIXED_CODES) {
        const l = new Uint8Array(288);
        for (let i = 0; i < 144; i++) l[i] = 8;
        for (let i = 144; i < 256; i++) l[i] = 9;
        for (let i = 256; i < 280; i++) l[i] = 7;
        for (let i = 280; i < 288; i++) l[i] = 8;
        const d = new Uint8Array(30).fill(5);
        FIXED_CODES = { lit: huffman(l, 288), dist: huffman(d, 30) };
    }
    return FIXED_CODES;
}

// Inflates zlib or raw deflate data; fails on damaged or truncated data and on output beyond
// maxOut bytes.
function inflate(input, maxOut) {
    let pos = 0, bitBuf = 0, bitCnt = 0;
    const inLen = input.length;
    if (inLen >= 2 && (input[0] & 0x0f) === 8 && (input[0] >> 4) <= 7 && ((input[0] << 8) | input[1]) % 31 === 0) {
        if (input[1] & 0x20) fail("The compressed data needs a preset dictionary");
        pos = 2;
    }
    let out = new Uint8Array(Math.max(1024, Math.min(maxOut, inLen * 4)));
    let outLen = 0;

    function grow(need) {
        if (need > maxOut) fail("The compressed data inflates beyond " + maxOut + " bytes");
        let size = out.length;
        while (size < need) size *= 2;
        const bigger = new Uint8Array(Math.min(size, maxOut));
        bigger.set(out.subarray(0, outLen));
        out = bigger;
    }
    function bits(need) {
        let val = bitBuf;
        while (bitCnt < need) {
            if (pos >= inLen) fail(TRUNCATED);
            val |= input[pos++] << bitCnt;
            bitCnt += 8;
        }
        bitBuf = val >>> need;
        bitCnt -= need;
        return val & ((1 << need) - 1);
    }
    function decode(h) {
        let code = 0, first = 0, index = 0;
        for (let len = 1; len < 16; len++) {
            code |= bits(1);
            const count = h.count[len];
            if (code - first < count) return h.symbol[index + (code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        fail("The compressed data is damaged (invalid code)");
    }
    function codes(lit, dist) {
        for (;;) {
            let sym = decode(lit);
            if (sym < 256) {
                if (outLen >= out.length) grow(outLen + 1);
                out[outLen++] = sym;
            } else if (sym === 256) {
                return;
            } else {
                sym -= 257;
                if (sym >= 29) fail("The compressed data is damaged (invalid length)");
                const len = LBASE[sym] + bits(LEXT[sym]);
                const ds = decode(dist);
                if (ds >= 30) fail("The compressed data is damaged (invalid distance)");
                const d = DBASE[ds] + bits(DEXT[ds]);
                if (d > outLen) fail("The compressed data is damaged (distance too far back)");
                if (outLen + len > out.length) grow(outLen + len);
                for (let k = 0; k < len; k++, outLen++) out[outLen] = out[outLen - d];
            }
        }
    }
    let last = 0;
    do {
        last = bits(1);
        const type = bits(2);
        if (type === 0) {
            bitBuf = 0; bitCnt = 0;
            if (pos + 4 > inLen) fail(TRUNCATED);
            const len = input[pos] | (input[pos + 1] << 8), nlen = input[pos + 2] | (input[pos + 3] << 8);
            pos += 4;
            if (len !== (~nlen & 0xffff)) fail("The compressed data is damaged (stored block)");
            if (pos + len > inLen) fail(TRUNCATED);
            if (outLen + len > out.length) grow(outLen + len);
            out.set(input.subarray(pos, pos + len), outLen);
            outLen += len; pos += len;
        } else if (type === 1) {
            const f = fixedCodes();
            codes(f.lit, f.dist);
        } else if (type === 2) {
            const nlen = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4;
            if (nlen > 286 || ndist > 30) fail("The compressed data is damaged (bad counts)");
            const lengths = new Uint8Array(320);
            for (let i = 0; i < ncode; i++) lengths[CLORDER[i]] = bits(3);
            const lencode = huffman(lengths, 19);
            let index = 0;
            lengths.fill(0);
            while (index < nlen + ndist) {
                let sym = decode(lencode);
                if (sym < 16) { lengths[index++] = sym; continue; }
                let len = 0, rep;
                if (sym === 16) {
                    if (index === 0) fail("The compressed data is damaged (repeat without length)");
                    len = lengths[index - 1];
                    rep = 3 + bits(2);
                } else if (sym === 17) rep = 3 + bits(3);
                else rep = 11 + bits(7);
                if (index + rep > nlen + ndist) fail("The compressed data is damaged (too many lengths)");
                while (rep--) lengths[index++] = len;
            }
            if (lengths[256] === 0) fail("The compressed data is damaged (no end code)");
            const lit = huffman(lengths.subarray(0, nlen), nlen);
            const dist = huffman(lengths.subarray(nlen, nlen + ndist), ndist);
            codes(lit, dist);
        } else {
            fail("The compressed data is damaged (invalid block type)");
        }
    } while (!last);
    return out.subarray(0, outLen);
}

// --- Exact decimals -------------------------------------------------------------------------

// The normal form of a decimal text ("-12.50", "0.5", "100"), or null for anything else.
function decimalText(raw) {
    if (typeof raw === "number")
        raw = Number.isFinite(raw) ? String(raw) : "";
    if (typeof raw !== "string") return null;
    raw = raw.trim();
    // No amount, rate or quantity of an invoice comes near this length.
    if (raw.length > MAX_DECIMAL_LENGTH) return null;
    const m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(raw);
    if (!m || (m[2] === "" && (m[3] === undefined || m[3] === ""))) return null;
    let intPart = m[2].replace(/^0+(?=\d)/, "");
    if (intPart === "") intPart = "0";
    const frac = m[3] || "";
    const sign = m[1] === "-" && /[1-9]/.test(intPart + frac) ? "-" : "";
    return sign + intPart + (frac ? "." + frac : "");
}

function decParts(text) {
    const neg = text[0] === "-";
    const body = neg ? text.slice(1) : text;
    const dot = body.indexOf(".");
    const scale = dot < 0 ? 0 : body.length - dot - 1;
    const digits = dot < 0 ? body : body.slice(0, dot) + body.slice(dot + 1);
    const v = BigInt(digits);
    return { v: neg ? -v : v, s: scale };
}

function decFromParts(v, s) {
    const neg = v < 0n;
    let digits = (neg ? -v : v).toString();
    if (s > 0) {
        while (digits.length <= s) digits = "0" + digits;
        digits = digits.slice(0, digits.length - s) + "." + digits.slice(digits.length - s);
    }
    return decimalText((neg ? "-" : "") + digits);
}

function decAdd(a, b) {
    const x = decParts(a), y = decParts(b);
    const s = Math.max(x.s, y.s);
    return decFromParts(x.v * 10n ** BigInt(s - x.s) + y.v * 10n ** BigInt(s - y.s), s);
}

function decMul(a, b) {
    const x = decParts(a), y = decParts(b);
    return decFromParts(x.v * y.v, x.s + y.s);
}

// Rounded half away from zero to `places` fraction digits, written with exactly that many.
function decRound(a, places) {
    const x = decParts(a);
    let v = x.v;
    if (x.s > places) {
        const f = 10n ** BigInt(x.s - places);
        const neg = v < 0n;
        let q = (neg ? -v : v) / f;
        const r = (neg ? -v : v) % f;
        if (r * 2n >= f) q += 1n;
        v = neg ? -q : q;
    } else {
        v = v * 10n ** BigInt(places - x.s);
    }
    const text = decFromParts(v, places);
    if (places === 0) return text;
    const dot = text.indexOf(".");
    const have = dot < 0 ? 0 : text.length - dot - 1;
    return (dot < 0 ? text + "." : text) + "0".repeat(places - have);
}

function decNeg(a) {
    return decimalText(a[0] === "-" ? a.slice(1) : "-" + a);
}

function decIsZero(a) {
    return !/[1-9]/.test(a);
}

function decSum(list) {
    return list.reduce((sum, x) => decAdd(sum, x), "0");
}

// A decimal text as a number of the answer: raw JSON where the engine can write it, so the
// digits reach the store as written.
const HAS_RAW_JSON = typeof JSON.rawJSON === "function";
function numberValue(text) {
    return HAS_RAW_JSON ? JSON.rawJSON(text) : Number(text);
}

// --- XML reader -----------------------------------------------------------------------------

const XML_ENTITIES = { lt: "<", gt: ">", amp: "&", quot: "\"", apos: "'" };

function decodeEntities(text) {
    if (text.indexOf("&") < 0) return text;
    return text.replace(/&([^;&\s<]*);?/g, (all, body) => {
        if (!all.endsWith(";")) fail("The XML has a malformed entity reference (a \"&\" without \";\")");
        if (body[0] === "#") {
            const cp = body[1] === "x" || body[1] === "X" ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
            if (!/^#(x[0-9a-fA-F]+|X[0-9a-fA-F]+|[0-9]+)$/.test(body) || !(cp > 0 && cp <= 0x10ffff) || (cp >= 0xd800 && cp < 0xe000))
                fail("The XML has an invalid character reference &" + body + ";");
            return String.fromCodePoint(cp);
        }
        if (Object.prototype.hasOwnProperty.call(XML_ENTITIES, body)) return XML_ENTITIES[body];
        fail("The XML refers to the undeclared entity &" + body + ";");
    });
}

const NAME_RE = /[A-Za-z_\u00c0-\uffff][\w.\-:\u00b7\u00c0-\uffff]*/y;
const ATTR_RE = /\s*([A-Za-z_\u00c0-\uffff][\w.\-:\u00b7\u00c0-\uffff]*)\s*=\s*(?:"([^"<]*)"|'([^'<]*)')/y;

// Reads XML text into elements { name, prefix, local, ns, attrs, children, text }. Refuses
// document type and entity declarations, undeclared entities, deep nesting and malformed text.
function parseXml(text) {
    if (typeof text !== "string") fail("The XML is not text");
    if (text.length > MAX_XML_CHARS) fail("The XML is larger than the limit of " + MAX_XML_CHARS + " characters");
    const n = text.length;
    let i = text.charCodeAt(0) === 0xfeff ? 1 : 0;
    const top = { children: [], parts: [], scope: { xml: "http://www.w3.org/XML/1998/namespace" } };
    const stack = [top];
    let root = null;

    function addText(t) {
        const cur = stack[stack.length - 1];
        if (cur === top) {
            if (/\S/.test(t)) fail("The XML has text outside its root element");
            return;
        }
        cur.parts.push(t);
    }
    function resolve(qname, scope, isAttr) {
        const colon = qname.indexOf(":");
        const prefix = colon < 0 ? "" : qname.slice(0, colon);
        const local = colon < 0 ? qname : qname.slice(colon + 1);
        let ns = null;
        if (prefix) ns = Object.prototype.hasOwnProperty.call(scope, prefix) || prefix in scope ? scope[prefix] : null;
        else if (!isAttr) ns = scope[""] || null;
        return { prefix: prefix, local: local, ns: ns };
    }

    while (i < n) {
        const lt = text.indexOf("<", i);
        if (lt < 0) { addText(decodeEntities(text.slice(i))); break; }
        if (lt > i) addText(decodeEntities(text.slice(i, lt)));
        const c1 = text.charCodeAt(lt + 1);
        if (c1 === 33 /* ! */) {
            if (text.startsWith("<!--", lt)) {
                const end = text.indexOf("-->", lt + 4);
                if (end < 0) fail("The XML ends inside a comment");
                i = end + 3;
                continue;
            }
            if (text.startsWith("<![CDATA[", lt)) {
                const end = text.indexOf("]]>", lt + 9);
                if (end < 0) fail("The XML ends inside a CDATA section");
                if (stack.length === 1) fail("The XML has text outside its root element");
                addText(text.slice(lt + 9, end));
                i = end + 3;
                continue;
            }
            const decl = text.slice(lt + 2, lt + 12).toUpperCase();
            if (decl.startsWith("DOCTYPE")) fail("XML with a document type declaration (DOCTYPE) is refused");
            if (decl.startsWith("ENTITY")) fail("XML with entity declarations is refused");
            fail("The XML has a declaration that is not allowed here");
        }
        if (c1 === 63 /* ? */) {
            const end = text.indexOf("?>", lt + 2);
            if (end < 0) fail("The XML ends inside a processing instruction");
            i = end + 2;
            continue;
        }
        if (c1 === 47 /* / */) {
            const gt = text.indexOf(">", lt + 2);
            if (gt < 0) fail("The XML ends inside an end tag");
            const name = text.slice(lt + 2, gt).trim();
            const cur = stack[stack.length - 1];
            if (cur === top || cur.name !== name)
                fail("The XML closes " + name + " where " + (cur === top ? "no element" : cur.name) + " is open");
            cur.text = cur.parts.length === 1 ? cur.parts[0] : cur.parts.join("");
            cur.parts = null;
            stack.pop();
            i = gt + 1;
            continue;
        }
        // Start tag.
        NAME_RE.lastIndex = lt + 1;
        const nm = NAME_RE.exec(text);
        if (!nm) fail("The XML has a malformed tag at character " + lt);
        const name = nm[0];
        let p = NAME_RE.lastIndex;
        const rawAttrs = [];
        for (;;) {
            ATTR_RE.lastIndex = p;
            const am = ATTR_RE.exec(text);
            if (!am) break;
            rawAttrs.push([am[1], decodeEntities(am[2] !== undefined ? am[2] : am[3])]);
            p = ATTR_RE.lastIndex;
        }
        while (p < n && /\s/.test(text[p])) p++;
        let selfClosing = false;
        if (text[p] === "/" && text[p + 1] === ">") { selfClosing = true; p += 2; }
        else if (text[p] === ">") p += 1;
        else fail("The XML has a malformed tag " + name);

        const parent = stack[stack.length - 1];
        if (parent === top && root) fail("The XML has more than one root element");
        if (stack.length > MAX_XML_DEPTH) fail("The XML is nested deeper than " + MAX_XML_DEPTH + " levels");
        let scope = parent.scope;
        for (const [k, v] of rawAttrs) {
            if (k === "xmlns" || k.startsWith("xmlns:")) {
                if (scope === parent.scope) scope = Object.create(parent.scope);
                scope[k === "xmlns" ? "" : k.slice(6)] = v;
            }
        }
        const q = resolve(name, scope, false);
        const attrs = Object.create(null);
        for (const [k, v] of rawAttrs) {
            if (k in attrs) fail("The XML repeats the attribute " + k + " of " + name);
            attrs[k] = v;
            const local = k.indexOf(":") < 0 ? k : k.slice(k.indexOf(":") + 1);
            if (!(local in attrs)) attrs[local] = v;
        }
        const el = { name: name, prefix: q.prefix, local: q.local, ns: q.ns, attrs: attrs, children: [], parts: [], text: "", scope: scope };
        if (parent !== top) parent.children.push(el);
        else root = el;
        if (selfClosing) el.parts = null;
        else stack.push(el);
        i = p;
    }
    if (stack.length > 1) fail("The XML ends before its element " + stack[stack.length - 1].name + " is closed");
    if (!root) fail("The XML has no root element");
    return root;
}

// Children by local name; a step may offer alternatives "A|B".
function kids(el, step) {
    if (!el) return [];
    const names = step.split("|");
    return el.children.filter((c) => names.indexOf(c.local) >= 0);
}

function all(el, path) {
    let cur = el ? [el] : [];
    for (const step of path.split("/")) {
        const next = [];
        for (const c of cur) next.push.apply(next, kids(c, step));
        cur = next;
    }
    return cur;
}

function one(el, path) {
    return all(el, path)[0] || null;
}

function textOf(el) {
    return el ? el.text.replace(/\s+/g, " ").trim() : "";
}

function txt(el, path) {
    return textOf(one(el, path));
}

// The decimal of the first element of the path (that of the currency when several carry
// currencyID), or null.
function amountAt(el, path, currency) {
    const list = all(el, path);
    let pick = null;
    for (const e of list) {
        const cur = e.attrs.currencyID;
        if (!cur || !currency || cur === currency) { pick = e; break; }
    }
    if (!pick && list.length) pick = list[0];
    return pick ? decimalText(textOf(pick)) : null;
}

// --- Reading an invoice ---------------------------------------------------------------------

const NS_CII = "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:";
const NS_CII1 = "urn:ferd:CrossIndustryDocument:invoice:";
const NS_CII_RC = "urn:un:unece:uncefact:data:standard:CBFBUY:";
const NS_UBL_INVOICE = "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2";
const NS_UBL_CREDIT = "urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2";

const CREDIT_TYPE_CODES = ["381", "396", "532", "81", "83", "261", "262", "296", "308"];

// A date of the XML as { y, m, d }: "20240314" (format 102), "2024-03-14", "202403" (610).
function parseDate(raw, format) {
    const t = (raw || "").trim();
    let m;
    if ((m = /^(\d{4})-?(\d{2})-?(\d{2})/.exec(t)) && format !== "610" && format !== "616")
        return validDate(+m[1], +m[2], +m[3]);
    if ((m = /^(\d{4})(\d{2})$/.exec(t)) && format === "610")
        return validDate(+m[1], +m[2], 1);
    return null;
}

function validDate(y, m, d) {
    if (m < 1 || m > 12 || d < 1 || d > 31) return null;
    const t = Date.UTC(y, m - 1, d);
    const back = new Date(t);
    if (back.getUTCDate() !== d || back.getUTCMonth() !== m - 1) return null;
    return { y: y, m: m, d: d };
}

function dayNumber(date) {
    return date ? Math.round(Date.UTC(date.y, date.m - 1, date.d) / 86400000) : null;
}

function ciiDate(el, path) {
    const e = one(el, path);
    if (!e) return null;
    const s = one(e, "DateTimeString") || e;
    return parseDate(textOf(s), s.attrs.format);
}

function ciiParty(p) {
    if (!p) return null;
    const a = one(p, "PostalTradeAddress");
    const address = [];
    for (const k of ["LineOne", "LineTwo", "LineThree"]) if (txt(a, k)) address.push(txt(a, k));
    const city = [txt(a, "PostcodeCode"), txt(a, "CityName")].filter(Boolean).join(" ");
    if (city) address.push(city);
    if (txt(a, "CountrySubDivisionName")) address.push(txt(a, "CountrySubDivisionName"));
    if (txt(a, "CountryID")) address.push(txt(a, "CountryID"));
    let vatId = "", taxId = "";
    for (const r of all(p, "SpecifiedTaxRegistration/ID")) {
        if ((r.attrs.schemeID || "").toUpperCase() === "FC") taxId = taxId || textOf(r);
        else vatId = vatId || textOf(r);
    }
    return {
        name: txt(p, "Name") || txt(p, "SpecifiedLegalOrganization/TradingBusinessName"),
        address: address,
        vatId: vatId,
        taxId: taxId,
        contact: [txt(p, "DefinedTradeContact/PersonName"), txt(p, "DefinedTradeContact/TelephoneUniversalCommunication/CompleteNumber"),
                  txt(p, "DefinedTradeContact/EmailURIUniversalCommunication/URIID")].filter(Boolean).join(", "),
    };
}

function readCii(root) {
    const doc = one(root, "ExchangedDocument|HeaderExchangedDocument");
    const tx = one(root, "SupplyChainTradeTransaction|SpecifiedSupplyChainTradeTransaction");
    if (!doc || !tx) fail("The CII invoice has no document header or no trade transaction");
    const agreement = one(tx, "ApplicableHeaderTradeAgreement|ApplicableSupplyChainTradeAgreement");
    const delivery = one(tx, "ApplicableHeaderTradeDelivery|ApplicableSupplyChainTradeDelivery");
    const settlement = one(tx, "ApplicableHeaderTradeSettlement|ApplicableSupplyChainTradeSettlement");
    if (!settlement) fail("The CII invoice has no trade settlement");
    const currency = txt(settlement, "InvoiceCurrencyCode");
    const sums = one(settlement, "SpecifiedTradeSettlementHeaderMonetarySummation|SpecifiedTradeSettlementMonetarySummation");
    const typeCode = txt(doc, "TypeCode");

    const inv = {
        syntax: "CII",
        number: txt(doc, "ID"),
        typeCode: typeCode,
        credit: CREDIT_TYPE_CODES.indexOf(typeCode) >= 0,
        issueDate: ciiDate(doc, "IssueDateTime"),
        deliveryDate: ciiDate(delivery, "ActualDeliverySupplyChainEvent/OccurrenceDateTime"),
        dueDate: ciiDate(settlement, "SpecifiedTradePaymentTerms/DueDateDateTime"),
        currency: currency,
        buyerReference: txt(agreement, "BuyerReference"),
        orderReference: txt(agreement, "BuyerOrderReferencedDocument/IssuerAssignedID"),
        seller: ciiParty(one(agreement, "SellerTradeParty")),
        buyer: ciiParty(one(agreement, "BuyerTradeParty")),
        notes: all(doc, "IncludedNote/Content").map(textOf).filter(Boolean),
        paymentTerms: all(settlement, "SpecifiedTradePaymentTerms/Description").map(textOf).filter(Boolean),
        iban: "",
        bic: "",
        lines: [],
        taxes: [],
        lineTotal: amountAt(sums, "LineTotalAmount", currency),
        allowanceTotal: amountAt(sums, "AllowanceTotalAmount", currency),
        chargeTotal: amountAt(sums, "ChargeTotalAmount", currency),
        net: amountAt(sums, "TaxBasisTotalAmount", currency),
        tax: amountAt(sums, "TaxTotalAmount", currency),
        gross: amountAt(sums, "GrandTotalAmount", currency),
        prepaid: amountAt(sums, "TotalPrepaidAmount", currency),
        rounding: amountAt(sums, "RoundingAmount", currency),
        due: amountAt(sums, "DuePayableAmount", currency),
    };
    for (const means of all(settlement, "SpecifiedTradeSettlementPaymentMeans")) {
        const iban = txt(means, "PayeePartyCreditorFinancialAccount/IBANID") || txt(means, "PayeePartyCreditorFinancialAccount/ProprietaryID");
        if (iban && !inv.iban) {
            inv.iban = iban.replace(/\s+/g, "");
            inv.bic = txt(means, "PayeeSpecifiedCreditorFinancialInstitution/BICID");
        }
    }
    for (const t of all(settlement, "ApplicableTradeTax")) {
        inv.taxes.push({
            category: txt(t, "CategoryCode"),
            rate: decimalText(txt(t, "RateApplicablePercent|ApplicablePercent")),
            base: decimalText(txt(t, "BasisAmount")),
            amount: decimalText(txt(t, "CalculatedAmount")),
            reason: txt(t, "ExemptionReason"),
        });
    }
    for (const item of all(tx, "IncludedSupplyChainTradeLineItem")) {
        const la = one(item, "SpecifiedLineTradeAgreement|SpecifiedSupplyChainTradeAgreement");
        const ld = one(item, "SpecifiedLineTradeDelivery|SpecifiedSupplyChainTradeDelivery");
        const ls = one(item, "SpecifiedLineTradeSettlement|SpecifiedSupplyChainTradeSettlement");
        const qty = one(ld, "BilledQuantity");
        inv.lines.push({
            id: txt(item, "AssociatedDocumentLineDocument/LineID"),
            name: txt(item, "SpecifiedTradeProduct/Name"),
            description: txt(item, "SpecifiedTradeProduct/Description"),
            quantity: decimalText(textOf(qty)),
            unit: qty ? (qty.attrs.unitCode || "") : "",
            price: decimalText(txt(la, "NetPriceProductTradePrice/ChargeAmount")),
            rate: decimalText(txt(ls, "ApplicableTradeTax/RateApplicablePercent|ApplicablePercent")),
            amount: amountAt(ls, "SpecifiedTradeSettlementLineMonetarySummation|SpecifiedTradeSettlementMonetarySummation/LineTotalAmount", currency),
        });
    }
    return inv;
}

function ublParty(p) {
    if (!p) return null;
    const a = one(p, "PostalAddress");
    const address = [];
    for (const k of ["StreetName", "AdditionalStreetName"]) if (txt(a, k)) address.push(txt(a, k));
    for (const l of all(a, "AddressLine/Line")) if (textOf(l)) address.push(textOf(l));
    const city = [txt(a, "PostalZone"), txt(a, "CityName")].filter(Boolean).join(" ");
    if (city) address.push(city);
    if (txt(a, "CountrySubentity")) address.push(txt(a, "CountrySubentity"));
    if (txt(a, "Country/IdentificationCode")) address.push(txt(a, "Country/IdentificationCode"));
    return {
        name: txt(p, "PartyName/Name") || txt(p, "PartyLegalEntity/RegistrationName"),
        address: address,
        vatId: txt(p, "PartyTaxScheme/CompanyID"),
        taxId: "",
        contact: [txt(p, "Contact/Name"), txt(p, "Contact/Telephone"), txt(p, "Contact/ElectronicMail")].filter(Boolean).join(", "),
    };
}

function readUbl(root, creditNote) {
    const currency = txt(root, "DocumentCurrencyCode");
    const totals = one(root, "LegalMonetaryTotal");
    const typeCode = txt(root, creditNote ? "CreditNoteTypeCode" : "InvoiceTypeCode");
    // The VAT total in the document's currency carries the breakdown; another may follow in
    // the tax currency.
    const taxTotals = all(root, "TaxTotal");
    let taxTotal = taxTotals.find((t) => { const a = one(t, "TaxAmount"); return a && (!a.attrs.currencyID || a.attrs.currencyID === currency); })
        || taxTotals[0] || null;
    const inv = {
        syntax: "UBL",
        number: txt(root, "ID"),
        typeCode: typeCode,
        credit: creditNote || CREDIT_TYPE_CODES.indexOf(typeCode) >= 0,
        issueDate: parseDate(txt(root, "IssueDate")),
        deliveryDate: parseDate(txt(root, "Delivery/ActualDeliveryDate")),
        dueDate: parseDate(txt(root, "DueDate")) || parseDate(txt(root, "PaymentMeans/PaymentDueDate")),
        currency: currency,
        buyerReference: txt(root, "BuyerReference"),
        orderReference: txt(root, "OrderReference/ID"),
        seller: ublParty(one(root, "AccountingSupplierParty/Party")),
        buyer: ublParty(one(root, "AccountingCustomerParty/Party")),
        notes: all(root, "Note").map(textOf).filter(Boolean),
        paymentTerms: all(root, "PaymentTerms/Note").map(textOf).filter(Boolean),
        iban: "",
        bic: "",
        lines: [],
        taxes: [],
        lineTotal: amountAt(totals, "LineExtensionAmount", currency),
        allowanceTotal: amountAt(totals, "AllowanceTotalAmount", currency),
        chargeTotal: amountAt(totals, "ChargeTotalAmount", currency),
        net: amountAt(totals, "TaxExclusiveAmount", currency),
        tax: taxTotal ? amountAt(taxTotal, "TaxAmount", currency) : null,
        gross: amountAt(totals, "TaxInclusiveAmount", currency),
        prepaid: amountAt(totals, "PrepaidAmount", currency),
        rounding: amountAt(totals, "PayableRoundingAmount", currency),
        due: amountAt(totals, "PayableAmount", currency),
    };
    for (const means of all(root, "PaymentMeans")) {
        const iban = txt(means, "PayeeFinancialAccount/ID");
        if (iban && !inv.iban) {
            inv.iban = iban.replace(/\s+/g, "");
            inv.bic = txt(means, "PayeeFinancialAccount/FinancialInstitutionBranch/ID");
        }
    }
    for (const t of all(taxTotal, "TaxSubtotal")) {
        inv.taxes.push({
            category: txt(t, "TaxCategory/ID"),
            rate: decimalText(txt(t, "TaxCategory/Percent")),
            base: decimalText(txt(t, "TaxableAmount")),
            amount: decimalText(txt(t, "TaxAmount")),
            reason: txt(t, "TaxCategory/TaxExemptionReason"),
        });
    }
    for (const line of all(root, creditNote ? "CreditNoteLine" : "InvoiceLine")) {
        const qty = one(line, "InvoicedQuantity|CreditedQuantity");
        inv.lines.push({
            id: txt(line, "ID"),
            name: txt(line, "Item/Name"),
            description: txt(line, "Item/Description"),
            quantity: decimalText(textOf(qty)),
            unit: qty ? (qty.attrs.unitCode || "") : "",
            price: decimalText(txt(line, "Price/PriceAmount")),
            rate: decimalText(txt(line, "Item/ClassifiedTaxCategory/Percent")),
            amount: amountAt(line, "LineExtensionAmount", currency),
        });
    }
    return inv;
}

// The invoice of an XML text, by its root element and namespace; profiles are not checked.
function readInvoiceXml(text) {
    const root = parseXml(text);
    const ns = root.ns || "";
    if (root.local === "CrossIndustryInvoice" && ns.startsWith(NS_CII)) return readCii(root);
    if (root.local === "CrossIndustryDocument" && ns.startsWith(NS_CII1)) return readCii(root);
    // The release candidate of ZUGFeRD 1, still written by some invoicing programs.
    if (root.local === "Invoice" && ns.startsWith(NS_CII_RC)) return readCii(root);
    if (root.local === "Invoice" && ns === NS_UBL_INVOICE) return readUbl(root, false);
    if (root.local === "CreditNote" && ns === NS_UBL_CREDIT) return readUbl(root, true);
    fail("The XML is not an e-invoice (root element " + root.name + (ns ? " in " + ns : "") + ")");
}

// VAT lines merged by rate, in the order the rates first appear.
function taxesByRate(taxes) {
    const out = [];
    for (const t of taxes) {
        if (t.amount === null) continue;
        const rate = t.rate === null ? "0" : t.rate;
        const same = out.find((o) => decIsZero(decAdd(o.rate, decNeg(rate))));
        if (same) same.amount = decAdd(same.amount, t.amount);
        else out.push({ rate: rate, amount: t.amount });
    }
    return out;
}

// The values filed with the document.
function infoOf(inv, text) {
    const info = {};
    if (typeof text === "string") info.text = text;
    const day = dayNumber(inv.issueDate);
    if (day !== null) info.date = day;
    if (inv.gross !== null) info.gross = numberValue(inv.gross);
    if (inv.net !== null) info.net = numberValue(inv.net);
    const lines = taxesByRate(inv.taxes);
    let tax = inv.tax;
    if (tax === null && lines.length) tax = decSum(lines.map((l) => l.amount));
    if (tax !== null) info.tax = numberValue(tax);
    if (lines.length) info.taxes = lines.map((l) => [numberValue(l.rate), numberValue(l.amount)]);
    if (inv.iban) info.iban = inv.iban;
    if (/^[A-Z]{3}$/.test(inv.currency)) info.currency = inv.currency;
    // As the value-extraction script says it of a printed credit note.
    if (inv.credit) info.type = "creditNote";
    return info;
}

// --- PDF reader (embedded files) --------------------------------------------------------------

const PDF_WS = /[\0\t\n\f\r ]/;
const PDF_DELIM = /[\0\t\n\f\r ()<>\[\]{}\/%]/;

class PdfParser {
    constructor(bin) {
        this.bin = bin;
        this.pos = 0;
        this.depth = 0;
    }
    skip() {
        const b = this.bin;
        for (;;) {
            while (this.pos < b.length && PDF_WS.test(b[this.pos])) this.pos++;
            if (b[this.pos] === "%") {
                while (this.pos < b.length && b[this.pos] !== "\n" && b[this.pos] !== "\r") this.pos++;
            } else {
                return;
            }
        }
    }
    value() {
        this.skip();
        const b = this.bin;
        if (this.pos >= b.length) fail("The PDF ends inside an object");
        const c = b[this.pos];
        if (c === "<" && b[this.pos + 1] === "<") {
            if (++this.depth > MAX_PDF_DEPTH) fail("The PDF nests its objects too deeply");
            this.pos += 2;
            const d = Object.create(null);
            for (;;) {
                this.skip();
                if (b[this.pos] === ">" && b[this.pos + 1] === ">") { this.pos += 2; break; }
                const key = this.value();
                if (!key || key.n === undefined) fail("The PDF has a dictionary key that is not a name");
                d[key.n] = this.value();
            }
            this.depth--;
            return { d: d };
        }
        if (c === "[") {
            if (++this.depth > MAX_PDF_DEPTH) fail("The PDF nests its objects too deeply");
            this.pos++;
            const a = [];
            for (;;) {
                this.skip();
                if (b[this.pos] === "]") { this.pos++; break; }
                if (this.pos >= b.length) fail("The PDF ends inside an array");
                a.push(this.value());
            }
            this.depth--;
            return a;
        }
        if (c === "/") {
            let e = this.pos + 1;
            while (e < b.length && !PDF_DELIM.test(b[e])) e++;
            const raw = b.slice(this.pos + 1, e);
            this.pos = e;
            return { n: raw.replace(/#([0-9A-Fa-f]{2})/g, (m, h) => String.fromCharCode(parseInt(h, 16))) };
        }
        if (c === "(") return { s: this.literal() };
        if (c === "<") {
            const e = b.indexOf(">", this.pos);
            if (e < 0) fail("The PDF ends inside a string");
            let hex = b.slice(this.pos + 1, e).replace(/[\0\t\n\f\r ]/g, "");
            if (/[^0-9A-Fa-f]/.test(hex)) fail("The PDF has a malformed hex string");
            if (hex.length % 2) hex += "0";
            let s = "";
            for (let k = 0; k < hex.length; k += 2) s += String.fromCharCode(parseInt(hex.substr(k, 2), 16));
            this.pos = e + 1;
            return { s: s };
        }
        const m = /[+-]?(\d+\.?\d*|\.\d+)/y;
        m.lastIndex = this.pos;
        const num = m.exec(b);
        if (num) {
            this.pos = m.lastIndex;
            if (/^\d+$/.test(num[0])) {
                const r = /[\0\t\n\f\r ]+(\d+)[\0\t\n\f\r ]+R(?=[\0\t\n\f\r ()<>\[\]{}\/%]|$)/y;
                r.lastIndex = this.pos;
                const ref = r.exec(b);
                if (ref) { this.pos = r.lastIndex; return { r: +num[0], g: +ref[1] }; }
            }
            return Number(num[0]);
        }
        for (const [word, v] of [["true", true], ["false", false], ["null", null]]) {
            if (b.startsWith(word, this.pos)) { this.pos += word.length; return v; }
        }
        fail("The PDF has an unreadable object at byte " + this.pos);
    }
    literal() {
        const b = this.bin;
        let p = this.pos + 1, depth = 1, s = "";
        while (p < b.length) {
            const c = b[p++];
            if (c === "\\") {
                const e = b[p++];
                const map = { n: "\n", r: "\r", t: "\t", b: "\b", f: "\f", "(": "(", ")": ")", "\\": "\\" };
                if (e in map) s += map[e];
                else if (/[0-7]/.test(e)) {
                    let oct = e;
                    while (oct.length < 3 && /[0-7]/.test(b[p])) oct += b[p++];
                    s += String.fromCharCode(parseInt(oct, 8) & 255);
                } else if (e === "\r") { if (b[p] === "\n") p++; }
                else if (e !== "\n") s += e;
            } else if (c === "(") { depth++; s += c; }
            else if (c === ")") { if (--depth === 0) { this.pos = p; return s; } s += c; }
            else s += c;
        }
        fail("The PDF ends inside a string");
    }
}

// The objects of a PDF found by scanning its bytes (so a damaged cross-reference table does not
// hide them), with the members of its object streams. A later definition wins.
class PdfFile {
    constructor(bytes) {
        this.bytes = bytes;
        this.bin = bytesToBinary(bytes, 0, bytes.length);
        this.objects = new Map();   // number -> { order, value, streamStart }
        this.trailers = [];
        this.scan();
    }
    define(num, entry) {
        const old = this.objects.get(num);
        if (!old || old.order <= entry.order) this.objects.set(num, entry);
    }
    scan() {
        const bin = this.bin;
        if (!/^\s*%PDF-/.test(bin.slice(0, 1024)) && bin.indexOf("%PDF-") < 0) fail("The data is not a PDF");
        const re = /(\d+)[\0\t\n\f\r ]+(\d+)[\0\t\n\f\r ]+obj\b/g;
        let m;
        while ((m = re.exec(bin))) {
            const p = new PdfParser(bin);
            p.pos = re.lastIndex;
            let value;
            try { value = p.value(); } catch (e) { continue; }
            const entry = { order: m.index, value: value, streamStart: -1 };
            p.skip();
            if (value && value.d && bin.startsWith("stream", p.pos)) {
                let s = p.pos + 6;
                if (bin[s] === "\r") s++;
                if (bin[s] === "\n") s++;
                entry.streamStart = s;
                // Skip the stream's bytes so that nothing inside them is read as an object.
                const len = value.d.Length;
                let end = typeof len === "number" && len >= 0 && bin.startsWith("endstream", this.afterEol(s + len)) ? s + len : bin.indexOf("endstream", s);
                if (end < 0) end = bin.length;
                re.lastIndex = end;
            } else {
                re.lastIndex = p.pos;
            }
            this.define(+m[1], entry);
        }
        const tr = /trailer[\0\t\n\f\r ]*<</g;
        while ((m = tr.exec(bin))) {
            const p = new PdfParser(bin);
            p.pos = m.index + 7;
            try { this.trailers.push({ order: m.index, dict: p.value().d }); } catch (e) { /* damaged trailer */ }
        }
        for (const [, entry] of this.objects) {
            const d = entry.value && entry.value.d;
            if (d && d.Type && d.Type.n === "XRef") this.trailers.push({ order: entry.order, dict: d });
        }
        this.trailers.sort((a, b) => a.order - b.order);
        if (this.trailers.some((t) => t.dict && t.dict.Encrypt)) fail("The PDF is encrypted; its embedded files cannot be read");
        // Members of object streams.
        for (const [, entry] of Array.from(this.objects)) {
            const d = entry.value && entry.value.d;
            if (!d || !d.Type || d.Type.n !== "ObjStm" || entry.streamStart < 0) continue;
            let data;
            try {
                const bytes = this.streamData(entry);
                data = bytesToBinary(bytes, 0, bytes.length);
            } catch (e) { continue; }
            const count = this.resolve(d.N), first = this.resolve(d.First);
            if (typeof count !== "number" || typeof first !== "number") continue;
            const head = new PdfParser(data);
            const pairs = [];
            try {
                for (let k = 0; k < count; k++) pairs.push([head.value(), head.value()]);
            } catch (e) { continue; }
            for (const [num, off] of pairs) {
                if (typeof num !== "number" || typeof off !== "number") continue;
                const p = new PdfParser(data);
                p.pos = first + off;
                try { this.define(num, { order: entry.order, value: p.value(), streamStart: -1 }); } catch (e) { /* skip */ }
            }
        }
    }
    afterEol(p) {
        const b = this.bin;
        while (p < b.length && PDF_WS.test(b[p])) p++;
        return p;
    }
    resolve(v) {
        let depth = 0;
        while (v && v.r !== undefined) {
            if (++depth > 32) fail("The PDF has a loop of references");
            const e = this.objects.get(v.r);
            v = e ? e.value : null;
        }
        return v;
    }
    entryOf(v) {
        return v && v.r !== undefined ? this.objects.get(v.r) || null : null;
    }
    // The decoded bytes of a stream object.
    streamData(entry) {
        if (!entry || entry.streamStart < 0) fail("The PDF refers to a stream that is missing");
        const d = entry.value.d;
        const bin = this.bin;
        const s = entry.streamStart;
        let len = this.resolve(d.Length);
        if (!(typeof len === "number" && len >= 0 && s + len <= bin.length && bin.startsWith("endstream", this.afterEol(s + len)))) {
            let e = bin.indexOf("endstream", s);
            if (e < 0) e = bin.length;
            if (bin[e - 1] === "\n") e--;
            if (bin[e - 1] === "\r") e--;
            len = Math.max(0, e - s);
        }
        let data = this.bytes.subarray(s, s + len);
        let filters = this.resolve(d.Filter);
        if (filters && !Array.isArray(filters)) filters = [filters];
        for (const f of filters || []) {
            const name = this.resolve(f);
            if (!name || (name.n !== "FlateDecode" && name.n !== "Fl"))
                fail("The PDF uses the unsupported stream filter " + (name && name.n ? name.n : "?"));
            data = inflate(data, MAX_INFLATED_BYTES);
        }
        return data;
    }
    catalog() {
        for (let k = this.trailers.length - 1; k >= 0; k--) {
            const root = this.resolve(this.trailers[k].dict && this.trailers[k].dict.Root);
            if (root && root.d) return root.d;
        }
        let best = null;
        for (const [, e] of this.objects) {
            const d = e.value && e.value.d;
            if (d && d.Type && d.Type.n === "Catalog" && (!best || e.order >= best.order)) best = { order: e.order, d: d };
        }
        return best ? best.d : null;
    }
}

// Text of a PDF string: UTF-16 with its byte-order mark, or single bytes.
function pdfText(v) {
    if (!v || typeof v.s !== "string") return "";
    const s = v.s;
    if (s.charCodeAt(0) === 0xfe && s.charCodeAt(1) === 0xff) {
        let out = "";
        for (let k = 2; k + 1 < s.length; k += 2) out += String.fromCharCode((s.charCodeAt(k) << 8) | s.charCodeAt(k + 1));
        return out;
    }
    if (s.charCodeAt(0) === 0xef && s.charCodeAt(1) === 0xbb && s.charCodeAt(2) === 0xbf)
        return utf8Decode(binaryToBytes(s.slice(3)));
    return s;
}

// Names that the ZUGFeRD, Factur-X and XRechnung conventions give the embedded invoice (compared
// in lower case).
const INVOICE_FILE_NAMES = ["factur-x.xml", "zugferd-invoice.xml", "zugferd_invoice.xml", "xrechnung.xml"];

// The embedded files that may hold the invoice: those the catalog lists as associated files and
// those of its embedded-files name tree, best candidates first.
function invoiceCandidates(pdf) {
    const cat = pdf.catalog();
    if (!cat) fail("The PDF has no document catalog");
    const fileEntries = [];
    const seen = new Set();
    function addFileSpec(ref, key) {
        const entry = pdf.entryOf(ref);
        const fileSpec = pdf.resolve(ref);
        if (!fileSpec || !fileSpec.d) return;
        if (entry) { if (seen.has(entry)) return; seen.add(entry); }
        fileEntries.push({ fileSpec: fileSpec.d, key: key || "" });
    }
    const af = pdf.resolve(cat.AF);
    if (Array.isArray(af)) for (const ref of af) addFileSpec(ref, "");
    const names = pdf.resolve(cat.Names);
    const visited = new Set();
    function walk(node, depth) {
        if (depth > MAX_NAME_TREE_DEPTH) fail("The PDF's name tree of embedded files is nested too deeply");
        const n = pdf.resolve(node);
        if (!n || !n.d || visited.has(n)) return;
        visited.add(n);
        const list = pdf.resolve(n.d.Names);
        if (Array.isArray(list)) for (let k = 0; k + 1 < list.length; k += 2) addFileSpec(list[k + 1], pdfText(pdf.resolve(list[k])));
        const kidsList = pdf.resolve(n.d.Kids);
        if (Array.isArray(kidsList)) for (const k of kidsList) walk(k, depth + 1);
    }
    if (names && names.d) walk(names.d.EmbeddedFiles, 0);

    const out = [];
    for (const { fileSpec, key } of fileEntries) {
        const ef = pdf.resolve(fileSpec.EF);
        if (!ef || !ef.d) continue;
        const stream = ef.d.UF || ef.d.F;
        const entry = pdf.entryOf(stream);
        if (!entry) continue;
        const fileName = pdfText(pdf.resolve(fileSpec.UF)) || pdfText(pdf.resolve(fileSpec.F)) || key;
        const lower = fileName.toLowerCase();
        const rel = pdf.resolve(fileSpec.AFRelationship);
        const sub = entry.value.d.Subtype;
        const xmlType = sub && sub.n && /xml/i.test(sub.n);
        let rank;
        if (INVOICE_FILE_NAMES.indexOf(lower) >= 0) rank = 0;
        else if (rel && rel.n && ["Alternative", "Data", "Source"].indexOf(rel.n) >= 0 && (lower.endsWith(".xml") || xmlType)) rank = 1;
        else if (lower.endsWith(".xml")) rank = 2;
        else if (xmlType) rank = 3;
        else continue;
        out.push({ rank: rank, name: fileName, entry: entry });
    }
    out.sort((a, b) => a.rank - b.rank);
    return out;
}

function parseZugferd(base64) {
    if (typeof base64 !== "string") fail("The PDF data is not base64 text");
    if (base64.length > Math.ceil(MAX_PDF_BYTES / 3) * 4) fail("The PDF is larger than the limit of " + MAX_PDF_BYTES + " bytes");
    const pdf = new PdfFile(base64Decode(base64));
    const candidates = invoiceCandidates(pdf);
    const problems = [];
    for (const c of candidates) {
        try {
            const text = xmlBytesToText(pdf.streamData(c.entry));
            return readInvoiceXml(text);
        } catch (e) {
            problems.push(c.name + ": " + messageOf(e));
        }
    }
    if (problems.length) fail("The PDF's embedded invoice cannot be read (" + problems.join("; ") + ")");
    fail("The PDF carries no e-invoice");
}

// --- Labels ---------------------------------------------------------------------------------

const LABELS = {
    en: {
        invoice: "Invoice", creditNote: "Credit note", number: "Invoice number", creditNumber: "Credit note number",
        issueDate: "Invoice date", dueDate: "Due date", deliveryDate: "Delivery date", buyerReference: "Buyer reference",
        orderReference: "Order reference", currency: "Currency", seller: "Seller", buyer: "Buyer", vatId: "VAT ID",
        taxId: "Tax number", contact: "Contact", pos: "Pos.", description: "Description", quantity: "Quantity",
        unitPrice: "Unit price", vat: "VAT", amount: "Amount", vatBreakdown: "VAT breakdown", category: "Category",
        rate: "Rate", taxableAmount: "Taxable amount", vatAmount: "VAT amount", lineTotal: "Sum of lines",
        allowances: "Allowances", charges: "Charges", netTotal: "Total without VAT", vatTotal: "Total VAT",
        grossTotal: "Total with VAT", prepaid: "Paid in advance", rounding: "Rounding", amountDue: "Amount due",
        payment: "Payment", paymentTerms: "Payment terms", iban: "IBAN", bic: "BIC", notes: "Notes", page: "Page %1 of %2",
        exemption: "Exemption reason",
    },
    de: {
        invoice: "Rechnung", creditNote: "Gutschrift", number: "Rechnungsnummer", creditNumber: "Gutschriftsnummer",
        issueDate: "Rechnungsdatum", dueDate: "Fällig am", deliveryDate: "Lieferdatum", buyerReference: "Käuferreferenz",
        orderReference: "Bestellnummer", currency: "Währung", seller: "Verkäufer", buyer: "Käufer", vatId: "USt-IdNr.",
        taxId: "Steuernummer", contact: "Kontakt", pos: "Pos.", description: "Bezeichnung", quantity: "Menge",
        unitPrice: "Einzelpreis", vat: "USt.", amount: "Betrag", vatBreakdown: "Umsatzsteuer", category: "Kategorie",
        rate: "Satz", taxableAmount: "Nettobetrag", vatAmount: "Steuerbetrag", lineTotal: "Summe der Positionen",
        allowances: "Nachlässe", charges: "Zuschläge", netTotal: "Gesamtbetrag netto", vatTotal: "Umsatzsteuer gesamt",
        grossTotal: "Gesamtbetrag brutto", prepaid: "Bereits gezahlt", rounding: "Rundung", amountDue: "Zahlbetrag",
        payment: "Zahlung", paymentTerms: "Zahlungsbedingungen", iban: "IBAN", bic: "BIC", notes: "Hinweise",
        page: "Seite %1 von %2", exemption: "Befreiungsgrund",
    },
    fr: {
        invoice: "Facture", creditNote: "Avoir", number: "Numéro de facture", creditNumber: "Numéro d'avoir",
        issueDate: "Date de facture", dueDate: "Date d'échéance", deliveryDate: "Date de livraison",
        buyerReference: "Référence acheteur", orderReference: "Référence de commande", currency: "Devise",
        seller: "Vendeur", buyer: "Acheteur", vatId: "N° TVA", taxId: "N° fiscal", contact: "Contact", pos: "Pos.",
        description: "Désignation", quantity: "Quantité", unitPrice: "Prix unitaire", vat: "TVA", amount: "Montant",
        vatBreakdown: "Détail de la TVA", category: "Catégorie", rate: "Taux", taxableAmount: "Base HT",
        vatAmount: "Montant TVA", lineTotal: "Total des lignes", allowances: "Remises", charges: "Frais",
        netTotal: "Total HT", vatTotal: "Total TVA", grossTotal: "Total TTC", prepaid: "Acompte versé",
        rounding: "Arrondi", amountDue: "Net à payer", payment: "Paiement", paymentTerms: "Conditions de paiement",
        iban: "IBAN", bic: "BIC", notes: "Remarques", page: "Page %1 sur %2", exemption: "Motif d'exonération",
    },
};

function labelsFor(language) {
    const code = (typeof language === "string" ? language : "").toLowerCase().split(/[-_]/)[0];
    const own = LABELS[code] || {};
    const out = {};
    for (const k of Object.keys(LABELS.en)) out[k] = own[k] || LABELS.en[k];
    out.language = LABELS[code] ? code : "en";
    return out;
}

// Decimal and group separators by language.
function numberStyle(language) {
    switch (language) {
    case "de": return { dec: ",", group: "." };
    case "fr": return { dec: ",", group: " " };
    default: return { dec: ".", group: "," };
    }
}

function formatDecimal(text, language, minFraction) {
    if (text === null || text === undefined) return "";
    const style = numberStyle(language);
    const neg = text[0] === "-";
    const body = neg ? text.slice(1) : text;
    let [intPart, frac = ""] = body.split(".");
    while (frac.length < minFraction) frac += "0";
    if (minFraction === 0) frac = frac.replace(/0+$/, "");
    intPart = intPart.replace(/\B(?=(\d{3})+(?!\d))/g, style.group);
    return (neg ? "-" : "") + intPart + (frac ? style.dec + frac : "");
}

function formatAmount(text, language) {
    return formatDecimal(text, language, 2);
}

function formatDate(date, language) {
    if (!date) return "";
    const dd = String(date.d).padStart(2, "0"), mm = String(date.m).padStart(2, "0"), yyyy = String(date.y).padStart(4, "0");
    switch (language) {
    case "de": return dd + "." + mm + "." + yyyy;
    case "fr": return dd + "/" + mm + "/" + yyyy;
    default: return yyyy + "-" + mm + "-" + dd;
    }
}

function formatRate(text, language) {
    return text === null ? "" : formatDecimal(text, language, 0) + " %";
}

// --- PDF writer -----------------------------------------------------------------------------

// Helvetica advances of the printable ASCII characters, in thousandths of the font size.
const HELVETICA = [278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556,
    556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222,
    222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584];
const HELVETICA_BOLD = [278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556,
    556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278,
    278, 556, 278, 889, 611, 611, 611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584];

// WinAnsi codes of the characters outside Latin-1 that the encoding holds.
const WIN_ANSI = { "\u20ac": 0x80, "\u201a": 0x82, "\u0192": 0x83, "\u201e": 0x84, "\u2026": 0x85, "\u2020": 0x86, "\u2021": 0x87,
    "\u02c6": 0x88, "\u2030": 0x89, "\u0160": 0x8a, "\u2039": 0x8b, "\u0152": 0x8c, "\u017d": 0x8e, "\u2018": 0x91, "\u2019": 0x92,
    "\u201c": 0x93, "\u201d": 0x94, "\u2022": 0x95, "\u2013": 0x96, "\u2014": 0x97, "\u02dc": 0x98, "\u2122": 0x99, "\u0161": 0x9a,
    "\u203a": 0x9b, "\u0153": 0x9c, "\u017e": 0x9e, "\u0178": 0x9f };

// The text in WinAnsi codes; characters the encoding lacks become "?".
function winAnsi(text) {
    let out = "";
    for (const ch of String(text)) {
        const c = ch.codePointAt(0);
        if (c === 9 || c === 10 || c === 13) out += " ";
        else if ((c >= 32 && c < 127) || (c >= 160 && c < 256)) out += ch;
        else if (WIN_ANSI[ch] !== undefined) out += String.fromCharCode(WIN_ANSI[ch]);
        else out += "?";
    }
    return out;
}

function textWidth(encoded, bold, size) {
    const table = bold ? HELVETICA_BOLD : HELVETICA;
    let w = 0;
    for (let k = 0; k < encoded.length; k++) {
        const c = encoded.charCodeAt(k);
        w += c >= 32 && c < 127 ? table[c - 32] : 556;
    }
    return w * size / 1000;
}

function pdfString(encoded) {
    let out = "(";
    for (let k = 0; k < encoded.length; k++) {
        const ch = encoded[k], c = encoded.charCodeAt(k);
        if (ch === "(" || ch === ")" || ch === "\\") out += "\\" + ch;
        else if (c < 32 || c > 126) out += "\\" + c.toString(8).padStart(3, "0");
        else out += ch;
    }
    return out + ")";
}

function num(x) {
    return (Math.round(x * 100) / 100).toString();
}

const PAGE_W = 595.28, PAGE_H = 841.89, MARGIN = 50, TOP = PAGE_H - 50, BOTTOM = 60;

// Pages of text and rules, laid out from the top down; the text of every page is kept too.
class Layout {
    constructor() {
        this.pages = [];
        this.lines = [];
        this.newPage();
    }
    newPage() {
        this.page = { ops: [] };
        this.pages.push(this.page);
        this.y = TOP;
        if (this.onNewPage) this.onNewPage();
    }
    need(height) {
        if (this.y - height < BOTTOM) this.newPage();
    }
    // Draws one line of text with its baseline at y; align "left" from x, "right" ending at x.
    text(x, y, text, opts) {
        opts = opts || {};
        const size = opts.size || 9, bold = !!opts.bold;
        const encoded = winAnsi(text);
        if (!encoded) return;
        const w = textWidth(encoded, bold, size);
        const left = opts.align === "right" ? x - w : x;
        this.page.ops.push("BT /" + (bold ? "F2" : "F1") + " " + num(size) + " Tf " + num(left) + " " + num(y) + " Td " + pdfString(encoded) + " Tj ET");
    }
    rule(x1, x2, y) {
        this.page.ops.push("0.6 w " + num(x1) + " " + num(y) + " m " + num(x2) + " " + num(y) + " l S");
    }
    // Lines of at most `width` points; long words are broken.
    wrap(text, width, opts) {
        opts = opts || {};
        const size = opts.size || 9, bold = !!opts.bold;
        const out = [];
        for (const para of String(text).split(/\r?\n/)) {
            let line = "";
            for (const word of para.split(/\s+/).filter(Boolean)) {
                const candidate = line ? line + " " + word : word;
                if (textWidth(winAnsi(candidate), bold, size) <= width) { line = candidate; continue; }
                if (line) out.push(line);
                // A word wider than the line is cut where it reaches the edge.
                let start = 0, w = 0;
                for (let k = 0; k < word.length; k++) {
                    const cw = textWidth(winAnsi(word[k]), bold, size);
                    if (w + cw > width && k > start) {
                        out.push(word.slice(start, k));
                        start = k;
                        w = 0;
                    }
                    w += cw;
                }
                line = word.slice(start);
            }
            if (line) out.push(line);
        }
        return out;
    }
    // A paragraph from the cursor down.
    paragraph(text, x, width, opts) {
        opts = opts || {};
        const size = opts.size || 9, lead = size * 1.35;
        for (const l of this.wrap(text, width, opts)) {
            this.need(lead);
            this.y -= lead;
            this.text(x, this.y, l, opts);
            this.lines.push(l);
        }
    }
    gap(h) {
        this.y -= h;
    }
}

// The PDF file of laid-out pages: Helvetica and Helvetica-Bold in WinAnsi encoding, A4 pages,
// page numbers in the footer.
function writePdf(layout, title, labels, footerLeft) {
    const total = layout.pages.length;
    layout.pages.forEach((page, index) => {
        const saved = layout.page;
        layout.page = page;
        layout.rule(MARGIN, PAGE_W - MARGIN, 45);
        if (footerLeft) layout.text(MARGIN, 32, footerLeft, { size: 8 });
        layout.text(PAGE_W - MARGIN, 32, labels.page.replace("%1", String(index + 1)).replace("%2", String(total)), { size: 8, align: "right" });
        layout.page = saved;
    });
    const objects = [];
    const add = (body) => { objects.push(body); return objects.length; };
    const catalog = add(null), pagesObj = add(null);
    const f1 = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const f2 = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    const kidsRefs = [];
    for (const page of layout.pages) {
        const content = page.ops.join("\n") + "\n";
        const c = add("<< /Length " + content.length + " >>\nstream\n" + content + "endstream");
        const p = add("<< /Type /Page /Parent " + pagesObj + " 0 R /MediaBox [0 0 " + num(PAGE_W) + " " + num(PAGE_H) + "] /Resources << /Font << /F1 "
            + f1 + " 0 R /F2 " + f2 + " 0 R >> >> /Contents " + c + " 0 R >>");
        kidsRefs.push(p + " 0 R");
    }
    objects[catalog - 1] = "<< /Type /Catalog /Pages " + pagesObj + " 0 R >>";
    objects[pagesObj - 1] = "<< /Type /Pages /Kids [" + kidsRefs.join(" ") + "] /Count " + kidsRefs.length + " >>";
    const info = add("<< /Title " + pdfString(winAnsi(title)) + " /Producer (Vanteo) >>");
    let out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    const offsets = [];
    objects.forEach((body, k) => {
        offsets.push(out.length);
        out += (k + 1) + " 0 obj\n" + body + "\nendobj\n";
    });
    const xref = out.length;
    out += "xref\n0 " + (objects.length + 1) + "\n0000000000 65535 f \n";
    for (const o of offsets) out += String(o).padStart(10, "0") + " 00000 n \n";
    out += "trailer\n<< /Size " + (objects.length + 1) + " /Root " + catalog + " 0 R /Info " + info + " 0 R >>\nstartxref\n" + xref + "\n%%EOF\n";
    return out;
}

// --- Rendering an invoice -------------------------------------------------------------------

function renderInvoice(inv, language) {
    const L = labelsFor(language);
    const lang = L.language;
    const layout = new Layout();
    const cur = inv.currency || "";
    const money = (v) => (v === null || v === undefined ? "" : formatAmount(v, lang) + (cur ? " " + cur : ""));
    const keep = (t) => layout.lines.push(t);

    // Title and document data.
    const title = (inv.credit ? L.creditNote : L.invoice) + (inv.number ? " " + inv.number : "");
    layout.y -= 20;
    layout.text(MARGIN, layout.y, title, { size: 18, bold: true });
    keep(title);
    layout.gap(10);
    const meta = [
        [inv.credit ? L.creditNumber : L.number, inv.number],
        [L.issueDate, formatDate(inv.issueDate, lang)],
        [L.dueDate, formatDate(inv.dueDate, lang)],
        [L.deliveryDate, formatDate(inv.deliveryDate, lang)],
        [L.buyerReference, inv.buyerReference],
        [L.orderReference, inv.orderReference],
        [L.currency, cur],
    ].filter((r) => r[1]);
    for (const [label, value] of meta) {
        layout.need(13);
        layout.y -= 13;
        layout.text(MARGIN, layout.y, label + ":", { bold: true });
        layout.text(MARGIN + 120, layout.y, value);
        keep(label + ": " + value);
    }
    layout.gap(12);

    // Seller and buyer side by side.
    function partyLines(p, heading) {
        const out = [];
        if (!p) return out;
        out.push({ t: heading, bold: true });
        if (p.name) out.push({ t: p.name });
        for (const a of p.address) out.push({ t: a });
        if (p.vatId) out.push({ t: L.vatId + ": " + p.vatId });
        if (p.taxId) out.push({ t: L.taxId + ": " + p.taxId });
        if (p.contact) out.push({ t: L.contact + ": " + p.contact });
        return out.flatMap((l) => layout.wrap(l.t, 230, { bold: l.bold }).map((t) => ({ t: t, bold: l.bold })));
    }
    const left = partyLines(inv.seller, L.seller), right = partyLines(inv.buyer, L.buyer);
    const rows = Math.max(left.length, right.length);
    for (let k = 0; k < rows; k++) {
        layout.need(12);
        layout.y -= 12;
        if (left[k]) layout.text(MARGIN, layout.y, left[k].t, { bold: left[k].bold });
        if (right[k]) layout.text(310, layout.y, right[k].t, { bold: right[k].bold });
    }
    // The text reads the seller's block, then the buyer's.
    for (const l of left.concat(right)) keep(l.t);
    layout.gap(16);

    // Invoice lines, their header repeated on every page they reach.
    const cols = { pos: MARGIN, desc: MARGIN + 30, qty: 360, price: 440, vat: 485, amount: PAGE_W - MARGIN };
    function lineHeader() {
        layout.y -= 12;
        layout.text(cols.pos, layout.y, L.pos, { bold: true });
        layout.text(cols.desc, layout.y, L.description, { bold: true });
        layout.text(cols.qty, layout.y, L.quantity, { bold: true, align: "right" });
        layout.text(cols.price, layout.y, L.unitPrice, { bold: true, align: "right" });
        layout.text(cols.vat, layout.y, L.vat, { bold: true, align: "right" });
        layout.text(cols.amount, layout.y, L.amount, { bold: true, align: "right" });
        layout.y -= 4;
        layout.rule(MARGIN, PAGE_W - MARGIN, layout.y);
    }
    if (inv.lines.length) {
        layout.need(40);
        lineHeader();
        keep([L.pos, L.description, L.quantity, L.unitPrice, L.vat, L.amount].join(" "));
        layout.onNewPage = () => lineHeader();
        for (const line of inv.lines) {
            const desc = layout.wrap([line.name, line.description].filter(Boolean).join(" - ") || "-", cols.qty - cols.desc - 60);
            const qty = line.quantity !== null ? formatDecimal(line.quantity, lang, 0) + (line.unit ? " " + line.unit : "") : "";
            const price = line.price !== null ? formatAmount(line.price, lang) : "";
            const rate = formatRate(line.rate, lang);
            const amount = line.amount !== null ? formatAmount(line.amount, lang) : "";
            desc.forEach((d, k) => {
                layout.need(12);
                layout.y -= 12;
                if (k === 0) {
                    layout.text(cols.pos, layout.y, line.id);
                    layout.text(cols.qty, layout.y, qty, { align: "right" });
                    layout.text(cols.price, layout.y, price, { align: "right" });
                    layout.text(cols.vat, layout.y, rate, { align: "right" });
                    layout.text(cols.amount, layout.y, amount, { align: "right" });
                    keep([line.id, d, qty, price, rate, amount].filter(Boolean).join(" "));
                } else {
                    keep(d);
                }
                layout.text(cols.desc, layout.y, d);
            });
        }
        layout.onNewPage = null;
        layout.y -= 4;
        layout.rule(MARGIN, PAGE_W - MARGIN, layout.y);
        layout.gap(14);
    }

    // VAT breakdown.
    if (inv.taxes.length) {
        layout.need(30 + 12 * inv.taxes.length);
        layout.y -= 12;
        layout.text(MARGIN, layout.y, L.vatBreakdown, { bold: true, size: 11 });
        keep(L.vatBreakdown);
        layout.y -= 14;
        layout.text(MARGIN, layout.y, L.category, { bold: true });
        layout.text(MARGIN + 90, layout.y, L.rate, { bold: true });
        layout.text(400, layout.y, L.taxableAmount, { bold: true, align: "right" });
        layout.text(PAGE_W - MARGIN, layout.y, L.vatAmount, { bold: true, align: "right" });
        keep([L.category, L.rate, L.taxableAmount, L.vatAmount].join(" "));
        for (const t of inv.taxes) {
            layout.need(12);
            layout.y -= 12;
            const row = [t.category, formatRate(t.rate, lang), money(t.base), money(t.amount)];
            layout.text(MARGIN, layout.y, row[0]);
            layout.text(MARGIN + 90, layout.y, row[1]);
            layout.text(400, layout.y, row[2], { align: "right" });
            layout.text(PAGE_W - MARGIN, layout.y, row[3], { align: "right" });
            keep(row.filter(Boolean).join(" "));
            if (t.reason) layout.paragraph(L.exemption + ": " + t.reason, MARGIN + 90, 300, { size: 8 });
        }
        layout.gap(14);
    }

    // Totals.
    const totals = [
        [L.lineTotal, inv.lineTotal], [L.allowances, inv.allowanceTotal], [L.charges, inv.chargeTotal],
        [L.netTotal, inv.net], [L.vatTotal, inv.tax], [L.grossTotal, inv.gross, true], [L.prepaid, inv.prepaid],
        [L.rounding, inv.rounding], [L.amountDue, inv.due, true],
    ].filter((r) => r[1] !== null && r[1] !== undefined && !(decIsZero(r[1]) && (r[0] === L.allowances || r[0] === L.charges || r[0] === L.prepaid || r[0] === L.rounding)));
    layout.need(12 * totals.length + 4);
    for (const [label, value, bold] of totals) {
        layout.y -= 13;
        layout.text(330, layout.y, label, { bold: !!bold });
        layout.text(PAGE_W - MARGIN, layout.y, money(value), { bold: !!bold, align: "right" });
        keep(label + " " + money(value));
    }
    layout.gap(16);

    // Payment.
    const payment = [];
    for (const t of inv.paymentTerms) payment.push(L.paymentTerms + ": " + t);
    if (inv.dueDate) payment.push(L.dueDate + ": " + formatDate(inv.dueDate, lang));
    if (inv.iban) payment.push(L.iban + ": " + inv.iban.replace(/(.{4})(?=.)/g, "$1 "));
    if (inv.bic) payment.push(L.bic + ": " + inv.bic);
    if (payment.length) {
        layout.need(30);
        layout.y -= 12;
        layout.text(MARGIN, layout.y, L.payment, { bold: true, size: 11 });
        keep(L.payment);
        layout.gap(2);
        for (const p of payment) layout.paragraph(p, MARGIN, PAGE_W - 2 * MARGIN);
        layout.gap(12);
    }

    // Notes.
    if (inv.notes.length) {
        layout.need(30);
        layout.y -= 12;
        layout.text(MARGIN, layout.y, L.notes, { bold: true, size: 11 });
        keep(L.notes);
        layout.gap(2);
        for (const n of inv.notes) { layout.paragraph(n, MARGIN, PAGE_W - 2 * MARGIN, { size: 8 }); layout.gap(3); }
    }

    const footer = [inv.seller && inv.seller.name, inv.number].filter(Boolean).join(" - ");
    const bin = writePdf(layout, title, L, footer);
    return { pdf: bin, text: layout.lines.join("\n") };
}

// --- Document records (test data) -------------------------------------------------------------

function recordText(v) {
    return typeof v === "string" ? v.trim() : typeof v === "number" && Number.isFinite(v) ? String(v) : "";
}

function recordDecimal(v) {
    return decimalText(typeof v === "number" || typeof v === "string" ? v : null);
}

function recordDate(v) {
    if (typeof v === "number" && Number.isInteger(v)) {
        const d = new Date(v * 86400000);
        return { y: d.getUTCFullYear(), m: d.getUTCMonth() + 1, d: d.getUTCDate() };
    }
    return typeof v === "string" ? parseDate(v) : null;
}

function recordParty(p) {
    if (!p || typeof p !== "object") return null;
    const address = Array.isArray(p.address) ? p.address.map(recordText).filter(Boolean) : recordText(p.address) ? [recordText(p.address)] : [];
    return { name: recordText(p.name), address: address, vatId: recordText(p.vatId), taxId: "", contact: "" };
}

// A document record of the test-data generator as an invoice; missing sums are computed from
// the items (line amount = quantity x price; VAT per rate rounded to cents).
function invoiceFromRecord(r) {
    if (!r || typeof r !== "object" || Array.isArray(r)) fail("The document record is not an object");
    const items = Array.isArray(r.items) ? r.items : [];
    const lines = items.filter((it) => it && typeof it === "object").map((it, k) => {
        const quantity = recordDecimal(it.quantity) || "1";
        const price = recordDecimal(it.price);
        let amount = recordDecimal(it.amount);
        if (amount === null && price !== null) amount = decRound(decMul(quantity, price), 2);
        return { id: String(k + 1), name: recordText(it.name), description: "", quantity: quantity, unit: recordText(it.unit),
                 price: price, rate: recordDecimal(it.taxRate), amount: amount };
    });
    let taxes = Array.isArray(r.taxes) ? r.taxes.filter((t) => t && typeof t === "object").map((t) => ({
        category: recordText(t.category) || "S", rate: recordDecimal(t.rate), base: recordDecimal(t.base), amount: recordDecimal(t.amount), reason: "",
    })) : [];
    if (!taxes.length) {
        const byRate = new Map();
        for (const l of lines) {
            if (l.amount === null) continue;
            const rate = l.rate === null ? "0" : l.rate;
            byRate.set(rate, decAdd(byRate.get(rate) || "0", l.amount));
        }
        for (const [rate, base] of byRate)
            taxes.push({ category: decIsZero(rate) ? "Z" : "S", rate: rate, base: base, amount: decRound(decMoveLeft(decMul(base, rate), 2), 2), reason: "" });
    }
    let net = recordDecimal(r.net);
    if (net === null && lines.length) net = decSum(lines.filter((l) => l.amount !== null).map((l) => l.amount));
    let tax = recordDecimal(r.tax);
    if (tax === null && taxes.length) tax = decSum(taxes.filter((t) => t.amount !== null).map((t) => t.amount));
    let gross = recordDecimal(r.gross);
    if (gross === null && net !== null) gross = decAdd(net, tax || "0");
    const seller = recordParty(r.seller) || { name: recordText(r.sender), address: [], vatId: "", taxId: "", contact: "" };
    return {
        syntax: "record",
        number: recordText(r.number) || recordText(r.reference) || recordText(r.id),
        typeCode: "",
        credit: r.type === "creditNote" || r.credit === true,
        issueDate: recordDate(r.date),
        deliveryDate: recordDate(r.deliveryDate),
        dueDate: recordDate(r.dueDate),
        currency: /^[A-Z]{3}$/.test(recordText(r.currency)) ? recordText(r.currency) : "",
        buyerReference: "",
        orderReference: "",
        seller: seller,
        buyer: recordParty(r.buyer),
        notes: (Array.isArray(r.notes) ? r.notes : [r.notes]).map(recordText).filter(Boolean),
        paymentTerms: (Array.isArray(r.paymentTerms) ? r.paymentTerms : [r.paymentTerms]).map(recordText).filter(Boolean),
        iban: recordText(r.iban).replace(/\s+/g, ""),
        bic: recordText(r.bic),
        lines: lines,
        taxes: taxes,
        lineTotal: null, allowanceTotal: null, chargeTotal: null,
        net: net, tax: tax, gross: gross, prepaid: null, rounding: null, due: null,
    };
}

// The decimal divided by 10^places.
function decMoveLeft(a, places) {
    const x = decParts(a);
    return decFromParts(x.v, x.s + places);
}

// --- Entry points ---------------------------------------------------------------------------

function swiftAsyncPdfFromXml(resolve, reject, xml, language) {
    try {
        const inv = readInvoiceXml(xml);
        const rendered = renderInvoice(inv, language);
        resolve({ pdfData: base64EncodeBinary(rendered.pdf), info: infoOf(inv, rendered.text) });
    } catch (e) {
        reject(messageOf(e));
    }
}

function swiftAsyncPdfFromJson(resolve, reject, record, language) {
    try {
        const inv = invoiceFromRecord(record);
        const rendered = renderInvoice(inv, language);
        resolve({ pdfData: base64EncodeBinary(rendered.pdf) });
    } catch (e) {
        reject(messageOf(e));
    }
}

function swiftAsyncParseZugferdPdf(resolve, reject, pdfBase64) {
    try {
        const inv = parseZugferd(pdfBase64);
        resolve({ info: infoOf(inv, renderInvoice(inv, "en").text) });
    } catch (e) {
        reject(messageOf(e));
    }
}
