/*
 * Pins the two JSON forms of a Value. QBEJSON writes dates, decimals and bytes as one-key objects
 * ("$dt", "$dn", "$by"), so reading restores both value and type, while jsonObject flattens the
 * same values to plain JSON ones without type marks. Output is compared as exact text, since key
 * order, dropped nulls and shortened decimals are part of the format. The test that registers a
 * type does so on its own instance, which leaves the shared one as the others expect it.
 */
#include "platform/foundation/QBEJSON.h"

#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

// The text must be one Decimal::parse accepts, because its result is dereferenced unchecked; a NaN
// amount is made with Decimal::notANumber() instead.
Value dec(const char* text)
{
    return Value(*Decimal::parse(QString::fromLatin1(text)));
}

// A write that fails is recorded with the error's message and gives empty data, so the calling
// test goes on to its own comparison.
QByteArray ejsonData(const Value& value)
{
    Result<QByteArray> r = QBEJSON::ejson().toJSONData(value);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message.toStdString());
    return r.ok() ? r.value() : QByteArray();
}

const QDateTime kDate(QDate(2025, 4, 3), QTime(10, 20, 30, 250), QTimeZone::utc());

}  // namespace

TEST(QBEJSONTypes, DateDecimalAndBytesRoundTrip)
{
    // The byte array needs its explicit length 4: the first byte is zero, and without a length the
    // text would end there and leave the array empty.
    const Value doc(Value::Dictionary{
        {"date", kDate},
        {"gross", dec("12.50")},
        {"bytes", QByteArray("\x00\x01\xfe\xff", 4)},
    });
    const QByteArray data = ejsonData(doc);
    // Keys come out sorted (bytes, date, gross), not in the order given above, and 12.50 loses its
    // trailing zero.
    EXPECT_EQ(data, QByteArray("{\"bytes\":{\"$by\":\"AAH+/w==\"},\"date\":{\"$dt\":\"2025-04-03T10:20:30.250Z\"},"
                               "\"gross\":{\"$dn\":\"12.5\"}}"));

    const std::optional<Value> back = QBEJSON::ejson().fromJSON(data);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, doc);
    EXPECT_TRUE((*back)["date"].isDate());
    EXPECT_TRUE((*back)["gross"].isDecimal());
    EXPECT_EQ((*back)["gross"].decimalValue().toString(), QStringLiteral("12.5"));
    EXPECT_EQ((*back)["bytes"].dataValue(), QByteArray("\x00\x01\xfe\xff", 4));

    // Amounts with every digit, the NaN decimal and empty bytes come back too.
    const Value edge(Value::Array{dec("-12345678901234567890.123456789012345678"), Value(Decimal::notANumber()),
                                  QByteArray()});
    const std::optional<Value> edgeBack = QBEJSON::ejson().fromJSON(ejsonData(edge));
    ASSERT_TRUE(edgeBack.has_value());
    // Unlike a double NaN, the NaN decimal has to equal itself here, or the array could not match
    // its copy.
    EXPECT_EQ(*edgeBack, edge);
    EXPECT_EQ(QBEJSON::ejson().toJSON(edge).value(),
              QStringLiteral("[{\"$dn\":\"-12345678901234567890.123456789012345678\"},{\"$dn\":\"NaN\"},{\"$by\":\"\"}]"));
}

TEST(QBEJSONWriting, NullsAndNaNs)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The container decides what happens. In a dictionary a null or NaN value takes its key along,
    // so "a" and "nan" vanish; in an array a null stays and the NaN is left out, so four elements
    // become [null,2,{}].
    const Value input(Value::Dictionary{
        {"a", Value()},
        {"b", 1},
        {"nan", nan},
        {"list", Value(Value::Array{Value(), nan, 2, Value(Value::Dictionary{{"x", Value()}})})},
    });
    EXPECT_EQ(ejsonData(input), QByteArray("{\"b\":1,\"list\":[null,2,{}]}"));

    // Reading keeps a JSON null as a null value.
    const std::optional<Value> read = QBEJSON::ejson().fromJSON(QByteArray("{\"a\":null,\"b\":1}"));
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->contains("a"));
    EXPECT_TRUE((*read)["a"].isNull());

    // A set travels as an array: three texts stay three texts.
    EXPECT_EQ(ejsonData(Value(Value::Array{"x", "y", "z"})), QByteArray("[\"x\",\"y\",\"z\"]"));

    // What JSON cannot hold even then fails without data.
    Result<QByteArray> infinite = QBEJSON::ejson().toJSONData(Value(Value::Array{std::numeric_limits<double>::infinity()}));
    // Infinity is not left out of the array as NaN is; it makes the whole write fail.
    EXPECT_FALSE(infinite.ok());
}

TEST(QBEJSONReading, TypedObjectsAndOrdinaryObjects)
{
    struct Case {
        const char* json;
        // nullopt means the text gives no value at all, while Value() is a null that was read.
        std::optional<Value> expected;
    };
    // An object whose only key starts with "$" is taken as typed. Where it gives no value, it
    // disappears from the surrounding dictionary or array, and at the top level the whole result
    // is nullopt.
    const Case cases[] = {
        // Two keys, one of them "$dt": an ordinary object, read key by key.
        {"{\"$dt\":\"2025-04-03T10:20:30.250Z\",\"x\":1}",
         Value(Value::Dictionary{{"$dt", "2025-04-03T10:20:30.250Z"}, {"x", 1}})},
        // An unknown "$" type disappears with its key.
        {"{\"keep\":1,\"drop\":{\"$zz\":\"?\"}}", Value(Value::Dictionary{{"keep", 1}})},
        // ... and from arrays, where it is left out.
        {"[1,{\"$zz\":0},2]", Value(Value::Array{1, 2})},
        {"{\"$zz\":0}", std::nullopt},
        // A date text the date reading rejects reads as no value as well.
        {"{\"d\":{\"$dt\":\"2025-13-01\"},\"k\":true}", Value(Value::Dictionary{{"k", true}})},
        {"{\"b\":{\"$by\":\"not base64!\"}}", Value(Value::Dictionary{})},
        {"{\"b\":{\"$by\":7}}", Value(Value::Dictionary{})},
        // A "$dn" text that is no number is the NaN decimal.
        {"{\"$dn\":\"abc\"}", Value(Decimal::notANumber())},
        {"{\"$dn\":\"1e-3\"}", dec("0.001")},
        // Nested typed values.
        {"{\"t\":[{\"$dn\":\"19\"},{\"n\":{\"$dt\":\"2025-04-03T10:20:30.250Z\"}}]}",
         Value(Value::Dictionary{{"t", Value(Value::Array{dec("19"), Value(Value::Dictionary{{"n", kDate}})})}})},
        // A lone quoted string, and scalars as they are.
        {"\"just text\"", Value("just text")},
        {"12.50", dec("12.5")},
        {"null", Value()},
        {"{\"$\":1}", std::nullopt},
        // Malformed text gives nothing.
        {"{\"a\":", std::nullopt},
        {"", std::nullopt},
        {"\"\xFF\"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Value> read = QBEJSON::ejson().fromJSON(QByteArray(c.json));
        ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.json;
        if (read) {
            EXPECT_EQ(*read, *c.expected) << c.json << " read as " << read->description().toStdString();
        }
    }
    // Text input is its UTF-8.
    EXPECT_EQ(QBEJSON::ejson().fromJSON(QString::fromUtf8("[\"€\"]")), Value(Value::Array{QString::fromUtf8("€")}));
}

TEST(QBEJSONTypes, RegisterReplacesByName)
{
    // Takes over "$dn" with a form of its own: toJSON puts a "D" before the digits and fromJSON
    // cuts one character off, so 2.5 travels as "D2.5".
    class UpperText : public QBEJSONType {
    public:
        QString name() const override { return QStringLiteral("$dn"); }
        bool isKindOf(const Value& v) const override { return v.isDecimal(); }
        Value toJSON(const Value& v) const override { return QStringLiteral("D") + v.decimalValue().toString(); }
        std::optional<Value> fromJSON(const Value& j) const override
        {
            return Value(Decimal::fromString(j.stringValue().mid(1)));
        }
    };
    // A fresh instance starts with the three built-in types in this order; working on it keeps the
    // registration below away from QBEJSON::ejson().
    QBEJSON ejson;
    ASSERT_EQ(ejson.types().size(), 3);
    EXPECT_EQ(ejson.types().at(0)->name(), QStringLiteral("$dt"));
    EXPECT_EQ(ejson.types().at(1)->name(), QStringLiteral("$dn"));
    EXPECT_EQ(ejson.types().at(2)->name(), QStringLiteral("$by"));

    ejson.registerType(std::make_shared<UpperText>());
    // Still three: a type with a known name takes the old one's place instead of being added
    // beside it.
    EXPECT_EQ(ejson.types().size(), 3);
    EXPECT_EQ(ejson.toJSON(dec("2.5")).value(), QStringLiteral("{\"$dn\":\"D2.5\"}"));
    EXPECT_EQ(ejson.fromJSON(QByteArray("{\"$dn\":\"D2.5\"}")), dec("2.5"));
    // The shared instance is untouched.
    EXPECT_EQ(QBEJSON::ejson().toJSON(dec("2.5")).value(), QStringLiteral("{\"$dn\":\"2.5\"}"));
}

TEST(QBEJSONJsonObject, PlainJsonForm)
{
    const Value input(Value::Dictionary{
        {"flag", true},
        {"off", false},
        {"set", Value(Value::Array{"a", "b"})},  // a set is passed as an array
        {"amount", dec("12.50")},
        {"nan", Value(Decimal::notANumber())},
        {"date", kDate},
        {"count", 3},
        {"huge", Value(std::numeric_limits<long long>::max())},
        {"ratio", 0.25},
        {"text", "t"},
        {"none", Value()},
        {"bytes", QByteArray("\x01\x02", 2)},
    });
    const Value before = input;
    const Value out = jsonObject(input);
    EXPECT_EQ(input, before);

    EXPECT_TRUE(out["flag"].isReal());
    EXPECT_EQ(out["flag"].realValue(), 1.0);
    EXPECT_EQ(out["off"].realValue(-1), 0.0);
    EXPECT_EQ(out["set"], Value(Value::Array{"a", "b"}));
    EXPECT_EQ(out["amount"], Value("12.5"));
    EXPECT_EQ(out["nan"], Value("NaN"));
    EXPECT_EQ(out["date"], Value("2025-04-03T10:20:30.250Z"));
    EXPECT_TRUE(out["count"].isReal());
    // Booleans and the small count become reals, but the largest long long stays an integer, since
    // a double has 53 bits of precision and would round 2^63-1 up to 2^63.
    EXPECT_TRUE(out["huge"].isInteger());
    EXPECT_EQ(out["huge"], Value(std::numeric_limits<long long>::max()));
    EXPECT_EQ(out["ratio"], Value(0.25));
    EXPECT_EQ(out["text"], Value("t"));
    EXPECT_TRUE(out.contains("none"));
    EXPECT_TRUE(out["none"].isNull());
    // Bytes have no plain form: they turn into an error text with their hex digits, and the call
    // does not fail.
    EXPECT_EQ(out["bytes"], Value("ERROR:<0102>"));

    // What it gives the plain writer accepts, true written as 1.
    EXPECT_EQ(writeJson(jsonObject(Value(Value::Array{true, kDate, dec("0.10")}))).value(),
              QByteArray("[1,\"2025-04-03T10:20:30.250Z\",\"0.1\"]"));
}
