/*
 * Checks decimal reading, dividing, rounding, VAT, hundredths and export helpers against tables of
 * literal cases. A test usually turns literals into Decimal with dec(), calls the helper, then
 * compares either numerically or, through str(), digit by digit. Input without an answer is part
 * of the contract: unreadable text and impossible divisions must surface as NaN or an empty
 * optional, and NaN must pass on through later arithmetic. The tests share no state, so they can
 * run in any order.
 */
#include "platform/foundation/Numbers.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest looks this function up by the argument's type when it prints a failed comparison, so
// it stands outside the unnamed namespace.
static void PrintTo(const Decimal& d, std::ostream* os)
{
    *os << d.toString().toStdString();
}

namespace {

// Unreadable text records a failure and yields NaN instead of dereferencing an empty optional, so
// one bad literal does not end the whole run.
Decimal dec(const char* text)
{
    const std::optional<Decimal> d = Decimal::parse(QString::fromUtf8(text));
    EXPECT_TRUE(d.has_value()) << "not a number: " << text;
    return d.value_or(Decimal::notANumber());
}

// Comparing text pins the exact digits and the absence of trailing zeros, which numeric equality
// would let pass: 119.00 equals 119 as a number.
std::string str(const Decimal& d)
{
    return d.toString().toStdString();
}

}  // namespace

TEST(Numbers, ReadsDecimalTextWithAPoint)
{
    struct Case {
        QString text;
        std::optional<const char*> value;
    };
    // An empty optional marks text that must be refused. Space around a number is dropped, but a
    // comma, a space inside the digits or a trailing unit makes the whole text unreadable; nothing
    // is read up to the first bad character.
    const std::vector<Case> cases = {
        {QStringLiteral("19"), "19"},
        {QStringLiteral("7.5"), "7.5"},
        {QStringLiteral("1.0856\r"), "1.0856"},  // a rate table line with a carriage return
        {QStringLiteral(" 119.00 "), "119"},
        {QStringLiteral("-0.25"), "-0.25"},
        {QStringLiteral("1e-3"), "0.001"},
        {QStringLiteral("1,5"), std::nullopt},
        {QStringLiteral("1.234,56"), std::nullopt},
        {QStringLiteral("1 000"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("EUR"), std::nullopt},
        {QStringLiteral("12 EUR"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The same refusal has two shapes: NaN from this function, an empty optional from both
        // toDecimalNumber overloads. The three must agree on what is readable.
        const Decimal d = qzDecimalNumberWithString(c.text);
        const std::optional<Decimal> viaText = toDecimalNumber(c.text);
        const std::optional<Decimal> viaView = toDecimalNumber(QStringView(c.text));
        // This tests whether the optional is filled, not the text in it; the continue keeps the
        // empty one from being dereferenced below.
        if (!c.value) {
            EXPECT_TRUE(d.isNaN());
            EXPECT_FALSE(viaText.has_value());
            EXPECT_FALSE(viaView.has_value());
            continue;
        }
        EXPECT_EQ(d, dec(*c.value));
        EXPECT_EQ(viaText, d);
        EXPECT_EQ(viaView, d);
    }
}

TEST(Numbers, DividesWithoutFailing)
{
    EXPECT_EQ(qb_decimalNumberByDividingBy(Decimal(10), Decimal(4)), dec("2.5"));
    EXPECT_TRUE(qb_decimalNumberByDividingBy(Decimal(1), Decimal(0)).isNaN());
    EXPECT_TRUE(qb_decimalNumberByDividingBy(Decimal(0), Decimal(0)).isNaN());
    EXPECT_TRUE(qb_decimalNumberByDividingBy(Decimal::notANumber(), Decimal(2)).isNaN());

    // an exchange rate from two rates against a base currency: 1 ÷ rate(F) × rate(T), unrounded
    const Decimal rateFrom = qzDecimalNumberWithString(u"1.0856");
    const Decimal rateTo = qzDecimalNumberWithString(u"0.8571");
    // The quotient 1 ÷ 1.0856 does not terminate, so it is cut to the digits a Decimal holds
    // before it is multiplied. The last expected digits depend on dividing first.
    EXPECT_EQ(str(qb_decimalNumberByDividingBy(Decimal(1), rateFrom) * rateTo),
              "0.78951731761238025055268975681650700074");
    // an unreadable or zero rate gives NaN, never a crash or a silent 1
    EXPECT_TRUE((qb_decimalNumberByDividingBy(Decimal(1), qzDecimalNumberWithString(u"n/a")) * rateTo).isNaN());
    // "0" is readable, so here the NaN arises in the division, while "n/a" is already NaN as the
    // divisor. The multiplication must carry both through.
    EXPECT_TRUE((qb_decimalNumberByDividingBy(Decimal(1), qzDecimalNumberWithString(u"0")) * rateTo).isNaN());
}

TEST(Numbers, RoundsToPlaces)
{
    struct Case {
        const char* value;
        const char* twoDigits;
    };
    // Ties go away from zero on both sides: 0.125 becomes 0.13 and -0.125 becomes -0.13. A
    // negative value that rounds to nothing loses its sign, and a carry may shorten the text, as
    // 9.995 gives 10.
    const std::vector<Case> cases = {
        {"0.125", "0.13"}, {"-0.125", "-0.13"}, {"2.344", "2.34"}, {"2.345", "2.35"},
        {"19", "19"},      {"1e-128", "0"},     {"-0.004", "0"},   {"9.995", "10"},
        {"123456789012345678901234567890.005", "123456789012345678901234567890.01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(twoDigits(dec(c.value))), c.twoDigits) << c.value;
        // Leaving out the mode must round the same way as twoDigits.
        EXPECT_EQ(decimalNumberByRoundingToDecimalPlaces(dec(c.value), 2), twoDigits(dec(c.value)));
    }
    EXPECT_TRUE(twoDigits(Decimal::notANumber()).isNaN());

    // the mode numbers as stored settings and scripts give them
    const Decimal tax = taxFromGrossWithRate(Decimal(107), Decimal(19));  // 17.0840336...
    // Mode 2 goes up even though 17.084 lies nearer to 17.08, and mode 1 goes down. The tie 2.5
    // tells the next two apart: mode 0 gives 3, mode 3 gives 2.
    EXPECT_EQ(str(decimalNumberByRoundingToDecimalPlaces(tax, 2, Decimal::RoundingMode(2))), "17.09");
    EXPECT_EQ(str(decimalNumberByRoundingToDecimalPlaces(tax, 2, Decimal::RoundingMode(1))), "17.08");
    EXPECT_EQ(str(decimalNumberByRoundingToDecimalPlaces(dec("2.5"), 0, Decimal::RoundingMode(0))), "3");
    EXPECT_EQ(str(decimalNumberByRoundingToDecimalPlaces(dec("2.5"), 0, Decimal::RoundingMode(3))), "2");
    EXPECT_EQ(str(decimalNumberByRoundingToDecimalPlaces(dec("18.9959"), 1)), "19");
}

TEST(Numbers, ComputesVatFromGrossTaxAndRate)
{
    struct Case {
        const char* gross;
        const char* rate;
        const char* tax;        // tax contained in the gross, unrounded
        const char* taxRounded; // twoDigits of it
    };
    // The tax contained in a gross is gross × rate ÷ (100 + rate): 11.90 × 19 ÷ 119 = 1.9.
    // Quotients that do not end keep their full length until twoDigits cuts them.
    const std::vector<Case> cases = {
        {"119", "19", "19", "19"},
        {"107", "7", "7", "7"},
        {"11.90", "19", "1.9", "1.9"},
        {"100", "19", "15.966386554621848739495798319327731092", "15.97"},
        {"107", "19", "17.084033613445378151260504201680672269", "17.08"},
        {"100", "7", "6.5420560747663551401869158878504672897", "6.54"},
        {"-119", "19", "-19", "-19"},
        {"119", "0", "0", "0"},
        {"0", "19", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gross) + " at " + c.rate);
        const Decimal tax = taxFromGrossWithRate(dec(c.gross), dec(c.rate));
        EXPECT_EQ(str(tax), c.tax);
        EXPECT_EQ(str(twoDigits(tax)), c.taxRounded);
        // A zero tax cannot be turned back: a rate of 0 would divide by zero for the net, and a
        // gross of 0 would give 0 ÷ 0 for the rate.
        if (!tax.isZero()) {
            // the rate back from gross and exact tax, and the net from tax and rate
            EXPECT_EQ(rateFromGrossWithTax(dec(c.gross), tax).rounded(30, Decimal::RoundingMode::Plain),
                      dec(c.rate));
            // Both ways to the net differ only in their last digits, hence the rounding: 100 at 19
            // gives 84.03 from 15.966... × 100 ÷ 19 and from 100 − 15.966...
            EXPECT_EQ(twoDigits(netFromTaxWithRate(tax, dec(c.rate))), twoDigits(dec(c.gross) - tax));
        }
    }

    EXPECT_EQ(rateFromGrossWithTax(Decimal(119), Decimal(19)), Decimal(19));
    // The rate is tax × 100 ÷ (gross − tax), here 1597 ÷ 84.03. A tax already rounded to cents
    // shifts the rate slightly, and rounding to one place brings back 19.
    EXPECT_EQ(str(rateFromGrossWithTax(Decimal(100), dec("15.97"))), "19.005117220040461739854813756991550637");
    EXPECT_EQ(str(decimalNumberByRoundingToDecimalPlaces(rateFromGrossWithTax(Decimal(100), dec("15.97")), 1)), "19");
    EXPECT_EQ(netFromTaxWithRate(dec("190.00"), Decimal(19)), Decimal(1000));
    const Decimal net = netFromTaxWithRate(dec("19.99"), Decimal(19));
    EXPECT_EQ(str(net), "105.21052631578947368421052631578947368");
    EXPECT_EQ(str(net.rounded(0, Decimal::RoundingMode::Down)), "105");

    // the divisions that have no answer give NaN
    EXPECT_TRUE(taxFromGrossWithRate(Decimal(100), Decimal(-100)).isNaN());
    // Gross minus tax is 19 − 19 = 0, the divisor of the rate.
    EXPECT_TRUE(rateFromGrossWithTax(Decimal(19), Decimal(19)).isNaN());
    EXPECT_TRUE(netFromTaxWithRate(Decimal(19), Decimal(0)).isNaN());
    EXPECT_TRUE(taxFromGrossWithRate(Decimal::notANumber(), Decimal(19)).isNaN());
    EXPECT_TRUE(rateFromGrossWithTax(Decimal(119), Decimal::notANumber()).isNaN());
}

TEST(Numbers, ConvertsAmountsToAndFromHundredths)
{
    struct Case {
        const char* value;
        std::optional<std::int64_t> hundredths;
    };
    // Parts of a hundredth round away from zero at the tie, so -0.005 becomes -1. The last cases
    // sit on the 64-bit limits: 92233720368547758.08 is one hundredth above the largest value and
    // yields nothing instead of wrapping.
    const std::vector<Case> cases = {
        {"12.34", 1234},
        {"12.345", 1235},
        {"-12.345", -1235},
        {"0.004", 0},
        {"-0.005", -1},
        {"1234.5", 123450},
        {"92233720368547758.07", std::numeric_limits<std::int64_t>::max()},
        {"-92233720368547758.08", std::numeric_limits<std::int64_t>::min()},
        {"92233720368547758.08", std::nullopt},
        {"1e30", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(amountIntegerValue(dec(c.value)), c.hundredths) << c.value;
    EXPECT_FALSE(amountIntegerValue(Decimal::notANumber()).has_value());

    // The casts give the list a single element type, which the range loop needs to deduce it.
    for (std::int64_t n : {std::int64_t(0), std::int64_t(1234), std::int64_t(-5), std::int64_t(100),
                           std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        const Decimal amount = decimalNumberWithAmountInteger(n);
        EXPECT_EQ(amountIntegerValue(amount), n);
        // Multiplying back must be exact even for the 19-digit limits, which a double could not
        // hold.
        EXPECT_EQ(amount * Decimal(100), Decimal(n));
    }
    EXPECT_EQ(str(decimalNumberWithAmountInteger(1234)), "12.34");
    EXPECT_EQ(str(decimalNumberWithAmountInteger(-5)), "-0.05");
}

TEST(Numbers, WritesExportTextAndKeys)
{
    struct Case {
        const char* value;
        const char* period;
        const char* comma;
    };
    // The text has at least two decimals and keeps further ones, without grouping: 1000 gives
    // 1000.00, 0.125 stays whole. Negative zero is written without a sign.
    const std::vector<Case> cases = {
        {"12.5", "12.50", "12,50"},
        {"1000", "1000.00", "1000,00"},
        {"-0.05", "-0.05", "-0,05"},
        {"0", "0.00", "0,00"},
        {"-0", "0.00", "0,00"},
        {"0.125", "0.125", "0,125"},
        {"1234567.891", "1234567.891", "1234567,891"},
        {"1e20", "100000000000000000000.00", "100000000000000000000,00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stringValueWithPeriod(dec(c.value)).toStdString(), c.period) << c.value;
        EXPECT_EQ(stringValueWithComma(dec(c.value)).toStdString(), c.comma) << c.value;
        // the period text reads back as the same amount
        EXPECT_EQ(qzDecimalNumberWithString(stringValueWithPeriod(dec(c.value))), dec(c.value));
    }
    EXPECT_EQ(stringValueWithPeriod(Decimal::notANumber()), QStringLiteral("NaN"));

    struct KeyCase {
        const char* rate;
        const char* key;
    };
    // Equal rates must share one key however they were typed, so 7.5 and 7.50 both give 7_5.
    const std::vector<KeyCase> keys = {
        {"19", "19"}, {"19.00", "19"}, {"7", "7"}, {"7.5", "7_5"}, {"7.50", "7_5"},
        {"0", "0"},   {"-2.5", "-2_5"}, {"0.05", "0_05"}, {"1e2", "100"},
    };
    for (const KeyCase& k : keys) {
        const QString text = key(dec(k.rate));
        EXPECT_EQ(text.toStdString(), k.key) << k.rate;
        EXPECT_FALSE(text.contains(u'.'));
    }
    // Replacing the point instead of dropping it keeps 7.5 (7_5) apart from 75.
    EXPECT_NE(key(dec("7.5")), key(dec("75")));
}
