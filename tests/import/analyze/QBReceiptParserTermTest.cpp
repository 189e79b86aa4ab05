/*
 * Runs the keyword search of the receipt parser over short texts and compares each hit with an
 * expected row: language, keyword, weight, list and the exact piece of text it covers. The table
 * drives one parameterised test, which picks the gross or the tax search by the list named in the
 * case. Separate tests cover the callback, the dictionary form of a hit and the behaviour on long
 * input. The finder is built anew in each test, so no state passes between cases.
 */
#include "import/analyze/QBReceiptParserTerm.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

using TermType = QBReceiptParserTerm::TermType;

// One expected hit. The key is the keyword as the list spells it, in lower case, while matched is
// the piece of the text with its own case and white space.
struct ExpectedTerm {
    const char* lang;
    const char* key;
    float weight;
    const char* matched;
};

// The list serves twice: it chooses which search runs, and it is the type expected on each hit. An
// empty terms vector means that nothing may be found.
struct TermCase {
    const char* text;
    TermType list;
    std::vector<ExpectedTerm> terms;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the text in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const TermCase& c, std::ostream* os)
{
    *os << c.text;
}

class KeywordFinderTest : public testing::TestWithParam<TermCase> {};

TEST_P(KeywordFinderTest, FindsTheKeywordsInListOrder)
{
    const TermCase& c = GetParam();
    const QString text = u8(c.text);
    const QBReceiptParserTerm finder;
    const auto found = c.list == TermType::Gross ? finder.findInText(text, false) : finder.findTaxTermsInText(text, true);
    // This has to be an ASSERT: the loop below indexes the expected terms by the position of the
    // found ones, so a surplus hit would read past the end of the vector.
    ASSERT_EQ(found.size(), qsizetype(c.terms.size())) << c.text;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const ExpectedTerm& e = c.terms[size_t(i)];
        EXPECT_EQ(found[i].info.lang, u8(e.lang)) << c.text;
        EXPECT_EQ(found[i].info.key, u8(e.key)) << c.text;
        EXPECT_EQ(found[i].info.weight, e.weight) << c.text;
        EXPECT_EQ(found[i].info.type, c.list) << c.text;
        // Cutting the text by the reported range shows that location and length refer to the
        // original QString, not to a copy with changed case or blanks.
        EXPECT_EQ(text.sliced(found[i].range.location, found[i].range.length), u8(e.matched)) << c.text;
    }
}

// Hits may overlap, and one word can count for two languages: "GRAND TOTAL" gives the German
// total, the English grand total and the English total. The order is that of the keyword lists
// rather than of the alphabet, so "State tax" yields tax before state tax.
INSTANTIATE_TEST_SUITE_P(
    Table, KeywordFinderTest,
    testing::Values(
        // A keyword inside a longer word does not count.
        TermCase{"Gesamtbetrag: 12,50", TermType::Gross, {{"de", "gesamtbetrag", 1, "Gesamtbetrag"}}},
        // The blanks of a keyword stand for any white space, line breaks included.
        TermCase{"zu   zahlender\nBetrag 3,00",
                 TermType::Gross,
                 {{"de", "zu zahlender betrag", 1, "zu   zahlender\nBetrag"}, {"de", "betrag", 1, "Betrag"}}},
        TermCase{"TOTAL", TermType::Gross, {{"de", "total", 1, "TOTAL"}, {"en", "total", 1, "TOTAL"}}},
        // Rows of weight 0 or below are no keywords.
        TermCase{"R\u00FCckgeld 2,00", TermType::Gross, {}},
        TermCase{"Zwischensumme 8,40\nBar 10,00\nGegeben 10,00\nGuthaben 0,00\nZur\u00FCck 1,60", TermType::Gross, {}},
        // Ordered by keyword first, then by position.
        TermCase{"Total 1\nBetrag 2\nGesamt 3\nBetrag 4",
                 TermType::Gross,
                 {{"de", "betrag", 1, "Betrag"},
                  {"de", "betrag", 1, "Betrag"},
                  {"de", "gesamt", 0.9f, "Gesamt"},
                  {"de", "total", 1, "Total"},
                  {"en", "total", 1, "Total"}}},
        TermCase{"Brutto 11,90 / Endsumme", TermType::Gross,
                 {{"de", "brutto", 1.5f, "Brutto"}, {"de", "endsumme", 0.9f, "Endsumme"}}},
        TermCase{"GRAND TOTAL $12.00", TermType::Gross,
                 {{"de", "total", 1, "TOTAL"}, {"en", "grand total", 1.2f, "GRAND TOTAL"}, {"en", "total", 1, "TOTAL"}}},
        TermCase{"Order total: 5.00\nPaid in full", TermType::Gross,
                 {{"de", "total", 1, "total"},
                  {"en", "order total", 1, "Order total"},
                  {"en", "paid in full", 1, "Paid in full"},
                  {"en", "total", 1, "total"}}},
        TermCase{"Total TTC : 45,90", TermType::Gross, {{"de", "total", 1, "Total"}, {"en", "total", 1, "Total"}}},
        TermCase{"Montant HT", TermType::Gross, {}},
        // Digits and punctuation may touch a keyword.
        TermCase{"MwSt 19%", TermType::Tax, {{"de", "mwst", 1, "MwSt"}}},
        TermCase{"MwSt19%", TermType::Tax, {{"de", "mwst", 1, "MwSt"}}},
        TermCase{"inkl. 19% USt.", TermType::Tax, {{"de", "ust", 1, "USt"}}},
        TermCase{"Steuernummer 12/345/67890", TermType::Tax, {}},
        TermCase{"State taxes", TermType::Tax, {{"en", "taxes", 0.8f, "taxes"}, {"en", "state taxes", 1, "State taxes"}}},
        TermCase{"State tax 5%", TermType::Tax, {{"en", "tax", 0.9f, "tax"}, {"en", "state tax", 1, "State tax"}}},
        TermCase{"VAT 20% / GST", TermType::Tax, {{"en", "gst", 1, "GST"}, {"en", "vat", 1, "VAT"}}},
        TermCase{"Mehrwertsteuer 7% und Umsatzsteuer", TermType::Tax,
                 {{"de", "mehrwertsteuer", 1, "Mehrwertsteuer"}, {"de", "umsatzsteuer", 1, "Umsatzsteuer"}}},
        TermCase{"Rabatt 10% Versand Verpackung", TermType::Tax, {}},
        TermCase{"TVA 20 %", TermType::Tax, {}},
        TermCase{"", TermType::Gross, {}},
        TermCase{"", TermType::Tax, {}}));

TEST(KeywordFinder, TermInfoAndBlock)
{
    const QString text = u8("Summe: 5,00");
    QList<std::pair<TextRange, QBReceiptParserTerm::TermInfo>> calls;
    // The callback must see the same text, range and info as the returned list, once for the
    // single hit. It captures by reference, which is fine as the calls are looked at after the
    // search has returned.
    const auto found = QBReceiptParserTerm().findInText(
        text, false, [&](const QString& searched, TextRange range, const QBReceiptParserTerm::TermInfo& info) {
            EXPECT_EQ(searched, text);
            calls.append({range, info});
        });
    ASSERT_EQ(found.size(), 1);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].first, (TextRange{0, 5}));
    EXPECT_EQ(found[0].range, calls[0].first);
    EXPECT_EQ(calls[0].second.key, QStringLiteral("summe"));

    const Value::Dictionary info = found[0].info.dictionary();
    EXPECT_EQ(info.size(), 4);
    EXPECT_EQ(info.value(QStringLiteral("lang")), Value(QStringLiteral("de")));
    EXPECT_EQ(info.value(QStringLiteral("key")), Value(QStringLiteral("summe")));
    // The weight is a float widened to double. Comparing with a plain 0.9 would fail, because
    // float and double round that number differently.
    EXPECT_EQ(info.value(QStringLiteral("weight")).realValue(), double(0.9f));
    EXPECT_EQ(info.value(QStringLiteral("type")), Value(QStringLiteral("gross")));

    const auto tax = QBReceiptParserTerm().findTaxTermsInText(u8("VAT"), false);
    ASSERT_EQ(tax.size(), 1);
    EXPECT_EQ(tax[0].info.dictionary().value(QStringLiteral("type")), Value(QStringLiteral("tax")));
}

TEST(KeywordFinder, LargeTextsDoNotHang)
{
    const QString line = u8("Artikel   Summe 12,50  MwSt 19%\n");
    // The line has 32 characters, so 100000 / 32 gives 3125 repeats. Each holds one gross keyword
    // and one tax keyword, hence the same count for both searches.
    const qsizetype lines = 100000 / line.size();
    const QString text = line.repeated(lines);
    EXPECT_EQ(QBReceiptParserTerm().findInText(text, false).size(), lines);
    EXPECT_EQ(QBReceiptParserTerm().findTaxTermsInText(text, false).size(), lines);
    // White space without end between the words of a keyword.
    const QString spaced = u8("zu") + QString(100000, u' ') + u8("zahlend");
    EXPECT_TRUE(QBReceiptParserTerm().findInText(spaced, false).isEmpty());
}

}  // namespace
