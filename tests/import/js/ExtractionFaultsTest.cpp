// The value-extraction script on the kinds of pages real invoices are: amounts grouped by blanks
// and apostrophes or written "5,-", currencies by word and symbol, dates in six languages with
// their day/month order, labels beside and above their values, credit notes, recognised text
// with look-alikes, and the places of the values on the page.

#include "import/JavascriptFeaturesAPI.h"

#include "ScriptFixtures.h"
#include "model/QBModelDefaults.h"
#include "platform/foundation/ValueConversions.h"

#include <QDate>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Counts the days from 1 January 1970, the form in which the answer gives dates: 11 March 2014 is
// 16140.
Value day(int y, int m, int d)
{
    return Value(QDate(1970, 1, 1).daysTo(QDate(y, m, d)));
}

Value amount(const char* text)
{
    return Value(Decimal::fromString(QString::fromUtf8(text)));
}

// Not looked at.
const std::optional<Value> any;
// Must be missing.
const std::optional<Value> none = Value();

// Rows are filled by position and stop where the rest does not matter; what they leave out falls
// to the defaults below. The order is date, gross, tax, net, with tax ahead of net, so two swapped
// amounts still compile and show up only as a failing row. A new member goes to the end, or the
// existing rows shift.
struct Page {
    const char* name;
    const char* text;
    // An empty optional and one holding a null Value differ: the first skips the field, the second
    // demands that the script found nothing. A plain Value could not tell the two apart.
    std::optional<Value> date = any, gross = any, tax = any, net = any, currency = any, iban = any;
    // Passed on with the text and expected back as "ocr"; the rows with look-alikes such as
    // "1O,OO" set it.
    bool recognised = false;
    const char* libraryCurrency = "EUR";
    std::optional<Value> type = any;
};

// Many rows set a tempting wrong value beside the right one. The insurance bill asks for 440,00,
// but 220,00 of that is an older claim, so the gross is 220. The open 165,14 is 215.14 less the 50
// already paid, and 215.14 is expected. The columned VAT table ends in its sums: 321.40 + 127.59 =
// 448.99 and 61.07 + 8.93 = 70.00. The final row has no total line, so its rates are added: 17 + 4
// = 21 gross, 1.11 + 0.64 = 1.75 tax. The credit note prints its tax as 9,50 and expects -9.5.
const Page pages[] = {
    // Amounts.
    {"blank-grouped thousands", "Facture 2017-118\nTotal HT 1 000,00 €\nTVA 20 % 200,00 €\nTotal TTC 1 200,00 €",
     any, amount("1200"), amount("200"), amount("1000"), Value("EUR")},
    {"apostrophe-grouped thousands", "Rechnung\nTotal CHF 1'234.50\nMWST 8.1% CHF 92.50", any, amount("1234.5"),
     amount("92.5"), any, Value("CHF"), any, false, "CHF"},
    {"a dash for no cents, and the VAT is no total", "Bäckerei\nBrezel 2,-\nSumme 5,- EUR\nMwSt 19% 0,80", any,
     amount("5"), amount("0.8"), amount("4.2"), Value("EUR")},
    {"a whole amount beside a currency word", "Tax Invoice\nRoom charges\nTotal Rs 1939", any, amount("1939"), any, any,
     Value("INR")},
    {"columns apart are two amounts, not one grouped", "Menge  Preis\n3      450,00\nSumme  450,00", any,
     amount("450")},
    {"a balance carried over is not the invoice", "Beitragsrechnung 11. März 2014\n"
     "Beitrag inklusive 19 % Versicherungsteuer  220,00 €\n"
     "in diesem Beitrag enthaltene Versicherungsteuer  (35,13 €)\n"
     "Ausstehende Forderung am Ausstellungstag (Stand 04.03.2014)  220,00 €\n"
     "zu zahlender Beitrag  440,00 €",
     day(2014, 3, 11), amount("220"), amount("35.13")},
    {"net and gross words decide between two totals", "Rechnungssumme Netto (exkl. USt.)  193,83\n"
     "Summe Umsatzsteuer  21,31\nRechnungssumme Brutto (inkl. USt.)  215,14\nBereits bezahlt  50,00\nOffener Betrag  165,14",
     any, amount("215.14"), amount("21.31"), amount("193.83")},
    {"net to pay is the French total", "Facture\nTotal HT  100,00\nTVA 20 %  20,00\nNet à payer  120,00", any,
     amount("120"), amount("20"), amount("100")},

    // Dates.
    {"English month name with a blank before the comma", "Invoice\nDate: August 3 , 2014\nTotal 10.00", day(2014, 8, 3)},
    {"Dutch month name", "Factuur\nFactuurdatum: 29 maart 2014\nTotaal 10,00", day(2014, 3, 29)},
    {"French month name with a capital", "Facture\nDate de facture : 02 Juillet 2015\nTotal TTC 12,00 €", day(2015, 7, 2)},
    {"Spanish date with its particles", "Factura\nFecha de factura: 3 de marzo de 2017\nTotal 10,00", day(2017, 3, 3)},
    {"a French slash date is day first", "Facture n° 12\nDate de facture : 03/11/2017\nTotal TTC 120,00 €",
     day(2017, 11, 3)},
    {"an American slash date is month first", "Invoice\nInvoice Date: 03/11/2017\nTotal $120.00", day(2017, 3, 11),
     any, any, any, Value("USD"), any, false, "USD"},
    {"the invoice date beats the order date on its line", "Invoice\nOrder Date: 2017-10-30  Invoice Date: 2017-11-03\n"
     "Due Date: 2017-12-03\nTotal 10.00",
     day(2017, 11, 3)},
    {"an order date is taken when nothing better is written", "Order Date: 12 January 2024\nGrand Total: EUR 48.99",
     day(2024, 1, 12)},
    {"labels above their values in columns", "Rechnung\nBestelldatum    Rechnungsdatum    Kundennummer\n"
     "01.11.2017      03.11.2017        4711\nGesamtbetrag 119,00 €",
     day(2017, 11, 3), amount("119")},
    {"a two-digit year 99 is 1999", "Quittung\nDatum: 15.01.99\nSumme 5,00", day(1999, 1, 15)},
    {"a service period is no invoice date", "Rechnung vom 05.02.2024\nZeitraum vom 01.01.2024 bis 31.01.2024\nSumme 10,00",
     day(2024, 2, 5)},

    // VAT, direction and accounts.
    {"two VAT rates add up", "Rechnung\nNetto 19%  100,00\nMwSt 19%  19,00\nNetto 7%  50,00\nMwSt 7%  3,50\n"
     "Gesamtbetrag  172,50 €",
     any, amount("172.5"), amount("22.5"), amount("150")},
    {"a VAT table in columns with its total row", "Warenwert   Nettobetrag   MwSt-Betrag   MwSt-%   Endbetrag\n"
     "326,50      321,40        61,07         19,0     382,47\n"
     "130,70      127,59        8,93          7,0      136,52\n"
     "457,20      448,99        70,00         EUR      518,99",
     any, amount("518.99"), amount("70"), amount("448.99")},
    {"a credit note keeps one sign", "Gutschrift Nr. 55\nGesamtbetrag -59,50 €\nenthaltene MwSt 19% 9,50 €", any,
     amount("-59.5"), amount("-9.5"), amount("-50"), any, any, false, "EUR", Value("creditNote")},
    {"the customer's debited account is not the one to pay to",
     "Rechnung\nGesamtbetrag 529,87 €\nDer Betrag wird von Ihrem Konto mit IBAN DE21860000000086001055\n"
     "per SEPA-Lastschrift eingezogen.\n\n\nIBAN DE08 7009 0100 1234 5678 90",
     any, amount("529.87"), any, any, any, Value("DE08700901001234567890")},
    {"an IBAN that fails its check is not taken", "Total 10.00 EUR\nIBAN DE89 3704 0044 0532 0130 01", any, amount("10"),
     any, any, any, none},

    // Recognised text.
    {"look-alikes in recognised amounts", "SUMME 1O,OO\nMwSt 19% l,6O", any, amount("10"), amount("1.6"), any, any, any, true},
    {"a recognised blank after a grouping point", "Gesamtbetrag 10. 276,53 €\nMwSt. 19% 1.496,42", any,
     amount("10276.53"), amount("1496.42"), any, any, any, true},
    {"a rate read as a letter after the tax word", "Subtotal 100.00\nVATT% 7.00\nTotal 107.00", any, amount("107"),
     amount("7"), any, any, any, true},
    {"letters of a VAT table stay letters", "MwSt. Netto MwSt. Brutto\nB7% 15,89 1,11 17,00\nA19% 3,36 0,64 4,00", any,
     amount("21"), amount("1.75"), any, any, any, true},
};

void expectField(const Page& p, const Value& info, const char* key, const std::optional<Value>& expected)
{
    if (!expected)
        return;
    const Value found = info[QString::fromUtf8(key)];
    EXPECT_EQ(found, *expected) << p.name << ": " << key << " is " << found.description().toStdString();
}

class ExtractionFaultsTest : public testing::Test {
protected:
    void SetUp() override { scripts::initResources(); }

    static Value read(const char* text, bool recognised, const char* currency)
    {
        JavascriptFeaturesAPI api;
        const std::optional<Value::Dictionary> answer =
            api.parseFeatures(scripts::foundFromText({QString::fromUtf8(text)}, recognised), {Decimal(19), Decimal(7)},
                              QString::fromUtf8(currency));
        // EXPECT and not ASSERT, since an ASSERT returns without a value and does not compile in a
        // function that returns one. The code therefore goes on after a failure, and the next line
        // hands back a null Value where there is no answer to dereference.
        EXPECT_TRUE(JavascriptFeaturesAPI::isSuccess(answer)) << text;
        return answer ? answer->value(QStringLiteral("info")) : Value();
    }
};

}  // namespace

TEST_F(ExtractionFaultsTest, EachKindOfPageGivesItsValues)
{
    for (const Page& p : pages) {
        // The default currency differs by row and bears on more than amounts: 03/11/2017 is
        // expected as 11 March on the English invoice with USD and as 3 November on the French one
        // with EUR.
        const Value info = read(p.text, p.recognised, p.libraryCurrency);
        expectField(p, info, "date", p.date);
        expectField(p, info, "gross", p.gross);
        expectField(p, info, "tax", p.tax);
        expectField(p, info, "net", p.net);
        expectField(p, info, "currency", p.currency);
        expectField(p, info, "iban", p.iban);
        expectField(p, info, "type", p.type);
        // Checked for each row, unlike the optional fields above: a text not handed over as
        // recognised must not be taken for one.
        EXPECT_EQ(info[QStringLiteral("ocr")], Value(p.recognised)) << p.name;
    }
}

// Every value of the answer says where it stands: the boxes of its words, in page points from
// the top-left corner, with the page.
TEST_F(ExtractionFaultsTest, EveryValueCarriesTheBoxesOfItsWords)
{
    const Value info = read("Rechnungsdatum 14.03.2024\nNetto 100,00\nMwSt 19% 19,00\nGesamtbetrag 119,00 EUR\n"
                            "IBAN DE89 3704 0044 0532 0130 00",
                            false, "EUR");
    // Holds, under the same keys as the values, a list of boxes for each, even where the value is
    // a single word.
    const Value places = info[QStringLiteral("places")];
    // The height is fixed because the fixture's words are 10 high. The page lies inside the box
    // here, while the entries of parseFound hold it beside the box.
    auto box = [](double x, double y, double w) {
        return Value(Value::Dictionary{{QStringLiteral("page"), Value(0)}, {QStringLiteral("x"), Value(x)},
                                       {QStringLiteral("y"), Value(y)}, {QStringLiteral("w"), Value(w)},
                                       {QStringLiteral("h"), Value(10)}});
    };
    // Words stand at x = 20 + 6·column, y = 20 + 14·line.
    EXPECT_EQ(places[QStringLiteral("date")], Value(Value::Array{box(110, 20, 60)}));
    // "Netto " fills six columns, so 100,00 starts at 20 + 6·6 = 56 on the second line, y = 34,
    // and its six characters are 36 wide.
    EXPECT_EQ(places[QStringLiteral("net")], Value(Value::Array{box(56, 34, 36)}));
    EXPECT_EQ(places[QStringLiteral("tax")], Value(Value::Array{box(74, 48, 30)}));
    EXPECT_EQ(places[QStringLiteral("gross")], Value(Value::Array{box(98, 62, 36)}));
    // The currency has a box of its own: "Gesamtbetrag 119,00 " is 20 columns long, so EUR starts
    // at 140, after the amount, which ends at 98 + 36 = 134.
    EXPECT_EQ(places[QStringLiteral("currency")], Value(Value::Array{box(140, 62, 18)}));
    // An IBAN written in groups covers all of them.
    EXPECT_EQ(places[QStringLiteral("iban")],
              Value(Value::Array{box(50, 76, 24), box(80, 76, 24), box(110, 76, 24), box(140, 76, 24), box(170, 76, 24),
                                 box(200, 76, 12)}));
}

// A PDF whose maker marks it as recognised is read as recognised text, look-alikes and all.
TEST_F(ExtractionFaultsTest, APdfMarkedRecognisedByItsCreatorIsReadAsRecognised)
{
    // The second argument is left out, so the text is not handed over as recognised and the
    // creator set next is the one sign of it.
    SmartFoundDocument document = scripts::foundFromText({QStringLiteral("SUMME 1O,OO")});
    document.creator = QStringLiteral("Billvane/2.1 (OCR)");
    JavascriptFeaturesAPI api;
    const std::optional<Value::Dictionary> answer = api.parseFeatures(document, {Decimal(19)}, QStringLiteral("EUR"));
    ASSERT_TRUE(JavascriptFeaturesAPI::isSuccess(answer));
    const Value info = answer->value(QStringLiteral("info"));
    EXPECT_EQ(info[QStringLiteral("ocr")], Value(true));
    // The letter O stands three times in the amount; read as zeros it gives 10,00.
    EXPECT_EQ(info[QStringLiteral("gross")], amount("10"));
    // The text handed back is the page's, not the normalised one.
    EXPECT_EQ(info[QStringLiteral("text")], Value(QStringLiteral("SUMME 1O,OO")));
}

// A slash date whose text has no language follows the user's month-first default; one in a
// French text is day first whatever the default says.
TEST_F(ExtractionFaultsTest, TheMonthFirstDefaultDecidesOnlyWhereTheTextDoesNot)
{
    // Without any other sign 03/04 is 3 April or 4 March by the default, and the French words of
    // the third case override it. A first number above 12 settles the order by itself: 13/04 stays
    // 13 April under the month-first default, as there is no month 13.
    const struct {
        const char* text;
        bool monthFirst;
        Value date;
    } cases[] = {
        {"03/04/2024\n12,00", false, day(2024, 4, 3)},
        {"03/04/2024\n12,00", true, day(2024, 3, 4)},
        {"Facture\nDate de facture : 03/04/2024\nTotal TTC 12,00 \u20ac", true, day(2024, 4, 3)},
        {"13/04/2024\n12,00", true, day(2024, 4, 13)},
    };
    JavascriptFeaturesAPI api;  // one bridge: the default is handed over again when it changes
    for (const auto& c : cases) {
        // Set before each call, so the bridge has to follow the value of the current case. The
        // lookup says true for this one key where the case wants it and false for other keys. It
        // refers to c, so it serves this round and is replaced in the next.
        QBModelDefaults::setBoolLookup([&](const QString& key) { return key == QStringLiteral("DateFormatMDY") && c.monthFirst; });
        const std::optional<Value::Dictionary> answer =
            api.parseFeatures(scripts::foundFromText({QString::fromUtf8(c.text)}), {Decimal(19)}, QStringLiteral("EUR"));
        ASSERT_TRUE(JavascriptFeaturesAPI::isSuccess(answer)) << c.text;
        EXPECT_EQ(answer->value(QStringLiteral("info"))[QStringLiteral("date")], c.date) << c.text << " " << c.monthFirst;
    }
    // Puts an empty function in place of the last lambda, which would otherwise outlive the c it
    // refers to and carry the setting into later tests.
    QBModelDefaults::setBoolLookup({});
}
