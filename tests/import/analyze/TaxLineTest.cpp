#include "import/analyze/TaxLine.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

Decimal d(const char* text)
{
    return Decimal::fromString(QString::fromLatin1(text));
}

QList<Decimal> amounts(std::initializer_list<const char*> texts)
{
    QList<Decimal> values;
    for (const char* text : texts)
        values.append(d(text));
    return values;
}

TaxLine lineFor(const char* value)
{
    TaxLine line;
    line.setValue(d(value));
    return line;
}

// What the receipt parser makes of a receipt: for each found amount and, inside, each rate, a
// hypothesis; the lines that hold, without repeats, as "net + tax = gross @rate/weight".
QStringList explain(const QList<Decimal>& values, const QList<Decimal>& rates)
{
    std::vector<TaxLine> lines;
    for (const Decimal& value : values) {
        for (const Decimal& rate : rates) {
            TaxLine line;
            line.setValue(value);
            if (line.testAgainstValues(values, rate) && std::find(lines.begin(), lines.end(), line) == lines.end())
                lines.push_back(line);
        }
    }
    QStringList described;
    for (const TaxLine& line : lines)
        described.append(line.description() + QStringLiteral(" @") + line.percentage()->toString() + u'/' +
                         QString::number(line.weight()));
    return described;
}

TEST(TaxLine, Formulas)
{
    const TaxLine line = lineFor("100.00");
    EXPECT_EQ(line.grossForTax(d("19")), d("119.00"));
    EXPECT_EQ(line.netForTax(d("19")), d("84.03"));
    EXPECT_EQ(line.grossTaxAmountForTax(d("19")), d("19.00"));
    EXPECT_EQ(line.netTaxAmountForTax(d("19")), d("15.97"));
    // Divide first, then multiply, and round the product only: 1.50 at 7 % is 1.605, halves round
    // away from zero.
    EXPECT_EQ(lineFor("1.50").grossForTax(d("7")), d("1.61"));
    EXPECT_EQ(lineFor("-1.50").grossForTax(d("7")), d("-1.61"));
    EXPECT_EQ(lineFor("11.90").netTaxAmountForTax(d("19")), d("1.90"));
    EXPECT_EQ(lineFor("100").netTaxAmountForTax(d("7.7")), d("7.15"));
    // A rate of −100 has no net: no number, never a match.
    EXPECT_TRUE(lineFor("100").netForTax(d("-100")).isNaN());
    TaxLine impossible = lineFor("100");
    EXPECT_FALSE(impossible.testAgainstValues(amounts({"100", "0"}), d("-100")));
}

TEST(TaxLine, NetAndGrossOfOneLineExplainEachOther)
{
    const QList<Decimal> values = amounts({"100.00", "19.00", "119.00"});

    TaxLine fromNet = lineFor("100.00");
    ASSERT_TRUE(fromNet.testAgainstValues(values, d("19")));
    EXPECT_EQ(fromNet.gross(), d("119.00"));
    EXPECT_EQ(fromNet.net(), d("100.00"));
    EXPECT_EQ(fromNet.amount(), d("19.00"));
    EXPECT_EQ(fromNet.percentage(), d("19"));
    EXPECT_TRUE(fromNet.mode());
    EXPECT_EQ(fromNet.weight(), 2);

    TaxLine fromGross = lineFor("119.00");
    ASSERT_TRUE(fromGross.testAgainstValues(values, d("19")));
    EXPECT_EQ(fromGross.net(), d("100.00"));
    EXPECT_EQ(fromGross.amount(), d("19.00"));
    EXPECT_FALSE(fromGross.mode());
    EXPECT_EQ(fromGross.weight(), 2);
    EXPECT_TRUE(fromGross == fromNet);

    // 22.61, 15.97, 3.61 and 3.03 are not on the receipt.
    TaxLine fromTax = lineFor("19.00");
    EXPECT_FALSE(fromTax.testAgainstValues(values, d("19")));
    EXPECT_FALSE(fromTax.gross().has_value());
    EXPECT_EQ(fromTax.weight(), 0);
}

TEST(TaxLine, TaxContainedInTheGross)
{
    TaxLine line = lineFor("11.90");
    ASSERT_TRUE(line.testAgainstValues(amounts({"11.90", "1.90"}), d("19")));
    EXPECT_EQ(line.gross(), d("11.90"));
    EXPECT_EQ(line.net(), d("10.00"));
    EXPECT_EQ(line.amount(), d("1.90"));
    EXPECT_FALSE(line.mode());
    EXPECT_EQ(line.weight(), 1);  // the net 10.00 is not on the receipt, the tax is
    EXPECT_EQ(line.description(), QStringLiteral("10 + 1.9 = 11.9"));
}

TEST(TaxLine, RateZeroAndZeroAmounts)
{
    TaxLine zeroRate = lineFor("5.00");
    ASSERT_TRUE(zeroRate.testAgainstValues(amounts({"5.00", "3.00"}), d("0")));
    EXPECT_EQ(zeroRate.gross(), d("5"));
    EXPECT_EQ(zeroRate.net(), d("5"));
    EXPECT_EQ(zeroRate.amount(), d("0"));
    EXPECT_EQ(zeroRate.weight(), 1);

    TaxLine zeroFound = lineFor("5.00");
    ASSERT_TRUE(zeroFound.testAgainstValues(amounts({"5.00", "0.00"}), d("0")));
    EXPECT_EQ(zeroFound.weight(), 2);

    // A zero gross is no line; what the matching step set stays set.
    TaxLine zeroValue = lineFor("0");
    EXPECT_FALSE(zeroValue.testAgainstValues(amounts({"0", "3.00"}), d("19")));
    EXPECT_EQ(zeroValue.gross(), d("0"));
    EXPECT_FALSE(zeroValue.amount().has_value());
    EXPECT_EQ(zeroValue.weight(), 0);
}

TEST(TaxLine, EqualityComparesNetGrossAndTaxByValue)
{
    TaxLine a;
    a.setNet(d("100"));
    a.setGross(d("119"));
    a.setAmount(d("19"));
    TaxLine b;
    b.setNet(d("100.00"));
    b.setGross(d("119.00"));
    b.setAmount(d("19.00"));
    b.setPercentage(d("7"));
    b.setMode(true);
    b.setWeight(2);
    EXPECT_TRUE(a == b);
    b.setAmount(d("19.01"));
    EXPECT_FALSE(a == b);
    TaxLine missing;
    missing.setNet(d("100"));
    missing.setGross(d("119"));
    EXPECT_FALSE(missing == a);
    EXPECT_FALSE(missing == missing);
    EXPECT_EQ(missing.description(), QStringLiteral("100 + (null) = 119"));
}

struct VatBlockCase {
    const char* name;
    QList<Decimal> values;
    QList<Decimal> rates;
    QStringList lines;
};

void PrintTo(const VatBlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class VatBlockTest : public testing::TestWithParam<VatBlockCase> {};

TEST_P(VatBlockTest, ExplainsTheReceiptsAmounts)
{
    EXPECT_EQ(explain(GetParam().values, GetParam().rates), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Receipts, VatBlockTest,
    testing::Values(
        // A German supermarket receipt with both rates:
        //   MwSt   Netto  Steuer  Brutto
        //   A  7%   9,35    0,65   10,00
        //   B 19%  16,81    3,19   20,00
        //   Summe  26,16    3,84   30,00
        VatBlockCase{"7 and 19 percent",
                     amounts({"7", "9.35", "0.65", "10.00", "19", "16.81", "3.19", "20.00", "26.16", "3.84", "30.00"}),
                     amounts({"19", "7"}),
                     {"9.35 + 0.65 = 10 @7/2", "16.81 + 3.19 = 20 @19/2"}},
        // Only the gross and the tax stand on the receipt: "Summe 11,90  darin MwSt 19% 1,90".
        VatBlockCase{"gross with contained tax", amounts({"11.90", "19", "1.90"}), amounts({"19", "7"}),
                     {"10 + 1.9 = 11.9 @19/1"}},
        // A French receipt: "TVA 5,5 % 1,04 sur 18,96 HT" and "TVA 20 % 3,33 sur 16,67 HT". The rate
        // "20" is itself found as an amount and explains the same line.
        VatBlockCase{"several rates",
                     amounts({"5.5", "1.04", "18.96", "20", "3.33", "16.67", "20.00", "40.00", "4.37", "35.63"}),
                     amounts({"20", "5.5", "10"}),
                     {"18.96 + 1.04 = 20 @5.5/2", "16.67 + 3.33 = 20 @20/2"}},
        // An English receipt: "Subtotal 25.00  VAT 20% 5.00  Total 30.00".
        VatBlockCase{"English", amounts({"25.00", "20", "5.00", "30.00"}), amounts({"20", "5"}),
                     {"25 + 5 = 30 @20/2"}},
        // A Swiss receipt: "Total CHF 100.00, darin MWST 7.15".
        VatBlockCase{"7.7 percent", amounts({"100.00", "7.15"}), amounts({"7.7", "2.5"}), {"92.85 + 7.15 = 100 @7.7/1"}},
        // Tax and net computed per item and summed: each one cent away from what the rate gives.
        // There is no tolerance beyond rounding to cents, so nothing is explained.
        VatBlockCase{"one cent off", amounts({"10.00", "1.59", "8.41"}), amounts({"19", "7"}), {}},
        // The same block rounded consistently.
        VatBlockCase{"consistent", amounts({"10.00", "1.60", "8.40"}), amounts({"19", "7"}), {"8.4 + 1.6 = 10 @19/2"}},
        // Half a cent: 1.50 at 7 % is 1.605, so a receipt printing 1.61 is explained from the net,
        // one printing 1.60 only from the gross (whose net 1.50 stands there, its tax does not).
        VatBlockCase{"half a cent up", amounts({"1.50", "1.61"}), amounts({"7"}), {"1.5 + 0.11 = 1.61 @7/1"}},
        VatBlockCase{"half a cent down", amounts({"1.50", "1.60"}), amounts({"7"}), {"1.5 + 0.1 = 1.6 @7/1"}}));

}  // namespace
