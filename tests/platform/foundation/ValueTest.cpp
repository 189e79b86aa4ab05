/*
 * Checks the Value type itself: that copies are independent, that reads of the wrong kind give a
 * neutral answer, that equality follows value and kind, and that descriptions come out the same
 * each time. Writes go through insert, append, remove and the mutable array(), and the tests then
 * look at another copy to see that it has not moved. The equality tables cover numbers held as
 * integer, double or decimal, which compare with each other, while booleans and text stay apart
 * from them.
 */
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

Value dec(const char* text)
{
    return Value(*Decimal::parse(QString::fromLatin1(text)));
}

}  // namespace

TEST(ValueContainers, CopiesDoNotSeeLaterWrites)
{
    Value original(Value::Dictionary{{QStringLiteral("items"), Value(Value::Array{1, 2})},
                                     {QStringLiteral("name"), "a"}});
    Value copy = original;

    // This is a copy of the entry, so appending to it does not change the dictionary; the longer
    // list has to be inserted again. The original keeps 2 items and the copy ends with 3.
    Value items = copy[QStringLiteral("items")];
    items.append(3);
    copy.insert(QStringLiteral("items"), items);
    copy.insert(QStringLiteral("name"), "b");
    // Removing a key that is not there must do nothing.
    copy.remove(QStringLiteral("missing"));

    EXPECT_EQ(original[QStringLiteral("items")].size(), 2);
    EXPECT_EQ(original[QStringLiteral("name")], Value("a"));
    EXPECT_EQ(copy[QStringLiteral("items")].size(), 3);
    EXPECT_EQ(copy[QStringLiteral("name")], Value("b"));

    // Writing through the mutable accessors detaches too, nested level by level.
    Value list(Value::Array{Value(Value::Array{1})});
    Value shared = list;
    // Both levels have to detach. If only the outer list were copied, the inner one would still be
    // shared and shared.at(0) would also have 2 entries.
    list.array()[0].array().append(2);
    EXPECT_EQ(shared.at(0).size(), 1);
    EXPECT_EQ(list.at(0).size(), 2);
}

TEST(ValueContainers, AccessorsOnTheWrongKindReadAsNothing)
{
    const Value text("abc");
    EXPECT_TRUE(text[QStringLiteral("x")].isNull());
    EXPECT_TRUE(text.at(0).isNull());
    EXPECT_EQ(text.size(), 0);
    EXPECT_FALSE(text.contains(QStringLiteral("x")));
    EXPECT_TRUE(text.arrayValue().isEmpty());
    EXPECT_TRUE(text.dictionaryValue().isEmpty());

    const Value list(Value::Array{1});
    // Indexes on both sides of the single valid one, 0, give null instead of failing.
    EXPECT_TRUE(list.at(-1).isNull());
    EXPECT_TRUE(list.at(1).isNull());

    // Typed reads never convert.
    EXPECT_EQ(Value(5).realValue(-1), -1);
    // The argument is the answer for a value of another kind, so -1 shows that no conversion took
    // place, not even from true or "5". decimalValue() is called without one and answers NaN.
    EXPECT_EQ(Value(true).integerValue(-1), -1);
    EXPECT_EQ(Value("5").integerValue(-1), -1);
    EXPECT_TRUE(Value(5).decimalValue().isNaN());

    // A null value becomes a container on first write.
    Value grows;
    grows.insert(QStringLiteral("k"), 1);
    EXPECT_TRUE(grows.isDictionary());
    Value appends;
    appends.append("x");
    EXPECT_TRUE(appends.isArray());
}

TEST(ValueContainers, DictionaryKeysAreSorted)
{
    Value d;
    d.insert(QStringLiteral("b"), 1);
    d.insert(QStringLiteral("a"), 2);
    d.insert(QStringLiteral("c"), 3);
    // The keys went in as b, a, c. The order of insertion is not kept, which is also what gives
    // descriptions a fixed order.
    EXPECT_EQ(d.dictionaryValue().keys(), (QStringList{"a", "b", "c"}));
}

TEST(ValueEquality, NumbersCompareByValueAcrossKinds)
{
    struct Case {
        Value a;
        Value b;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Comparison must not go through double alone: the largest 64-bit integer would round up to
    // 9223372036854775808.0 and wrongly equal it. 0.1 + 0.2 differs from 0.3 because its shortest
    // form is 0.30000000000000004. Unlike plain C++ doubles, NaN equals NaN here, but only within
    // the same kind, so a double NaN and a decimal NaN differ.
    const Case cases[] = {
        {Value(1), Value(1.0), true},
        {Value(1), dec("1.00"), true},
        {Value(1.0), dec("1"), true},
        {Value(0.1), dec("0.1"), true},  // a double stands for its shortest decimal
        {Value(0.1 + 0.2), dec("0.3"), false},
        {Value(-0.0), Value(0), true},
        {Value(-0.0), dec("0"), true},
        {dec("12.50"), dec("12.5"), true},
        {Value(std::numeric_limits<long long>::max()), dec("9223372036854775807"), true},
        {Value(std::numeric_limits<long long>::max()), Value(9223372036854775808.0), false},
        {Value(nan), Value(nan), true},
        {Value(nan), Value(Decimal::notANumber()), false},
        {Value(Decimal::notANumber()), Value(Decimal::notANumber()), true},
        {Value(Decimal::notANumber()), Value(0), false},
        {Value(inf), Value(inf), true},
        {Value(inf), Value(-inf), false},
        {Value(inf), Value(Decimal::notANumber()), false},
        {Value(1e300), Value(1e301), false},  // beyond the decimal range, still told apart
        {Value(1e300), Value(Decimal::notANumber()), false},
        {Value(true), Value(1), false},
        {Value(false), Value(0), false},
        {Value(true), Value(true), true},
        {Value(), Value(0), false},
        {Value("1"), Value(1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.description().toStdString() << " vs "
                                       << c.b.description().toStdString();
        // The two sides are often of different kinds, so a rule handled in one order only would
        // show up here.
        EXPECT_EQ(c.b == c.a, c.equal) << "symmetry: " << c.a.description().toStdString();
    }
}

TEST(ValueEquality, DeepAndByKind)
{
    const QDateTime utc(QDate(2025, 4, 3), QTime(10, 20, 30), QTimeZone::utc());
    // The same instant on another clock, 12:20:30 in Berlin for 10:20:30 UTC.
    const QDateTime berlin = utc.toTimeZone(QTimeZone("Europe/Berlin"));
    EXPECT_EQ(Value(utc), Value(berlin));  // instants, whatever the zone
    EXPECT_NE(Value(utc), Value(utc.addMSecs(1)));
    EXPECT_NE(Value(QByteArray("ab")), Value("ab"));
    EXPECT_EQ(Value(QByteArray("ab")), Value(QByteArray("ab")));

    // The two differ only in how numbers are held, 1 against 1.0 and a decimal 2.5 against a
    // double, so the rule for single numbers has to apply inside containers too.
    const Value a(Value::Dictionary{{"list", Value(Value::Array{1, "x", Value()})}, {"n", dec("2.5")}});
    const Value b(Value::Dictionary{{"list", Value(Value::Array{1.0, "x", Value()})}, {"n", 2.5}});
    EXPECT_EQ(a, b);
    Value c = b;
    c.insert("extra", Value());
    EXPECT_NE(a, c);  // a null entry is still an entry
    EXPECT_NE(Value(Value::Array{}), Value(Value::Dictionary{}));
    EXPECT_NE(Value(Value::Array{1, 2}), Value(Value::Array{2, 1}));
}

TEST(ValueDescription, ReadableAndStable)
{
    const QDateTime date(QDate(2025, 4, 3), QTime(10, 20, 30), QTimeZone::utc());
    struct Case {
        Value value;
        const char* expected;
    };
    // Text stands bare at the top level but is quoted and escaped inside a container, where its
    // limits would otherwise be unclear. Milliseconds appear only when they are not zero. Long
    // data is cut short and followed by its full size, 40 bytes here, and dictionary entries
    // follow the sorted keys, so "a" comes before "z".
    const Case cases[] = {
        {Value(), "null"},
        {Value(true), "true"},
        {Value(-42), "-42"},
        {Value(0.1), "0.1"},
        {dec("12.50"), "12.5"},
        {Value("plain text"), "plain text"},
        {Value(date), "2025-04-03T10:20:30Z"},
        {Value(date.addMSecs(5)), "2025-04-03T10:20:30.005Z"},
        {Value(QByteArray("\x01\xff", 2)), "<01ff>"},
        {Value(QByteArray(40, 'a')), "<6161616161616161616161616161616161616161616161616161616161616161... 40 bytes>"},
        {Value(Value::Array{1, "a\"b\n", Value()}), "[1, \"a\\\"b\\n\", null]"},
        {Value(Value::Dictionary{{"z", 1}, {"a", Value(Value::Dictionary{{"k", "v"}})}}),
         "{\"a\": {\"k\": \"v\"}, \"z\": 1}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.description(), QString::fromUtf8(c.expected));
}
