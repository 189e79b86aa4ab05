// The value-extraction script on receipts and invoices given as found content.

#include "import/JavascriptFeaturesAPI.h"

#include "ScriptFixtures.h"
#include "support/LogRecorder.h"
#include "pdf/PdfFixtures.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/ValueConversions.h"

#include <QDate>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace {

// Dates in the answer are whole days counted from 1 January 1970, so the expected ones use the
// same count: 14 March 2024 becomes 19796.
Value day(int y, int m, int d)
{
    return Value(QDate(y, m, d).toJulianDay() - QDate(1970, 1, 1).toJulianDay());
}

// Takes a point as decimal mark and no grouping, whatever the page uses: the "1'234.50" of the
// Swiss receipt is expected as amount("1234.5"). The text goes straight to Decimal, so no double
// rounds it on the way.
Value amount(const char* text)
{
    return Value(Decimal::fromString(QString::fromUtf8(text)));
}

// Rows are filled by position, so a member added or moved here shifts the meaning of the table
// unless the rows change with it. A default Value() says that the script must give nothing for
// that member.
struct Receipt {
    const char* name;
    const char* text;
    const char* currency;  // the library's default
    Value date;
    // These need not be printed. The diner receipt shows 17.95 and 1.46, and its net is expected
    // as the difference, 16.49. taxRate is set where a single rate applies and stays null for
    // mixed ones, as in the supermarket receipt with 19 and 7.
    Value gross, net, tax, taxRate;
    // Holds rates written on the page: the online order has its 19 inferred from 7.82 / 41.17,
    // about 0.19, and still expects null here.
    Value taxes;  // list of [rate, amount], or null when none is expected
    // Written without the blanks of the page. It is null as well when the check sum fails:
    // changing the last digits from 00 to 01 moves the standard remainder modulo 97 from 1 to 28.
    Value iban;
    // What the page itself says, apart from the default handed in: the pounds invoice is given EUR
    // and expects GBP, while the café receipt names no currency and expects null.
    Value currencyFound;
};

class Dump02Test : public testing::Test {
protected:
    void SetUp() override { scripts::initResources(); }

    // Builds a fresh bridge for each call, so no bridge state passes from one text to the next.
    // The rates 19 and 7 go along with the text; the online order, which prints no rate, expects
    // the 19 among them.
    static std::optional<Value::Dictionary> parse(const SmartFoundDocument& document, const QString& currency)
    {
        JavascriptFeaturesAPI api;
        return api.parseFeatures(document, {Decimal(19), Decimal(7)}, currency);
    }
};

const Receipt receipts[] = {
    {"German supermarket receipt",
     "REWE Markt GmbH\n"
     "Domstr. 20, 50668 Köln\n"
     "Datum: 14.03.2024 12:31\n"
     "Bio Milch 1,19 B\n"
     "Brot 2,49 B\n"
     "Wein 5,99 A\n"
     "SUMME EUR 9,67\n"
     "Geg. BAR EUR 20,00\n"
     "Rückgeld EUR 10,33\n"
     "Steuer % Netto Steuer Brutto\n"
     "A= 19,0% 5,03 0,96 5,99\n"
     "B= 7,0% 3,44 0,24 3,68\n"
     "Gesamtbetrag 8,47 1,20 9,67",
     "EUR", day(2024, 3, 14), amount("9.67"), amount("8.47"), amount("1.2"), Value(),
     Value::Array{Value::Array{19, amount("0.96")}, Value::Array{7, amount("0.24")}}, Value(), Value("EUR")},
    {"German invoice with service period and IBAN",
     "Muster Beratung GmbH\n"
     "Rechnung Nr. 2024-117\n"
     "Leistungszeitraum 01.12.2023 - 31.12.2023\n"
     "Rechnungsdatum 02.01.2024\n"
     "Beratung 10 Std. 1.000,00 €\n"
     "Nettobetrag 1.000,00 €\n"
     "zzgl. 19 % USt. 190,00 €\n"
     "Rechnungsbetrag 1.190,00 €\n"
     "Zahlbar bis 16.01.2024\n"
     "IBAN DE89 3704 0044 0532 0130 00",
     "EUR", day(2024, 1, 2), amount("1190"), amount("1000"), amount("190"), Value(19),
     Value::Array{Value::Array{19, 190}}, Value("DE89370400440532013000"), Value("EUR")},
    {"English invoice in pounds",
     "ACME Office Supplies Ltd\n"
     "Invoice date: March 5, 2024\n"
     "Due date: April 4, 2024\n"
     "Paper A4 £12.50\n"
     "Toner £45.00\n"
     "Subtotal £57.50\n"
     "VAT 20% £11.50\n"
     "Total £69.00\n"
     "IBAN GB82 WEST 1234 5698 7654 32",
     "EUR", day(2024, 3, 5), amount("69"), amount("57.5"), amount("11.5"), Value(20),
     Value::Array{Value::Array{20, amount("11.5")}}, Value("GB82WEST12345698765432"), Value("GBP")},
    {"US diner receipt, month first",
     "Joe's Diner\n"
     "05/03/2024 7:42 PM\n"
     "Burger $12.99\n"
     "Fries $3.50\n"
     "Sales Tax 8.875% $1.46\n"
     "Total $17.95",
     "USD", day(2024, 5, 3), amount("17.95"), amount("16.49"), amount("1.46"), Value(amount("8.875")),
     Value::Array{Value::Array{amount("8.875"), amount("1.46")}}, Value(), Value("USD")},
    {"German credit note keeps its signs",
     "Gutschrift Nr. 55 vom 7. Februar 2024\n"
     "Rücksendung Jacke -59,50 €\n"
     "Gesamtbetrag -59,50 €\n"
     "enthaltene MwSt 19% -9,50 €",
     "EUR", day(2024, 2, 7), amount("-59.5"), amount("-50"), amount("-9.5"), Value(19),
     Value::Array{Value::Array{19, amount("-9.5")}}, Value(), Value("EUR")},
    {"VAT included without its amount",
     "Café Luise 03.04.2024\n"
     "2x Cappuccino 7,80\n"
     "Kuchen 4,10\n"
     "Summe 11,90\n"
     "inkl. 19% MwSt",
     "EUR", day(2024, 4, 3), amount("11.9"), amount("10"), amount("1.9"), Value(19),
     Value::Array{Value::Array{19, amount("1.9")}}, Value(), Value()},
    {"Swiss receipt with apostrophe grouping",
     "Datum 2024-06-30\n"
     "Total CHF 1'234.50\n"
     "MWST 8.1% CHF 92.50",
     "CHF", day(2024, 6, 30), amount("1234.5"), amount("1142"), amount("92.5"), Value(amount("8.1")),
     Value::Array{Value::Array{amount("8.1"), amount("92.5")}}, Value(), Value("CHF")},
    {"Discounter receipt with a two-digit year and a VAT table",
     "ALDI SÜD\n"
     "14.03.24 18:02\n"
     "Butter 1,99 A\n"
     "Kaffee 4,49 A\n"
     "Summe 6,48\n"
     "Kartenzahlung 6,48\n"
     "MwSt-Satz Netto MwSt Brutto\n"
     "A 7% 6,06 0,42 6,48",
     "EUR", day(2024, 3, 14), amount("6.48"), amount("6.06"), amount("0.42"), Value(7),
     Value::Array{Value::Array{7, amount("0.42")}}, Value(), Value()},
    {"Online order: VAT without a rate, the rate inferred",
     "Order Date: 12 January 2024\n"
     "Item Subtotal: EUR 41.17\n"
     "Total before VAT: EUR 41.17\n"
     "VAT: EUR 7.82\n"
     "Grand Total: EUR 48.99",
     "EUR", day(2024, 1, 12), amount("48.99"), amount("41.17"), amount("7.82"), Value(19), Value(), Value(), Value("EUR")},
    {"Fuel receipt: a price per litre is no amount",
     "Datum: 01.02.2024 Zeit: 08:15\n"
     "Super E10 45,32 l * 1,799 EUR/l\n"
     "Betrag EUR 81,53\n"
     "Netto 68,51\n"
     "MwSt 19% 13,02\n"
     "Gesamt 81,53 EUR",
     "EUR", day(2024, 2, 1), amount("81.53"), amount("68.51"), amount("13.02"), Value(19),
     Value::Array{Value::Array{19, amount("13.02")}}, Value(), Value("EUR")},
    {"Hotel bill: positions marked with their rate are not VAT lines",
     "Rechnung 4711 vom 10.05.2024\n"
     "Übernachtung 2 x 89,00 = 178,00 7% MwSt\n"
     "Frühstück 2 x 12,00 = 24,00 19% MwSt\n"
     "Gesamtsumme 202,00 EUR\n"
     "enthaltene MwSt 7% 11,64\n"
     "enthaltene MwSt 19% 3,83",
     "EUR", day(2024, 5, 10), amount("202"), amount("186.53"), amount("15.47"), Value(),
     Value::Array{Value::Array{7, amount("11.64")}, Value::Array{19, amount("3.83")}}, Value(), Value("EUR")},
    {"Cash receipt: the money given is not the total",
     "Datum: 14.03.2024\n"
     "Milch 1,19\n"
     "Wein 8,48\n"
     "SUMME EUR 9,67\n"
     "Geg. BAR EUR 20,00\n"
     "Rückgeld EUR 10,33",
     "EUR", day(2024, 3, 14), amount("9.67"), Value(), Value(), Value(), Value(), Value(), Value("EUR")},
    {"A word that merely contains a tax abbreviation is no VAT line",
     "Privatkunde 12,00\n"
     "Summe 12,00",
     "EUR", Value(), amount("12"), Value(), Value(), Value(), Value(), Value(), Value()},
    {"Unlabelled slip: the largest amount, no VAT",
     "Kiosk am Markt\n"
     "Zeitung 3,50\n"
     "Kaugummi 1,20",
     "EUR", Value(), amount("3.5"), Value(), Value(), Value(), Value(), Value(), Value()},
    {"IBAN with a wrong check sum is not taken",
     "Total 10.00 EUR\n"
     "IBAN DE89 3704 0044 0532 0130 01",
     "EUR", Value(), amount("10"), Value(), Value(), Value(), Value(), Value(), Value("EUR")},
};

// Uses EXPECT, so one wrong value does not hide the others, and puts the row's name into the
// message because the same lines serve the whole table.
void expectReceipt(const Receipt& r, const Value& info)
{
    // "currency" is set against currencyFound, not against r.currency, which is input. The
    // references point into r, which outlives the list.
    const struct {
        const char* key;
        const Value& expected;
    } fields[] = {{"date", r.date}, {"gross", r.gross}, {"net", r.net}, {"tax", r.tax}, {"taxRate", r.taxRate},
                  {"taxes", r.taxes}, {"iban", r.iban}, {"currency", r.currencyFound}};
    for (const auto& field : fields) {
        const QString key = QString::fromUtf8(field.key);
        EXPECT_EQ(info[key], field.expected) << r.name << ": " << field.key << " is " << info[key].description().toStdString();
    }
}

}  // namespace

TEST_F(Dump02Test, ReadsTheValuesOfReceiptsAndInvoices)
{
    for (const Receipt& r : receipts) {
        // One string in the list makes one page. The flag for recognised text is left out, which
        // is why "ocr" must be false below.
        std::optional<Value::Dictionary> answer =
            parse(scripts::foundFromText({QString::fromUtf8(r.text)}), QString::fromUtf8(r.currency));
        ASSERT_TRUE(answer.has_value()) << r.name;
        EXPECT_TRUE(JavascriptFeaturesAPI::isSuccess(answer)) << r.name;
        const Value info = answer->value(QStringLiteral("info"));
        expectReceipt(r, info);
        // The text is put together again from the placed words, so its blanks and line breaks must
        // come out exactly as in the row.
        EXPECT_EQ(info[QStringLiteral("text")], Value(QString::fromUtf8(r.text))) << r.name;
        EXPECT_EQ(info[QStringLiteral("ocr")], Value(false)) << r.name;
    }
}

TEST_F(Dump02Test, ReadingOrderComesFromTheBoxesNotTheItemOrder)
{
    // This invoice has four dates and several amounts whose meaning hangs on the label in their
    // line, so a text joined in item order would spoil both the values and the wording compared
    // below.
    const Receipt& r = receipts[1];
    SmartFoundDocument document = scripts::foundFromText({QString::fromUtf8(r.text)}, true);
    // The fixed seed gives the same shuffle on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(7);
    // Each box moves with its item: the positions stay right while the order of the list goes
    // wrong. The line relies on foundFromText filling both pages and items.
    std::shuffle((*document.pages)[0].items->begin(), (*document.pages)[0].items->end(), random);
    std::optional<Value::Dictionary> answer = parse(document, QStringLiteral("EUR"));
    ASSERT_TRUE(answer.has_value());
    const Value info = answer->value(QStringLiteral("info"));
    expectReceipt(r, info);
    EXPECT_EQ(info[QStringLiteral("text")], Value(QString::fromUtf8(r.text)));
    EXPECT_EQ(info[QStringLiteral("ocr")], Value(true));
}

TEST_F(Dump02Test, ValuesOnLaterPagesAndPageBreaksInTheText)
{
    // The date stands on the first page, the total and the VAT on the second, so values have to be
    // gathered across pages. The 20,00 carried over must not be taken for the gross of 23.80.
    std::optional<Value::Dictionary> answer =
        parse(scripts::foundFromText({QStringLiteral("Rechnung 12.02.2024\nPosition 1 20,00"),
                                      QStringLiteral("Übertrag 20,00\nGesamtbetrag 23,80 EUR\nMwSt 19% 3,80")}),
              QStringLiteral("EUR"));
    ASSERT_TRUE(answer.has_value());
    const Value info = answer->value(QStringLiteral("info"));
    EXPECT_EQ(info[QStringLiteral("gross")], amount("23.8"));
    EXPECT_EQ(info[QStringLiteral("tax")], amount("3.8"));
    EXPECT_EQ(info[QStringLiteral("date")], day(2024, 2, 12));
    // Lines are joined by one line break and pages by two, so a page break shows as an empty line.
    EXPECT_EQ(info[QStringLiteral("text")],
              Value(QStringLiteral("Rechnung 12.02.2024\nPosition 1 20,00\n\nÜbertrag 20,00\nGesamtbetrag 23,80 EUR\nMwSt 19% 3,80")));
}

TEST_F(Dump02Test, FoundValuesCarryTheirBoxes)
{
    JavascriptFeaturesAPI api;
    // parseFound takes the document alone, without rates or a default currency: its entries say
    // "amount", not which amount is the total or the tax.
    std::optional<Value::Dictionary> answer = api.parseFound(scripts::foundFromText(
        {QStringLiteral("Datum 14.03.2024\nSumme 9,67 EUR\nMwSt 19% 1,54\nIBAN DE89 3704 0044 0532 0130 00")}));
    ASSERT_TRUE(JavascriptFeaturesAPI::isSuccess(answer));
    const Value found = answer->value(QStringLiteral("found"));
    // The PDF view reads the same list inside "info".
    EXPECT_EQ(answer->value(QStringLiteral("info"))[QStringLiteral("found")], found);

    auto box = [](double x, double y, double w, double h) {
        return Value(Value::Dictionary{{QStringLiteral("x"), Value(x)}, {QStringLiteral("y"), Value(y)},
                                       {QStringLiteral("w"), Value(w)}, {QStringLiteral("h"), Value(h)}});
    };
    auto entry = [](const char* type, Value value, Value box) {
        return Value(Value::Dictionary{{QStringLiteral("type"), Value(type)}, {QStringLiteral("value"), value},
                                       {QStringLiteral("box"), box}, {QStringLiteral("page"), Value(0)}});
    };
    // Words stand at x = 20 + 6·column, y = 20 + 14·line, 6 points a character, 10 high.
    const Value expected = Value::Array{
        entry("day", day(2024, 3, 14), box(56, 20, 60, 10)),
        entry("amount", amount("9.67"), box(56, 34, 24, 10)),
        entry("amount", amount("1.54"), box(74, 48, 24, 10)),
        entry("iban", Value("DE89370400440532013000"), box(50, 62, 162, 10)),
    };
    // Array equality includes the order, here that of the lines. "Summe " takes six columns, so
    // 9,67 starts at 20 + 6·6 = 56 and is 4·6 = 24 wide. The IBAN has one box over its groups: 27
    // characters with the blanks, 162 points. The rate 19% and the word EUR give no entries.
    EXPECT_EQ(found, expected) << found.description().toStdString();
}

TEST_F(Dump02Test, FoundValuesOfARealPdfStandWhereTheTextIs)
{
    const QByteArray pdf = fixtures::pdf({fixtures::textPage({"Datum 14.03.2024", "Summe 9,67 EUR"})});
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf);
    ASSERT_TRUE(document);
    JavascriptFeaturesAPI api;
    std::optional<Value::Dictionary> answer = api.parseFeaturesFromPdfDocumentWithPdfDocument(document.get());
    ASSERT_TRUE(answer.has_value());
    const Value found = answer->value(QStringLiteral("found"));
    ASSERT_EQ(found.size(), 2) << found.description().toStdString();
    // The top edge is expected at 842 - 780 - 8.616 = 53.384, and the tolerance of 3 accepts
    // 50.384 to 56.384.
    const Value amountBox = found.at(1)[QStringLiteral("box")];
    EXPECT_EQ(found.at(1)[QStringLiteral("value")], amount("9.67"));
    // Second line: baseline 780 from the bottom of an 842-point page, so about 50 from the top.
    EXPECT_NEAR(toDouble(amountBox[QStringLiteral("y")]), 842 - 780 - 12 * 0.718, 3);
    EXPECT_GT(toDouble(amountBox[QStringLiteral("x")]), 72);

    // This way in takes the raw bytes with rates and currency and gives the chosen values under
    // "info", so the same PDF is followed through both.
    std::optional<Value::Dictionary> features =
        api.parseFeaturesFromPdfDocumentWithData(pdf, {Decimal(19)}, QStringLiteral("EUR"));
    ASSERT_TRUE(features.has_value());
    EXPECT_EQ(features->value(QStringLiteral("info"))[QStringLiteral("gross")], amount("9.67"));
}

TEST_F(Dump02Test, HostileOrBrokenInputGivesAnAnswerNotACrash)
{
    // Has to exist before the first call, because it is asked further down for script errors
    // logged up to then, those of the rejected inputs included.
    LogRecorder log;
    // One bridge serves the whole test, so a refused call must leave it fit for the next.
    JavascriptFeaturesAPI api;
    // Not found content at all.
    for (const Value& input : {Value(QStringLiteral("not json")), Value(QStringLiteral("[1,2]")), Value(42), Value()}) {
        // call passes the values on as they are, where parseFeatures wants a SmartFoundDocument;
        // this is how a string, a number or null takes the document's place. An answer must still
        // come back, marked as no success.
        std::optional<Value::Dictionary> answer = api.call(api.methodName, {input, Value(Value::Array{}), QStringLiteral("EUR")});
        ASSERT_TRUE(answer.has_value()) << input.description().toStdString();
        EXPECT_FALSE(JavascriptFeaturesAPI::isSuccess(answer));
    }
    // Texts that look like code stay text; long runs of digits and separators stay fast.
    QString noise = QStringLiteral("\"); throw new Error('x'); //\n}) ; nativeLogInfo(1) ${x} </script>\n");
    noise += QString(5000, QLatin1Char('1')) + QStringLiteral(",") + QString(3000, QLatin1Char('9')) + QLatin1Char('\n');
    QString manyAmounts;
    // i = 0 gives "1.000,00 " and i = 2999 gives "1.999,99 "; the padding to three and two digits
    // keeps each one a well-formed grouped amount.
    for (int i = 0; i < 3000; ++i)
        manyAmounts += QStringLiteral("1.%1,%2 ").arg(i % 1000, 3, 10, QLatin1Char('0')).arg(i % 100, 2, 10, QLatin1Char('0'));
    // The labelled 5,00 has to win over thousands of larger amounts. Size decides in the kiosk
    // slip, which has no label.
    noise += manyAmounts + QStringLiteral("\nSumme 5,00");
    std::optional<Value::Dictionary> answer = api.parseFeatures(scripts::foundFromText({noise}), {Decimal(19)}, QStringLiteral("EUR"));
    ASSERT_TRUE(JavascriptFeaturesAPI::isSuccess(answer));
    EXPECT_EQ(answer->value(QStringLiteral("info"))[QStringLiteral("gross")], amount("5"));
    EXPECT_FALSE(log.contains(VelLogLevel::Warning, QStringLiteral("JS Error")));

    // Items with missing or odd fields.
    SmartFoundDocument odd;
    SmartFoundPage page;
    SmartFoundItem noBox;
    noBox.text = QStringLiteral("Summe 4,20");
    SmartFoundItem noText;
    noText.box = SmartFoundBox{1, 1, 1, 1};
    // Three kinds of gaps: a text without a box, a box without a text and an item with neither.
    // The page is filled before it goes into odd.pages, which keeps its own copy.
    page.items = QList<SmartFoundItem>{noBox, noText, SmartFoundItem{}};
    odd.pages = QList<SmartFoundPage>{page, SmartFoundPage{}};
    answer = api.parseFeatures(odd, {}, QString());
    ASSERT_TRUE(JavascriptFeaturesAPI::isSuccess(answer));
    EXPECT_EQ(answer->value(QStringLiteral("info"))[QStringLiteral("gross")], amount("4.2"));
    answer = api.parseFound(odd);
    ASSERT_TRUE(JavascriptFeaturesAPI::isSuccess(answer));
    // A value without a box is not placed.
    EXPECT_EQ(answer->value(QStringLiteral("found")).size(), 0);
}

TEST_F(Dump02Test, LongDocumentsAreReadToTheEnd)
{
    QStringList pages;
    for (int p = 0; p < 60; ++p) {
        QStringList lines;
        for (int l = 0; l < 40; ++l)
            lines.append(QStringLiteral("Position %1 %2 Artikel Nummer Menge Einheit Preis %3,00").arg(p).arg(l).arg(l + 1));
        pages.append(lines.join(QLatin1Char('\n')));
    }
    // The wanted values come after 60 · 40 = 2400 position lines, so an input cut short on the way
    // would lose them.
    pages.last() += QStringLiteral("\nRechnungsbetrag 4.321,00 EUR\nIBAN DE89 3704 0044 0532 0130 00");
    std::optional<Value::Dictionary> answer = parse(scripts::foundFromText(pages), QStringLiteral("EUR"));
    ASSERT_TRUE(JavascriptFeaturesAPI::isSuccess(answer));
    const Value info = answer->value(QStringLiteral("info"));
    EXPECT_EQ(info[QStringLiteral("gross")], amount("4321"));
    EXPECT_EQ(info[QStringLiteral("iban")], Value("DE89370400440532013000"));
    EXPECT_TRUE(info[QStringLiteral("text")].stringValue().endsWith(QStringLiteral("IBAN DE89 3704 0044 0532 0130 00")));

    // A run of words on one line longer than a line may be is read as several lines, nothing dropped.
    QString wide;
    // With their blanks the 800 words take 6290 columns, so at 6 points a column "Summe" starts at
    // x = 20 + 37740 = 37760.
    for (int i = 0; i < 800; ++i)
        wide += QStringLiteral("Wort%1 ").arg(i);
    wide += QStringLiteral("Summe 7,77");
    answer = parse(scripts::foundFromText({wide}), QStringLiteral("EUR"));
    ASSERT_TRUE(JavascriptFeaturesAPI::isSuccess(answer));
    EXPECT_EQ(answer->value(QStringLiteral("info"))[QStringLiteral("gross")], amount("7.77"));
    // Counting to exactly 800 catches words doubled at a split as well as words lost.
    EXPECT_EQ(answer->value(QStringLiteral("info"))[QStringLiteral("text")].stringValue().count(QStringLiteral("Wort")), 800);
}

TEST_F(Dump02Test, BridgesOnManyThreadsAgree)
{
    // Shared by the threads and only read. Document and counter are captured by reference and
    // outlive the threads because these are joined before the test ends.
    const SmartFoundDocument document = scripts::foundFromText({QString::fromUtf8(receipts[0].text)});
    std::vector<std::thread> threads;
    std::atomic<int> agreeing{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                // Built inside the round, so no bridge is shared between threads. Results are
                // counted here and checked once after the joins.
                JavascriptFeaturesAPI api;
                std::optional<Value::Dictionary> answer = api.parseFeatures(document, {Decimal(19), Decimal(7)}, QStringLiteral("EUR"));
                if (answer && answer->value(QStringLiteral("info"))[QStringLiteral("gross")] == amount("9.67") &&
                    answer->value(QStringLiteral("info"))[QStringLiteral("tax")] == amount("1.2"))
                    ++agreeing;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 8 threads times 3 rounds make 24; a lower count means that an answer was missing or had
    // another gross or tax.
    EXPECT_EQ(agreeing.load(), 24);
}
