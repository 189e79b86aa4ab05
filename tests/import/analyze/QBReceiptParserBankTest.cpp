/*
 * Checks IBAN handling in two stages: validating a whole string, then finding IBANs inside running
 * receipt text. Each stage has a table whose rows run as separate parameterized tests, followed by
 * single tests for very large input. The finder tests compare both the cleaned IBAN and the slice
 * of the source text that its range cuts out, so the value and the position are pinned
 * independently. A further test separates what the callback receives from what ends up in the
 * result list.
 */
#include "import/analyze/QBReceiptParserBank.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Literals must be UTF-8 encoded for this conversion to be right. Ranges are counted in the UTF-16
// units of the resulting QString, not in bytes, which matters as soon as a row has an umlaut ahead
// of its IBAN. Keep the parentheses when calling it: without them, u8 in front of a quote is the
// language's literal prefix.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

struct ValidationCase {
    const char* text;
    bool valid;
};

class IbanValidationTest : public testing::TestWithParam<ValidationCase> {};

TEST_P(IbanValidationTest, ValidatesByCountryLengthStructureAndCheckDigits)
{
    // The text is streamed into the message because ValidationCase has no PrintTo, so GoogleTest
    // could not show the failing input readably by itself.
    EXPECT_EQ(QBReceiptParserBank::validateIBAN(u8(GetParam().text)), GetParam().valid) << GetParam().text;
}

// Lower case, blanks and hyphens are accepted. The rows with letters beyond ASCII show that such
// characters drop out before the length is judged: a trailing U+0661 leaves the 22 characters of a
// valid German IBAN, while an accented E in the country code leaves only 21 characters starting
// with D8. Rows under "Check digits right" are needed because the checksum alone would let them
// pass.
INSTANTIATE_TEST_SUITE_P(
    Table, IbanValidationTest,
    testing::Values(
        ValidationCase{"DE89370400440532013000", true},
        ValidationCase{"de89370400440532013000", true},
        ValidationCase{"GB29 NWBK 6016 1331 9268 19", true},
        ValidationCase{"DE89-3704-0044-0532-0130-00", true},
        ValidationCase{"FR14 2004 1010 0505 0001 3M02 606", true},
        ValidationCase{"NL91ABNA0417164300", true},
        ValidationCase{"CH9300762011623852957", true},
        ValidationCase{"AT611904300234573201", true},
        ValidationCase{"BE68539007547034", true},
        ValidationCase{"IT60X0542811101000000123456", true},
        ValidationCase{"ES9121000418450200051332", true},
        ValidationCase{"NO9386011117947", true},
        ValidationCase{"MU17BOMM0101101030300200000MUR", true},
        ValidationCase{"BR1800360305000010009795493C1", true},
        // Wrong check digits.
        ValidationCase{"GB29 NWBK 6016 1331 9268 18", false},
        ValidationCase{"DE89370400440532013001", false},
        ValidationCase{"DEAB370400440532013000", false},
        // The country's length.
        ValidationCase{"DE8937040044053201300", false},
        ValidationCase{"DE893704004405320130000", false},
        // Check digits right, but the account part does not have the country's structure.
        ValidationCase{"GB58123460161331926819", false},      // digits where letters stand
        ValidationCase{"DE973704004405320130A0", false},      // a letter among digits
        ValidationCase{"NL77AB1A0417164300", false},          // a digit among the bank letters
        ValidationCase{"FR5720041010050500013M026A6", false},  // a letter in the final digits
        // Unknown country, nothing, too little, too much.
        ValidationCase{"XX89370400440532013000", false},
        ValidationCase{"", false},
        ValidationCase{"DE", false},
        ValidationCase{"DE89 3704 0044 0532 0130 00 DE89 3704 0044 0532 0130 00", false},
        // Letters beyond ASCII are not letters of an IBAN.
        ValidationCase{"D\u00C989370400440532013000", false},
        ValidationCase{"DE89370400440532013000\u0661", true}));

// The first text is 110,000 characters of repeated valid IBANs and must fail as a whole. The last
// has 100,000 blanks before one valid IBAN and must pass, so a length limit may only count the
// characters left after blanks are removed, not the raw input.
TEST(IbanValidation, TextsOfAnySizeAnswerPromptly)
{
    EXPECT_FALSE(QBReceiptParserBank::validateIBAN(u8("DE89370400440532013000").repeated(5000)));
    EXPECT_FALSE(QBReceiptParserBank::validateIBAN(QString(100000, u'9')));
    EXPECT_TRUE(QBReceiptParserBank::validateIBAN(QString(100000, u' ') + u8("DE89370400440532013000")));
}

struct FindCase {
    const char* text;
    // The "iban" and the matched text of each finding, in order.
    std::vector<std::pair<const char*, const char*>> findings;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// FindCase. Without it a failing row would be listed as raw bytes.
void PrintTo(const FindCase& c, std::ostream* os)
{
    *os << c.text;
}

class IbanFinderTest : public testing::TestWithParam<FindCase> {};

TEST_P(IbanFinderTest, FindsTheValidIbansOfTheText)
{
    const FindCase& c = GetParam();
    const QString text = u8(c.text);
    const auto found = QBReceiptParserBank().findBankInfoInText(text);
    // This has to be an ASSERT, since the loop runs over the results but also indexes the expected
    // findings; a surplus result would otherwise read past the end of the vector.
    ASSERT_EQ(found.size(), qsizetype(c.findings.size())) << c.text;
    for (qsizetype i = 0; i < found.size(); ++i) {
        // The IBAN is compared without its white space but in the case of the source, so "de89
        // 3704 ..." is expected as "de893704...".
        EXPECT_EQ(found[i].iban, u8(c.findings[size_t(i)].first)) << c.text;
        EXPECT_EQ(text.sliced(found[i].range.location, found[i].range.length), u8(c.findings[size_t(i)].second))
            << c.text;
    }
}

// The country decides how many characters a match takes: German IBANs have 22, so in
// "DE89370400440532013000123" the match ends before "123". In the Swiss and Austrian row the same
// rule ends the first match after 21 characters, ahead of "und", and leaves the second IBAN to be
// found.
INSTANTIATE_TEST_SUITE_P(
    Table, IbanFinderTest,
    testing::Values(
        FindCase{"IBAN: DE89 3704 0044 0532 0130 00", {{"DE89370400440532013000", "DE89 3704 0044 0532 0130 00"}}},
        // The case of the text is kept.
        FindCase{"iban de89 3704 0044 0532 0130 00", {{"de89370400440532013000", "de89 3704 0044 0532 0130 00"}}},
        // Any white space between the characters, line breaks included.
        FindCase{"IBAN DE89 3704 0044\n0532 0130 00", {{"DE89370400440532013000", "DE89 3704 0044\n0532 0130 00"}}},
        FindCase{"D E89 3704 0044 0532 0130 00", {{"DE89370400440532013000", "D E89 3704 0044 0532 0130 00"}}},
        // A wrong check: no finding.
        FindCase{"IBAN: DE89 3704 0044 0532 0130 01", {}},
        // An unknown country: no match.
        FindCase{"XX89 3704 0044 0532 0130 00", {}},
        // Digits after a complete IBAN are not part of it; letters or digits before it may touch it.
        FindCase{"DE89370400440532013000123", {{"DE89370400440532013000", "DE89370400440532013000"}}},
        FindCase{"Konto:DE89370400440532013000", {{"DE89370400440532013000", "DE89370400440532013000"}}},
        // Receipt footers in German, English and French.
        FindCase{"Bankverbindung: Sparkasse K\u00F6lnBonn\nIBAN DE89 3704 0044 0532 0130 00 \u00B7 BIC COBADEFFXXX",
                 {{"DE89370400440532013000", "DE89 3704 0044 0532 0130 00"}}},
        FindCase{"Please pay to: IBAN GB29 NWBK 6016 1331 9268 19, Sort code 60-16-13",
                 {{"GB29NWBK60161331926819", "GB29 NWBK 6016 1331 9268 19"}}},
        FindCase{"RIB / IBAN : FR14 2004 1010 0505 0001 3M02 606 - BIC : PSSTFRPPPAR",
                 {{"FR1420041010050500013M02606", "FR14 2004 1010 0505 0001 3M02 606"}}},
        FindCase{"CH93 0076 2011 6238 5295 7 und AT61 1904 3002 3457 3201",
                 {{"CH9300762011623852957", "CH93 0076 2011 6238 5295 7"},
                  {"AT611904300234573201", "AT61 1904 3002 3457 3201"}}},
        FindCase{"", {}}));

TEST(IbanFinder, FindingAndBlock)
{
    // The two candidates differ only in their last digit. Both have the German shape, but the
    // second fails the checksum, which makes it visible to the callback and absent from the
    // result.
    const QString text = u8("IBAN: DE89 3704 0044 0532 0130 00\nfalsch: DE89 3704 0044 0532 0130 01");
    QList<std::pair<TextRange, QString>> candidates;
    const auto found = QBReceiptParserBank().findBankInfoInText(
        text, [&](const QString& searched, TextRange range, const QString& candidate) {
            EXPECT_EQ(searched, text);
            candidates.append({range, candidate});
        });
    // The block sees every candidate, valid or not.
    ASSERT_EQ(candidates.size(), 2);
    // "IBAN: " takes 6 units, and the match is 22 characters plus 5 blanks, which gives 27. The
    // range covers the blanks although the candidate string no longer has them.
    EXPECT_EQ(candidates[0], (std::pair{TextRange{6, 27}, u8("DE89370400440532013000")}));
    EXPECT_EQ(candidates[1].second, u8("DE89370400440532013001"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].range, (TextRange{6, 27}));
    // The dictionary always carries account and bnc here, as empty strings rather than missing
    // keys; validity is the number 1 and the range is written as text.
    EXPECT_EQ(found[0].dictionary(), (Value::Dictionary{
                                         {QStringLiteral("iban"), u8("DE89370400440532013000")},
                                         {QStringLiteral("account"), u8("")},
                                         {QStringLiteral("bnc"), u8("")},
                                         {QStringLiteral("valid"), 1},
                                         {QStringLiteral("range"), u8("{6, 27}")},
                                     }));
}

TEST(IbanFinder, LargeTextsDoNotHang)
{
    // Each repetition holds "DE 12" and "AT 34", which begin like IBANs and then break off, so the
    // search has to give up thousands of times before it reaches the real one.
    const QString line = u8("Betrag 12,50 EUR DE 12 AT 34 ");
    const QString text = line.repeated(100000 / line.size()) + u8("DE89 3704 0044 0532 0130 00");
    const auto found = QBReceiptParserBank().findBankInfoInText(text);
    ASSERT_EQ(found.size(), 1);
    // The IBAN closes the text and spans 27 units with its blanks, so it starts that far from the
    // end.
    EXPECT_EQ(found[0].range.location, text.size() - 27);
    // A country code followed by endless white space.
    EXPECT_TRUE(QBReceiptParserBank().findBankInfoInText(u8("DE89") + QString(100000, u' ')).isEmpty());
    // Digits alone contain no country code, so there is no place where a match could start.
    EXPECT_TRUE(QBReceiptParserBank().findBankInfoInText(QString(100000, u'8')).isEmpty());
}

}  // namespace
