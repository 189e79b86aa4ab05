#include "import/analyze/QBReceiptParserAmount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

struct Expected {
    std::int64_t amountInteger;
    std::int64_t places;
    const char* original;
};

struct AmountCase {
    const char* text;
    std::vector<Expected> amounts;
};

void PrintTo(const AmountCase& c, std::ostream* os)
{
    *os << c.text;
}

class AmountFinderTest : public testing::TestWithParam<AmountCase> {};

TEST_P(AmountFinderTest, FindsTheAmountsOfTheText)
{
    const AmountCase& c = GetParam();
    const QString text = u8(c.text);
    const QList<QBReceiptParserAmount::Finding> found = QBReceiptParserAmount().findAmountInText(text);
    ASSERT_EQ(found.size(), qsizetype(c.amounts.size())) << c.text;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const Expected& e = c.amounts[size_t(i)];
        EXPECT_EQ(found[i].amountInteger, e.amountInteger) << c.text;
        EXPECT_EQ(found[i].decimalPlaces, e.places) << c.text;
        EXPECT_EQ(found[i].features.stringOriginal, u8(e.original)) << c.text;
        // The range is the original text's.
        EXPECT_EQ(text.sliced(found[i].range.location, found[i].range.length), u8(e.original)) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AmountFinderTest,
    testing::Values(
        // Thousands separators of every kind give the same amount.
        AmountCase{"Total 1.234,56 EUR", {{123456, 2, "1.234,56"}}},
        AmountCase{"1,234.56", {{123456, 2, "1,234.56"}}},
        AmountCase{"1'234.56", {{123456, 2, "1'234.56"}}},
        AmountCase{"1\u2019234.56", {{123456, 2, "1\u2019234.56"}}},
        AmountCase{"1 234,56", {{123456, 2, "1 234,56"}}},
        AmountCase{"1.234.567,89", {{123456789, 2, "1.234.567,89"}}},
        // A decimal dash counts as two places; blanks may stand around the separator.
        AmountCase{"12,-", {{1200, 2, "12,-"}}},
        AmountCase{"12,\u2013", {{1200, 2, "12,\u2013"}}},
        AmountCase{"12.\u2014", {{1200, 2, "12.\u2014"}}},
        AmountCase{"12,\u2015", {{1200, 2, "12,\u2015"}}},
        AmountCase{"12 , 50", {{1250, 2, "12 , 50"}}},
        // A separator followed by exactly three digits groups thousands.
        AmountCase{"1.234", {{123400, 0, "1.234"}}},
        AmountCase{"12,345", {{1234500, 0, "12,345"}}},
        // Four and more decimal digits: rounded to cents, places as written.
        AmountCase{"1,2345", {{123, 4, "1,2345"}}},
        AmountCase{"1,0050", {{101, 4, "1,0050"}}},
        AmountCase{"-1,0050", {{-101, 4, "-1,0050"}}},
        // Only the third decimal digit decides: just below half a cent stays below.
        AmountCase{"2,00499999999999999999999999999999999999999999", {{200, 44, "2,00499999999999999999999999999999999999999999"}}},
        AmountCase{"-12,50", {{-1250, 2, "-12,50"}}},
        AmountCase{"0,50", {{50, 2, "0,50"}}},
        AmountCase{"0", {{0, 0, "0"}}},
        // A superfluous leading zero: not an amount.
        AmountCase{"05", {}},
        AmountCase{"0815", {}},
        AmountCase{"-05", {}},
        AmountCase{"00,50", {}},
        // Years are amounts; the parser sorts them out.
        AmountCase{"2023", {{202300, 0, "2023"}}},
        // One decimal digit, a date, a decimal part without integer part: nothing at all.
        AmountCase{"1234,5", {}},
        AmountCase{"12.05.2023", {}},
        AmountCase{",50", {}},
        AmountCase{"keine Ziffern hier", {}},
        AmountCase{"", {}},
        // Too large for an amount integer: not an amount (and no overflow).
        AmountCase{"99999999999999999", {}},
        AmountCase{"12345678901234567890", {}},
        AmountCase{"123456789012345678901234567890123456789012345678901234567890,00", {}},
        AmountCase{"12345678901234567", {{1234567890123456700, 0, "12345678901234567"}}},
        AmountCase{"92233720368547758,07", {{INT64_MAX, 2, "92233720368547758,07"}}},
        AmountCase{"-92233720368547758,07", {{-INT64_MAX, 2, "-92233720368547758,07"}}},
        AmountCase{"92233720368547758,08", {}},
        // German receipt lines.
        AmountCase{"2 x Brezel   je 0,85   1,70 A", {{200, 0, "2"}, {85, 2, "0,85"}, {170, 2, "1,70"}}},
        AmountCase{"Gesamt EUR 23,80\nGegeben 50,00\nR\u00FCckgeld 26,20",
                   {{2380, 2, "23,80"}, {5000, 2, "50,00"}, {2620, 2, "26,20"}}},
        // English receipt lines.
        AmountCase{"TOTAL $1,234.56", {{123456, 2, "1,234.56"}}},
        AmountCase{"Subtotal 9.99\tTax 0.80\tTotal 10.79", {{999, 2, "9.99"}, {80, 2, "0.80"}, {1079, 2, "10.79"}}},
        // French receipt lines.
        AmountCase{"Total TTC 1 234,56 \u20AC", {{123456, 2, "1 234,56"}}},
        AmountCase{"TVA 20 % 205,76", {{2000, 0, "20"}, {20576, 2, "205,76"}}},
        AmountCase{"Montant HT : 12,-", {{1200, 2, "12,-"}}}));

TEST(AmountFinder, ContextIsTheMatchsLine)
{
    const QString text = u8("Netto 10,00\nMwSt 19% 1,90\r\nSumme 11,90");
    const auto found = QBReceiptParserAmount().findAmountInText(text);
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(found[0].features.stringBefore, u8("Netto "));
    EXPECT_EQ(found[0].features.stringAfter, u8(""));
    EXPECT_EQ(found[1].amountInteger, 1900);
    EXPECT_EQ(found[1].features.stringBefore, u8("MwSt "));
    EXPECT_EQ(found[1].features.stringAfter, u8("% 1,90\r"));  // only the line feed ends a line
    EXPECT_EQ(found[2].features.stringBefore, u8("MwSt 19% "));
    EXPECT_EQ(found[3].features.stringBefore, u8("Summe "));
    EXPECT_EQ(found[3].features.stringAfter, u8(""));

    const Value::Dictionary features = found[0].features.dictionary();
    EXPECT_EQ(features.size(), 3);
    EXPECT_EQ(features.value(QStringLiteral("0-stringBefore")), Value(u8("Netto ")));
    EXPECT_EQ(features.value(QStringLiteral("0-stringAfter")), Value(u8("")));
    EXPECT_EQ(features.value(QStringLiteral("0-stringOriginal")), Value(u8("10,00")));
}

TEST(AmountFinder, BlockSeesEveryAcceptedAmountBeforeTheResult)
{
    const QString text = u8("Total 1.234,56 EUR 05 7,5");
    struct Call {
        TextRange range;
        std::int64_t amountInteger;
        std::int64_t places;
        Value::Dictionary features;
    };
    QList<Call> calls;
    const auto found = QBReceiptParserAmount().findAmountInText(
        text, [&](const QString& searched, TextRange range, std::int64_t amountInteger, std::int64_t places,
                  const Value::Dictionary& features) {
            EXPECT_EQ(searched, text);
            calls.append({range, amountInteger, places, features});
        });
    // "05" is dropped, "7,5" has one decimal digit: only the first is accepted.
    ASSERT_EQ(calls.size(), 1);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(calls[0].range, (TextRange{6, 8}));
    EXPECT_EQ(calls[0].amountInteger, 123456);
    EXPECT_EQ(calls[0].places, 2);
    EXPECT_EQ(calls[0].features, found[0].features.dictionary());
    EXPECT_EQ(calls[0].features.value(QStringLiteral("0-stringBefore")), Value(u8("Total ")));
    EXPECT_EQ(calls[0].features.value(QStringLiteral("0-stringAfter")), Value(u8(" EUR 05 7,5")));

    int none = 0;
    QBReceiptParserAmount().findAmountInText(u8("ohne Zahlen"), [&](auto&&...) { ++none; });
    EXPECT_EQ(none, 0);
}

TEST(AmountFinder, LargeTextsDoNotHang)
{
    // One endless digit run: not an amount.
    EXPECT_TRUE(QBReceiptParserAmount().findAmountInText(QString(100000, u'7')).isEmpty());
    // An endless chain of thousands groups: one number, far too large.
    EXPECT_TRUE(QBReceiptParserAmount().findAmountInText(u8("1") + QString(u8(".000")).repeated(25000)).isEmpty());
    // An endless decimal part: one amount, cut to cents.
    const auto longDecimals = QBReceiptParserAmount().findAmountInText(u8("1,") + QString(100000, u'9'));
    ASSERT_EQ(longDecimals.size(), 1);
    EXPECT_EQ(longDecimals[0].amountInteger, 200);
    EXPECT_EQ(longDecimals[0].decimalPlaces, 100000);
    // 100 KB of receipt lines: every amount is found.
    const QString line = u8("Artikel 12,50 EUR\n");
    const qsizetype lines = 100000 / line.size();
    const auto many = QBReceiptParserAmount().findAmountInText(line.repeated(lines));
    ASSERT_EQ(many.size(), lines);
    EXPECT_EQ(many.last().amountInteger, 1250);
    EXPECT_EQ(many.last().range.location, (lines - 1) * line.size() + 8);
}

}  // namespace
