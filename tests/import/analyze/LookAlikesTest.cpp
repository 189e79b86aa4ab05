#include "import/analyze/LookAlikes.h"

#include "support/LogRecorder.h"

#include <gtest/gtest.h>

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

struct LookAlikeCase {
    const char* target;
    const char* text;
    const char* expected;
};

class LookAlikesTest : public testing::TestWithParam<LookAlikeCase> {};

TEST_P(LookAlikesTest, ReplacesEveryLookAlikeOfTheTarget)
{
    const LookAlikeCase& c = GetParam();
    QString text = u8(c.text);
    const qsizetype length = text.size();
    normalizeLike(text, u8(c.target));
    EXPECT_EQ(text, u8(c.expected)) << c.text;
    // Ranges found in a normalised copy must be the original's ranges.
    EXPECT_EQ(text.size(), length);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LookAlikesTest,
    testing::Values(
        // Letters read for digits are replaced wherever they stand, also inside words.
        LookAlikeCase{"0", "TOTAL 1O,OO", "T0TAL 10,00"},
        LookAlikeCase{"0", "DdOoQq", "0d00" "0q"},
        LookAlikeCase{"1", "l2,5i I L t", "12,51 1 1 1"},
        LookAlikeCase{"2", "Z1,ZZ", "21,22"},
        LookAlikeCase{"4", "A,Aa", "4,4a"},
        LookAlikeCase{"5", "sS", "55"},
        LookAlikeCase{"6", "bB", "6B"},
        LookAlikeCase{"7", "Tt", "7t"},
        LookAlikeCase{"8", "B8", "88"},
        // Dashes: en and em dash, bullet, tilde, non-breaking hyphen, figure dash, hyphen bullet.
        LookAlikeCase{"-", "12,\u2013 12,\u2014 \u2022 ~ \u2011 \u2012 \u2043", "12,- 12,- - - - - -"},
        // The horizontal bar has no row and stays.
        LookAlikeCase{"-", "12,\u2015", "12,\u2015"},
        LookAlikeCase{"'", "1\u2019234 \u2018a` '", "1'234 'a' '"},
        LookAlikeCase{"\"", "\u201CHallo\u201D", "\"Hallo\""},
        // The comma and the point are each other's look-alike.
        LookAlikeCase{".", "12,05,2023", "12.05.2023"},
        LookAlikeCase{",", "1.234", "1,234"},
        LookAlikeCase{" ", "12\u00A0EUR\u202F5\u3000x\u2009y\u2028z\u1680\u180E\u205F\u200A\u2000",
                      "12 EUR 5 x y z     "},
        // No row: the text stays as it is.
        LookAlikeCase{"x", "x-y\u2013z", "x-y\u2013z"},
        LookAlikeCase{"0", "", ""},
        LookAlikeCase{"", "TOTAL 1O", "TOTAL 1O"}));

TEST(LookAlikes, TargetOfMoreThanOneCharacterIsReportedAndChangesNothing)
{
    LogRecorder log;
    QString text = u8("1O,OO \u2013");
    normalizeLike(text, QStringLiteral("0-"));
    EXPECT_EQ(text, u8("1O,OO \u2013"));
    EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("character.length == 1")), 1);
}

TEST(LookAlikes, NormalisingASharedCopyLeavesTheOriginal)
{
    const QString page = u8("Summe 12,\u2013");
    QString copy = page;
    normalizeLike(copy, QStringLiteral("-"));
    EXPECT_EQ(copy, u8("Summe 12,-"));
    EXPECT_EQ(page, u8("Summe 12,\u2013"));
}

TEST(LookAlikes, RecognisedReceiptLinesInTheParsersOrder)
{
    // Before the date finder: "'", "-", "."; before the amount finder: "'", "-".
    const QString page = u8("Datum 03,04,2023\nSumme 1\u2019234,\u2013");
    QString forDates = page;
    for (const char* target : {"'", "-", "."})
        normalizeLike(forDates, u8(target));
    EXPECT_EQ(forDates, u8("Datum 03.04.2023\nSumme 1'234.-"));
    QString forAmounts = page;
    for (const char* target : {"'", "-"})
        normalizeLike(forAmounts, u8(target));
    EXPECT_EQ(forAmounts, u8("Datum 03,04,2023\nSumme 1'234,-"));
}

}  // namespace
