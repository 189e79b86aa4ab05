/*
 * Pins down a decimal type of 38 significant digits with tables of cases run in loops. Text goes
 * in through a parsing helper, passes through one operation and is compared in its plain printed
 * form, so most tests lean on parsing and printing; when many fail together, the parsing test is
 * the one to read first. Results that need more digits are rounded to 38, halves to even, while
 * undefined results and those outside the exponent range become NaN instead of raising an error.
 * The tests share no state, so their order does not matter.
 */
#include "platform/foundation/Decimal.h"

#include <QLocale>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// googletest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace. It therefore stands outside the one below; moved in there, failures would no longer
// show the value as a readable number.
static void PrintTo(const Decimal& d, std::ostream* os)
{
    *os << d.toString().toStdString();
}

namespace {

// Bad text in a table is reported with EXPECT, since the ASSERT macros return without a value and
// cannot be used in a function that returns one. The caller then goes on with NaN, so a mistyped
// operand shows up as this message plus a failed comparison.
Decimal dec(const char* text)
{
    const std::optional<Decimal> d = Decimal::parse(QString::fromUtf8(text));
    EXPECT_TRUE(d.has_value()) << "not a number: " << text;
    return d.value_or(Decimal::notANumber());
}

// Gives std::string so that results compare directly with the expected strings of the tables and
// print readably on failure.
std::string str(const Decimal& d)
{
    return d.toString().toStdString();
}

// The count must not be negative: the cast to an unsigned size would turn -1 into a huge length.
std::string repeat(char c, int n)
{
    return std::string(static_cast<std::size_t>(n), c);
}

using Mode = Decimal::RoundingMode;

}  // namespace

// Sends each text through both entry points, which differ in how they report bad input: parse
// gives an empty optional, fromString gives NaN. Where the text is a number, both must give the
// same value.
TEST(Decimal, ParsesThePlainForm)
{
    struct Case {
        std::string text;
        std::optional<std::string> plain;  // nothing: not a number
    };
    // As long as the type can hold exactly, and ending in an even digit on purpose: with a 5
    // appended it is a tie that stays at 8, while the variant ending in 7 goes up to 8. A tail of
    // 50000000001 is just above the tie, so there the 8 becomes 9.
    const std::string digits38 = "12345678901234567890123456789012345678";
    // The upper limit follows from the 38 digits: 1e164 fits as 10^37 times 10^127, whereas 1e165
    // would need 10^38, a 39-digit mantissa. A zero mantissa makes the exponent irrelevant, so
    // 0e999999999 is plain 0. The exponent of twenty nines does not even fit 64 bits and has to be
    // refused, not wrapped round.
    const std::vector<Case> cases = {
        {"0", "0"},
        {"-0.00", "0"},
        {"+5", "5"},
        {"1.", "1"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"  12.50 \n", "12.5"},
        {"\u00a012\u00a0", "12"},
        {"007.10", "7.1"},
        {"1e-3", "0.001"},
        {"1E3", "1000"},
        {"-1.5e+2", "-150"},
        {"0e999999999", "0"},
        {"123.456e-1", "12.3456"},
        // 38 significant digits are kept exactly, whatever the position of the point
        {digits38, digits38},
        {"-0.000" + digits38, "-0.000" + digits38},
        {"1234567890123456789.0123456789012345678", "1234567890123456789.0123456789012345678"},
        // the 39th digit rounds, halves to even
        {digits38 + "4", digits38 + "0"},
        {digits38 + "6", "12345678901234567890123456789012345679" "0"},
        {digits38 + "5", "12345678901234567890123456789012345678" "0"},
        {"12345678901234567890123456789012345677" "5", "12345678901234567890123456789012345678" "0"},
        {digits38 + "50000000001", "12345678901234567890123456789012345679" "00000000000"},
        {"0." + repeat('9', 39), "1"},
        {"00000" + digits38, digits38},
        // the range: the last digit at 10^-128 at the least, 38 digits times 10^127 at the most
        {"1e-128", "0." + repeat('0', 127) + "1"},
        {"1e-130", std::nullopt},
        {"0.1e-127", "0." + repeat('0', 127) + "1"},
        {"1e164", "1" + repeat('0', 164)},
        {"1e165", std::nullopt},
        {"1e99999999999999999999", std::nullopt},
        // not numbers
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,5", std::nullopt},
        {"1 000", std::nullopt},
        {"12abc", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1e5.5", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"\u0661\u0662", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Decimal> d = Decimal::parse(QString::fromStdString(c.text));
        // Has to be an ASSERT, because the optional is dereferenced further down. It ends the
        // whole test at the first mismatch, so the cases after it are not run; the trace names the
        // text that failed.
        ASSERT_EQ(d.has_value(), c.plain.has_value());
        const Decimal viaFromString = Decimal::fromString(QString::fromStdString(c.text));
        if (!c.plain) {
            EXPECT_TRUE(viaFromString.isNaN());
            continue;
        }
        EXPECT_EQ(str(*d), *c.plain);
        EXPECT_EQ(viaFromString, *d);
        // the printed form reads back as the same value
        EXPECT_EQ(Decimal::parse(d->toString()), *d);
    }
}

// A zero has one representation without a sign. If a sign survived, two zeros could print
// differently or land in different hash buckets although they compare equal.
TEST(Decimal, NegativeZeroIsZero)
{
    // Reaches zero by a different route each time: parsing, negation, cancellation, a product with
    // a negative factor, explicit parts with the sign flag set, a negative double zero, and
    // rounding. The last one, -0.004 to two places, loses its digits only after the sign has been
    // set, so the rounding step has to drop the sign too.
    for (const Decimal& z : {dec("-0"), dec("-0.00"), -Decimal(0), Decimal(5) - Decimal(5),
                             Decimal(-3) * Decimal(0), Decimal::fromParts(true, 0, 7),
                             Decimal::fromDouble(-0.0), dec("-0.004").rounded(2, Mode::Plain)}) {
        EXPECT_TRUE(z.isZero());
        EXPECT_FALSE(z.isNegative());
        EXPECT_EQ(z.sign(), 0);
        EXPECT_EQ(z, Decimal(0));
        EXPECT_EQ(z.hash(), Decimal(0).hash());
        EXPECT_EQ(str(z), "0");
        EXPECT_EQ(z.toFixed(2).toStdString(), "0.00");
    }
}

// Trailing zeros carry no information: 1.50 and 1.5 must agree in comparison, in hash and in text.
// Code that needs a fixed number of decimals has to ask for it when printing.
TEST(Decimal, EqualValuesAreEqualWhateverTheirScale)
{
    // The last pair has 43 digits on the right, more than the type keeps, but those after the 38th
    // are zeros. They move into the exponent and nothing is rounded.
    const std::vector<std::pair<const char*, const char*>> equal = {
        {"1.50", "1.5"},         {"100", "1e2"},     {"0.10", "0.1000000"},
        {"-7.000", "-7"},        {"19.00", "19"},    {"1e-3", "0.001"},
        {"12345678901234567890123456789012345678e5", "1234567890123456789012345678901234567800000"},
    };
    for (const auto& [a, b] : equal) {
        SCOPED_TRACE(std::string(a) + " vs " + b);
        EXPECT_EQ(dec(a), dec(b));
        EXPECT_EQ(dec(a).hash(), dec(b).hash());
        EXPECT_EQ(dec(a).toString(), dec(b).toString());
    }
    // The scale counts the decimals left after trailing zeros are dropped, so 1.50 has one. It
    // does not go negative for 100, which reports 0 and not -2.
    EXPECT_EQ(dec("1.50").scale(), 1);
    EXPECT_EQ(Decimal(100).scale(), 0);
    EXPECT_EQ(Decimal(100).toString(), QStringLiteral("100"));

    // Six insertions leave three elements only if equality and hash agree; a hash that depended on
    // how the number was written would keep 2 and 2.0 apart.
    QSet<Decimal> set{dec("1.5"), dec("1.50"), dec("2"), dec("2.0"), Decimal(2), dec("-0")};
    EXPECT_EQ(set.size(), 3);  // 1.5, 2, 0
}

// Rounding happens once, on the exact result. For 20000000000000000000000000000000000001 times 5
// the exact product ends in 05 and has 39 digits, so the last 5 is a tie and the even 0 before it
// stays. With a final 3 instead of 1 it ends in 15, and the odd 1 goes up to 2, giving 20.
TEST(Decimal, AddsSubtractsAndMultipliesExactly)
{
    struct Case {
        const char* a;
        char op;
        const char* b;
        std::string expected;
    };
    // Operands far apart must still influence the rounding. 1 minus 5e-39 is 38 nines followed by
    // a 5, a tie that goes up to 1. Subtracting a trace more puts the result just below the tie,
    // and the 38 nines remain. Dropping the tiny tail while aligning the exponents would give 1 in
    // both cases.
    const std::vector<Case> cases = {
        {"0.1", '+', "0.2", "0.3"},
        {"0.3", '-', "0.1", "0.2"},
        {"-73010.28", '*', "1.95583", "-142795.6959324"},
        {"12.34", '*', "0.19", "2.3446"},
        {"1.05", '*', "1.05", "1.1025"},
        {"19.99", '-', "20", "-0.01"},
        {"-5", '+', "5", "0"},
        // wider than 64 bits
        {"18446744073709551615", '+', "18446744073709551615", "36893488147419103230"},
        {"18446744073709551616", '-', "1", "18446744073709551615"},
        {"4294967296", '*', "4294967296", "18446744073709551616"},
        {"18446744073709551616", '*', "18446744073709551616", "340282366920938463463374607431768211460"},  // 2^128, 39 digits
        {"99999999999999999999999999999999999999", '+', "1", "100000000000000000000000000000000000000"},
        // products beyond 38 digits round to 38, halves to even
        {"99999999999999999999", '*', "99999999999999999999", "9999999999999999999800000000000000000000"},
        {"12345678901234567890123456789012345678", '*', "87654321098765432109876543210987654321",
         "1082152102591068421507392163275567748400000000000000000000000000000000000000"},
        {"20000000000000000000000000000000000001", '*', "5", "100000000000000000000000000000000000000"},
        {"20000000000000000000000000000000000003", '*', "5", "100000000000000000000000000000000000020"},
        {"0.20000000000000000000000000000000000003", '*', "-0.5", "-0.10000000000000000000000000000000000002"},
        // cancellation and a wide gap between the exponents
        {"1.0000000000000000000000000000000000001", '-', "1", "0.0000000000000000000000000000000000001"},
        {"1e38", '-', "0.5", "100000000000000000000000000000000000000"},
        {"1e38", '-', "0.51", "99999999999999999999999999999999999999"},
        {"1e100", '+', "1", "1" + repeat('0', 100)},
        {"1e100", '-', "1e-100", "1" + repeat('0', 100)},
        {"1e-100", '+', "1e-100", "0." + repeat('0', 99) + "2"},
        // a tie at the 38th digit, and the same with a tail far below that breaks it
        {"1", '-', "5e-39", "1"},
        {"1", '-', "5.0000000000000000000000000000000000001e-39", "0.99999999999999999999999999999999999999"},
        {"-1", '+', "5.0000000000000000000000000000000000001e-39", "-0.99999999999999999999999999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
        const Decimal a = dec(c.a), b = dec(c.b);
        Decimal r;
        // Checks the mirrored operation along with the result: sums and products must not depend
        // on the order of the operands, and a - b must equal -(b - a). The latter holds for
        // rounded results too, because halves to even treats both signs alike.
        switch (c.op) {
        case '+': r = a + b; EXPECT_EQ(b + a, r); break;
        case '-': r = a - b; EXPECT_EQ(-(b - a), r); break;
        case '*': r = a * b; EXPECT_EQ(b * a, r); break;
        }
        EXPECT_EQ(str(r), c.expected);
    }

    // Ten times 0.1 gives exactly 1 here, where the same loop over double ends just below 1.
    Decimal sum;
    for (int i = 0; i < 10; ++i)
        sum += dec("0.1");
    EXPECT_EQ(sum, Decimal(1));
}

// Quotients that end are exact and lose their trailing zeros, as 10 / 4 = 2.5 does; the others are
// rounded to 38 significant digits. Leading zeros after the point do not count, so 1 /
// 12345678901234567890123 still shows 38 digits after its run of zeros.
TEST(Decimal, DividesToThirtyEightDigits)
{
    struct Case {
        const char* a;
        const char* b;
        const char* expected;
    };
    // The dividend ending in 455 has 39 digits and is read as one ending in 460, which is 5 more
    // than (2^64 - 1) times (2^64 + 1). The surplus adds about 2.7e-19 to the quotient, less than
    // half a unit in its 18th decimal, so the result is still a whole number. In the last case the
    // quotient is 5e18 + 5e-20 + about 5e-58: the middle term is exactly half of the last kept
    // place, and the tiny rest pushes it up.
    const std::vector<Case> cases = {
        {"1", "3", "0.33333333333333333333333333333333333333"},
        {"2", "3", "0.66666666666666666666666666666666666667"},
        {"1", "7", "0.14285714285714285714285714285714285714"},
        {"10", "4", "2.5"},
        {"1", "-8", "-0.125"},
        {"-119", "1.19", "-100"},
        {"1", "1.0856", "0.92114959469417833456153279292557111275"},
        {"2300", "100", "23"},
        // divisors wider than 64 bits
        {"1", "12345678901234567890123", "0.000000000000000000000081000000729000006633903057361254495222"},
        {"99999999999999999999999999999999999999", "100000000000000000001", "999999999999999999.98999999999999999999"},
        {"340282366920938463463374607431768211455", "18446744073709551617", "18446744073709551615"},
        // the remainder decides a quotient whose dropped digits look like a tie
        {"5e34", "9999999999999999.9999999999999999999999", "5000000000000000000.0000000000000000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(str(dec(c.a) / dec(c.b)), c.expected);
    }
    // The quotient was rounded before the multiplication, so the product is 38 nines and not 1.
    // Callers that need the exact value should multiply before they divide.
    EXPECT_EQ(dec("1") / dec("3") * Decimal(3), dec("0.99999999999999999999999999999999999999"));
}

// NaN passes through every operation listed here, even multiplication by zero, so a failed step
// early in a calculation is still visible at its end.
TEST(Decimal, NaNAndDivisionByZeroGiveNaN)
{
    const Decimal nan = Decimal::notANumber();
    // A default-constructed value is zero, not NaN.
    const Decimal one(1), zero;
    for (const Decimal& r : {one / zero, zero / zero, dec("-5") / dec("0.000"), nan + one, one + nan,
                             nan - one, nan * zero, zero * nan, nan / one, one / nan, -nan,
                             nan.abs(), nan.rounded(2, Mode::Plain), nan.scaledByPowerOf10(2)}) {
        EXPECT_TRUE(r.isNaN());
        // The sign of NaN is 0, the same as that of zero. A sign of 0 alone therefore does not
        // prove that a value is zero; isZero or isNaN has to decide.
        EXPECT_EQ(r.sign(), 0);
        EXPECT_FALSE(r.isZero());
        EXPECT_EQ(r.toString(), QStringLiteral("NaN"));
        EXPECT_EQ(r.toFixed(2), QStringLiteral("NaN"));
        EXPECT_FALSE(r.toInt64().has_value());
        EXPECT_TRUE(std::isnan(r.toDouble()));
    }
    EXPECT_EQ(zero / dec("7"), zero);
}

// Leaving the range gives NaN at both ends, so a product that is too small does not quietly turn
// into zero. Just past the top, 9e164 + 9e164 = 1.8e165 needs 39 digits at 10^127, and 1e127 moved
// by 38 places is 1e165, one place too far.
TEST(Decimal, OverflowAndUnderflowOfTheExponentGiveNaN)
{
    EXPECT_TRUE((dec("1e100") * dec("1e100")).isNaN());
    EXPECT_TRUE((dec("1e-100") * dec("1e-100")).isNaN());
    EXPECT_TRUE((dec("1e-100") / dec("1e100")).isNaN());
    EXPECT_TRUE((dec("1e-128") / Decimal(3)).isNaN());  // its digits reach below 10^-128
    EXPECT_TRUE((dec("9e164") + dec("9e164")).isNaN());
    EXPECT_TRUE(dec("1e127").scaledByPowerOf10(38).isNaN());
    EXPECT_TRUE(dec("1e-128").scaledByPowerOf10(-1).isNaN());
    // Adding the largest int to an exponent must not wrap round into a valid one.
    EXPECT_TRUE(Decimal(1).scaledByPowerOf10(std::numeric_limits<int>::max()).isNaN());
    EXPECT_TRUE(Decimal::fromParts(false, 1, -200).isNaN());

    // the largest and the smallest magnitudes still work
    const Decimal largest = dec("99999999999999999999999999999999999999e127");
    // Near the limits a value counts as it ends up, not as it is written. 0.5e-127 is 5e-128, and
    // doubled it is 10e-128, stored as 1e-127. 1e160 can still move up by 4 places because its
    // mantissa has room for the extra zeros.
    EXPECT_FALSE(largest.isNaN());
    EXPECT_EQ(largest - largest, Decimal(0));
    EXPECT_EQ(dec("1e-128") + dec("1e-128"), dec("2e-128"));
    EXPECT_EQ(dec("1e160").scaledByPowerOf10(4), dec("1e164"));
    EXPECT_EQ(dec("0.5e-127") * Decimal(2), dec("1e-127"));
    EXPECT_EQ(dec("3e-128") / Decimal(3), dec("1e-128"));

    // a 39-digit mantissa from outside is rounded to 38 digits
    const unsigned __int128 all = ~static_cast<unsigned __int128>(0);
    // 2^128 - 1 ends in 455. Its 39th digit is a 5 with nothing after it, and the digit before it
    // is an odd 5, so halves to even goes up to 46 and a zero fills the last place.
    EXPECT_EQ(str(Decimal::fromParts(false, all, 0)), "340282366920938463463374607431768211460");
    // The parts are sign, mantissa and power of ten, so -2 puts the point two digits from the
    // right.
    EXPECT_EQ(str(Decimal::fromParts(true, 12345, -2)), "-123.45");
}

// Plain takes halves away from zero, Bankers takes them to the even digit. Down and Up are
// directed toward minus and plus infinity, not toward and away from zero: -1.2 goes Down to -2 and
// Up to -1.
TEST(Decimal, RoundsInEveryMode)
{
    struct Case {
        const char* value;
        int places;
        const char* plain;
        const char* down;
        const char* up;
        const char* bankers;
    };
    // Negative places round to the left of the point: 1250 at -2 is halfway between 1200 and 1300,
    // so Plain gives 1300 and Bankers 1200, the even hundred. Directed modes react to the smallest
    // remainder, so 1e-100 goes Up to 0.01. More places than the value has change nothing and add
    // no zeros.
    const std::vector<Case> cases = {
        {"2.5", 0, "3", "2", "3", "2"},
        {"-2.5", 0, "-3", "-3", "-2", "-2"},
        {"3.5", 0, "4", "3", "4", "4"},
        {"2.45", 1, "2.5", "2.4", "2.5", "2.4"},
        {"-2.45", 1, "-2.5", "-2.5", "-2.4", "-2.4"},
        {"2.4501", 1, "2.5", "2.4", "2.5", "2.5"},
        {"0.125", 2, "0.13", "0.12", "0.13", "0.12"},
        {"0.135", 2, "0.14", "0.13", "0.14", "0.14"},
        {"-0.125", 2, "-0.13", "-0.13", "-0.12", "-0.12"},
        {"1.2", 0, "1", "1", "2", "1"},
        {"-1.2", 0, "-1", "-2", "-1", "-1"},
        {"0.004", 2, "0", "0", "0.01", "0"},
        {"-0.004", 2, "0", "-0.01", "0", "0"},
        {"9.995", 2, "10", "9.99", "10", "10"},
        {"1234.5", -2, "1200", "1200", "1300", "1200"},
        {"1250", -2, "1300", "1200", "1300", "1200"},
        {"5", 2, "5", "5", "5", "5"},
        {"12.34", 5, "12.34", "12.34", "12.34", "12.34"},
        {"0.5", 0, "1", "0", "1", "0"},
        {"1e-100", 2, "0", "0", "0.01", "0"},
        {"-1e-100", 2, "0", "-0.01", "0", "0"},
        {"0.12345678901234567890123456789012345675", 37, "0.1234567890123456789012345678901234568",
         "0.1234567890123456789012345678901234567", "0.1234567890123456789012345678901234568",
         "0.1234567890123456789012345678901234568"},
        {"99999999999999999999999999999999999999", -1, "100000000000000000000000000000000000000",
         "99999999999999999999999999999999999990", "100000000000000000000000000000000000000",
         "100000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " to " + std::to_string(c.places));
        const Decimal v = dec(c.value);
        EXPECT_EQ(str(v.rounded(c.places, Mode::Plain)), c.plain);
        EXPECT_EQ(str(v.rounded(c.places, Mode::Down)), c.down);
        EXPECT_EQ(str(v.rounded(c.places, Mode::Up)), c.up);
        EXPECT_EQ(str(v.rounded(c.places, Mode::Bankers)), c.bankers);
    }
    // the stored mode numbers
    EXPECT_EQ(static_cast<int>(Mode::Plain), 0);
    // Reordering the enumerators would give numbers that are already stored another meaning.
    EXPECT_EQ(static_cast<int>(Mode::Down), 1);
    EXPECT_EQ(static_cast<int>(Mode::Up), 2);
    EXPECT_EQ(static_cast<int>(Mode::Bankers), 3);
    // places far out of range do not overflow
    EXPECT_EQ(dec("1.5").rounded(std::numeric_limits<int>::max(), Mode::Plain), dec("1.5"));
    // The smallest int cannot be negated within int, so the distance to the rounding place needs
    // care. Rounding 1.5 to a multiple of 10^2147483648 gives 0 in Plain mode, but Up has to give
    // that power of ten itself, which is out of range and so NaN.
    EXPECT_EQ(dec("1.5").rounded(std::numeric_limits<int>::min(), Mode::Plain), Decimal(0));
    EXPECT_TRUE(dec("1.5").rounded(std::numeric_limits<int>::min(), Mode::Up).isNaN());
}

// Unlike a floating-point NaN, this one equals itself and sorts before all numbers. std::sort
// requires such a consistent order; with a NaN that is neither less than, equal to nor greater
// than the rest, its behaviour would be undefined.
TEST(Decimal, ComparesAndSortsWithNaNFirst)
{
    const Decimal nan = Decimal::notANumber();
    std::vector<Decimal> values = {nan, Decimal(3), dec("-1"), Decimal(0), dec("1.5"), dec("-0"),
                                   nan, dec("1e-128"), dec("-1e100"), dec("1.4999999999999999999999999999999999999"),
                                   dec("18446744073709551616"), dec("18446744073709551615.5")};
    // The sort is not stable, but the entries that compare equal, two NaNs and two zeros, also
    // print the same, so the expected list is unambiguous.
    std::sort(values.begin(), values.end());
    std::vector<std::string> printed;
    for (const Decimal& d : values)
        printed.push_back(str(d));
    const std::vector<std::string> expected = {
        "NaN", "NaN", "-1" + repeat('0', 100), "-1", "0", "0", "0." + repeat('0', 127) + "1",
        "1.4999999999999999999999999999999999999", "1.5", "3", "18446744073709551615.5",
        "18446744073709551616"};
    EXPECT_EQ(printed, expected);

    EXPECT_TRUE(nan == nan);
    EXPECT_FALSE(nan == Decimal(0));
    EXPECT_TRUE(nan < Decimal(0));
    EXPECT_TRUE(nan < dec("-1e100"));
    EXPECT_TRUE(dec("-2") < dec("-1.99"));
    EXPECT_TRUE(dec("0.001") > dec("0.0009999"));
    EXPECT_TRUE(dec("100") > dec("99.999999999999999999999999999999999999"));
    EXPECT_EQ(Decimal::compare(dec("1.50"), dec("1.5")), 0);
    // The two operands differ by one in twenty digits and would be the same number as doubles, so
    // the comparison must work on the decimal digits. With both signs negative the answer turns
    // round.
    EXPECT_EQ(Decimal::compare(dec("1e20"), dec("99999999999999999999")), 1);
    EXPECT_EQ(Decimal::compare(dec("-1e20"), dec("-99999999999999999999")), -1);
}

// Rounds halves away from zero and then pads with zeros to the requested places. A value that
// rounds to zero loses its minus, hence 0.00 for -0.004, and negative places round whole digits
// without printing a point: 5 at -1 becomes 10.
TEST(Decimal, PrintsFixedPlaces)
{
    struct Case {
        const char* value;
        int places;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"12.5", 2, "12.50"},   {"0.005", 2, "0.01"},   {"-0.005", 2, "-0.01"},
        {"-0.004", 2, "0.00"},  {"1234", 0, "1234"},    {"2.5", 0, "3"},
        {"1e-128", 2, "0.00"},  {"5", -1, "10"},        {"1e5", 1, "100000.0"},
        {"0.000123", 6, "0.000123"}, {"-19.999", 2, "-20.00"}, {"7", 3, "7.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dec(c.value).toFixed(c.places).toStdString(), c.expected) << c.value;
}

// Group separators are optional, but where they occur they must stand where the locale puts them.
// Otherwise a German reader typing 1.5 would silently get 15.
TEST(Decimal, ReadsAndWritesTheLocaleForm)
{
    struct Case {
        const char* locale;
        QString text;
        std::optional<const char*> value;
    };
    const std::vector<Case> cases = {
        {"de_DE", QStringLiteral("1.234,56"), "1234.56"},
        {"de_DE", QStringLiteral("1234,56"), "1234.56"},
        {"de_DE", QStringLiteral("-1.234.567,5"), "-1234567.5"},
        {"de_DE", QStringLiteral("1,5"), "1.5"},
        {"de_DE", QStringLiteral(",5"), "0.5"},
        {"de_DE", QStringLiteral("1.234"), "1234"},
        {"de_DE", QStringLiteral(" +12,00 "), "12"},
        {"de_DE", QStringLiteral("1.5"), std::nullopt},  // not 15
        {"de_DE", QStringLiteral("1.23,4"), std::nullopt},
        {"de_DE", QStringLiteral("12.34.567"), std::nullopt},
        {"de_DE", QStringLiteral("1234.567"), std::nullopt},
        {"de_DE", QStringLiteral("1.234."), std::nullopt},
        {"de_DE", QStringLiteral(".234"), std::nullopt},
        {"de_DE", QStringLiteral("1,2,3"), std::nullopt},
        {"de_DE", QStringLiteral("1e5"), std::nullopt},
        {"de_DE", QStringLiteral(""), std::nullopt},
        {"de_DE", QStringLiteral("-"), std::nullopt},
        {"en_US", QStringLiteral("1,234.56"), "1234.56"},
        {"en_US", QStringLiteral("1.5"), "1.5"},
        {"en_US", QStringLiteral("1,5"), std::nullopt},
        {"en_US", QStringLiteral("1,234,567,890,123,456,789,012,345.678"), "1234567890123456789012345.678"},
        {"de_CH", QString::fromUtf8("1\u2019234.50"), "1234.5"},
        {"de_CH", QStringLiteral("1'234'567.05"), "1234567.05"},
        {"de_CH", QStringLiteral("-0.05"), "-0.05"},
        {"de_CH", QStringLiteral("1,5"), std::nullopt},
        {"fr_FR", QString::fromUtf8("1\u202f234,5"), "1234.5"},
        {"fr_FR", QStringLiteral("1 234,5"), "1234.5"},
        {"sv_SE", QString::fromUtf8("\u22121\u00a0234,5"), "-1234.5"},
        {"sv_SE", QStringLiteral("-1 234,5"), "-1234.5"},
        {"en_IN", QStringLiteral("12,34,567.5"), "1234567.5"},
        {"es_ES", QStringLiteral("12.345,6"), "12345.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text.toStdString());
        const std::optional<Decimal> d = Decimal::parseLocale(c.text, QLocale(QString::fromLatin1(c.locale)));
        ASSERT_EQ(d.has_value(), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(*d, dec(*c.value));
        }
    }

    struct Print {
        const char* locale;
        const char* value;
        // Decimals beyond the maximum are rounded, halves away from zero, and those below the
        // minimum are filled with zeros. With 0 and 38 the value keeps just the decimals it has.
        int minFraction, maxFraction;
        bool grouping;
        QString expected;
    };
    // Spanish groups only from five digits on, so 1234 stays without a separator and 12345 gets
    // one.
    const std::vector<Print> prints = {
        {"de_DE", "1234567.891", 2, 2, true, QStringLiteral("1.234.567,89")},
        {"de_DE", "1234567.891", 2, 2, false, QStringLiteral("1234567,89")},
        {"de_DE", "-1234.5", 2, 2, true, QStringLiteral("-1.234,50")},
        {"de_DE", "-0.004", 2, 2, true, QStringLiteral("0,00")},
        {"de_DE", "1.5", 0, 38, true, QStringLiteral("1,5")},
        {"de_DE", "123", 0, 38, true, QStringLiteral("123")},
        {"de_DE", "0.125", 0, 2, true, QStringLiteral("0,13")},
        {"en_US", "1234567.891", 2, 2, true, QStringLiteral("1,234,567.89")},
        {"en_US", "1e30", 0, 0, true, QStringLiteral("1,000,000,000,000,000,000,000,000,000,000")},
        {"de_CH", "1234567.891", 2, 2, true, QString::fromUtf8("1\u2019234\u2019567.89")},
        {"fr_FR", "1234.5", 2, 2, true, QString::fromUtf8("1\u202f234,50")},
        {"en_IN", "1234567", 0, 0, true, QStringLiteral("12,34,567")},
        {"es_ES", "1234", 0, 0, true, QStringLiteral("1234")},
        {"es_ES", "12345", 0, 0, true, QStringLiteral("12.345")},
    };
    for (const Print& p : prints) {
        const QLocale locale(QString::fromLatin1(p.locale));
        const QString text = dec(p.value).toLocaleString(locale, p.minFraction, p.maxFraction, p.grouping);
        EXPECT_EQ(text, p.expected) << p.locale << " " << p.value;
        // what we print, we read back (as rounded)
        EXPECT_EQ(Decimal::parseLocale(text, locale),
                  dec(p.value).rounded(p.maxFraction, Mode::Plain))
            << p.locale << " " << text.toStdString();
    }
    EXPECT_EQ(Decimal::notANumber().toLocaleString(QLocale(QStringLiteral("de_DE"))), QStringLiteral("NaN"));
}

// A double is taken as the shortest decimal that reads back as the same double, not as its full
// binary expansion. That is why 0.1 gives 0.1 and 1.0 / 3.0 gives sixteen threes.
TEST(Decimal, ConvertsFromAndToDouble)
{
    struct Case {
        double value;
        const char* text;
    };
    // The last literal, 2^53 + 1, has no double of its own; it is already 9007199254740992 before
    // the conversion sees it.
    const std::vector<Case> cases = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {19.99, "19.99"},
        {-73010.28, "-73010.28"},
        {1e22, "10000000000000000000000"},
        {123456789.125, "123456789.125"},
        {5e-20, "0.00000000000000000005"},
        {-0.0, "0"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const Case& c : cases) {
        const Decimal d = Decimal::fromDouble(c.value);
        EXPECT_EQ(str(d), c.text);
        EXPECT_EQ(d.toDouble(), c.value) << c.text;
    }
    // Finite doubles can lie outside the decimal range as well: 5e-324 and 1e300 become NaN, just
    // like the infinities.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 5e-324, 1e300})
        EXPECT_TRUE(Decimal::fromDouble(v).isNaN()) << v;

    // correctly rounded, also off the fast path
    EXPECT_EQ(dec("123456789012345678901234567890").toDouble(), 123456789012345678901234567890.0);
    // Powers of ten above 10^22 are not exact as doubles, so scaling by one in floating point
    // could round twice and miss the nearest double. The literal on the right is the correctly
    // rounded value to match.
    EXPECT_EQ(dec("1e-100").toDouble(), 1e-100);
    EXPECT_EQ(dec("-2.5e150").toDouble(), -2.5e150);
    EXPECT_EQ(dec("0.30000000000000004").toDouble(), 0.1 + 0.2);
    // 2^53 + 1 lies halfway between two doubles, and the one with the even mantissa is 2^53.
    EXPECT_EQ(dec("9007199254740993").toDouble(), 9007199254740992.0);  // tie to even
}

// The fraction is cut off toward zero before the range is checked, so 9223372036854775807.9 still
// fits. The negative side reaches one further, down to -2^63, and past either end the result is
// empty instead of clamped.
TEST(Decimal, ConvertsToInt64WithinItsRange)
{
    struct Case {
        const char* value;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775807.9", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775808.9", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", std::nullopt},
        {"12.9", 12},
        {"-12.9", -12},
        {"0.5", 0},
        {"1e-100", 0},
        {"1e18", 1000000000000000000},
        {"1e19", std::nullopt},
        {"1e40", std::nullopt},
        {"0", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dec(c.value).toInt64(), c.expected) << c.value;

    // The smallest int64 has no positive counterpart in its type, so the constructor cannot get
    // the magnitude by negating it there.
    EXPECT_EQ(str(Decimal(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(str(Decimal(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
    EXPECT_EQ(Decimal(-42).toInt64(), -42);
    EXPECT_EQ(Decimal(1000).toInt64(), 1000);
}
