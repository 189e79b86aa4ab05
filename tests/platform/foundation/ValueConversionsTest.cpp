/*
 * Fixes how a Value of each kind turns into truth, an integer, a double, text or an exact decimal,
 * and how nulls are stripped from nested containers. Most tests run a table of inputs through the
 * free conversion functions and print the input's description when a row fails. The tables matter
 * most where the conversions disagree on purpose: the same text may be read up to its first unfit
 * character by one and refused by another. The tests share no state and can run in any order.
 */
#include "platform/foundation/ValueConversions.h"

#include "platform/foundation/Dates.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

// Dereferences the parse result without checking it, so the text passed in must be a valid
// decimal.
Value dec(const char* text)
{
    return Value(*Decimal::parse(QString::fromLatin1(text)));
}

// A failure inside a table loop reports the same source line for all rows; this text tells which
// input it was.
std::string show(const Value& v)
{
    return v.description().toStdString();
}

}  // namespace

TEST(ValueConversionsTruth, TruthAndEmptiness)
{
    const QDateTime date(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
    struct Case {
        Value value;
        bool isTrue;
        bool isNotEmpty;
        bool toBool;
    };
    // Three different questions about one value. The text "0" is true and not empty because it has
    // characters, yet toBool reads its content and answers false. Zero, false and NaN are not true
    // but still not empty; only null and zero-length text, data and containers are. For toBool the
    // text "0.5" is false, while the decimal 0.01 is true because it is not zero.
    const Case cases[] = {
        {Value(), false, false, false},
        {Value(""), false, false, false},
        {Value(" "), true, true, false},
        {Value("0"), true, true, false},
        {Value("EUR"), true, true, false},
        {Value("YES"), true, true, true},
        {Value("true"), true, true, true},
        {Value("  -007"), true, true, true},
        {Value("0.5"), true, true, false},
        {Value(true), true, true, true},
        {Value(false), false, true, false},
        {Value(0), false, true, false},
        {Value(-3), true, true, true},
        {Value(0.0), false, true, false},
        {Value(std::nan("")), false, true, false},
        {dec("0.00"), false, true, false},
        {dec("0.01"), true, true, true},
        {Value(Decimal::notANumber()), false, true, false},
        {Value(date), true, true, true},
        {Value(QByteArray()), false, false, false},
        {Value(QByteArray("x")), true, true, true},
        {Value(Value::Array{}), false, false, false},
        {Value(Value::Array{Value()}), true, true, true},
        {Value(Value::Dictionary{}), false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isTrue(c.value), c.isTrue) << show(c.value);
        EXPECT_EQ(isNotEmpty(c.value), c.isNotEmpty) << show(c.value);
        EXPECT_EQ(toBool(c.value), c.toBool) << show(c.value);
        EXPECT_EQ(isNotNull(c.value), !c.value.isNull()) << show(c.value);
        EXPECT_EQ(nilOrObject(c.value).has_value(), !c.value.isNull()) << show(c.value);
        EXPECT_EQ(nilOrNotEmptyObject(c.value).has_value(), c.isNotEmpty) << show(c.value);
    }
}

TEST(ValueConversionsNumbers, ToIntAndToDouble)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        Value value;
        std::int64_t integer;
        double real;
    };
    // Text is read as far as it makes a number: "17b" gives 17, and "1e3" gives 1 as an integer,
    // which stops at the e, but 1000 as a double. Fractions are cut towards zero, so -12.7 becomes
    // -12. Values out of range stop at the 64-bit limits, NaN becomes 0 as an integer, and "1e999"
    // overflows to infinity as a double.
    const Case cases[] = {
        {Value("0042"), 42, 42},
        {Value("17b"), 17, 17},
        {Value(" -12.7 EUR"), -12, -12.7},
        {Value("+5"), 5, 5},
        {Value("abc"), 0, 0},
        {Value(""), 0, 0},
        {Value("1e3"), 1, 1000},
        {Value("2e"), 2, 2},
        {Value("99999999999999999999"), max, 1e20},
        {Value("-9223372036854775808"), min, -9223372036854775808.0},
        {Value("-99999999999999999999"), min, -1e20},
        {Value("1e999"), 1, std::numeric_limits<double>::infinity()},
        {Value(true), 1, 1},
        {Value(12.9), 12, 12.9},
        {Value(-12.9), -12, -12.9},
        {Value(1e30), max, 1e30},
        {Value(std::nan("")), 0, std::nan("")},
        {dec("-7.99"), -7, -7.99},
        {dec("1e30"), max, 1e30},
        {Value(Decimal::notANumber()), 0, std::nan("")},
        {Value(), 0, 0},
        {Value(Value::Array{1}), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toInt(c.value), c.integer) << show(c.value);
        const double d = toDouble(c.value);
        // NaN never compares equal, not even to itself, so rows expecting it need their own check.
        if (std::isnan(c.real))
            EXPECT_TRUE(std::isnan(d)) << show(c.value);
        else
            EXPECT_DOUBLE_EQ(d, c.real) << show(c.value);
    }
}

TEST(ValueConversionsText, ToStringPrintsNumbersExactly)
{
    const QDateTime date(QDate(2025, 4, 3), QTime(10, 20, 30), QTimeZone::utc());
    struct Case {
        Value value;
        QString text;
    };
    // Decimals lose trailing zeros but no digits, and are written without an exponent, so 1e-3
    // prints as 0.001. Doubles print in short form and may use one, as 1e+21 does. Booleans give
    // "1" and "0" here, unlike their description, which is "true" or "false".
    const Case cases[] = {
        {Value("as is "), "as is "},
        {Value(-42), "-42"},
        {Value(std::numeric_limits<long long>::max()), "9223372036854775807"},
        {dec("12.50"), "12.5"},
        {dec("1e-3"), "0.001"},
        {dec("123456789012345678901234567890.12345678"), "123456789012345678901234567890.12345678"},
        {Value(0.1), "0.1"},
        {Value(1e21), "1e+21"},
        {Value(100.0), "100"},
        {Value(true), "1"},
        {Value(false), "0"},
        {Value(date), ISO8601String(date)},
        {Value(Value::Array{1, "a"}), "[1, \"a\"]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toString(c.value), c.text) << show(c.value);
    // Null gives a null QString, which is stricter than an empty one and lets callers tell "no
    // value" from "empty text".
    EXPECT_TRUE(toString(Value()).isNull());
}

TEST(ValueConversionsNumbers, ToDecimalNumberIsExact)
{
    struct Case {
        Value value;
        const char* expected;  // nullptr: nothing
    };
    const Case cases[] = {
        {Value("12.50"), "12.5"},
        {Value(" -3 "), "-3"},
        {Value("1e-3"), "0.001"},
        {Value("0.1000000000000000055511151231257827"), "0.1000000000000000055511151231257827"},
        {Value("12,50"), nullptr},
        {Value("12.5 EUR"), nullptr},
        {Value(""), nullptr},
        {Value(0.1), "0.1"},
        {Value(19.99), "19.99"},
        {Value(std::numeric_limits<long long>::min()), "-9223372036854775808"},
        {dec("7.25"), "7.25"},
        {Value(true), "1"},
        {Value(std::nan("")), nullptr},
        {Value(std::numeric_limits<double>::infinity()), nullptr},
        {Value(), nullptr},
        {Value(QDateTime::currentDateTimeUtc()), nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<Decimal> d = toDecimalNumber(c.value);
        if (!c.expected) {
            EXPECT_FALSE(d.has_value()) << show(c.value);
            continue;
        }
        // Stops the test when there is no value, as the next line dereferences it.
        ASSERT_TRUE(d.has_value()) << show(c.value);
        EXPECT_EQ(d->toString(), QString::fromLatin1(c.expected)) << show(c.value);
    }
}

TEST(ValueConversionsNulls, StrippedAtEveryDepth)
{
    // Nulls go from dictionaries and lists alike, and the list closes up: its four entries become
    // three. Containers left empty by this stay, so [null, null] becomes [] and is not removed
    // itself.
    const Value input(Value::Dictionary{
        {"gone", Value()},
        {"kept", 0},
        {"nested", Value(Value::Dictionary{{"gone", Value()}, {"empty", Value(Value::Dictionary{})}})},
        {"list", Value(Value::Array{Value(), 1, Value(Value::Dictionary{{"x", Value()}, {"y", "v"}}),
                                    Value(Value::Array{Value(), Value()})})},
    });
    const Value expected(Value::Dictionary{
        {"kept", 0},
        {"nested", Value(Value::Dictionary{{"empty", Value(Value::Dictionary{})}})},
        {"list", Value(Value::Array{1, Value(Value::Dictionary{{"y", "v"}}), Value(Value::Array{})})},
    });
    // Kept to show that stripping leaves its input as it was.
    const Value before = input;
    EXPECT_EQ(copyWithNullsStripped(input), expected);
    EXPECT_EQ(input, before);
    EXPECT_EQ(copyWithNullsStripped(Value("x")), Value("x"));
    // A null at the top has no container to be removed from, so it comes back as null.
    EXPECT_TRUE(copyWithNullsStripped(Value()).isNull());

    Value copy = deepMutableCopy(input);
    copy.insert("kept", 1);
    EXPECT_EQ(input["kept"], Value(0));
}
