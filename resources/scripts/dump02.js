// Value extraction from the found content of a PDF: the words of its pages with their boxes
// (page points, origin at the top-left corner of the unrotated page, y downwards). Reads the text
// of a receipt or invoice and finds its date, gross, net and VAT amounts, VAT lines, IBAN and
// currency, and where on the pages each of them stands.
//
// Entry points (called with plain data, never with code):
//   swiftParseFeatures(foundJson, taxRates, currency) -> { success, info }
//   swiftParseFound(foundJson)                        -> { success, info, found }
// The bridge may define nativeDateFormatMDY() -> boolean, the user's month-first default, used
// only for a slash date that neither the text's language nor its currency decides. IBANs are
// checked here (country table, structure, MOD 97-10) and again by the program before it stores
// one.
//
// How values are chosen: every amount, date and rate is found with the forms people write
// (grouping by point, comma, blank or apostrophe; "5,-"; month names in German, English,
// French, Dutch, Italian and Spanish; two-digit years), then given the label it stands under:
// a keyword on its own line to its left, or above it in its column. Labels decide ("Invoice
// date" beats "Order date" and "Due date"; "Total TTC" beats "Total HT"); the largest of
// several totals only counts where no label decides; net + VAT = gross per rate (within a cent)
// confirms a reading.
//
// Amounts are whole hundredths (exact integers) and only divided by 100 when handed back. Dates
// are day numbers: Date.UTC(y, m - 1, d) / 86400000.

"use strict";

// Bounds against runaway input: words read in all, and the length of one line.
const MAX_ITEMS = 500000;
const MAX_LINE_LENGTH = 2000;

function isNumber(x) {
    return typeof x === "number" && Number.isFinite(x);
}

// --- Look-alikes of recognised text ------------------------------------------------------------
// Every replacement keeps the text's length, so ranges stay those of the words' boxes.

const SPACE_LIKE = /[\u00a0\u1680\u180e\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/g;
const QUOTE_LIKE = /[`\u2018\u2019]/g;
const DASH_LIKE = /[~\u2011\u2043\u2012\u2013\u2014\u2022]/g;
const DIGIT_LIKE = { O: "0", o: "0", D: "0", Q: "0", l: "1", I: "1", i: "1", L: "1", t: "1", Z: "2", A: "4",
                     s: "5", S: "5", b: "6", T: "7", B: "8" };
// A run of digits and look-alikes with separators: read as a number when it holds a digit and
// at most as many look-alikes as digits.
const NUMBER_RUN = /(?<![\p{L}])[0-9ODQolIiLtZAsSbTB]+(?:[.,'’][0-9ODQolIiLtZAsSbTB]+)*(?![\p{L}])/gu;

function normalizeRecognised(text) {
    let out = text.replace(SPACE_LIKE, " ").replace(QUOTE_LIKE, "'").replace(DASH_LIKE, "-");
    out = out.replace(NUMBER_RUN, (run) => {
        const digits = (run.match(/[0-9]/g) || []).length;
        const alike = (run.match(/[ODQolIiLtZAsSbTB]/g) || []).length;
        if (digits === 0 || alike === 0 || digits + alike < 2) return run;
        // A capital before digits is mostly a letter of its own ("B7%", "A19%" of a VAT table);
        // only O and l stand for digits there.
        const lead = run.match(/^[ODQolIiLtZAsSbTB]+/);
        const head = lead ? lead[0].replace(/[Ool]/g, (c) => DIGIT_LIKE[c]) : "";
        const mapped = head + run.slice(head.length).replace(/[ODQolIiLtZAsSbTB]/g, (c) => DIGIT_LIKE[c]);
        // More look-alikes than digits only where the result has the shape of an amount or date.
        if (alike > digits && !/^\d{1,3}(?:[.,' ]\d{3})*[.,]\d{2}$|^\d{1,2}[.\/-]\d{1,2}[.\/-]\d{2,4}$/.test(mapped)) return run;
        return mapped;
    });
    // "VATT%": the digit of a rate read as a letter right after the tax word.
    out = out.replace(/(mwst\.?|ust\.?|vat|tva|btw|iva|tax)([TZSOlIBA])(?=\s?%)/giu, (all, word, c) => word + DIGIT_LIKE[c]);
    return out;
}

// Lower case, one character for one.
function lowerKeepingLength(text) {
    let out = "";
    for (const ch of text) {
        const l = ch.toLowerCase();
        out += l.length === ch.length ? l : ch;
    }
    return out;
}

// --- Lines ---------------------------------------------------------------------------------------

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
function buildLines(found, recognised) {
    const lines = [];
    const pages = Array.isArray(found.pages) ? found.pages : [];
    let count = 0;
    pages.forEach((page, pageIndex) => {
        const items = (page && Array.isArray(page.items)) ? page.items : [];
        const words = [];
        for (const item of items) {
            if (++count > MAX_ITEMS) break;
            if (!item || typeof item.text !== "string") continue;
            const text = item.text.normalize("NFC").replace(/\s+/g, " ").trim();
            if (!text) continue;
            words.push({ text: text, box: boxOf(item), order: words.length });
        }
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
                if (text.length) {
                    const norm = recognised ? normalizeRecognised(text) : text;
                    lines.push({ page: pageIndex, text: text, norm: norm, lower: lowerKeepingLength(norm), spans: spans,
                                 index: lines.length, top: line.top, bottom: line.bottom, height: line.bottom - line.top });
                }
                text = "";
                spans = [];
            };
            for (const w of line.words) {
                if (text.length && text.length + 1 + w.text.length > MAX_LINE_LENGTH) flush();
                let gap = Infinity;
                const prev = spans.length ? spans[spans.length - 1] : null;
                if (prev && prev.box && w.box) gap = w.box.x - (prev.box.x + prev.box.w);
                if (text.length) text += " ";
                spans.push({ start: text.length, end: text.length + w.text.length, box: w.box, gap: gap });
                text += w.text;
            }
            flush();
        }
    });
    return lines;
}

// The word boxes of the characters start ..< end of a line, with their page.
function placesOf(line, start, end) {
    return line.spans.filter(s => s.box && s.start < end && s.end > start)
        .map(s => ({ page: line.page, x: s.box.x, y: s.box.y, w: s.box.w, h: s.box.h }));
}

function boxOfRange(line, start, end) {
    return unionBox(line.spans.filter(s => s.start < end && s.end > start).map(s => s.box));
}

// Whether the gap before the k-th word of a line is wider than a blank: the words stand in
// different columns. A blank is about a third to a half of a character's width; a few
// characters' widths apart are columns.
function columnGapBefore(line, k) {
    const span = line.spans[k], prev = line.spans[k - 1];
    if (!span || !prev || span.gap === Infinity) return false;
    const width = (s) => (s.box && s.end > s.start ? s.box.w / (s.end - s.start) : line.height * 0.5);
    const charWidth = Math.min(width(span), width(prev));
    return span.gap > Math.max(2.5, 1.6 * charWidth);
}

// Whether the blank at `pos` of a line separates two words that stand far apart (columns).
function wideGapAt(line, pos) {
    const k = line.spans.findIndex(s => s.start === pos + 1);
    if (k <= 0) return false;
    return columnGapBefore(line, k);
}

// --- Keywords -------------------------------------------------------------------------------------
// Each list: [pattern, weight]. Patterns are matched on lower-cased text; a keyword only counts
// where no letter touches it.

function words(list) {
    return new RegExp("(?<![\\p{L}])(?:" + list.join("|") + ")(?![\\p{L}])", "gu");
}

const KEYWORDS = {
    // Totals that are the gross without doubt.
    grossStrong: words([
        "gesamtbetrag(?! netto)", "rechnungsbetrag", "rechnungsendbetrag", "endbetrag", "zahlbetrag", "zu zahlen(?:der betrag)?",
        "gesamtsumme", "bruttobetrag", "gesamtbrutto", "summe brutto", "gesamt brutto", "brutto gesamt", "totalbetrag",
        "endsumme", "gesamtbetrag brutto", "rechnungssumme", "zahlungsbetrag", "bruttosumme", "rechnungsbeitrag", "zu zahlender beitrag",
        "grand total", "total amount(?: due)?", "amount due", "total due", "balance due", "invoice total", "order total",
        "total (?:incl\\.?|including|inc\\.?)(?: vat| tax)?", "total payable", "amount payable", "total to pay", "final amount",
        "gross amount", "total gross", "amount paid", "paid in full", "total with vat",
        "total ttc", "montant ttc", "net à payer", "total à payer", "montant total", "montant dû", "reste à payer", "total facture",
        "totaal incl\\.? btw", "totaal te betalen", "te betalen", "totaalbedrag", "factuurbedrag", "totaal factuur",
        "totale fattura", "totale documento", "totale da pagare", "importo totale", "totale ivato", "netto a pagare", "totale complessivo",
        "total factura", "total a pagar", "importe total", "total con iva", "total iva incluido", "importe a pagar",
    ]),
    // Words that often, not always, stand for the gross.
    grossWeak: words(["summe", "gesamt", "total", "totaal", "totale", "brutto", "betrag", "bedrag", "importe", "montant", "amount",
                      "sum", "gross", "importo", "zahlung", "payment", "beitrag"]),
    // A balance carried over from before, which a sum to pay may hold beside the invoice's gross.
    balance: words(["ausstehende forderung", "vorsaldo", "saldovortrag", "rückstand", "previous balance",
                    "balance brought forward", "balance forward", "solde antérieur", "saldo precedente", "saldo anterior",
                    "vorig saldo"]),
    // Totals that are not the gross.
    notGross: words([
        "zwischensumme", "subtotal", "sub-total", "sub total", "subtotaal", "subtotale", "sous-total", "netto", "nettobetrag",
        "nettosumme", "summe netto", "gesamtbetrag netto", "net", "net amount", "total net", "total ht", "montant ht", "hors taxes?",
        "imponibile", "base imponible", "totaal excl\\.?(?: btw)?", "excl\\.? btw", "total without vat", "total excl\\.?(?: vat)?",
        "bar", "gegeben", "rückgeld", "rueckgeld", "zurück", "change", "cash", "tendered", "espèces", "rendu", "contant",
        "wisselgeld", "contanti", "resto", "efectivo", "cambio", "rabatt", "discount", "remise", "korting", "sconto", "descuento",
        "skonto", "trinkgeld", "tip", "bereits gezahlt", "bereits bezahlt", "already paid", "déjà payé", "déjà réglé",
        "al betaald", "già pagato", "ya pagado", "anzahlung", "prepaid", "paid in advance", "acompte(?: versé)?",
        "guthaben", "warenwert", "nettowert", "nettopreis", "einzelpreis", "unit price", "prix unitaire", "preis", "price",
        "leergutwert", "pfand",
    ]),
    tax: words([
        "mwst\\.?", "mehrwertsteuer", "umsatzsteuer", "ust\\.?", "mwst-betrag", "ust\\.?-betrag", "steuer", "steuerbetrag",
        "versicherungss?teuer", "vat", "tax", "taxes", "sales tax", "gst", "tva", "montant tva", "btw", "iva", "i\\.v\\.a\\.",
    ]),
    taxTotal: words(["gesamt", "summe", "total", "totaal", "totale", "insgesamt"]),
    included: words(["inkl\\.?", "incl\\.?", "inklusive", "enthalten", "included", "including", "darin", "inclus[ea]?", "compris",
                     "inbegrepen", "inclusa", "incluido"]),
    net: words([
        "netto", "nettobetrag", "nettosumme", "summe netto", "gesamtbetrag netto", "net", "net amount", "total net", "subtotal",
        "total ht", "montant ht", "base ht", "subtotaal", "totaal excl\\.?(?: btw)?", "imponibile", "base imponible",
        "total without vat", "total excl\\.?(?: vat)?", "zwischensumme", "nettopreis", "nettowert",
    ]),
    rateHeader: words(["satz", "steuersatz", "mwst-%", "ust-%", "rate", "taux", "tarief", "aliquota", "tipo", "%"]),
    dateInvoice: words([
        "rechnungs-?datum", "beleg-?datum", "datum der rechnung", "ausstellungs-?datum", "quittungs-?datum", "rechnung vom",
        "invoice date", "date of invoice", "invoice dated", "date of issue", "issue date", "receipt date", "billing date",
        "date de (?:la )?facture", "date facture", "date d'émission", "facture du",
        "factuurdatum", "datum factuur", "factuur datum",
        "data fattura", "data documento", "data della fattura", "data emissione",
        "fecha de (?:la )?factura", "fecha factura", "fecha de emisión", "fecha de expedición",
    ]),
    dateWeak: words(["datum", "date", "data", "fecha", "dated", "vom", "du", "le", "del"]),
    dateAway: words([
        "fällig(?: am)?", "fälligkeit", "zahlbar bis", "zahlungsziel", "bis zum", "due(?: date)?", "payable by", "pay by",
        "échéance", "date d'échéance", "vervaldatum", "scadenza", "vencimiento", "fecha de vencimiento",
        "liefer-?datum", "lieferschein-?datum", "leistungs-?datum", "liefer- bzw\\. leistungsdatum", "delivery date", "date de livraison",
        "leverdatum", "data consegna", "data di consegna", "fecha de entrega", "leistungszeitraum", "service period", "period",
        "geburtsdatum", "date of birth", "gültig bis", "valid until", "expires", "ablauf", "druckdatum", "print date",
        "reklamationsschreibens vom", "schreiben vom", "telefonats vom", "zeitraum(?: vom)?", "rechnungszeitraum",
        "stand", "fälligkeitstag",
    ]),
    // The order's date: the document's own only where nothing better is written.
    dateOrder: words(["bestell-?datum", "auftrags?-?datum(?:-lief)?", "order date", "date de commande", "besteldatum", "data ordine",
                      "fecha de pedido", "date of order", "ordered on", "bestellt am"]),
    credit: words(["gutschrift", "rechnungskorrektur", "rechnungs-korrektur", "stornorechnung", "storno", "credit note", "credit memo",
                   "avoir", "facture d'avoir", "creditnota", "creditfactuur", "nota di credito", "nota de crédito", "abono",
                   "factura rectificativa"]),
    netQualifier: words(["netto", "net", "ht", "hors taxes?", "exkl\\.?", "excl\\.?", "excluding", "sans tva", "zonder btw",
                         "excl\\.? btw", "senza iva", "sin iva", "imponibile", "base imponible"]),
    grossQualifier: words(["brutto", "inkl\\.?", "incl\\.?", "including", "inclusive", "ttc", "gross", "con iva", "iva inclusa",
                           "iva incluido", "incl\\.? btw"]),
    ownAccount: words(["ihrem konto", "ihres kontos", "your account", "votre compte", "uw rekening", "suo conto", "su cuenta"]),
    debit: words(["lastschrift", "abgebucht", "einzug", "eingezogen", "mandat", "direct debit", "prélèvement", "prélevé",
                  "domiciliëring", "incasso", "addebito", "adeudo", "domiciliación"]),
};

// Languages by their words; the one with most hits is the document's.
const LANGUAGE_WORDS = {
    de: words(["rechnung", "datum", "betrag", "summe", "gesamt", "mwst", "ust", "steuer", "netto", "brutto", "und", "der", "die",
               "das", "für", "bitte", "vielen dank", "menge", "zahlbar", "rechnungsnummer", "kundennummer", "gmbh"]),
    en: words(["invoice", "date", "total", "amount", "vat", "tax", "due", "the", "and", "for", "please", "thank you", "quantity",
               "qty", "price", "description", "subtotal", "ltd", "inc", "payment"]),
    fr: words(["facture", "date", "montant", "tva", "ttc", "ht", "le", "la", "les", "des", "pour", "merci", "quantité", "prix",
               "désignation", "échéance", "paiement", "sarl"]),
    nl: words(["factuur", "datum", "bedrag", "totaal", "btw", "de", "het", "een", "voor", "bedankt", "aantal", "prijs",
               "omschrijving", "te betalen", "vervaldatum"]),
    it: words(["fattura", "data", "importo", "totale", "iva", "il", "della", "per", "grazie", "quantità", "prezzo",
               "descrizione", "imponibile", "scadenza", "pagamento"]),
    es: words(["factura", "fecha", "importe", "total", "iva", "el", "los", "las", "para", "gracias", "cantidad", "precio",
               "descripción", "vencimiento", "pago"]),
};

function matchesOf(re, text) {
    const out = [];
    re.lastIndex = 0;
    let m;
    while ((m = re.exec(text)) !== null) {
        out.push({ start: m.index, end: m.index + m[0].length, text: m[0] });
        if (m[0].length === 0) re.lastIndex++;
    }
    return out;
}

function has(kind, text) {
    KEYWORDS[kind].lastIndex = 0;
    return KEYWORDS[kind].test(text);
}

function documentLanguage(lines) {
    const counts = {};
    let best = null;
    for (const lang of Object.keys(LANGUAGE_WORDS)) {
        let n = 0;
        for (const line of lines) n += matchesOf(LANGUAGE_WORDS[lang], line.lower).length;
        counts[lang] = n;
        if (!best || n > counts[best]) best = lang;
    }
    return best && counts[best] >= 2 ? best : null;
}

// --- Currencies ------------------------------------------------------------------------------------

const CURRENCY_NAMES = {
    "$": "USD", "$a": "AUD", "a$": "AUD", "au$": "AUD", "aud": "AUD", "chf": "CHF", "dm": "DEM", "eur": "EUR", "euro": "EUR",
    "euros": "EUR", "gbp": "GBP", "sfr": "CHF", "us$": "USD", "usd": "USD", "£": "GBP", "¥": "JPY", "€": "EUR",
    "c$": "CAD", "ca$": "CAD", "nz$": "NZD", "hk$": "HKD", "s$": "SGD", "fr.": "CHF", "₹": "INR", "rs": "INR", "rs.": "INR",
    "zł": "PLN", "kč": "CZK", "₺": "TRY", "₽": "RUB", "₩": "KRW", "yen": "JPY", "pounds": "GBP", "dollars": "USD", "dollar": "USD",
};
const CURRENCY_CODES = ["EUR", "USD", "GBP", "CHF", "JPY", "CAD", "AUD", "NZD", "SEK", "NOK", "DKK", "PLN", "CZK", "HUF", "RON",
    "BGN", "HRK", "ISK", "TRY", "CNY", "HKD", "SGD", "INR", "ZAR", "BRL", "MXN", "RUB", "KRW", "THB", "AED", "ILS"];
for (const code of CURRENCY_CODES) CURRENCY_NAMES[code.toLowerCase()] = code;
const DOLLAR_CURRENCIES = ["ARS", "AUD", "BBD", "BMD", "BND", "BRL", "BSD", "BZD", "CAD", "CLP", "COP", "CUC", "CUP", "DOP", "FJD",
    "GYD", "HKD", "JMD", "KID", "KYD", "LRD", "MXN", "NAD", "NIO", "NZD", "SBD", "SGD", "SRD", "TTD", "TVD", "TWD", "USD", "UYU",
    "XCD", "ZWL"];
const YEN_CURRENCIES = ["JPY", "CNY", "CNH", "RMB"];

function escapeRegex(s) {
    return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const CURRENCY_RE = new RegExp(Object.keys(CURRENCY_NAMES).sort((a, b) => b.length - a.length).map((k) => {
    const e = escapeRegex(k);
    if ([...k].length === 1) return e;
    const tail = /[\p{L}]$/u.test(k) ? "(?![\\p{L}])" : "";
    return "(?<![\\p{L}])" + e + tail;
}).join("|"), "gu");

function findCurrencies(line, defaultCurrency) {
    return matchesOf(CURRENCY_RE, line.lower).map((m) => {
        let code = CURRENCY_NAMES[m.text];
        if (m.text === "$" && DOLLAR_CURRENCIES.includes(defaultCurrency)) code = defaultCurrency;
        if (m.text === "¥" && YEN_CURRENCIES.includes(defaultCurrency)) code = defaultCurrency;
        // "rs" is only a currency beside a number.
        if ((m.text === "rs" || m.text === "rs.") && !/^\s?\d/.test(line.norm.slice(m.end))) return null;
        if (m.text === "fr." && !/^\s?\d/.test(line.norm.slice(m.end))) return null;
        return { code: code, start: m.start, end: m.end, line: line };
    }).filter(Boolean);
}

// --- Amounts ---------------------------------------------------------------------------------------

// Integer part with grouping (point, comma, apostrophe or blank between groups of three), then a
// decimal part of two digits or a dash ("5,-"), or none.
const AMOUNT = /(?<![\p{L}\p{N}.,'’\/])(-\s?)?(\d{1,3}(?:([.,'’ ])\d{3})(?:\3\d{3})*|\d+)(?:\s?([.,])\s?(\d{2}(?![\p{N}])|-{1,2}(?![\p{N}-])))?(?![\p{N}]|[.,]\d)(-(?![\p{N}]))?/gu;

// Recognised text may hold a blank after a grouping sign ("10. 276,53").
const AMOUNT_RECOGNISED = new RegExp(AMOUNT.source.replace("(?:\\3\\d{3})*", "(?:\\3 ?\\d{3})*").replace("([.,'’ ])\\d{3}", "([.,'’ ]) ?\\d{3}"), "gu");

function findAmounts(line, recognised) {
    const out = [];
    const text = line.norm;
    const re = recognised ? AMOUNT_RECOGNISED : AMOUNT;
    re.lastIndex = 0;
    let m;
    while ((m = re.exec(text)) !== null) {
        let whole = m[2], group = m[3], decimal = m[4], fraction = m[5];
        let start = m.index, end = m.index + m[0].length;
        // A blank between groups must be a narrow one, not the gap between two columns.
        if (group === " ") {
            let ok = true;
            for (let p = text.indexOf(" ", m.index + (m[1] ? m[1].length : 0)); p >= 0 && p < m.index + (m[1] ? m[1].length : 0) + whole.length;
                 p = text.indexOf(" ", p + 1))
                if (wideGapAt(line, p)) ok = false;
            if (!ok) {
                // Read the first group alone; the rest is found on its own.
                re.lastIndex = m.index + (m[1] ? m[1].length : 0) + whole.indexOf(" ");
                const first = whole.slice(0, whole.indexOf(" "));
                out.push(makeAmount(line, first, "", 0, !!m[1], start, start + (m[1] ? m[1].length : 0) + first.length, null));
                continue;
            }
        }
        if (group && decimal && group === decimal) continue;  // "1.234.56"
        let places = 0;
        let hundredths = 0;
        if (fraction !== undefined) {
            if (fraction[0] === "-") { places = 2; hundredths = 0; }
            else { places = 2; hundredths = parseInt(fraction, 10); }
        }
        const digits = whole.replace(/[.,'’ ]/g, "");
        if (group !== " " && / /.test(whole) && !recognised) continue;
        if (digits.length > 12) continue;
        if (digits.length > 1 && digits[0] === "0" && places === 0) continue;  // "0815", "05"
        if (digits.length > 1 && digits[0] === "0" && places === 2 && !group) continue;  // "00,50"
        const trailingMinus = !!m[6] && !(fraction && fraction[0] === "-");
        out.push(makeAmount(line, digits, fraction, places, !!m[1] || trailingMinus, start, end, hundredths));
    }
    return out;
}

function makeAmount(line, digits, fraction, places, negative, start, end, hundredths) {
    const cents = (parseInt(digits, 10) * 100 + (hundredths || 0)) * (negative ? -1 : 1);
    const after = line.norm.slice(end);
    const percent = /^\s?%/.test(after);
    return { cents: cents, start: start, end: end, places: places, percent: percent, line: line, dash: fraction && fraction[0] === "-" };
}

// --- Rates ---------------------------------------------------------------------------------------

const RATE = /(?<![\p{N}.,])(\d{1,2}(?:[.,]\d{1,3})?)\s?%/gu;

function findRates(line) {
    const out = [];
    RATE.lastIndex = 0;
    let m;
    while ((m = RATE.exec(line.norm)) !== null) {
        const rate = parseFloat(m[1].replace(",", "."));
        if (rate > 0 && rate < 30) out.push({ rate: rate, start: m.index, end: m.index + m[0].length, line: line });
    }
    return out;
}

// --- Dates ---------------------------------------------------------------------------------------

const MONTH_TABLE = [
    ["jan", "jän", "januar", "jänner", "janner", "january", "janvier", "janv", "enero", "gennaio", "genn", "januari", "ene"],
    ["feb", "februar", "february", "février", "févr", "fév", "febrero", "febbraio", "febbr", "februari", "fevrier", "fevr", "febr"],
    ["mrz", "märz", "ma\u0308rz", "marz", "march", "mars", "marzo", "mar", "mär", "maart", "mrt", "maerz"],
    ["apr", "avr", "april", "avril", "abril", "abr", "aprile"],
    ["mai", "may", "mayo", "maggio", "magg", "mei", "mag"],
    ["jun", "juni", "juno", "june", "juin", "junio", "giugno", "giu"],
    ["jul", "juli", "july", "julei", "juillet", "julio", "luglio", "juil", "lug"],
    ["aug", "august", "août", "agosto", "augustus", "aout", "ago"],
    ["sep", "sept", "september", "septembre", "septiembre", "settembre", "sett", "set"],
    ["0kt", "okt", "oct", "oktober", "october", "octobre", "octubre", "ottobre", "ott"],
    ["nov", "november", "novembre", "noviembre"],
    ["dez", "dec", "dezember", "december", "décembre", "déc", "diciembre", "dicembre", "dic", "decembre"],
];
const MONTHS = {};
MONTH_TABLE.forEach((names, i) => names.forEach((n) => { MONTHS[n.normalize("NFC")] = i + 1; }));
const MONTH_NAME = "(" + Object.keys(MONTHS).sort((a, b) => b.length - a.length).map(escapeRegex).join("|") + ")";

// The current year, for two-digit years.
const CURRENT_YEAR = new Date().getUTCFullYear();

// "99" is 1999 and "24" 2024: a two-digit year up to next year's is this century's.
function fullYear(text) {
    const y = parseInt(text, 10);
    if (text.length > 2) return y;
    const pivot = ((CURRENT_YEAR % 100) + 1) % 100;
    const century = CURRENT_YEAR - (CURRENT_YEAR % 100);
    return y <= pivot ? century + y : century - 100 + y;
}

const DATE_PATTERNS = [
    // 31.12.2023, 31. 12. 23
    { re: /(?<![\p{N}.])(\d{1,2})\s?\.\s?(\d{1,2})\s?\.\s?(\d{4}|\d{2})(?![\p{N}]|[.,]\d)/gu, order: "dmy" },
    // 2023-12-31, 2023/12/31, 2023.12.31
    { re: /(?<![\p{N}\-\/.])(\d{4})([\-\/.])(\d{1,2})\2(\d{1,2})(?![\p{N}]|[.,]\d)/gu, order: "ymd" },
    // 31/12/2023 or 12/31/2023, 31-12-2023
    { re: /(?<![\p{N}\/\-.])(\d{1,2})\s?([\/\-])\s?(\d{1,2})\s?\2\s?(\d{4}|\d{2})(?![\p{N}]|[.,]\d)/gu, order: "slash" },
    // 31. Dezember 2023, 3 de marzo de 2017, 02 Juillet 2015, 31-dec-23, 1er mars 2020, 3rd of March 2017
    { re: new RegExp("(?<![\\p{L}\\p{N}])(\\d{1,2})(?:st|nd|rd|th|er|e|º|°)?\\.?(?:\\s?[\\s\\-\\/]\\s?|\\s+)(?:de\\s+|of\\s+)?" + MONTH_NAME +
                     "\\.?(?:\\s?[\\s\\-\\/,']\\s?|\\s+)(?:de\\s+|del\\s+)?(\\d{4}|\\d{2})(?![\\p{N}])", "gu"), order: "dMy" },
    // December 31st, 2023; August 3 , 2014; Dec 31 2023
    { re: new RegExp("(?<![\\p{L}])" + MONTH_NAME + "\\.?\\s+(\\d{1,2})(?:st|nd|rd|th)?\\s?,?\\s*(\\d{4})(?![\\p{N}])", "gu"), order: "Mdy" },
];

function dayNumber(y, m, d) {
    if (!(m >= 1 && m <= 12 && d >= 1 && d <= 31 && y >= 1970 && y <= 2100)) return null;
    const t = Date.UTC(y, m - 1, d);
    const check = new Date(t);
    if (check.getUTCFullYear() !== y || check.getUTCMonth() !== m - 1 || check.getUTCDate() !== d) return null;
    return t / 86400000;
}

// `monthFirst`: how an ambiguous slash date is read.
function findDates(line, monthFirst) {
    const out = [];
    const taken = [];
    for (const pattern of DATE_PATTERNS) {
        pattern.re.lastIndex = 0;
        let m;
        while ((m = pattern.re.exec(line.lower)) !== null) {
            const start = m.index, end = m.index + m[0].length;
            if (taken.some(t => t.start < end && t.end > start)) continue;
            let y, mo, d, ambiguous = false;
            switch (pattern.order) {
            case "dmy": d = +m[1]; mo = +m[2]; y = fullYear(m[3]); break;
            case "ymd": y = +m[1]; mo = +m[3]; d = +m[4]; break;
            case "slash": {
                const a = +m[1], b = +m[3];
                y = fullYear(m[4]);
                ambiguous = a <= 12 && b <= 12 && a !== b;
                if (a > 12) { d = a; mo = b; }
                else if (b > 12) { mo = a; d = b; }
                else if (monthFirst) { mo = a; d = b; }
                else { d = a; mo = b; }
                break;
            }
            case "dMy": d = +m[1]; mo = MONTHS[m[2]]; y = fullYear(m[3]); break;
            case "Mdy": mo = MONTHS[m[1]]; d = +m[2]; y = +m[3]; break;
            }
            const day = dayNumber(y, mo, d);
            if (day !== null) {
                out.push({ day: day, start: start, end: end, line: line, ambiguous: ambiguous });
                taken.push({ start: start, end: end });
            }
        }
    }
    return out.sort((a, b) => a.start - b.start);
}

// --- IBAN ----------------------------------------------------------------------------------------

// Country, length, and the structure after the check digits (F digits, U capitals, A either).
const IBAN_TABLE = "AD24F04F04A12 AE23F03F16 AL28F08A16 AT20F05F11 AZ28U04A20 BA20F03F03F08F02 BE16F03F07F02 BG22U04F04F02A08 " +
    "BH22U04A14 BR29F08F05F10U01A01 CH21F05A12 CR21F03F14 CY28F03F05A16 CZ24F04F06F10 DE22F08F10 DK18F04F09F01 DO28U04F20 " +
    "EE20F02F02F11F01 ES24F04F04F01F01F10 FI18F06F07F01 FO18F04F09F01 FR27F05F05A11F02 GB22U04F06F08 GE22U02F16 GI23U04A15 " +
    "GL18F04F09F01 GR27F03F04A16 GT28A04A20 HR21F07F10 HU28F03F04F01F15F01 IE22U04F06F08 IL23F03F03F13 IS26F04F02F06F10 " +
    "IT27U01F05F05A12 KW30U04A22 KZ20F03A13 LB28F04A20 LC32U04F24 LI21F05A12 LT20F05F11 LU20F03A13 LV21U04A13 MC27F05F05A11F02 " +
    "MD24U02A18 ME22F03F13F02 MK19F03A10F02 MR27F05F05F11F02 MT31U04F05A18 MU30U04F02F02F12F03U03 NL18U04F10 NO15F04F06F01 " +
    "PK24U04A16 PL28F08F16 PS29U04A21 PT25F04F04F11F02 RO24U04A16 RS22F03F13F02 SA24F02A18 SE24F03F16F01 SI19F05F08F02 " +
    "SK24F04F06F10 SM27U01F05F05A12 ST25F08F11F02 TL23F03F14F02 TN24F02F03F13F02 TR26F05F01A16 VG24U04F16 XK20F04F10F02 AO25F21 " +
    "BF27F23 BI16F12 BJ28F24 CI28U01F23 CM27F23 CV25F21 DZ24F20 IR26F22 JO30A04F22 MG27F23 ML28U01F23 MZ25F21 QA29U04A21 " +
    "SN28U01F23 UA29F25";
const IBAN_COUNTRIES = {};
for (const row of IBAN_TABLE.split(" ")) {
    const blocks = [];
    const re = /([FUA])(\d\d)/g;
    let m;
    while ((m = re.exec(row.slice(4))) !== null) blocks.push({ type: m[1], count: +m[2] });
    IBAN_COUNTRIES[row.slice(0, 2)] = { length: +row.slice(2, 4), blocks: blocks };
}

function ibanStructureValid(iban) {
    const row = IBAN_COUNTRIES[iban.slice(0, 2)];
    if (!row || iban.length !== row.length) return false;
    let pos = 4;
    for (const b of row.blocks) {
        const part = iban.slice(pos, pos + b.count);
        const re = b.type === "F" ? /^[0-9]+$/ : b.type === "U" ? /^[A-Z]+$/ : /^[0-9A-Z]+$/;
        if (part.length !== b.count || !re.test(part)) return false;
        pos += b.count;
    }
    let rest = 0;
    for (const ch of iban.slice(4) + iban.slice(0, 4)) {
        const code = ch.charCodeAt(0);
        const digits = code >= 65 ? String(code - 55) : ch;
        for (const digit of digits) rest = (rest * 10 + (digit.charCodeAt(0) - 48)) % 97;
    }
    return rest === 1;
}

function ibanValid(iban) {
    return ibanStructureValid(iban);
}

const IBAN_START = /(?<![\p{L}\p{N}])([A-Za-z]{2})\s?(\d{2})((?:[\s\-]?[A-Za-z0-9]){10,31})/gu;

function findIbans(line) {
    const out = [];
    const text = line.text;
    IBAN_START.lastIndex = 0;
    let m;
    while ((m = IBAN_START.exec(text)) !== null) {
        const country = m[1].toUpperCase();
        const row = IBAN_COUNTRIES[country];
        if (!row) { IBAN_START.lastIndex = m.index + 1; continue; }
        const chars = [];
        const tailStart = m.index + m[0].length - m[3].length;
        for (let i = 0; i < m[3].length; i++)
            if (!/[\s\-]/.test(m[3][i])) chars.push({ ch: m[3][i].toUpperCase(), pos: tailStart + i });
        const need = row.length - 4;
        if (chars.length < need) { IBAN_START.lastIndex = m.index + 1; continue; }
        const body = chars.slice(0, need);
        const iban = country + m[2] + body.map(c => c.ch).join("");
        const end = body[body.length - 1].pos + 1;
        if (ibanValid(iban)) {
            out.push({ iban: iban, start: m.index, end: end, line: line });
            IBAN_START.lastIndex = end;
        } else {
            IBAN_START.lastIndex = m.index + 1;
        }
    }
    return out;
}

// --- Labels --------------------------------------------------------------------------------------

// The keyword matches of a line by kind.
function keywordsOf(line) {
    const out = {};
    for (const kind of Object.keys(KEYWORDS)) out[kind] = matchesOf(KEYWORDS[kind], line.lower);
    return out;
}

// What the text of a label says, as kinds.
function labelKinds(text) {
    const kinds = {};
    for (const kind of ["grossStrong", "grossWeak", "notGross", "tax", "taxTotal", "included", "net", "rateHeader", "balance",
                        "dateInvoice", "dateWeak", "dateAway", "dateOrder"]) {
        if (has(kind, text)) kinds[kind] = true;
    }
    // "Rechnungssumme Netto", "Total HT": a net word makes a total the net one, unless the label
    // also says the VAT is in it.
    // ("Net à payer", "Netto a pagare" are totals to pay: their own words do not count.)
    KEYWORDS.grossStrong.lastIndex = 0;
    const rest = text.replace(KEYWORDS.grossStrong, " ");
    if (has("netQualifier", rest) && !has("grossQualifier", rest)) {
        delete kinds.grossStrong; delete kinds.grossWeak; kinds.net = true; kinds.notGross = true;
    } else if (has("grossQualifier", text) && (kinds.grossStrong || kinds.grossWeak)) {
        delete kinds.net; delete kinds.notGross;
    }
    // The longer, more telling words win over the short ones they contain.
    if (kinds.balance) { delete kinds.grossStrong; delete kinds.grossWeak; kinds.notGross = true; }
    if (kinds.grossStrong) { delete kinds.notGross; delete kinds.net; }
    if (kinds.notGross && !kinds.grossStrong) delete kinds.grossWeak;
    if (kinds.net) delete kinds.grossWeak;
    if (kinds.dateInvoice) { delete kinds.dateAway; delete kinds.dateWeak; delete kinds.dateOrder; }
    if (kinds.dateAway || kinds.dateOrder) delete kinds.dateWeak;
    return kinds;
}

function isEmptyKinds(k) {
    return !k || Object.keys(k).length === 0;
}

// The label of the token start ..< end on its line: the text between the last other value
// before it and the token, or else the words above it in its column.
function labelOf(line, start, end, ctx) {
    // Same line, to the left: back to the previous value (an amount or date, not a rate).
    let from = 0;
    for (const t of ctx.valuesByLine[line.index]) {
        if (t.end <= start && t.end > from && !(t.kind === "rate")) from = t.end;
    }
    // A label stands near its value: a few words back at most.
    const reach = Math.max(0, start - 80);
    let before = line.lower.slice(Math.max(from, reach), start);
    // "(Stand 04.03.2014) 220,00": what stands between two values is no label; the words
    // before them are.
    if (!/\p{L}/u.test(before)) before = line.lower.slice(reach, start);
    const kinds = labelKinds(before);
    if (!isEmptyKinds(kinds)) return { kinds: kinds, where: "line", text: before };
    // Above, in the column: walk up past values and empty stretches to the first text.
    const box = boxOfRange(line, start, end);
    if (!box) return { kinds: {}, where: "none" };
    const lines = ctx.lines;
    for (let j = line.index - 1, steps = 0; j >= 0 && steps < 12; j--, steps++) {
        const above = lines[j];
        if (above.page !== line.page || line.top - above.bottom > 14 * Math.max(line.height, 8)) break;
        const hits = [];
        above.spans.forEach((s, k) => { if (s.box && s.box.x < box.x + box.w + 2 && s.box.x + s.box.w > box.x - 2) hits.push(k); });
        if (!hits.length) continue;
        const wordOf = (k) => above.lower.slice(above.spans[k].start, above.spans[k].end);
        const isValue = (t) => /^[\s\d.,'’\-+%€$£¥()*/:=]*(?:eur|chf|usd|gbp)?[\s\d.,'’\-+%€$£¥()*/:=]*$/.test(t);
        if (isValue(hits.map(wordOf).join(" "))) continue;
        // The whole phrase the overlapping words belong to: neighbouring words closer than a
        // column gap, up to the next value.
        let first = hits[0], last = hits[hits.length - 1];
        const close = (k) => k > 0 && above.spans[k].gap !== Infinity && !columnGapBefore(above, k);
        while (first > 0 && close(first) && !isValue(wordOf(first - 1))) first--;
        while (last + 1 < above.spans.length && close(last + 1) && !isValue(wordOf(last + 1))) last++;
        const text = above.lower.slice(above.spans[first].start, above.spans[last].end);
        const k = labelKinds(text);
        if (!isEmptyKinds(k)) return { kinds: k, where: "column", text: text };
        return { kinds: {}, where: "none" };
    }
    return { kinds: {}, where: "none" };
}

// --- Extraction ----------------------------------------------------------------------------------

function near(a, b, tolerance) {
    return Math.abs(a - b) <= tolerance;
}

// The VAT in `base` at `rate` percent, in hundredths.
function taxOf(base, rate, baseIsGross) {
    return baseIsGross ? base * rate / (100 + rate) : base * rate / 100;
}

function snapRate(rate, rates) {
    for (const r of rates)
        if (near(rate, r, 0.05)) return r;
    return null;
}

function recognisedByCreator(found) {
    const marks = [found.creator, found.producer, found.author].filter(t => typeof t === "string");
    return marks.some(t => /^Billvane\/.*?\(OCR\)/i.test(t) || /\bOCR\b/.test(t) || /tesseract|abbyy|finereader|omnipage|readiris/i.test(t));
}

function extract(found, taxRates, currency) {
    const pages = Array.isArray(found.pages) ? found.pages : [];
    const byConfidence = pages.some(p => p && Array.isArray(p.items) && p.items.some(it => it && isNumber(it.cf)));
    const recognised = byConfidence || recognisedByCreator(found);
    const lines = buildLines(found, recognised);
    const knownRates = Array.isArray(taxRates) ? taxRates.filter(isNumber) : [];
    const defaultCurrency = typeof currency === "string" ? currency.toUpperCase() : "";

    const language = documentLanguage(lines);
    const currencies = lines.map(l => findCurrencies(l, defaultCurrency));
    const allCurrencies = [].concat(...currencies);
    // Month first: American English, or an undecided text where the user wants it.
    const dollars = allCurrencies.filter(c => c.code === "USD").length;
    let monthFirst;
    if (language === "en") monthFirst = dollars > 0 && dollars >= allCurrencies.length / 2;
    else if (language) monthFirst = false;
    else monthFirst = typeof nativeDateFormatMDY === "function" ? nativeDateFormatMDY() === true : false;

    const datesByLine = lines.map(l => findDates(l, monthFirst));
    const ratesByLine = lines.map(findRates);
    const amountsByLine = lines.map((l, i) => findAmounts(l, recognised).filter(a =>
        !datesByLine[i].some(d => d.start < a.end && d.end > a.start) && !ratesByLine[i].some(r => r.start < a.end && r.end > a.start)));
    const ibans = [].concat(...lines.map(findIbans));
    // IBAN digits are no amounts.
    amountsByLine.forEach((list, i) => {
        amountsByLine[i] = list.filter(a => !ibans.some(b => b.line.index === i && b.start < a.end && b.end > a.start));
    });
    const ctx = {
        lines: lines,
        valuesByLine: lines.map((l, i) => [].concat(amountsByLine[i].map(a => ({ start: a.start, end: a.end, kind: "amount" })),
                                                    datesByLine[i].map(d => ({ start: d.start, end: d.end, kind: "date" })),
                                                    ratesByLine[i].map(r => ({ start: r.start, end: r.end, kind: "rate" })))),
    };
    for (const list of amountsByLine) for (const a of list) {
        a.label = labelOf(a.line, a.start, a.end, ctx);
        a.currency = currencies[a.line.index].find(c => (c.start >= a.end && c.start - a.end <= 2) || (c.end <= a.start && a.start - c.end <= 2));
    }
    const amounts = [].concat(...amountsByLine).filter(a => !a.percent);
    const places = {};

    const info = {};
    info.text = pages.map((_, p) => lines.filter(l => l.page === p).map(l => l.text).join("\n")).join("\n\n");
    info.ocr = recognised;
    if (language) info.language = language;
    const credit = lines.slice(0, 40).some(l => has("credit", l.lower));
    if (credit) info.type = "creditNote";

    // --- VAT lines: rate, VAT and (when printed) the base it was taken from.
    const taxLines = [];
    const taxTotals = [];
    lines.forEach((line, i) => {
        // VAT and what it is taken from are written with their cents ("19,00", "5,-"); a whole
        // number on such a line is a quantity or a number.
        const own = amountsByLine[i].filter(a => !a.percent && a.places === 2);
        if (!own.length) return;
        let rates = ratesByLine[i];
        // A rate written without "%" under a rate column ("19,0").
        if (!rates.length && own.length <= 40) {
            for (const m of matchesOf(/(?<![\p{N}.,])(\d{1,2}(?:[.,]\d{1,2})?)(?![\p{N}]|[.,]\d|\s?%)/gu, line.norm)) {
                const value = parseFloat(m.text.replace(",", "."));
                if (!(value > 0 && value < 30)) continue;
                if (own.some(a => a.start < m.end && a.end > m.start && a.places === 2)) continue;
                const label = labelOf(line, m.start, m.end, ctx);
                if (label.where === "column" && label.kinds.rateHeader) rates = [{ rate: value, start: m.start, end: m.end, line: line }];
            }
        }
        const lineKinds = labelKinds(line.lower);
        const taxColumn = own.filter(a => a.label.kinds.tax && !a.label.kinds.net && !a.label.kinds.grossStrong);
        const vatContext = lineKinds.tax || taxColumn.length > 0 ||
            [i - 1, i - 2, i - 3].some(j => j >= 0 && lines[j].page === line.page && has("tax", lines[j].lower) &&
                                       amountsByLine[j].length === 0);
        if (!vatContext) return;
        if (!rates.length) {
            // "USt. Gesamt 75,04", the VAT column of a total row, "MwSt 3,80".
            const t = taxColumn.length ? taxColumn[taxColumn.length - 1] :
                (lineKinds.tax && !lineKinds.grossStrong && !lineKinds.net && own.length <= 2) ? own[own.length - 1] : null;
            if (t) taxTotals.push({ cents: t.cents, amount: t, included: !!lineKinds.included });
            return;
        }
        const rate = rates[0].rate;
        let best = null;
        for (const t of own) {
            for (const b of own) {
                if (b === t || Math.abs(b.cents) <= Math.abs(t.cents)) continue;
                for (const baseIsGross of [false, true]) {
                    if (near(taxOf(b.cents, rate, baseIsGross), t.cents, 1.01)) {
                        const q = 3 + (t.label.kinds.tax ? 1 : 0) + (baseIsGross ? 0 : 0.5);
                        if (!best || q > best.quality)
                            best = { rate: rate, cents: t.cents, amount: t, base: b, baseIsGross: baseIsGross, quality: q };
                    }
                }
            }
        }
        if (!best && lineKinds.tax) {
            const after = own.filter(a => a.start >= rates[0].start);
            const pick = taxColumn.length ? taxColumn[taxColumn.length - 1] : after.length === 1 ? after[0] :
                own.length === 1 ? own[0] : null;
            if (pick) best = { rate: rate, cents: pick.cents, amount: pick, base: null, quality: 1 };
        }
        if (best && best.cents !== 0) taxLines.push(best);
    });
    // One line per rate: receipts and summaries repeat them; the best-founded wins, then the first.
    const byRate = new Map();
    for (const t of taxLines) {
        const e = byRate.get(t.rate);
        if (!e || t.quality > e.quality) byRate.set(t.rate, t);
    }
    let rateLines = Array.from(byRate.values());
    if (knownRates.length) {
        const known = rateLines.filter(t => snapRate(t.rate, knownRates) !== null || t.quality >= 3);
        if (known.length) rateLines = known;
    }

    // --- Gross.
    const sumTax = rateLines.reduce((s, t) => s + t.cents, 0);
    const netFromLines = rateLines.every(t => t.base && !t.baseIsGross) && rateLines.length
        ? rateLines.reduce((s, t) => s + t.base.cents, 0) : null;
    const grossFromLines = rateLines.length && rateLines.every(t => t.base)
        ? rateLines.reduce((s, t) => s + (t.baseIsGross ? t.base.cents : t.base.cents + t.cents), 0) : null;
    const scoreGross = (a) => {
        const k = a.label.kinds;
        const w = a.label.where === "line" ? 1 : 0.8;
        if (k.notGross || k.net || (k.tax && !k.grossStrong && !k.included)) return -10;
        let s = 0;
        if (k.grossStrong) s = 10 * w;
        else if (k.grossWeak) s = 6 * w;
        if (a.places === 0 && s === 0 && !a.currency) return -10;
        if (a.places === 0 && !a.currency && s < 6) return -10;
        if (a.currency) s += 1;
        if (grossFromLines !== null && a.cents === grossFromLines) s += 3;
        return s;
    };
    let gross = null, grossScore = -Infinity;
    for (const a of amounts) {
        const s = scoreGross(a);
        if (s < 0) continue;
        // Of equal labels, the largest total (a column of line sums ends in their total).
        if (!gross || s > grossScore + 0.01 || (near(s, grossScore, 0.01) && Math.abs(a.cents) > Math.abs(gross.cents))) {
            gross = a;
            grossScore = s;
        }
    }
    if (gross && grossScore < 1) {
        // No label decides: the largest amount of two places.
        const plain = amounts.filter(a => scoreGross(a) >= 0 && a.places === 2);
        if (plain.length) gross = plain.reduce((x, y) => (Math.abs(y.cents) > Math.abs(x.cents) ? y : x));
    }
    // No labelled total at all, but a VAT table whose lines add up to more: their sum is the gross
    // (a till whose total was not read).
    let grossSum = null;
    if (grossFromLines !== null && (!gross || grossScore < 6) && rateLines.length &&
        (!gross || Math.abs(grossFromLines) > Math.abs(gross.cents)) && rateLines.every(t => t.quality >= 3)) {
        grossSum = grossFromLines;
        gross = null;
    }
    if (grossSum !== null) {
        // It stands nowhere as one word: its places are those of the table's lines.
        gross = { cents: grossSum, sum: true, label: { kinds: {} } };
        info.gross = grossSum / 100;
        places.gross = [].concat(...rateLines.map(t => placesOf(t.base.line, t.base.start, t.base.end)));
    } else if (gross) {
        // A sum to pay that holds a balance from before: the invoice's own gross is the rest.
        const balance = amounts.find(a => a.label.kinds.balance && a !== gross && Math.abs(a.cents) < Math.abs(gross.cents));
        if (balance) {
            const own = amounts.find(a => a !== balance && a !== gross && a.cents === gross.cents - balance.cents && scoreGross(a) >= 0);
            if (own) gross = own;
        }
        info.gross = gross.cents / 100;
        places.gross = placesOf(gross.line, gross.start, gross.end);
    }

    // --- VAT and net.
    if (gross) rateLines = rateLines.filter(t => Math.abs(t.cents) < Math.abs(gross.cents) || gross.cents === 0);
    let tax = null, taxAmounts = [];
    const totals = taxTotals.filter(t => !gross || (t.amount !== gross && Math.abs(t.cents) < Math.abs(gross.cents)));
    const taxTotal = totals.length ? totals[totals.length - 1] : null;
    const lineTax = rateLines.reduce((sum, t) => sum + t.cents, 0);
    if (rateLines.length) {
        tax = lineTax;
        taxAmounts = rateLines.map(t => t.amount);
        // A printed VAT total that the lines do not add up to, while it fits the gross: the total.
        if (taxTotal && taxTotal.cents !== lineTax && gross && netFromLines !== null && gross.cents === netFromLines + taxTotal.cents) {
            tax = taxTotal.cents;
            taxAmounts = [taxTotal.amount];
        }
    } else if (taxTotal && (!gross || Math.abs(taxTotal.cents) < Math.abs(gross.cents))) {
        tax = taxTotal.cents;
        taxAmounts = [taxTotal.amount];
    } else if (gross) {
        // "incl. 19 % VAT" without the amount.
        for (let i = 0; i < lines.length && tax === null; i++) {
            if (!has("tax", lines[i].lower) || !has("included", lines[i].lower) || !ratesByLine[i].length) continue;
            if (amountsByLine[i].some(a => !a.percent && a !== gross)) continue;
            const r = ratesByLine[i][0].rate;
            tax = Math.round(taxOf(gross.cents, r, true));
            rateLines = [{ rate: r, cents: tax, amount: null, quality: 0 }];
        }
    }
    if (tax !== null && gross && Math.abs(tax) >= Math.abs(gross.cents) && gross.cents !== 0) {
        tax = null;
        rateLines = [];
    }
    if (tax !== null) {
        // Signs follow the gross: a credit note keeps one direction.
        const sign = gross && gross.cents < 0 && tax > 0 ? -1 : 1;
        info.tax = sign * tax / 100;
        if (rateLines.length) {
            info.taxes = rateLines.map(t => [t.rate, sign * t.cents / 100]);
            if (rateLines.length === 1 && rateLines[0].cents === tax) info.taxRate = rateLines[0].rate;
        } else if (gross && gross.cents !== tax) {
            const r = snapRate(tax * 100 / (gross.cents - tax), knownRates);
            if (r !== null) info.taxRate = r;
        }
        places.tax = [].concat(...taxAmounts.filter(Boolean).map(a => placesOf(a.line, a.start, a.end)));
    }
    if (gross) {
        let net = null;
        const target = tax !== null ? gross.cents - Math.sign(gross.cents || 1) * Math.abs(tax) : null;
        const netLabelled = amounts.filter(a => a.label.kinds.net && !a.label.kinds.grossStrong && Math.abs(a.cents) <= Math.abs(gross.cents));
        if (target !== null) net = netLabelled.find(a => a.cents === target) || null;
        if (!net && tax === null && netLabelled.length) net = netLabelled[netLabelled.length - 1];
        if (net) {
            info.net = net.cents / 100;
            places.net = placesOf(net.line, net.start, net.end);
        } else if (target !== null) {
            info.net = target / 100;
        }
    }

    // --- Date: the labelled one; without a label, the first near the top.
    let bestDate = null;
    lines.forEach((line, i) => {
        for (const d of datesByLine[i]) {
            const label = labelOf(line, d.start, d.end, ctx);
            const k = label.kinds;
            let score = 0;
            if (k.dateInvoice) score = 10;
            else if (k.dateAway) score = -8;
            else if (k.dateOrder) score = -3;
            else if (k.dateWeak) score = 4;
            if (label.where === "column") score *= 0.9;
            // "Rechnung Nr. 4711 vom 08.10.2015", "Facture n° 12 du 3 mars 2017".
            if (score <= 4 && /(rechnung|invoice|facture|factuur|fattura|factura)\b.*\b(vom|von|du|del|van|dated|of)\s*$/u.test(line.lower.slice(0, d.start)))
                score = Math.max(score, 8);
            // A date on the heading line of the invoice ("Beitragsrechnung ... 24. Januar 2014").
            else if (score === 0 && /(rechnung|invoice|facture|factuur|fattura|factura|vertrag)(?![\p{L}])/u.test(line.lower))
                score = 5;
            score -= i * 0.001 + line.page;
            if (!bestDate || score > bestDate.score) bestDate = { date: d, score: score };
        }
    });
    if (bestDate && bestDate.score > -6) {
        info.date = bestDate.date.day;
        places.date = placesOf(bestDate.date.line, bestDate.date.start, bestDate.date.end);
    }

    // --- IBAN: the first that is no debit from the reader's own account.
    const payable = ibans.filter(b => {
        const i = b.line.index;
        // The sentence around it: the lines just above and below, not the page's footer far off.
        return ![i - 2, i - 1, i, i + 1].some(j => j >= 0 && j < lines.length && lines[j].page === b.line.page &&
                                                Math.abs(lines[j].top - b.line.top) <= 2.5 * Math.max(b.line.height, 4) &&
                                                (has("debit", lines[j].lower) || has("ownAccount", lines[j].lower)));
    });
    if (payable.length) {
        info.iban = payable[0].iban;
        places.iban = placesOf(payable[0].line, payable[0].start, payable[0].end);
    }

    // --- Currency: the one beside the gross, else the most frequent.
    let cur = gross && gross.currency ? gross.currency : null;
    if (!cur && gross && gross.line) {
        let bestDistance = Infinity;
        for (const c of currencies[gross.line.index]) {
            const distance = c.start >= gross.end ? c.start - gross.end : gross.start - c.end;
            if (distance >= 0 && distance < bestDistance) { bestDistance = distance; cur = c; }
        }
    }
    if (!cur) {
        const counts = new Map();
        for (const c of allCurrencies) counts.set(c.code, (counts.get(c.code) || 0) + 1);
        let most = 0;
        for (const [code, n] of counts) if (n > most) { most = n; cur = allCurrencies.find(c => c.code === code); }
    }
    if (cur) {
        info.currency = cur.code;
        places.currency = placesOf(cur.line, cur.start, cur.end);
    }
    info.places = places;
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
            if (box) entries.push({ type: "amount", value: a.cents / 100, box: box, page: line.page });
        }
        for (const d of result.datesByLine[i]) {
            const box = boxOfRange(line, d.start, d.end);
            if (box) entries.push({ type: "day", value: d.day, box: box, page: line.page });
        }
    });
    for (const iban of result.ibans) {
        const box = boxOfRange(iban.line, iban.start, iban.end);
        if (box) entries.push({ type: "iban", value: iban.iban, box: box, page: iban.line.page });
    }
    result.info.found = entries;
    return { success: true, info: result.info, found: entries };
}
