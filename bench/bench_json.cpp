// JSON round trip (write, then read back) of document-sized dictionaries: about 30 keys each
// (texts, decimal amounts, dates as ISO text, booleans, 2-3 tax dictionaries, a 2 KB content
// text). Ours: Value through writeJson/parseJson. Reference: the same documents as an
// nlohmann::json DOM through dump()/parse(). 1,000 documents by default, 10,000 with --full.
#include "BenchSupport.h"

#include "platform/foundation/Json.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Compares the speed of two JSON implementations on the same generated documents. makeDoc builds
// each document twice in step, once as a Value and once as an nlohmann::json, from one random
// generator that is handed through all the helpers, so the order of the draws decides the content.
// main builds all documents before any clock starts, then times writing and reading as separate
// passes over the whole set, first for Value and then for the reference. Between the two it checks
// that each Value came back equal and gives up with exit code 1 if one did not.
struct Doc {
    Value value;
    nlohmann::json reference;
};

// Draws whole cents and splits them with integer arithmetic, so no rounding comes in: 123456 gives
// "1234.56" and 5 gives "0.05". The largest result is "99999.99".
std::string amountText(std::mt19937& rng)
{
    std::uniform_int_distribution<int> cents(1, 9'999'999);
    const int c = cents(rng);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d.%02d", c / 100, c % 100);
    return buffer;
}

// Strings words together until the text has at least 2048 bytes. The size counts UTF-8 bytes, not
// characters, and is tested before a word is added, so the text can run over by part of a word and
// its separator.
std::string contentText(std::mt19937& rng)
{
    static const char* words[] = {"Rechnung", "Invoice", "total", "EUR", "19%", "MwSt.", "Betrag",
                                  "Straße", "GmbH", "Kundennummer", "Datum", "net", "Überweisung"};
    std::uniform_int_distribution<int> pick(0, std::size(words) - 1);
    std::string text;
    while (text.size() < 2048) {
        text += words[pick(rng)];
        // Breaks the line roughly every 97 bytes: at 100 bytes the remainder is 3 and a newline
        // follows, at 150 it is 53 and a space follows. The newlines also give the writers
        // something to escape.
        text += (text.size() % 97 < 8) ? "\n" : " ";
    }
    return text;
}

// Each lambda below stores a key in both forms, which keeps the two documents alike. A new field
// should go through them too, or the two sides would no longer do the same work.
Doc makeDoc(int index, std::mt19937& rng)
{
    Value::Dictionary d;
    nlohmann::json r = nlohmann::json::object();
    auto text = [&](const char* key, const std::string& s) {
        d.insert(QString::fromLatin1(key), QString::fromStdString(s));
        r[key] = s;
    };
    auto amount = [&](const char* key, const std::string& s) {
        // The two sides differ here: ours keeps the amount as a Decimal, the reference as a
        // double. The parse result is dereferenced unchecked, so the text must be a well-formed
        // number.
        d.insert(QString::fromLatin1(key), Value(*Decimal::parse(QString::fromStdString(s))));
        r[key] = std::stod(s);
    };
    auto flag = [&](const char* key, bool b) {
        d.insert(QString::fromLatin1(key), b);
        r[key] = b;
    };
    auto integer = [&](const char* key, long long i) {
        d.insert(QString::fromLatin1(key), i);
        r[key] = i;
    };

    const std::string n = std::to_string(index);
    text("id", "doc-" + n + "-k3j9x2");
    text("title", "Invoice " + n + " Büro Supplies");
    text("reference", "RE-2025-" + n);
    text("notes", "Paid by transfer, see statement " + n);
    text("currency", "EUR");
    text("category", "Office");
    text("provider", "Papier & Co. GmbH");
    text("iban", "DE89370400440532013000");
    text("assetUrl", "asset://c1/" + n + "/invoice.pdf?t=application%2Fpdf&s=48213&d=Xy7");
    text("assetUrlOriginal", "asset://c1/" + n + "/scan.jpg?t=image%2Fjpeg&s=913274&d=Ab3");
    text("date", "2025-04-03T10:20:30.000Z");
    text("datePayment", "2025-04-10T00:00:00.000Z");
    text("dateAdded", "2025-04-03T10:21:02.517Z");
    text("type", "invoice");
    text("senderName", "Papier & Co.");
    text("metaData", "fp:9c1e4b7a2f0d");
    amount("gross", amountText(rng));
    amount("net", amountText(rng));
    amount("tax", amountText(rng));
    amount("amount", amountText(rng));
    amount("exchangeRate", "1.0842");
    flag("isConfirmed", index % 2 == 0);
    flag("isMarked", index % 3 == 0);
    flag("isCredit", false);
    flag("isPaid", true);
    flag("ocr", index % 5 == 0);
    integer("pages", 1 + index % 4);
    integer("index", 1'000'000 + index);

    Value::Array taxes;
    nlohmann::json taxesRef = nlohmann::json::array();
    // Even documents get two entries (19 and 7), odd ones three (19, 7 and 0).
    const int taxCount = 2 + index % 2;
    for (int t = 0; t < taxCount; ++t) {
        const std::string percent = t == 0 ? "19" : (t == 1 ? "7" : "0");
        const std::string value = amountText(rng);
        taxes.append(Value(Value::Dictionary{{"percent", Value(*Decimal::parse(QString::fromStdString(percent)))},
                                             {"value", Value(*Decimal::parse(QString::fromStdString(value)))}}));
        // nlohmann::json reads a braced list of pairs that each begin with a string as an object,
        // so this appends one object with two keys.
        taxesRef.push_back({{"percent", std::stod(percent)}, {"value", std::stod(value)}});
    }
    d.insert(QStringLiteral("taxDetails"), Value(std::move(taxes)));
    r["taxDetails"] = std::move(taxesRef);
    text("content", contentText(rng));
    return {Value(std::move(d)), std::move(r)};
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = bench::fullRun(argc, argv) ? 10'000 : 1'000;
    // The fixed seed repeats the same documents from run to run with the same standard library. An
    // added or moved draw changes the content of what follows it.
    std::mt19937 rng(42);
    std::vector<Doc> docs;
    docs.reserve(count);
    for (int i = 0; i < count; ++i)
        docs.push_back(makeDoc(i, rng));

    // Ours.
    std::vector<QByteArray> ourTexts(count);
    // The results go into vectors that already have their full size, so the timed loops neither
    // grow them nor free earlier results.
    std::vector<Value> ourValues(count);
    const double ourWrite = bench::seconds([&] {
        for (int i = 0; i < count; ++i)
            ourTexts[i] = writeJson(docs[i].value).value();
    });
    const double ourRead = bench::seconds([&] {
        for (int i = 0; i < count; ++i)
            ourValues[i] = parseJson(ourTexts[i]).value();
    });
    // The comparison stays outside the timing. It covers the decimals, the nested tax entries and
    // the long text alike.
    for (int i = 0; i < count; ++i) {
        if (!(ourValues[i] == docs[i].value)) {
            std::fprintf(stderr, "document %d did not come back equal\n", i);
            return 1;
        }
    }

    // Reference.
    std::vector<std::string> refTexts(count);
    std::vector<nlohmann::json> refValues(count);
    const double refWrite = bench::seconds([&] {
        for (int i = 0; i < count; ++i)
            refTexts[i] = docs[i].reference.dump();
    });
    const double refRead = bench::seconds([&] {
        // The reference reads back its own output, not ours, so each side parses the text it
        // wrote.
        for (int i = 0; i < count; ++i)
            refValues[i] = nlohmann::json::parse(refTexts[i]);
    });

    // Only our texts are added up; the reference texts may differ in length, for instance where a
    // double drops a trailing zero.
    std::size_t bytes = 0;
    for (const QByteArray& t : ourTexts)
        bytes += t.size();

    const std::string label = "json " + std::to_string(count) + " documents";
    bench::figure(label + " size", bytes / 1024.0 / 1024.0, "MiB");
    bench::figure(label + " write", ourWrite * 1000, "ms");
    bench::figure(label + " read", ourRead * 1000, "ms");
    // The round trip is the sum of the two passes above, not a measurement of its own.
    bench::figure(label + " round trip", (ourWrite + ourRead) * 1000, "ms");
    bench::figure(label + " reference write", refWrite * 1000, "ms");
    bench::figure(label + " reference read", refRead * 1000, "ms");
    bench::figure(label + " reference round trip", (refWrite + refRead) * 1000, "ms");
    // The ratios take the plain seconds of both sides; only the figures above are turned into
    // milliseconds.
    bench::ratio(label + " write", ourWrite, refWrite);
    bench::ratio(label + " read", ourRead, refRead);
    bench::ratio(label + " round trip", ourWrite + ourRead, refWrite + refRead);
    return 0;
}
