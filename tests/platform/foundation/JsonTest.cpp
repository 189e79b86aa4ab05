/*
 * Pins how parseJson and writeJson map between JSON text and Value, including number kinds, error
 * wording, layouts and depth limits. Most tests run tables of cases through small helpers that
 * report an unexpected result as a test failure and then return an empty value, so the remaining
 * cases still run. Numbers get the closest attention: digits must survive reading without passing
 * through a double. Error messages are compared together with their byte offset or value path, so
 * a change of wording or position shows up here.
 */
#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

// The parse result is dereferenced unchecked, so the text must be a valid decimal number.
Value dec(const char* text)
{
    return Value(*Decimal::parse(QString::fromLatin1(text)));
}

// The text ends at its first zero byte because it arrives as a plain C string. On failure the null
// Value returned here usually makes the caller's own comparison fail too.
Value parsed(const char* json)
{
    Result<Value> r = parseJson(QByteArray(json));
    EXPECT_TRUE(r.ok()) << json << ": " << (r.ok() ? "" : r.error().message.toStdString());
    return r.ok() ? r.value() : Value();
}

// An input that parses by mistake is reported here and yields an empty message, which then also
// differs from the expected one.
QString parseFailure(const QByteArray& json)
{
    Result<Value> r = parseJson(json);
    EXPECT_FALSE(r.ok()) << json.toStdString();
    return r.ok() ? QString() : r.error().message;
}

QByteArray written(const Value& value, const JsonWriteOptions& options = {})
{
    Result<QByteArray> r = writeJson(value, options);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message.toStdString());
    return r.ok() ? r.value() : QByteArray();
}

// Arrays inside one another with the innermost one empty: nested(2) is "[[]]". The depth equals
// the number of opening brackets.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

}  // namespace

TEST(JsonRoundTrip, ValuesComeBackEqualAndOfTheirKind)
{
    struct Case {
        Value value;
        QByteArray json;  // compact form
        // The kind found after reading, which can differ from the kind written: Value(100.0) is a
        // double, is written as "100" and returns as an Integer.
        Value::Type readType;
    };
    // The limits of long long are the border between kinds: 9223372036854775807 returns as an
    // Integer, and one more returns as a Decimal. Decimals lose trailing zeros, so 12.50 is
    // written as 12.5, and the decimal -0.00 is written as 0, while the double -0.0 keeps its sign
    // as "-0".
    const Case cases[] = {
        {Value(), "null", Value::Type::Null},
        {Value(true), "true", Value::Type::Bool},
        {Value(false), "false", Value::Type::Bool},
        {Value(0), "0", Value::Type::Integer},
        {Value(std::numeric_limits<long long>::min()), "-9223372036854775808", Value::Type::Integer},
        {Value(std::numeric_limits<long long>::max()), "9223372036854775807", Value::Type::Integer},
        {dec("9223372036854775808"), "9223372036854775808", Value::Type::Decimal},
        {dec("18446744073709551616"), "18446744073709551616", Value::Type::Decimal},
        {dec("-123456789012345678901234567890"), "-123456789012345678901234567890", Value::Type::Decimal},
        {dec("12.50"), "12.5", Value::Type::Decimal},
        {dec("-0.001"), "-0.001", Value::Type::Decimal},
        {dec("1234567890123456789012345678.9012345678"), "1234567890123456789012345678.9012345678",
         Value::Type::Decimal},
        {dec("0.00000000000000000000000000000000000001"), "0.00000000000000000000000000000000000001",
         Value::Type::Decimal},
        {Value(0.1), "0.1", Value::Type::Decimal},
        {Value(1.0 / 3), "0.3333333333333333", Value::Type::Decimal},
        {Value(1e21), "1e+21", Value::Type::Decimal},
        {Value(-0.0), "-0", Value::Type::Integer},
        {dec("-0.00"), "0", Value::Type::Integer},
        {Value(1e-7), "1e-07", Value::Type::Decimal},
        {Value(100.0), "100", Value::Type::Integer},
        {Value(""), "\"\"", Value::Type::String},
        {Value("Grüße, € 12"), "\"Grüße, € 12\"", Value::Type::String},
        {Value(QString::fromUtf8("😀")), "\"😀\"", Value::Type::String},
        {Value("tab\tquote\"back\\slash/ nl\n\x01"), "\"tab\\tquote\\\"back\\\\slash/ nl\\n\\u0001\"",
         Value::Type::String},
        {Value(QString(QChar(0))), "\"\\u0000\"", Value::Type::String},
        {Value(Value::Array{}), "[]", Value::Type::Array},
        {Value(Value::Dictionary{}), "{}", Value::Type::Dictionary},
        {Value(Value::Dictionary{{"b", Value(Value::Array{1, Value(), "x"})}, {"a", dec("2.5")}}),
         "{\"a\":2.5,\"b\":[1,null,\"x\"]}", Value::Type::Dictionary},
    };
    for (const Case& c : cases) {
        const QByteArray json = written(c.value);
        EXPECT_EQ(json, c.json);
        Result<Value> back = parseJson(json);
        ASSERT_TRUE(back.ok()) << json.toStdString() << ": " << back.error().message.toStdString();
        // Equality lets numbers of different kinds match, so it proves the amount but not the
        // kind; the type needs the separate check that follows.
        EXPECT_EQ(back.value(), c.value) << json.toStdString();
        EXPECT_EQ(back.value().type(), c.readType) << json.toStdString();
    }
}

TEST(JsonRead, NumbersKeepTheirDigits)
{
    struct Case {
        const char* json;
        Value expected;
        Value::Type type;
    };
    // The spelling decides the kind: a fraction or an exponent makes a Decimal, even for whole
    // amounts such as 1E+2 and -0.0, while -0 is an Integer. The last case has 40 digits; after 38
    // the rest is 50, exactly half, and the digit before it is the even 8, so it stays and the
    // number ends in 7800 instead of 7900.
    const Case cases[] = {
        {"12.50", dec("12.5"), Value::Type::Decimal},
        {"1e-3", dec("0.001"), Value::Type::Decimal},
        {"1E+2", dec("100"), Value::Type::Decimal},
        {"-0", Value(0), Value::Type::Integer},
        {"-0.0", dec("0"), Value::Type::Decimal},
        {"0.1", dec("0.1"), Value::Type::Decimal},
        {"9223372036854775807", Value(std::numeric_limits<long long>::max()), Value::Type::Integer},
        {"9223372036854775808", dec("9223372036854775808"), Value::Type::Decimal},
        {"18446744073709551615", dec("18446744073709551615"), Value::Type::Decimal},
        {"-9223372036854775809", dec("-9223372036854775809"), Value::Type::Decimal},
        {"99999999999999999999999999999999999999", dec("99999999999999999999999999999999999999"),
         Value::Type::Decimal},
        // Beyond 38 digits the last ones are rounded (bankers').
        {"1234567890123456789012345678901234567850", dec("1234567890123456789012345678901234567800"),
         Value::Type::Decimal},
    };
    for (const Case& c : cases) {
        const Value v = parsed(c.json);
        EXPECT_EQ(v, c.expected) << c.json;
        EXPECT_EQ(v.type(), c.type) << c.json;
    }
    // The decimal itself, not a double near it.
    EXPECT_EQ(parsed("[0.1]").at(0).decimalValue().toString(), QStringLiteral("0.1"));
    // Read as a decimal, 19.99 times 3 is exactly 59.97, so amounts can be calculated without a
    // rounding step.
    EXPECT_EQ(parsed("{\"gross\":19.99}")["gross"].decimalValue() * Decimal(3), Decimal::fromString(u"59.97"));
}

TEST(JsonRead, ScalarsTextsAndKeys)
{
    // A document may be a single scalar, and white space on either side of it is ignored.
    EXPECT_EQ(parsed("  \"lone\"  "), Value("lone"));
    EXPECT_EQ(parsed("42"), Value(42));
    EXPECT_EQ(parsed("\xEF\xBB\xBF{}"), Value(Value::Dictionary{}));  // a byte-order mark is skipped
    EXPECT_EQ(parsed("\"\\u00e9\\u20ac\""), Value(QString::fromUtf8("é€")));
    // The two escapes are halves of one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. They
    // must be joined while reading, as either half alone is rejected.
    const Value pair = parsed("\"\\ud83d\\ude00\"");
    EXPECT_EQ(pair, Value(QString::fromUtf8("😀")));
    EXPECT_EQ(pair.stringValue().size(), 2);  // one surrogate pair in UTF-16
    EXPECT_EQ(parsed("\"a\\/b\\b\\f\\r\""), Value("a/b\b\f\r"));
    // Of two equal keys the later value wins, without an error.
    EXPECT_EQ(parsed("{\"k\":1,\"k\":2}"), Value(Value::Dictionary{{"k", 2}}));
    EXPECT_EQ(parsed("{\"\":null}"), Value(Value::Dictionary{{"", Value()}}));
    // Escapes in keys are decoded before the entry is stored, so the lookup uses the plain
    // character.
    EXPECT_EQ(parsed("{\"\\u00e9\":true}")["é"], Value(true));
}

TEST(JsonRead, ErrorsNameTheOffset)
{
    struct Case {
        QByteArray json;
        const char* message;
    };
    // Offsets count bytes from zero. A missing part is reported at the end of the input, so "[1,2"
    // gives 4, while a number out of range is reported where it starts. Numbers too small are
    // refused and not turned into zero; -1e-300 would fit a double but not the decimal it is read
    // into. The first error wins: "[0.5e-200," is also unclosed, yet the number is what gets
    // named.
    const Case cases[] = {
        {"", "JSON error at offset 0: unexpected end of input; expected '[', '{', or a literal"},
        {"{\"a\":", "JSON error at offset 5: unexpected end of input; expected '[', '{', or a literal"},
        {"[1,2", "JSON error at offset 4: unexpected end of input; expected ']'"},
        {"[1,}", "JSON error at offset 3: unexpected '}'; expected '[', '{', or a literal"},
        {"{\"a\" 1}", "JSON error at offset 5: unexpected number literal; expected ':'"},
        {"[1] x", "JSON error at offset 4: invalid literal"},
        {"[1]]", "JSON error at offset 3: unexpected ']'; expected end of input"},
        {"tru", "JSON error at offset 3: invalid literal"},
        {"[1e400]", "JSON error at offset 1: number out of range: 1e400"},
        {"[ 1e-400 ]", "JSON error at offset 2: number out of range: 1e-400"},
        {"1e999", "JSON error at offset 0: number out of range: 1e999"},
        {"[0.5e-200,", "JSON error at offset 1: number out of range: 0.5e-200"},
        {"{\"a\": -1e-300}", "JSON error at offset 6: number out of range: -1e-300"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseFailure(c.json).toStdString(), c.message) << c.json.toStdString();
}

TEST(JsonRead, IllFormedUnicodeIsRejected)
{
    // The first four are bad raw bytes, the next three are escapes that leave half of a surrogate
    // pair, and the last shows that keys are held to the same rule as values.
    const QByteArray inputs[] = {
        QByteArray("\"ab\xC3\""),          // truncated sequence
        QByteArray("\"\xFF\""),            // never valid
        QByteArray("\"\xC0\xAF\""),        // overlong '/'
        QByteArray("\"\xED\xA0\x80\""),    // an encoded surrogate
        QByteArray("\"\\ud800\""),         // lone high surrogate escape
        QByteArray("\"\\udc00\""),         // lone low surrogate escape
        QByteArray("\"\\ud800\\u0041\""),  // high surrogate without its low half
        QByteArray("{\"k\xFF\":1}"),       // in a key
    };
    for (const QByteArray& input : inputs) {
        const QString message = parseFailure(input);
        EXPECT_TRUE(message.startsWith(QStringLiteral("JSON error at offset "))) << message.toStdString();
    }
    // The quote is byte 0 and \xC3 is byte 3. That byte announces a second one, so the error is
    // noticed at byte 4, where the closing quote stands in its place.
    EXPECT_EQ(parseFailure("\"ab\xC3\""), QStringLiteral("JSON error at offset 4: invalid string: ill-formed UTF-8 byte"));
}

TEST(JsonRead, NestingIsLimited)
{
    // The limit itself is allowed. With one more level the 513th bracket is the one refused, and
    // it stands at offset 512.
    EXPECT_TRUE(parseJson(nested(jsonMaxDepth)).ok());
    EXPECT_EQ(parseFailure(nested(jsonMaxDepth + 1)),
              QStringLiteral("JSON error at offset 512: nesting deeper than 512 levels"));
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_FALSE(parseJson(QByteArray(1'000'000, '[')).ok());
    EXPECT_FALSE(parseJson(QByteArray(200'000, '{')).ok());
    QByteArray objects;
    for (int i = 0; i < 600; ++i)
        objects += "{\"a\":";
    // Each opening piece is five bytes long, so the 513th object starts at 512 * 5 = 2560. Objects
    // count towards the same limit as arrays.
    EXPECT_EQ(parseFailure(objects), QStringLiteral("JSON error at offset 2560: nesting deeper than 512 levels"));
}

TEST(JsonWrite, LayoutsAndDecimalForms)
{
    const Value doc(Value::Dictionary{
        {"title", "Receipt"},
        {"gross", dec("119.00")},
        {"taxes", Value(Value::Array{Value(Value::Dictionary{{"rate", 19}, {"amount", dec("19.0")}})})},
        {"empty", Value(Value::Array{})},
        {"none", Value(Value::Dictionary{})},
        {"paid", true},
    });
    // Keys come out in sorted order whatever order they were given in, which keeps the output the
    // same from run to run. 119.00 and 19.0 are written without their zeros.
    EXPECT_EQ(written(doc), QByteArray("{\"empty\":[],\"gross\":119,\"none\":{},\"paid\":true,"
                                       "\"taxes\":[{\"amount\":19,\"rate\":19}],\"title\":\"Receipt\"}"));

    JsonWriteOptions pretty;
    pretty.layout = JsonWriteOptions::Layout::Pretty;
    // Nested levels are indented by two spaces, empty containers stay on one line, and no line
    // break follows the last brace.
    EXPECT_EQ(written(doc, pretty), QByteArray("{\n"
                                               "  \"empty\": [],\n"
                                               "  \"gross\": 119,\n"
                                               "  \"none\": {},\n"
                                               "  \"paid\": true,\n"
                                               "  \"taxes\": [\n"
                                               "    {\n"
                                               "      \"amount\": 19,\n"
                                               "      \"rate\": 19\n"
                                               "    }\n"
                                               "  ],\n"
                                               "  \"title\": \"Receipt\"\n"
                                               "}"));
    EXPECT_EQ(parseJson(written(doc, pretty)).value(), doc);

    JsonWriteOptions texts;
    texts.decimals = JsonWriteOptions::DecimalForm::Text;
    // Only Decimal values turn into quoted texts; the integer 3 and the double 2.5 remain JSON
    // numbers.
    EXPECT_EQ(written(Value(Value::Array{dec("12.50"), dec("-0.001"), 3, 2.5}), texts),
              QByteArray("[\"12.5\",\"-0.001\",3,2.5]"));
}

TEST(JsonWrite, WhatJsonCannotHoldFailsOrIsNulled)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QDateTime date(QDate(2025, 1, 2), QTime(3, 4), QTimeZone::utc());
    struct Case {
        Value value;
        const char* failure;   // with NonFinite::Fail
        const char* asNull;    // with NonFinite::Null; nullptr: fails as well
    };
    // The place of the bad value is given as a path of keys and indexes, where "/1" is the second
    // element. In a key, "~" becomes "~0" and "/" becomes "~1", so "a/b~c" reads "a~1b~0c" and
    // cannot be taken for two steps. Dates and bytes fail under both settings, because the null
    // option covers NaN and infinity alone.
    const Case cases[] = {
        {Value(nan), "JSON error at /: NaN has no JSON form", "null"},
        {Value(Value::Array{1, -inf}), "JSON error at /1: infinity has no JSON form", "[1,null]"},
        {Value(Value::Dictionary{{"a", Value(Decimal::notANumber())}}),
         "JSON error at /a: a NaN decimal has no JSON form", "{\"a\":null}"},
        {Value(Value::Dictionary{{"items", Value(Value::Array{Value(Value::Dictionary{{"date", date}})})}}),
         "JSON error at /items/0/date: a date has no JSON form", nullptr},
        {Value(Value::Dictionary{{"a/b~c", QByteArray("x")}}), "JSON error at /a~1b~0c: bytes have no JSON form",
         nullptr},
    };
    JsonWriteOptions nulls;
    nulls.nonFinite = JsonWriteOptions::NonFinite::Null;
    for (const Case& c : cases) {
        Result<QByteArray> failed = writeJson(c.value);
        ASSERT_FALSE(failed.ok()) << c.failure;
        EXPECT_EQ(failed.error().message, QString::fromUtf8(c.failure));
        Result<QByteArray> nulled = writeJson(c.value, nulls);
        // When the write fails unexpectedly, "failed" stands in for the output; no case expects
        // that text, so the comparison reports it.
        if (c.asNull)
            EXPECT_EQ(nulled.ok() ? nulled.value() : QByteArray("failed"), QByteArray(c.asNull));
        else
            EXPECT_FALSE(nulled.ok()) << c.failure;
    }
}

TEST(JsonWrite, LoneSurrogatesAndDeepValues)
{
    // The "a" between the two halves keeps them from forming a pair, so each half stands alone in
    // the text.
    const QString lone = QString(QChar(0xD800)) + QLatin1Char('a') + QChar(0xDC00);
    // Each half is written as U+FFFD, the bytes EF BF BD. The literal is split before "a" because
    // "a" is a hex digit and would otherwise be read as part of the \xBD escape.
    EXPECT_EQ(written(Value(lone)), QByteArray("\"\xEF\xBF\xBD" "a\xEF\xBF\xBD\""));
    // Writing replaces what reading would refuse, so the text is valid JSON but does not return as
    // the original value.
    EXPECT_EQ(parseJson(written(Value(lone))).value(), Value(QString::fromUtf8("\xEF\xBF\xBD" "a\xEF\xBF\xBD")));

    // The innermost null does not count as a level: 512 arrays around it can still be written, and
    // one more array fails.
    Value deep;
    for (int i = 0; i < jsonMaxDepth; ++i)
        deep = Value(Value::Array{deep});
    EXPECT_EQ(written(deep), QByteArray(jsonMaxDepth, '[') + "null" + QByteArray(jsonMaxDepth, ']'));
    Result<QByteArray> tooDeep = writeJson(Value(Value::Array{deep}));
    ASSERT_FALSE(tooDeep.ok());
    // Only the end of the message is compared, which leaves out the part that tells where the
    // limit was passed.
    EXPECT_TRUE(tooDeep.error().message.endsWith(QStringLiteral("nesting deeper than 512 levels")));
}

TEST(JsonHelpers, TextAndDataForms)
{
    EXPECT_EQ(fromJSON(QString::fromUtf8("{\"a\":\"€\"}")).value()["a"], Value(QString::fromUtf8("€")));
    EXPECT_EQ(fromJSON(QByteArray("[1]")).value(), Value(Value::Array{1}));
    EXPECT_FALSE(fromJSON(QByteArray("[1")).ok());
    // The text form holds real characters, so the euro sign in the key is compared as a character
    // and not as bytes.
    EXPECT_EQ(toJSONString(Value(Value::Dictionary{{"€", dec("1.50")}})).value(), QString::fromUtf8("{\"€\":1.5}"));
    EXPECT_EQ(toJSONData(Value(Value::Array{true})).value(), QByteArray("[true]"));
    // A value without a JSON form must come back as a failed result, not as an empty text.
    EXPECT_FALSE(toJSONString(Value(QDateTime::currentDateTimeUtc())).ok());
}
