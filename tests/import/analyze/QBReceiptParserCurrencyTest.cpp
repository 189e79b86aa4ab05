/*
 * Checks which currency code is assigned to a symbol or name in a text, and at which position it
 * is reported. The table goes through QBReceiptParserCurrency with a default currency per row,
 * because the same symbol can mean different currencies depending on it. CurrencyTables is then
 * built directly from a list of codes, which lets the tests choose the currencies in use
 * themselves. The remaining tests cover the callback and large input.
 */
#include "import/analyze/QBReceiptParserCurrency.h"

#include "import/analyze/QBReceiptParserCurrency_p.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The euro, yen and pound signs take several bytes in UTF-8 but one unit each in a QString, so
// expected positions are those after this conversion.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

struct CurrencyCase {
    const char* text;
    // Settles only ambiguous symbols; a spelled-out code such as "USD" keeps its own meaning
    // whatever the default is. An empty string means no default.
    const char* defaultCurrency;
    // Code and matched text of each finding, in order.
    std::vector<std::pair<const char*, const char*>> findings;
};

void PrintTo(const CurrencyCase& c, std::ostream* os)
{
    *os << c.text << " / " << c.defaultCurrency;
}

class CurrencyFinderTest : public testing::TestWithParam<CurrencyCase> {};

TEST_P(CurrencyFinderTest, FindsTheCurrenciesOfTheText)
{
    const CurrencyCase& c = GetParam();
    const QString text = u8(c.text);
    const auto found = QBReceiptParserCurrency().findInText(text, false, u8(c.defaultCurrency));
    // Stops the test on a wrong count, because the loop below uses the result index for the
    // expected findings too.
    ASSERT_EQ(found.size(), qsizetype(c.findings.size())) << c.text;
    for (qsizetype i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].currencyCode, u8(c.findings[size_t(i)].first)) << c.text;
        EXPECT_EQ(text.sliced(found[i].range.location, found[i].range.length), u8(c.findings[size_t(i)].second))
            << c.text;
    }
}

// With CAD as default, "$" becomes CAD but the yen sign still becomes JPY, since CAD is not
// written with it. In "$5 USD" with AUD as default the two hits are resolved separately, the sign
// to AUD and the name to USD. Names match in any case, and the matched text leaves out a following
// dot, as in "sFr. 3".
INSTANTIATE_TEST_SUITE_P(
    Table, CurrencyFinderTest,
    testing::Values(
        CurrencyCase{"Summe 12,50 \u20AC", "EUR", {{"EUR", "\u20AC"}}},
        CurrencyCase{"EUR 12,50", "EUR", {{"EUR", "EUR"}}},
        CurrencyCase{"12,50 Euro", "", {{"EUR", "Euro"}}},
        CurrencyCase{"12,50 EUROS", "", {{"EUR", "EUROS"}}},
        // "$" and "¥" stand for the default currency when it writes itself so.
        CurrencyCase{"$ 5", "CAD", {{"CAD", "$"}}},
        CurrencyCase{"$ 5", "EUR", {{"USD", "$"}}},
        CurrencyCase{"$ 5", "", {{"USD", "$"}}},
        CurrencyCase{"\u00A5 500", "CNY", {{"CNY", "\u00A5"}}},
        CurrencyCase{"\u00A5 500", "EUR", {{"JPY", "\u00A5"}}},
        CurrencyCase{"\u00A5 500", "CAD", {{"JPY", "\u00A5"}}},
        // Names of several letters only count as whole words; digits may touch them.
        CurrencyCase{"Eurostar", "EUR", {}},
        CurrencyCase{"neuro", "EUR", {}},
        CurrencyCase{"12.00EUR", "", {{"EUR", "EUR"}}},
        CurrencyCase{"DM 10", "EUR", {{"DEM", "DM"}}},
        CurrencyCase{"sFr. 3", "EUR", {{"CHF", "sFr"}}},
        CurrencyCase{"CHF 12.00", "EUR", {{"CHF", "CHF"}}},
        CurrencyCase{"\u00A3 3.50 GBP", "EUR", {{"GBP", "\u00A3"}, {"GBP", "GBP"}}},
        // A prefix before "$" is part of the name.
        CurrencyCase{"US$ 5", "CAD", {{"USD", "US$"}}},
        CurrencyCase{"A$ 5", "EUR", {{"AUD", "A$"}}},
        CurrencyCase{"AU$ 5", "EUR", {{"AUD", "AU$"}}},
        CurrencyCase{"AUD 5", "EUR", {{"AUD", "AUD"}}},
        // "$A" is tried before "$".
        CurrencyCase{"$A 5", "USD", {{"AUD", "$A"}}},
        CurrencyCase{"$5 USD", "AUD", {{"AUD", "$"}, {"USD", "USD"}}},
        // Receipt lines in German, English and French.
        CurrencyCase{"Gesamtbetrag: 23,80 EUR (inkl. 19% MwSt)", "EUR", {{"EUR", "EUR"}}},
        CurrencyCase{"Amount due: USD 1,234.56", "EUR", {{"USD", "USD"}}},
        CurrencyCase{"Total TTC : 45,90 \u20AC", "EUR", {{"EUR", "\u20AC"}}},
        CurrencyCase{"Montant 45,90 euros", "CHF", {{"EUR", "euros"}}},
        // Not in the built-in table and not in use in the library.
        CurrencyCase{"100 SEK", "EUR", {}},
        CurrencyCase{"nichts", "EUR", {}},
        CurrencyCase{"", "EUR", {}}));

TEST(CurrencyFinder, CurrenciesInUseInTheLibraryAreFound)
{
    // Of the three entries only SEK adds a name: the empty string is ignored and EUR is already
    // built in.
    const CurrencyTables withSek(QStringList{QStringLiteral("SEK"), QString(), QStringLiteral("EUR")});
    // "SEKT" must stay unmatched because codes from the library also count only as whole words.
    // "12 sek" does match and is reported with the code as it was passed in, in capitals.
    const auto found = withSek.findInText(u8("100 SEK, 12 sek, 3 EUR, SEKT"), QStringLiteral("EUR"), {});
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].currencyCode, QStringLiteral("SEK"));
    EXPECT_EQ(found[0].range, (TextRange{4, 3}));
    EXPECT_EQ(found[1].currencyCode, QStringLiteral("SEK"));
    EXPECT_EQ(found[2].currencyCode, QStringLiteral("EUR"));
    // Names are keyed in lower case, which is why the lookup uses "sek".
    EXPECT_EQ(withSek.names().value(QStringLiteral("sek")), QStringLiteral("SEK"));
    EXPECT_EQ(withSek.names().size(), 18);  // the 17 built-in names and "sek"

    // A code in use that looks like pattern syntax is only ever itself.
    const CurrencyTables odd(QStringList{QStringLiteral("X.Y"), QStringLiteral("A|B")});
    // If the dot acted as a wildcard, "XAY" would match; if the bar separated alternatives, the
    // single letters "A" and "B" would. Codes therefore have to be escaped before they go into a
    // pattern.
    EXPECT_EQ(odd.findInText(u8("XAY A B"), QString(), {}).size(), 0);
    const auto literal = odd.findInText(u8("5 X.Y 6 A|B"), QString(), {});
    ASSERT_EQ(literal.size(), 2);
    EXPECT_EQ(literal[0].currencyCode, QStringLiteral("X.Y"));
    EXPECT_EQ(literal[1].currencyCode, QStringLiteral("A|B"));
}

TEST(CurrencyFinder, BlockSeesEachFindingBeforeTheResult)
{
    const QString text = u8("Total: 12,50 \u20AC (EUR)");
    QList<std::pair<TextRange, QString>> calls;
    const auto found = QBReceiptParserCurrency().findInText(
        text, true, QStringLiteral("EUR"), [&](const QString& searched, TextRange range, const QString& code) {
            EXPECT_EQ(searched, text);
            calls.append({range, code});
        });
    ASSERT_EQ(calls.size(), 2);
    ASSERT_EQ(found.size(), 2);
    // "Total: " is 7 units and "12,50 " another 6, so the euro sign stands at 13 with length 1. A
    // blank and the bracket follow, which puts "EUR" at 16.
    EXPECT_EQ(calls[0], (std::pair{TextRange{13, 1}, QStringLiteral("EUR")}));
    EXPECT_EQ(calls[1], (std::pair{TextRange{16, 3}, QStringLiteral("EUR")}));
    EXPECT_EQ(found[1].range, calls[1].first);
    // Only the code goes into the dictionary; the range has to be read from the finding itself.
    EXPECT_EQ(found[0].dictionary(), (Value::Dictionary{{QStringLiteral("currencyCode"), QStringLiteral("EUR")}}));

    // The generic lambda accepts whatever arguments the callback gets, as only the number of calls
    // matters here.
    int none = 0;
    QBReceiptParserCurrency().findInText(u8("12,50"), false, QStringLiteral("EUR"), [&](auto&&...) { ++none; });
    EXPECT_EQ(none, 0);
}

TEST(CurrencyFinder, LargeTextsDoNotHang)
{
    // "EUR" is the only currency in the line, so the number of findings must equal the number of
    // lines.
    const QString line = u8("Pos. 1  Artikel  12,50 EUR  Menge 1\n");
    const qsizetype lines = 100000 / line.size();
    const auto found = QBReceiptParserCurrency().findInText(line.repeated(lines), false, QStringLiteral("EUR"));
    ASSERT_EQ(found.size(), lines);
    // Every position could begin "eur" or "euro" but none completes it, which tests the cost of
    // failed attempts.
    EXPECT_TRUE(QBReceiptParserCurrency().findInText(QString(100000, u'e'), false, QString()).isEmpty());
}

}  // namespace
