// Test data: a sample library of invented receipts and invoices.
//
//   swiftSyncCreateFakeContent(count, language) -> { items: [change record], pdf: [request] }
//
// "items" are change records of transaction files ("_id", "_type", "_v" and the fields of
// their kind): categories, contacts and tags first, then per document its VAT lines and the
// document itself. Amounts are decimal texts of whole cents ("119.00") and dates ISO day texts
// ("2024-03-14"); the native side turns them into exact number tokens and day numbers.
// "pdf" holds one rendering request per document, in the shape the e-invoice script renders
// ("id" is the document's uid).

var FAKE_ALPHABET = "0123456789abcdefghjkmnpqrtuvwxyz";

function fakeUid() {
  var text = "";
  for (var i = 0; i < 26; i++)
    text += FAKE_ALPHABET.charAt(Math.floor(Math.random() * 32));
  return text;
}

function fakePick(list, index) {
  return list[index % list.length];
}

// Whole cents as a decimal text: 11900 -> "119.00", -5 -> "-0.05".
function fakeCents(cents) {
  var sign = cents < 0 ? "-" : "";
  var abs = Math.abs(cents);
  var rest = abs % 100;
  return sign + Math.floor(abs / 100) + "." + (rest < 10 ? "0" : "") + rest;
}

function fakeDay(date) {
  var m = date.getUTCMonth() + 1;
  var d = date.getUTCDate();
  return date.getUTCFullYear() + "-" + (m < 10 ? "0" : "") + m + "-" + (d < 10 ? "0" : "") + d;
}

var FAKE_TEXTS = {
  en: {
    categories: ["Office", "Travel", "Software", "Telephone", "Rent", "Meals"],
    items: ["Printer paper", "Train ticket", "Software licence", "Phone plan", "Office rent", "Business lunch",
            "Toner cartridge", "Hotel night", "Cloud storage", "Taxi ride"],
    tags: ["Project A", "Tax office", "Reimbursable", "Review"],
    invoice: "Invoice"
  },
  de: {
    categories: ["Büro", "Reisen", "Software", "Telefon", "Miete", "Bewirtung"],
    items: ["Druckerpapier", "Bahnfahrkarte", "Softwarelizenz", "Mobilfunkvertrag", "Büromiete", "Geschäftsessen",
            "Tonerkartusche", "Hotelübernachtung", "Cloud-Speicher", "Taxifahrt"],
    tags: ["Projekt A", "Finanzamt", "Erstattung", "Prüfen"],
    invoice: "Rechnung"
  }
};

var FAKE_SENDERS = ["Nordlicht Bürobedarf GmbH", "Bahnhof Reisen AG", "Quellcode Software KG", "Funkwelle Telecom",
                    "Immobilien Sonnenhof", "Gasthaus Zur Linde", "Tintenfass Versand", "Hotel Am Markt",
                    "Wolkenspeicher GmbH", "Stadttaxi Mitte", "Papierwerk Weber", "Kaffeerösterei Braun"];

function swiftSyncCreateFakeContent(count, language) {
  var texts = FAKE_TEXTS[language] || FAKE_TEXTS.en;
  var n = Math.max(0, Math.floor(Number(count) || 0));
  var items = [];
  var pdf = [];

  var categories = texts.categories.map(function (title) {
    var uid = fakeUid();
    items.push({ _id: uid, _type: "category", _v: 1, title: title });
    return uid;
  });
  var senders = FAKE_SENDERS.map(function (title) {
    var uid = fakeUid();
    items.push({ _id: uid, _type: "contact", _v: 1, title: title });
    return { uid: uid, title: title };
  });
  var tags = texts.tags.map(function (title) {
    var uid = fakeUid();
    items.push({ _id: uid, _type: "tag", _v: 1, title: title });
    return uid;
  });

  var now = Date.now();
  for (var i = 0; i < n; i++) {
    var docUid = fakeUid();
    var senderIndex = i % senders.length;
    var sender = senders[senderIndex];
    var rate = (senderIndex === 5 || senderIndex === 10) ? 7 : 19;
    var quantity = 1 + (i % 3);
    var priceCents = 500 + ((i * 7919) % 25000);
    var netCents = quantity * priceCents;
    var taxCents = Math.round(netCents * rate / 100);
    var grossCents = netCents + taxCents;
    var date = new Date(now - (i * 37 % 730 + 1) * 86400000);
    var day = fakeDay(date);
    var number = "RE-" + date.getUTCFullYear() + "-" + (1000 + i);
    var itemName = fakePick(texts.items, senderIndex + i);

    var taxUid = fakeUid();
    items.push({ _id: taxUid, _type: "taxvalue", _v: 1, percent: String(rate), amount: fakeCents(taxCents) });

    var docTags = {};
    if (i % 4 === 0)
      docTags[tags[(i / 4) % tags.length]] = 1;
    var record = {
      _id: docUid, _type: "doc", _v: 1,
      title: texts.invoice + " " + number,
      reference: number,
      date: day,
      gross: fakeCents(grossCents),
      net: fakeCents(netCents),
      tax: fakeCents(taxCents),
      currency: "EUR",
      credit: false,
      confirmed: i % 3 !== 0,
      star: i % 11 === 0,
      contact: sender.uid,
      category: categories[senderIndex % categories.length],
      taxValues: {},
      tags: docTags
    };
    record.taxValues[taxUid] = 1;
    items.push(record);

    pdf.push({
      id: docUid,
      type: "invoice",
      number: number,
      date: day,
      currency: "EUR",
      seller: { name: sender.title, address: ["Hauptstraße " + (1 + i % 90), "80331 München"] },
      buyer: { name: "Vanteo Sample Ltd", address: ["Sample Road 1", "10115 Berlin"] },
      items: [{ name: itemName, quantity: quantity, price: fakeCents(priceCents), taxRate: rate }],
      taxes: [{ rate: rate, base: fakeCents(netCents), amount: fakeCents(taxCents), category: "S" }],
      net: fakeCents(netCents), tax: fakeCents(taxCents), gross: fakeCents(grossCents)
    });
  }
  return { items: items, pdf: pdf };
}
