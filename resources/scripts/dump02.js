// Value extraction from the found content of a PDF: the words of its pages with their boxes
// (origin top-left, y downwards). Reads the text of a receipt or invoice and finds its date,
// gross and net amounts, VAT lines, IBAN and currency.
//
// Entry points (called with plain data, never with code):
//   swiftParseFeatures(foundJson, taxRates, currency) -> { success, info }
//   swiftParseFound(foundJson)                        -> { success, info, found }
//
// Amounts are handled as whole hundredths (exact integers) and only divided by 100 when they
// are handed back. Dates are day numbers: Date.UTC(y, m - 1, d) / 86400000.

"use strict";

// Bounds against runaway input: words read in all (a few hundred pages of dense text), and the
// length of one line (longer runs are read as several lines).
const MAX_ITEMS = 500000;
const MAX_LINE_LENGTH = 2000;

// --- Lines -------------------------------------------------------------------------------

function isNumber(x) {
    return typeof x === "number" && Number.isFinite(x);
}

function boxOf(item) {
    const b = item && item.box;
    if (!b || !isNumber(b.x) || !isNumber(b.y) || !isNumber(b.w) || !isNumber(b.h))
        return null;
    return { x: b.x, y: b.y, w: b.w, h: b.h };
}

function unionBox(boxes) {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const b of boxes) {
        if (!b) continue;
        x0 = Math.min(x0, b.x); y0 = Math.min(y0, b.y);
        x1 = Math.max(x1, b.x + b.w); y1 = Math.max(y1, b.y + b.h);
    }
    if (x0 === Infinity) return null;
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// The words of each page grouped into lines (by vertical overlap), each line read left to
// right. A line keeps its text and, for every word, the range it covers in that text.
function buildLines(found) {
    const lines = [];
    const pages = Array.isArray(found.pages) ? found.pages : [];
    let count = 0;
    pages.forEach((page, pageIndex) => {
        const items = (page && Array.isArray(page.items)) ? page.items : [];
        const words = [];
        for (const item of items) {
            if (++count > MAX_ITEMS) break;
            if (!item || typeof item.text !== "string") continue;
            const text = item.text.replace(/\s+/g, " ").trim();
            if (!text) continue;
            words.push({ text: text, box: boxOf(item), order: words.length, cf: item.cf });
        }
        // Words without a box keep their place after the word before them.
        let lastY = 0, lastH = 10;
        for (const w of words) {
            if (w.box) { lastY = w.box.y; lastH = w.box.h; }
            else w.sortBox = { x: Infinity, y: lastY, w: 0, h: lastH };
        }
        const sorted = words.slice().sort((a, b) => {
            const ba = a.box || a.sortBox, bb = b.box || b.sortBox;
            return (ba.y + ba.h / 2) - (bb.y + bb.h / 2) || a.order - b.order;
        });
        const pageLines = [];
        for (const w of sorted) {
            const b = w.box || w.sortBox;
            const mid = b.y + b.h / 2;
            const line = pageLines.length ? pageLines[pageLines.length - 1] : null;
            if (line && mid >= line.top - 0.1 * line.height && mid <= line.bottom + 0.1 * line.height &&
                Math.abs(mid - line.mid) <= Math.max(line.height, b.h) * 0.6) {
                line.words.push(w);
                line.top = Math.min(line.top, b.y);
                line.bottom = Math.max(line.bottom, b.y + b.h);
            } else {
                pageLines.push({ words: [w], top: b.y, bottom: b.y + b.h, mid: mid, height: Math.max(b.h, 1) });
            }
        }
        for (const line of pageLines) {
            line.words.sort((a, b) => {
                const ba = a.box || a.sortBox, bb = b.box || b.sortBox;
                return ba.x - bb.x || a.order - b.order;
            });
            let text = "";
            let spans = [];
            const flush = () => {
                if (text.length)
                    lines.push({ page: pageIndex, text: text, lower: text.toLowerCase(), spans: spans, index: lines.length });
                text = "";
                spans = [];
            };
            for (const w of line.words) {
                if (text.length && text.length + 1 + w.text.length > MAX_LINE_LENGTH) flush();
                if (text.length) text += " ";
                spans.push({ start: text.length, end: text.length + w.text.length, box: w.box });
                text += w.text;
            }
            flush();
        }
    });
    return lines;
}

// The box of the characters start ..< end of a line.
function boxOfRange(line, start, end) {
    return unionBox(line.spans.filter(s => s.start < end && s.end > start).map(s => s.box));
}

// --- Amounts -----------------------------------------------------------------------------

// A number with two decimals: "1.234,56", "1,234.56", "1'234.56", "12,50", "-3.80", "3,80-".
const AMOUNT = /(?<![\p{L}\p{N}.,'’\/])([-−–]\s?)?(\d{1,3}(?:([.,'’])\d{3})+|\d+)([.,])(\d{2})(?![.,]?\d)(-(?!\d))?/gu;
const PERCENT_AFTER = /^\s?%/;

function findAmounts(line) {
    const out = [];
    AMOUNT.lastIndex = 0;
    let m;
    while ((m = AMOUNT.exec(line.text)) !== null) {
        const group = m[3], decimal = m[4];
        // "1.234.56" is no amount: grouping and decimals need different signs.
        if (group && group === decimal) continue;
        const integerDigits = m[2].replace(/[.,'’]/g, "");
        if (integerDigits.length > 12) continue;
        const negative = !!m[1] || !!m[6];
        const cents = (parseInt(integerDigits, 10) * 100 + parseInt(m[5], 10)) * (negative ? -1 : 1);
        const end = m.index + m[0].length;
        const percent = PERCENT_AFTER.test(line.text.slice(end));
        out.push({ cents: cents, start: m.index, end: end, percent: percent, line: line });
    }
    return out;
}

function centsToNumber(cents) {
    return cents / 100;
}

// --- Percent rates -----------------------------------------------------------------------

const RATE = /(?<![\p{N}.,])(\d{1,2}(?:[.,]\d{1,3})?)\s?%/gu;

function findRates(line) {
    const out = [];
    RATE.lastIndex = 0;
    let m;
    while ((m = RATE.exec(line.text)) !== null) {
        const rate = parseFloat(m[1].replace(",", "."));
        if (rate > 0 && rate < 30) out.push({ rate: rate, start: m.index, end: m.index + m[0].length });
    }
    return out;
}

// --- Dates -------------------------------------------------------------------------------

const MONTHS = {
    jan: 1, januar: 1, january: 1, "jän": 1, "jänner": 1,
    feb: 2, februar: 2, february: 2,
    "mär": 3, "märz": 3, mar: 3, march: 3, maerz: 3,
    apr: 4, april: 4,
    mai: 5, may: 5,
    jun: 6, juni: 6, june: 6,
    jul: 7, juli: 7, july: 7,
    aug: 8, august: 8,
    sep: 9, sept: 9, september: 9,
    okt: 10, oct: 10, oktober: 10, october: 10,
    nov: 11, november: 11,
    dez: 12, dec: 12, dezember: 12, december: 12,
};
const MONTH_NAME = "(januar|january|jänner|jän|jan|februar|february|feb|märz|maerz|mär|march|mar|april|apr|mai|may|juni|june|jun|juli|july|jul|august|aug|september|sept|sep|oktober|october|okt|oct|november|nov|dezember|december|dez|dec)";

const DATE_PATTERNS = [
    { re: /(?<![\p{N}.])(\d{1,2})\.\s?(\d{1,2})\.\s?(\d{4}|\d{2})(?![\p{N}]|[.,]\d)/gu, order: "dmy" },
    { re: /(?<![\p{N}\-])(\d{4})-(\d{1,2})-(\d{1,2})(?![\p{N}])/gu, order: "ymd" },
    { re: /(?<![\p{N}\/])(\d{1,2})\/(\d{1,2})\/(\d{4}|\d{2})(?![\p{N}])/gu, order: "slash" },
    { re: /(?<![\p{N}\-])(\d{1,2})-(\d{1,2})-(\d{4})(?![\p{N}])/gu, order: "dmy" },
    { re: new RegExp("(?<![\\p{L}\\p{N}])(\\d{1,2})\\.?[\\s-]" + MONTH_NAME + "\\.?,?[\\s-](\\d{4})(?![\\p{N}])", "giu"), order: "dMy" },
    { re: new RegExp("(?<![\\p{L}])" + MONTH_NAME + "\\.?\\s(\\d{1,2})(?:st|nd|rd|th)?,?\\s(\\d{4})(?![\\p{N}])", "giu"), order: "Mdy" },
];

function dayNumber(y, m, d) {
    if (!(m >= 1 && m <= 12 && d >= 1 && d <= 31 && y >= 1990 && y <= 2100)) return null;
    const t = Date.UTC(y, m - 1, d);
    const check = new Date(t);
    if (check.getUTCFullYear() !== y || check.getUTCMonth() !== m - 1 || check.getUTCDate() !== d) return null;
    return t / 86400000;
}

function fullYear(text) {
    const y = parseInt(text, 10);
    return text.length === 2 ? 2000 + y : y;
}

function findDates(line, monthFirst) {
    const out = [];
    for (const pattern of DATE_PATTERNS) {
        pattern.re.lastIndex = 0;
        let m;
        while ((m = pattern.re.exec(line.text)) !== null) {
            let y, mo, d;
            switch (pattern.order) {
            case "dmy": d = +m[1]; mo = +m[2]; y = fullYear(m[3]); break;
            case "ymd": y = +m[1]; mo = +m[2]; d = +m[3]; break;
            case "slash": {
                const a = +m[1], b = +m[2];
                y = fullYear(m[3]);
                if (a > 12 || (!monthFirst && b <= 12)) { d = a; mo = b; } else { mo = a; d = b; }
                break;
            }
            case "dMy": d = +m[1]; mo = MONTHS[m[2].toLowerCase()]; y = +m[3]; break;
            case "Mdy": mo = MONTHS[m[1].toLowerCase()]; d = +m[2]; y = +m[3]; break;
            }
            const day = dayNumber(y, mo, d);
            if (day !== null)
                out.push({ day: day, start: m.index, end: m.index + m[0].length, line: line });
        }
    }
    return out;
}

// --- IBAN --------------------------------------------------------------------------------

const IBAN_LENGTHS = {
    AD: 24, AE: 23, AT: 20, BA: 20, BE: 16, BG: 22, CH: 21, CY: 28, CZ: 24, DE: 22, DK: 18, EE: 20,
    ES: 24, FI: 18, FO: 18, FR: 27, GB: 22, GI: 23, GL: 18, GR: 27, HR: 21, HU: 28, IE: 22, IS: 26,
    IT: 27, LI: 21, LT: 20, LU: 20, LV: 21, MC: 27, ME: 22, MT: 31, NL: 18, NO: 15, PL: 28, PT: 25,
    RO: 24, RS: 22, SE: 24, SI: 19, SK: 24, SM: 27, TR: 26, UA: 29,
};

function ibanChecksumValid(iban) {
    const moved = iban.slice(4) + iban.slice(0, 4);
    let rest = 0;
    for (const ch of moved) {
        const code = ch.charCodeAt(0);
        let digits;
        if (code >= 48 && code <= 57) digits = ch;
        else if (code >= 65 && code <= 90) digits = String(code - 55);
        else return false;
        for (const digit of digits) rest = (rest * 10 + (digit.charCodeAt(0) - 48)) % 97;
    }
    return rest === 1;
}

const IBAN_START = /(?<![\p{L}\p{N}])([A-Z]{2})\s?(\d{2})((?:\s?[A-Z0-9]){11,30})/gu;

function findIbans(line) {
    const out = [];
    IBAN_START.lastIndex = 0;
    let m;
    while ((m = IBAN_START.exec(line.text)) !== null) {
        const country = m[1];
        const chars = [];  // the characters of the number with their positions in the line
        const tailStart = m.index + m[0].length - m[3].length;
        for (let i = 0; i < m[3].length; i++)
            if (m[3][i] !== " ") chars.push({ ch: m[3][i], pos: tailStart + i });
        const head = country + m[2];
        const wanted = IBAN_LENGTHS[country];
        const lengths = [];
        if (wanted) lengths.push(wanted);
        else for (let n = Math.min(34, chars.length + 4); n >= 15; n--) lengths.push(n);
        for (const n of lengths) {
            if (n - 4 > chars.length) continue;
            const body = chars.slice(0, n - 4);
            const iban = head + body.map(c => c.ch).join("");
            // The number must end where a group of characters ends.
            const after = line.text[body[body.length - 1].pos + 1];
            if (after !== undefined && /[A-Z0-9]/.test(after) && !wanted) continue;
            if (ibanChecksumValid(iban)) {
                out.push({ iban: iban, start: m.index, end: body[body.length - 1].pos + 1, line: line });
                IBAN_START.lastIndex = body[body.length - 1].pos + 1;
                break;
            }
        }
    }
    return out;
}

// --- Currency ----------------------------------------------------------------------------

const CURRENCY_CODES = ["EUR", "USD", "GBP", "CHF", "JPY", "CAD", "AUD", "NZD", "SEK", "NOK", "DKK", "PLN",
                        "CZK", "HUF", "RON", "BGN", "HRK", "TRY", "CNY", "HKD", "SGD", "INR", "ZAR", "BRL", "MXN"];
const CURRENCY_CODE = new RegExp("(?<![\\p{L}])(" + CURRENCY_CODES.join("|") + ")(?![\\p{L}])", "gu");
const CURRENCY_SYMBOLS = [
    { re: /€/g, code: "EUR" },
    { re: /£/g, code: "GBP" },
    { re: /¥/g, code: "JPY" },
    { re: /(?<![\p{L}])(?:Fr\.|SFr\.?)(?=\s?\d)/gu, code: "CHF" },
    { re: /\$/g, code: "USD" },
];
const DOLLAR_CURRENCIES = ["USD", "CAD", "AUD", "NZD", "HKD", "SGD", "MXN"];

function findCurrencies(line, defaultCurrency) {
    const out = [];
    let m;
    CURRENCY_CODE.lastIndex = 0;
    while ((m = CURRENCY_CODE.exec(line.text)) !== null)
        out.push({ code: m[1], start: m.index, end: m.index + m[0].length });
    for (const symbol of CURRENCY_SYMBOLS) {
        symbol.re.lastIndex = 0;
        while ((m = symbol.re.exec(line.text)) !== null) {
            let code = symbol.code;
            // A plain dollar sign is the library's own dollar when it has one.
            if (code === "USD" && /^(?:US)?\$$/.test(m[0]) && DOLLAR_CURRENCIES.includes(defaultCurrency) &&
                !/US\$$/.test(line.text.slice(0, m.index + 1)))
                code = defaultCurrency;
            out.push({ code: code, start: m.index, end: m.index + m[0].length });
        }
    }
    return out;
}

// --- Keywords ----------------------------------------------------------------------------

const GROSS_STRONG = /(gesamtbetrag|rechnungsbetrag|endbetrag|zu zahlen|zahlbetrag|gesamtsumme|bruttobetrag|summe brutto|gesamt brutto|brutto gesamt|grand total|amount due|total due|balance due|total amount|amount paid|invoice total|total \(?incl|total inkl|gesamt inkl|summe inkl|endsumme)/;
const GROSS_WEAK = /(?<![\p{L}])(gesamt|summe|total|brutto)(?![\p{L}])/u;
const GROSS_LABEL = /(?<![\p{L}])(betrag|amount|zu zahlen)(?![\p{L}])/u;
const PAYMENT = /(?<![\p{L}])(ec-karte|girocard|kartenzahlung|karte|visa|mastercard|maestro|paid|gezahlt|card)(?![\p{L}])/u;
const NOT_GROSS = /(zwischensumme|(?<![\p{L}])geg(?:\.|eben)|(?<![\p{L}])bar(?![\p{L}])|subtotal|sub-total|sub total|netto|(?<![\p{L}])net(?![\p{L}])|rabatt|discount|gegeben|rückgeld|rueckgeld|change|trinkgeld|tip(?![\p{L}])|erhalten|tendered|cash back|skonto)/u;
const TAX_WORD = /(mwst|mehrwertsteuer|umsatzsteuer|(?<![\p{L}])ust|(?<![\p{L}])vat(?![\p{L}])|(?<![\p{L}])tax(?![\p{L}])|sales tax|(?<![\p{L}])gst(?![\p{L}])|(?<![\p{L}])steuer|(?<![\p{L}])(?:tva|iva)(?![\p{L}]))/u;
const INCLUDED = /(inkl|incl|enthalten|included|including|darin)/;
const NET_WORD = /(nettobetrag|summe netto|netto|(?<![\p{L}])net(?![\p{L}])|subtotal|sub-total|sub total|zwischensumme)/u;
const DATE_STRONG = /(rechnungsdatum|belegdatum|invoice date|date of invoice|ausstellungsdatum|quittungsdatum|kaufdatum|bestelldatum|order date|receipt date)/;
const DATE_WEAK = /(?<![\p{L}])(datum|date|vom|dated)(?![\p{L}])/u;
const DATE_AWAY = /(fällig|faellig|due|zahlbar bis|payable|gültig|valid|geburts|birth|liefer|leistungszeitraum|period|bis zum|until|expires|ablauf)/;

// --- Extraction --------------------------------------------------------------------------

function near(a, b, tolerance) {
    return Math.abs(a - b) <= tolerance;
}

// The tax contained in `base` at `rate` percent, in hundredths; `gross` tells whether the base
// includes the tax.
function taxOf(base, rate, gross) {
    return gross ? base * rate / (100 + rate) : base * rate / 100;
}

function snapRate(rate, rates) {
    for (const r of rates)
        if (near(rate, r, 0.3)) return r;
    return null;
}

function chooseGross(lines, amountsByLine) {
    let best = null;
    const all = [];
    lines.forEach((line, i) => {
        for (const a of amountsByLine[i]) if (!a.percent) all.push(a);
    });
    if (!all.length) return null;
    const largest = Math.max(...all.map(a => Math.abs(a.cents)));

    const scoreLine = (line) => {
        const t = line.lower;
        let s = 0;
        if (GROSS_STRONG.test(t)) s += 10;
        else if (GROSS_WEAK.test(t)) s += 7;
        else if (GROSS_LABEL.test(t)) s += 5;
        else if (PAYMENT.test(t)) s += 4;
        if (s > 0 && NOT_GROSS.test(t) && !GROSS_STRONG.test(t)) s -= 9;
        if (TAX_WORD.test(t) && !INCLUDED.test(t) && !GROSS_STRONG.test(t)) s -= 6;
        return s;
    };

    lines.forEach((line, i) => {
        let s = scoreLine(line);
        // A keyword alone on its line labels the amount on the line below.
        const own = amountsByLine[i].filter(a => !a.percent);
        if (!own.length && s > 0 && i + 1 < lines.length && lines[i + 1].page === line.page) {
            for (const a of amountsByLine[i + 1].filter(a => !a.percent)) {
                const score = s - 1 + (Math.abs(a.cents) === largest ? 2 : 0) + scoreLine(lines[i + 1]) * 0.5;
                if (!best || score > best.score || (score === best.score && Math.abs(a.cents) > Math.abs(best.amount.cents)))
                    best = { amount: a, score: score };
            }
        }
        own.forEach((a, k) => {
            // On a labelled line the rightmost amount is the total.
            const score = s + (Math.abs(a.cents) === largest ? 2 : 0) + (k === own.length - 1 ? 0.5 : 0);
            if (!best || score > best.score || (score === best.score && Math.abs(a.cents) > Math.abs(best.amount.cents)))
                best = { amount: a, score: score };
        });
    });
    if (best && best.score >= 4) return best.amount;
    // Without a label the largest amount is the best guess.
    return all.find(a => Math.abs(a.cents) === largest) || null;
}

function findTaxLines(lines, amountsByLine, ratesByLine, gross, knownRates) {
    const found = [];
    lines.forEach((line, i) => {
        const rates = ratesByLine[i];
        const amounts = amountsByLine[i].filter(a => !a.percent);
        const labelled = TAX_WORD.test(line.lower);
        const underLabel = !labelled && rates.length > 0 && amounts.length > 0 &&
            [i - 1, i - 2].some(j => j >= 0 && lines[j].page === line.page && TAX_WORD.test(lines[j].lower) &&
                                   amountsByLine[j].filter(a => !a.percent).length === 0);
        if (!labelled && !underLabel) return;
        if (rates.length === 0) {
            // "Summe MwSt 3,80": a tax without its rate.
            if (amounts.length)
                found.push({ rate: null, cents: amounts[amounts.length - 1].cents, line: line });
            return;
        }
        const rate = rates[0].rate;
        const after = amounts.filter(a => a.start >= rates[0].start);
        // Amounts only before the rate belong to a position ("2 x 89,00 = 178,00 7% MwSt")
        // unless one of them is the tax of another.
        const candidates = after.length ? after : amounts;
        if (!candidates.length) {
            // "incl. 19 % VAT" without the amount: the gross contains it.
            if (gross && INCLUDED.test(line.lower))
                found.push({ rate: rate, cents: Math.round(taxOf(gross.cents, rate, true)), line: line, quality: 0 });
            return;
        }
        let tax = null, quality = 0;
        for (const t of candidates) {
            for (const x of candidates) {
                if (x === t) continue;
                if (near(taxOf(x.cents, rate, false), t.cents, 1.01) || near(taxOf(x.cents, rate, true), t.cents, 1.01)) {
                    tax = t;
                    quality = 3;
                    break;
                }
            }
            if (tax) break;
        }
        if (!tax && gross) {
            tax = candidates.find(t => near(taxOf(gross.cents, rate, true), t.cents, 1.01)) || null;
            if (tax) quality = 3;
        }
        if (!tax && after.length) {
            const smaller = after.filter(t => !gross || Math.abs(t.cents) < Math.abs(gross.cents));
            if (smaller.length) {
                tax = smaller.reduce((a, b) => (Math.abs(a.cents) <= Math.abs(b.cents) ? a : b));
                quality = labelled ? 2 : 1;
            }
        }
        if (tax && tax.cents !== 0) found.push({ rate: rate, cents: tax.cents, line: line, quality: quality });
    });

    // One line per rate: a receipt repeats its VAT lines in summaries.
    const byRate = new Map();
    const withoutRate = [];
    for (const f of found) {
        if (f.rate === null) { withoutRate.push(f); continue; }
        // The best-founded line of a rate wins; of equals, the first.
        const existing = byRate.get(f.rate);
        if (!existing || f.quality > existing.quality) byRate.set(f.rate, f);
    }
    let lines2 = Array.from(byRate.values());
    // Rates the library knows come first; others only when nothing known was found.
    if (knownRates.length) {
        const known = lines2.filter(f => snapRate(f.rate, knownRates) !== null);
        if (known.length) lines2 = known;
    }
    return { lines: lines2, withoutRate: withoutRate };
}

function extract(found, taxRates, currency) {
    const lines = buildLines(found);
    const knownRates = Array.isArray(taxRates) ? taxRates.filter(isNumber) : [];
    const defaultCurrency = typeof currency === "string" ? currency.toUpperCase() : "";

    const amountsByLine = lines.map(findAmounts);
    const ratesByLine = lines.map(findRates);
    const currencies = lines.map(l => findCurrencies(l, defaultCurrency));
    const monthFirst = defaultCurrency === "USD" ||
        (!currencies.some(c => c.some(x => x.code !== "USD")) && currencies.some(c => c.some(x => x.code === "USD")));
    const datesByLine = lines.map(l => findDates(l, monthFirst));
    const ibans = [].concat(...lines.map(findIbans));

    const info = {};
    const pages = Array.isArray(found.pages) ? found.pages : [];
    info.text = pages.map((_, p) => lines.filter(l => l.page === p).map(l => l.text).join("\n")).join("\n\n");
    info.ocr = pages.some(p => p && Array.isArray(p.items) && p.items.some(it => it && isNumber(it.cf)));

    // Date: the labelled one, else the first.
    let bestDate = null;
    lines.forEach((line, i) => {
        for (const d of datesByLine[i]) {
            let score = 0;
            if (DATE_STRONG.test(line.lower)) score += 10;
            else if (DATE_WEAK.test(line.lower)) score += 5;
            if (DATE_AWAY.test(line.lower)) score -= 8;
            score -= i * 0.001;
            if (!bestDate || score > bestDate.score) bestDate = { date: d, score: score };
        }
    });
    if (bestDate) info.date = bestDate.date.day;

    const gross = chooseGross(lines, amountsByLine);
    if (gross) info.gross = centsToNumber(gross.cents);

    const taxes = findTaxLines(lines, amountsByLine, ratesByLine, gross, knownRates);
    if (taxes.lines.length) {
        const total = taxes.lines.reduce((s, f) => s + f.cents, 0);
        info.tax = centsToNumber(total);
        if (taxes.lines.length === 1) info.taxRate = taxes.lines[0].rate;
        info.taxes = taxes.lines.map(f => [f.rate, centsToNumber(f.cents)]);
        if (gross) info.net = centsToNumber(gross.cents - total);
    } else if (taxes.withoutRate.length) {
        const t = taxes.withoutRate[taxes.withoutRate.length - 1].cents;
        if (!gross || Math.abs(t) < Math.abs(gross.cents)) {
            info.tax = centsToNumber(t);
            if (gross && gross.cents !== t) {
                info.net = centsToNumber(gross.cents - t);
                const rate = snapRate(t * 100 / (gross.cents - t), knownRates);
                if (rate !== null) info.taxRate = rate;
            }
        }
    }
    if (gross && info.net === undefined) {
        // An explicit net line without any VAT found.
        for (let i = 0; i < lines.length && info.net === undefined; i++) {
            if (!NET_WORD.test(lines[i].lower)) continue;
            const own = amountsByLine[i].filter(a => !a.percent);
            if (own.length && Math.abs(own[own.length - 1].cents) <= Math.abs(gross.cents))
                info.net = centsToNumber(own[own.length - 1].cents);
        }
    }

    if (ibans.length) info.iban = ibans[0].iban;

    // Currency: the one written next to the gross, else the most frequent.
    let code = null;
    if (gross) {
        const own = currencies[gross.line.index];
        let bestDistance = Infinity;
        for (const c of own) {
            const distance = c.start >= gross.end ? c.start - gross.end : gross.start - c.end;
            if (distance >= 0 && distance < bestDistance) { bestDistance = distance; code = c.code; }
        }
    }
    if (!code) {
        const counts = new Map();
        for (const c of [].concat(...currencies)) counts.set(c.code, (counts.get(c.code) || 0) + 1);
        let most = 0;
        for (const [c, n] of counts) if (n > most) { most = n; code = c; }
    }
    if (code) info.currency = code;

    return { info: info, lines: lines, amountsByLine: amountsByLine, datesByLine: datesByLine, ibans: ibans };
}

function readFound(foundJson) {
    if (typeof foundJson !== "string") return null;
    let found;
    try {
        found = JSON.parse(foundJson);
    } catch (e) {
        return null;
    }
    return (found && typeof found === "object" && !Array.isArray(found)) ? found : null;
}

function swiftParseFeatures(foundJson, taxRates, currency) {
    const found = readFound(foundJson);
    if (!found) return { success: false, error: "The found content is not a JSON object" };
    return { success: true, info: extract(found, taxRates, currency).info };
}

function swiftParseFound(foundJson) {
    const found = readFound(foundJson);
    if (!found) return { success: false, error: "The found content is not a JSON object" };
    const result = extract(found, [], "");
    const entries = [];
    result.lines.forEach((line, i) => {
        for (const a of result.amountsByLine[i]) {
            if (a.percent) continue;
            const box = boxOfRange(line, a.start, a.end);
            if (box) entries.push({ type: "amount", value: centsToNumber(a.cents), box: box });
        }
        for (const d of result.datesByLine[i]) {
            const box = boxOfRange(line, d.start, d.end);
            if (box) entries.push({ type: "day", value: d.day, box: box });
        }
    });
    for (const iban of result.ibans) {
        const box = boxOfRange(iban.line, iban.start, iban.end);
        if (box) entries.push({ type: "iban", value: iban.iban, box: box });
    }
    result.info.found = entries;
    return { success: true, info: result.info, found: entries };
}
