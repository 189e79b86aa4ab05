/*
 * Tests writing and reading property lists as XML and as binary. Most values go through
 * roundTrip(), which writes, detects the format and reads back, and are compared by sameValue(),
 * which is stricter than Value's own equality. Layouts the writer does not produce are assembled
 * by bplist() and xml(), and libplist acts as a second reader and writer. Further tests pin the
 * exact XML bytes, the error messages and the nesting limit, and hold the piecewise PlistXmlStream
 * to the result of writePlist().
 */
#include "platform/foundation/Plist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

// libplist serves here as an independent reader and writer of both formats, one whose output
// the platform is known to read.
#include <plist/plist.h>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// Builds the instant directly in UTC, so expected values do not depend on the time zone of the
// machine.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Dereferences without a check, so the text must be a readable number.
Decimal dec(const char* text)
{
    return *Decimal::parse(QString::fromLatin1(text));
}

// Equal and of the same types throughout: Value's own == lets 1, 1.0 and the decimal 1 meet.
::testing::AssertionResult sameValue(const Value& a, const Value& b, const QString& at = QStringLiteral("/"))
{
    // Types are compared first, so a number that came back as another kind fails even where the
    // values are equal.
    if (a.type() != b.type())
        return ::testing::AssertionFailure() << "at " << at.toStdString() << ": " << a.description().toStdString()
                                             << " vs " << b.description().toStdString() << " (types differ)";
    if (a.isArray()) {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << "at " << at.toStdString() << ": sizes differ";
        // The path grows by index or key on the way down, so a failure names the place, such as
        // /items/1/.
        for (qsizetype i = 0; i < a.size(); ++i)
            if (auto r = sameValue(a.at(i), b.at(i), at + QString::number(i) + QLatin1Char('/')); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    if (a.isDictionary()) {
        // Comparing the key lists first means that both sides have every key looked up below.
        if (a.dictionaryValue().keys() != b.dictionaryValue().keys())
            return ::testing::AssertionFailure() << "at " << at.toStdString() << ": keys differ";
        for (const QString& key : a.dictionaryValue().keys())
            if (auto r = sameValue(a[key], b[key], at + key + QLatin1Char('/')); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    // Dates are compared as instants in milliseconds, so the same moment given in another time
    // zone counts as the same.
    if (a.isDate() && a.dateValue().toMSecsSinceEpoch() != b.dateValue().toMSecsSinceEpoch())
        return ::testing::AssertionFailure() << "at " << at.toStdString() << ": " << a.description().toStdString()
                                             << " vs " << b.description().toStdString();
    if (!(a == b))
        return ::testing::AssertionFailure() << "at " << at.toStdString() << ": " << a.description().toStdString()
                                             << " vs " << b.description().toStdString();
    return ::testing::AssertionSuccess();
}

Value roundTrip(const Value& value, PlistFormat format)
{
    // A failed write or read records a test failure and returns a null Value, so the caller's
    // comparison normally fails as well and names the case.
    Result<QByteArray> data = writePlist(value, {format});
    EXPECT_TRUE(data.ok()) << data.error().message.toStdString();
    if (!data)
        return {};
    // Detection must recognise the written bytes by themselves, since readPlist() below is not
    // told the format.
    EXPECT_EQ(detectPlistFormat(*data), format);
    Result<Value> back = readPlist(*data);
    EXPECT_TRUE(back.ok()) << back.error().message.toStdString();
    return back ? *back : Value();
}

Value::Dictionary dict(std::initializer_list<std::pair<const char*, Value>> entries)
{
    Value::Dictionary d;
    for (const auto& [k, v] : entries)
        d.insert(QString::fromUtf8(k), v);
    return d;
}

// A binary property list assembled from raw object bytes, for layouts our writer never makes.
// References in the objects must already have `refSize` bytes.
QByteArray bplist(
    const std::vector<QByteArray>& objects, std::uint64_t top = 0, int refSize = 1, std::uint64_t count = 0)
{
    // Lays out the parts in order: an 8-byte header, the objects, the offset table and a 32-byte
    // trailer. The first object therefore begins at offset 8. Nothing is validated, so a caller
    // can build broken documents on purpose.
    QByteArray out("bplist00");
    std::vector<int> offsets;
    for (const QByteArray& object : objects) {
        offsets.push_back(int(out.size()));
        out += object;
    }
    const qsizetype table = out.size();
    // Offsets are written as two bytes with the high one first, so objects must begin below 65536.
    for (int offset : offsets) {
        out += char(offset >> 8);
        out += char(offset & 0xFF);
    }
    // Appends a number as eight bytes, the highest first, as the trailer needs it.
    auto be64 = [&](std::uint64_t v) {
        for (int i = 7; i >= 0; --i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    // The trailer takes 6 filler bytes, the size of an offset, the size of a reference, then three
    // 8-byte numbers: object count, top object and start of the offset table. That is 6 + 1 + 1 +
    // 24 = 32 bytes.
    out += QByteArray(6, '\0');
    out += char(2);
    out += char(refSize);
    // A count of 0 stands for the real number of objects; another value lets a test claim more
    // objects than there are.
    be64(count ? count : objects.size());
    be64(top);
    be64(std::uint64_t(table));
    return out;
}

// Takes ints so that values such as 0xFF can be listed without a narrowing error, and keeps zero
// bytes, which a C string would end at.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out += char(b);
    return out;
}

// The body is a C string, so it ends at its first NUL.
QByteArray xml(const char* body)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">") + body + "</plist>";
}

// libplist's node tree as a Value, for the types it reads without loss.
Value fromLibplist(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    // The unsigned value is reinterpreted as signed, which turns the 64-bit pattern of -1 back
    // into -1. Values from 2^63 on would come out negative, so the sample stays below them.
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return Value(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return Value(v);
    }
    case PLIST_STRING: {
        char* s = nullptr;
        // libplist allocates this text for the caller, so it is copied into the QString and then
        // freed.
        plist_get_string_val(node, &s);
        Value v(QString::fromUtf8(s));
        std::free(s);
        return v;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        // Unlike the text above, this pointer belongs to the node and must not be freed;
        // QByteArray copies the bytes.
        const char* p = plist_get_data_ptr(node, &length);
        return Value(QByteArray(p, qsizetype(length)));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // libplist counts from the start of 2001, and 978307200 is the number of seconds from 1970
        // to then. Microseconds are cut to milliseconds: 250000 becomes 250.
        return Value(QDateTime::fromMSecsSinceEpoch((std::int64_t(sec) + 978307200) * 1000 + usec / 1000, Qt::UTC));
    }
    case PLIST_ARRAY: {
        Value::Array a;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            a.append(fromLibplist(plist_array_get_item(node, i)));
        return Value(a);
    }
    case PLIST_DICT: {
        Value::Dictionary d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // A missing item marks the end of the dictionary. The keys and the iterator are owned by
        // the caller, hence the free() for each key and the one after the loop.
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item)
                break;
            d.insert(QString::fromUtf8(key), fromLibplist(item));
            std::free(key);
        }
        std::free(it);
        return Value(d);
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return plistUid(std::uint32_t(v));
    }
    // These kinds have no Value and fall through to a null one, which makes the comparison fail.
    case PLIST_KEY:
    case PLIST_NONE:
        break;
    }
    return Value();
}

// A value of every type, within what libplist 2.2 reads exactly (dates after 2001, integers
// within 64-bit signed).
Value sampleForLibplist()
{
    // The date carries 250 milliseconds so that the formats can be told apart: binary keeps them,
    // XML drops them.
    return Value(dict({
        {"array", Value(Value::Array {Value(1), Value(-1), Value(std::int64_t(1) << 40), Value(true), Value(false)})},
        {"data", Value(QByteArray("\0\x01\xff payload", 11))},
        {"date", Value(utc(2024, 3, 5, 14, 30, 0, 250))},
        {"empty", Value(Value::Dictionary())},
        {"real", Value(0.1)},
        {"text", Value(QStringLiteral("Grüße, 請求書 😀 <&>"))},
        {"nested", Value(dict({{"deeper", Value(Value::Array {Value("x"), Value(Value::Array())})}}))},
    }));
}

}  // namespace

TEST(Plist, RoundTripsEveryTypeInBothFormats)
{
    struct Case {
        const char* name;
        Value value;
        // What XML gives back when it differs (dates lose their fraction of a second).
        std::optional<Value> fromXml;
    };
    // Forty entries exceed what a binary object marker can count by itself (up to 14), so the
    // longer form of the length is used. The texts of 0 to 39 characters cross the same boundary.
    Value::Array manyElements;
    Value::Dictionary manyEntries;
    for (int i = 0; i < 40; ++i) {
        manyElements.append(Value(i * 1000));
        manyEntries.insert(QStringLiteral("key %1").arg(i), Value(QString(i, QLatin1Char('x'))));
    }
    // Integers sit on both sides of the widths where the binary form changes size, and 2^63 and
    // 2^64 - 1 need a Decimal because they exceed a signed 64-bit number. In XML, fractions of a
    // second go to the earlier second even before 1970. The shared values at the end hold 7 and
    // 7.0, which must not be merged although they are equal.
    const Case cases[] = {
        {"empty array", Value(Value::Array()), {}},
        {"empty dictionary", Value(Value::Dictionary()), {}},
        {"empty text", Value(QString()), {}},
        {"empty data", Value(QByteArray()), {}},
        {"unicode text", Value(QStringLiteral("Grüße – 請求書 😀 ﬁ")), {}},
        {"markup characters", Value(QStringLiteral("a<b> & c ]]> \"q\" 'a'")), {}},
        {"line breaks and tabs", Value(QStringLiteral("one\r\ntwo\rthree\n\tfour  ")), {}},
        {"white space only", Value(QStringLiteral("   ")), {}},
        {"long text", Value(QString(5000, QChar(0x00E9))), {}},
        {"zero", Value(0), {}},
        {"one byte", Value(255), {}},
        {"two bytes", Value(256), {}},
        {"four bytes", Value(std::int64_t(0xFFFFFFFFu)), {}},
        {"beyond four bytes", Value(std::int64_t(1) << 32), {}},
        {"largest signed", Value(std::numeric_limits<std::int64_t>::max()), {}},
        {"minus one", Value(-1), {}},
        {"smallest signed", Value(std::numeric_limits<std::int64_t>::min()), {}},
        {"2^63 (unsigned)", Value(dec("9223372036854775808")), {}},
        {"2^64 - 1 (unsigned)", Value(dec("18446744073709551615")), {}},
        {"tenth", Value(0.1), {}},
        {"negative real", Value(-2.5), {}},
        {"huge real", Value(1e300), {}},
        {"tiny real", Value(5e-324), {}},
        {"whole real", Value(2.0), {}},
        {"infinity", Value(std::numeric_limits<double>::infinity()), {}},
        {"minus infinity", Value(-std::numeric_limits<double>::infinity()), {}},
        {"not a number", Value(std::numeric_limits<double>::quiet_NaN()), {}},
        {"true", Value(true), {}},
        {"false", Value(false), {}},
        {"date with milliseconds", Value(utc(2024, 3, 5, 14, 30, 0, 250)), Value(utc(2024, 3, 5, 14, 30, 0))},
        {"the epoch of 2001", Value(utc(2001, 1, 1)), {}},
        {"half a second before 2001", Value(utc(2000, 12, 31, 23, 59, 59, 500)), Value(utc(2000, 12, 31, 23, 59, 59))},
        {"before 1970 with a fraction", Value(utc(1969, 7, 20, 20, 17, 40, 125)), Value(utc(1969, 7, 20, 20, 17, 40))},
        {"far before 2001", Value(utc(1850, 1, 1, 12)), {}},
        {"far after 2001", Value(utc(2200, 12, 31, 23, 59, 59)), {}},
        {"date in another zone", Value(QDateTime(QDate(2024, 6, 1), QTime(9, 0), QTimeZone("Europe/Berlin"))), {}},
        {"data with NUL bytes", Value(QByteArray("\0\0a\0\xff\x80", 6)), {}},
        {"data over many lines", Value(QByteArray(1000, '\x5a')), {}},
        {"many elements", Value(manyElements), {}},
        {"many entries", Value(manyEntries), {}},
        {"nested dictionaries",
            Value(dict({{"a",
                            Value(dict({{"b",
                                Value(dict({{"c", Value(Value::Array {Value(1), Value("x"), Value(true)})}}))}}))},
                {"z", Value(false)}, {"", Value("empty key")},
                {"$weird key/with ~ characters", Value(Value::Array {Value(Value::Dictionary())})}})),
            {}},
        {"equal values shared", Value(Value::Array {Value("same"), Value("same"), Value(7), Value(7), Value(7.0)}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameValue(roundTrip(c.value, PlistFormat::Binary), c.value)) << "binary";
        // Without a separate XML expectation, XML must give back the original too.
        EXPECT_TRUE(sameValue(roundTrip(c.value, PlistFormat::Xml), c.fromXml.value_or(c.value))) << "XML";
    }
}

// Texts are written as escaped UTF-8 wherever their markup, control, non-ASCII and surrogate
// characters fall: alone, at every place of a longer text (runs of plain ASCII are copied
// several at a time, so both sides of each run boundary count), and a pair split by it; a text
// XML cannot hold fails wherever its character stands.
TEST(Plist, WritesEachTextEscapedWhereverItsCharactersFall)
{
    // Writes the text as the only element of an array and cuts out what stands between the tags; 8
    // is the length of "<string>". An empty optional means that the write was refused.
    const auto written = [](const QString& text) -> std::optional<QByteArray> {
        const Result<QByteArray> data = writePlist(Value(Value::Array {Value(text)}));
        if (!data.ok())
            return std::nullopt;
        const qsizetype from = data->indexOf("<string>");
        const qsizetype to = data->lastIndexOf("</string>");
        return data->mid(from + 8, to - from - 8);
    };
    // The ampersand must be replaced first, otherwise the ones brought in by &lt; and &gt; would
    // be escaped again. A carriage return becomes a reference because an XML reader would turn a
    // bare one into a line feed.
    const auto escaped = [](const QString& text) {
        QByteArray bytes = text.toUtf8();
        bytes.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\r", "&#13;");
        return bytes;
    };
    const QList<QString> writable = {
        QStringLiteral("&"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("\r"), QStringLiteral("\t"),
        QStringLiteral("\n"), QStringLiteral("\x7f"), QStringLiteral(" "), QStringLiteral("ä"), QStringLiteral("€"),
        QStringLiteral("🙂"), QString(QChar(0xFFFD)),
    };
    // Control characters, the two halves of a surrogate pair standing alone and the noncharacters
    // U+FFFE and U+FFFF. U+FFFD, just below those, is allowed and belongs to the list above.
    const QList<QString> unwritable = {
        QStringLiteral("\x01"), QStringLiteral("\x1f"), QString(QChar(0xD83D)), QString(QChar(0xDE42)),
        QString(QChar(0xFFFE)), QString(QChar(0xFFFF)),
    };
    const QString plain = QStringLiteral("Summe netto 123,45 EUR zzgl. MwSt.");
    // Runs through each prefix of the 34-character text from empty to full. A fast path that
    // copies blocks of characters thus meets every length up to 34 as its remainder.
    for (qsizetype length = 0; length <= plain.size(); ++length) {
        const QString base = plain.left(length);
        EXPECT_EQ(written(base), std::optional(escaped(base))) << length;
        // The upper bound is included, so the special character also stands after the last one.
        // Over all prefixes that makes 630 places for each special character.
        for (qsizetype at = 0; at <= length; ++at) {
            for (const QString& special : writable) {
                const QString text = base.left(at) + special + base.mid(at);
                EXPECT_EQ(written(text), std::optional(escaped(text))) << text.toStdString() << " at " << at;
            }
            for (const QString& special : unwritable) {
                const QString text = base.left(at) + special + base.mid(at);
                EXPECT_EQ(written(text), std::nullopt) << "a bad character at " << at << " of " << length;
            }
        }
    }
    // Non-ASCII all through, and a long text of plain runs between markup.
    const QString umlauts = QStringLiteral("äöüÄÖÜß€🙂").repeated(7);
    EXPECT_EQ(written(umlauts), std::optional(escaped(umlauts)));
    const QString runs = QStringLiteral("Position 1 <Stück> & 2\r\n").repeated(50);
    EXPECT_EQ(written(runs), std::optional(escaped(runs)));
}

// The XML date text is the UTC second that holds the instant, in the proleptic Gregorian calendar
// Qt counts in: the edges of the years the format holds, leap days of the centuries, instants
// just before and after midnight and 1970, and a day in every month of many years.
TEST(Plist, WritesEachDateAsItsUtcSecond)
{
    // Cuts the text between the date tags, with 6 as the length of "<date>". A failed write or a
    // missing tag gives an empty array, which matches no expected date.
    const auto written = [](const QDateTime& date) {
        const Result<QByteArray> data = writePlist(Value(Value::Array {Value(date)}));
        EXPECT_TRUE(data.ok()) << date.toString(Qt::ISODateWithMs).toStdString();
        const QByteArray bytes = data.ok() ? *data : QByteArray();
        const qsizetype from = bytes.indexOf("<date>");
        const qsizetype to = bytes.indexOf("</date>");
        return from < 0 || to < 0 ? QByteArray() : bytes.mid(from + 6, to - from - 6);
    };
    const auto expected = [](const QDateTime& date) {
        const qint64 msecs = date.toMSecsSinceEpoch();
        // Integer division cuts towards zero, which would move instants before 1970 into the
        // following second. Rounding down by hand gives -1 ms → -((1 + 999) / 1000) = -1, that is
        // 23:59:59 on the last day of 1969, while -1000 ms also stays at -1.
        const qint64 seconds = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1();
    };
    // 400, 1600 and 2000 have a 29 February, while 100, 1900 and 2100 go from the 28th straight to
    // March. The last two dates have zones of their own and must be converted: 03:30 in Berlin on
    // that day is 01:30 UTC, and midnight five hours behind UTC is 05:00.
    QList<QDateTime> dates = {
        utc(1, 1, 1),
        utc(1, 2, 28, 23, 59, 59),
        utc(1, 3, 1),
        utc(4, 2, 29, 12),
        utc(100, 3, 1),
        utc(400, 2, 29),
        utc(1582, 10, 15),
        utc(1600, 2, 29, 6, 7, 8),
        utc(1900, 2, 28, 23, 59, 59),
        utc(1900, 3, 1),
        utc(1969, 12, 31, 23, 59, 59, 999),
        utc(1970, 1, 1),
        utc(1970, 1, 1, 0, 0, 0, 1),
        utc(2000, 2, 29, 23, 59, 59, 500),
        utc(2100, 2, 28),
        utc(2100, 3, 1),
        utc(9999, 12, 31, 23, 59, 59, 999),
        QDateTime(QDate(2024, 3, 31), QTime(3, 30), QTimeZone("Europe/Berlin")),
        QDateTime(QDate(1950, 7, 1), QTime(0, 0, 0, 1), QTimeZone(-5 * 3600)),
    };
    // Steps of 37 years reach years at different places in the 4-, 100- and 400-year cycles. The
    // day stays between 1 and 28 and so exists in every month; the hour is the month number, and
    // minute and second stay below 60.
    for (int year = 1; year <= 9999; year += 37)
        for (int month = 1; month <= 12; ++month)
            dates.append(utc(year, month, 1 + (year + month) % 28, month, year % 60, (year * month) % 60));
    for (const QDateTime& date : dates)
        EXPECT_EQ(written(date), expected(date)) << date.toString(Qt::ISODateWithMs).toStdString();
}

TEST(Plist, WritesThePlatformsXmlLayout)
{
    // The keys mix capitals and small letters: in the output capitals come first, by character
    // code and not by a language's sorting rules.
    const Value value(dict({
        {"ExportSign", Value(true)},
        {"QBDefaultCurrency", Value("EUR")},
        {"QBPrefRatesVAT", Value(Value::Array {Value(19), Value(7.5), Value(QStringLiteral("0"))})},
        {"blob", Value(QByteArray("abc"))},
        {"empty", Value(Value::Array())},
        {"when", Value(utc(2024, 3, 5, 14, 30, 15, 999))},
    }));
    Result<QByteArray> data = writePlist(value);
    ASSERT_TRUE(data.ok());
    // The comparison is exact to the byte. The root value is not indented under <plist>, deeper
    // levels get one tab each, base64 stands on lines of its own at the depth of its tag, an empty
    // array closes itself, and the 999 milliseconds are cut off, not rounded up.
    EXPECT_EQ(data->toStdString(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>ExportSign</key>\n"
        "\t<true/>\n"
        "\t<key>QBDefaultCurrency</key>\n"
        "\t<string>EUR</string>\n"
        "\t<key>QBPrefRatesVAT</key>\n"
        "\t<array>\n"
        "\t\t<integer>19</integer>\n"
        "\t\t<real>7.5</real>\n"
        "\t\t<string>0</string>\n"
        "\t</array>\n"
        "\t<key>blob</key>\n"
        "\t<data>\n"
        "\tYWJj\n"
        "\t</data>\n"
        "\t<key>empty</key>\n"
        "\t<array/>\n"
        "\t<key>when</key>\n"
        "\t<date>2024-03-05T14:30:15Z</date>\n"
        "</dict>\n"
        "</plist>\n");
}

// Decimals: whole ones as integers, ones a double holds exactly (by its shortest text) as reals,
// the rest as their digits; in every case the decimal read back through its text is the same.
TEST(Plist, WritesDecimalsWithoutLosingDigits)
{
    struct Case {
        const char* decimal;
        // The type the value has after reading, which must be the same for both formats.
        Value::Type written;
        const char* xml;
    };
    // The boundaries decide the form. 2^64 - 1 still fits an unsigned integer and comes back as a
    // Decimal, 2^64 does not fit but is exact as a double, and -99999999999999999999 is neither,
    // so its digits are kept as text.
    const Case cases[] = {
        {"19", Value::Type::Integer, "<integer>19</integer>"},
        {"-42", Value::Type::Integer, "<integer>-42</integer>"},
        {"1e3", Value::Type::Integer, "<integer>1000</integer>"},
        {"-9223372036854775808", Value::Type::Integer, "<integer>-9223372036854775808</integer>"},
        {"18446744073709551615", Value::Type::Decimal, "<integer>18446744073709551615</integer>"},
        {"7.7", Value::Type::Real, "<real>7.7</real>"},
        {"19.6", Value::Type::Real, "<real>19.6</real>"},
        {"0.07", Value::Type::Real, "<real>0.07</real>"},
        {"-1234.56", Value::Type::Real, "<real>-1234.56</real>"},
        {"1e30", Value::Type::Real, "<real>1e+30</real>"},
        {"18446744073709551616", Value::Type::Real, "<real>18446744073709551616</real>"},
        {"0.1234567890123456789012345", Value::Type::String, "<string>0.1234567890123456789012345</string>"},
        {"12345678901234567890.5", Value::Type::String, "<string>12345678901234567890.5</string>"},
        {"-99999999999999999999", Value::Type::String, "<string>-99999999999999999999</string>"},
    };
    // Brings whatever was read back to a Decimal, as a consumer of the settings would. A real has
    // to become the number its shortest text shows, so 7.7 is 7.7 and not the long binary
    // expansion of the double.
    auto throughText = [](const Value& v) -> Decimal {
        switch (v.type()) {
        case Value::Type::Integer:
            return Decimal(v.integerValue());
        case Value::Type::Real:
            return Decimal::fromDouble(v.realValue());
        case Value::Type::Decimal:
            return v.decimalValue();
        case Value::Type::String:
            return Decimal::fromString(v.stringValue());
        case Value::Type::Null:
        case Value::Type::Bool:
        case Value::Type::Date:
        case Value::Type::Data:
        case Value::Type::Array:
        case Value::Type::Dictionary:
            break;
        }
        return Decimal::notANumber();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decimal);
        const Decimal d = dec(c.decimal);
        Result<QByteArray> text = writePlist(Value(d));
        ASSERT_TRUE(text.ok());
        EXPECT_TRUE(text->contains(c.xml)) << text->toStdString();
        for (const PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
            const Value back = roundTrip(Value(d), format);
            EXPECT_EQ(back.type(), c.written);
            // Compared as decimals, because the stored type may differ from the one written.
            EXPECT_EQ(throughText(back), d) << back.description().toStdString();
        }
    }
    // NaN is written as its text, never as a real that would read back as a number.
    Result<QByteArray> nan = writePlist(Value(Decimal::notANumber()));
    ASSERT_TRUE(nan.ok());
    EXPECT_TRUE(nan->contains("<string>NaN</string>"));
}

TEST(Plist, RefusesToWriteWhatThePropertyListCannotHold)
{
    struct Case {
        const char* name;
        Value value;
        // True where only XML is unable to hold the value; binary must then write it and give it
        // back unchanged.
        bool binaryWrites;
        const char* message;
    };
    // The bad element lies inside an array inside a dictionary, so the message can show that it
    // names the full path.
    const Value withNull(dict({{"items", Value(Value::Array {Value(1), Value()})}}));
    const Case cases[] = {
        {"null in an array", withNull, false, "at /items/1: null has no property-list form"},
        {"null at the top", Value(), false, "at /: null"},
        {"invalid date", Value(dict({{"when", Value(QDateTime())}})), false, "at /when: an invalid date"},
        {"control character", Value(Value::Array {Value(QStringLiteral("bell\x07"))}), true,
            "at /0: an XML property list cannot hold the character U+0007"},
        {"NUL character", Value(QString(QChar(0))), true, "U+0000"},
        {"unpaired surrogate", Value(QString(QChar(0xD800))), true, "an unpaired surrogate (U+D800)"},
        {"control character in a key", Value(dict({{"a\x1b", Value(1)}})), true, "U+001B"},
        {"year beyond 9999", Value(utc(10000, 1, 1)), true, "years 1 to 9999"},
        {"year before 1", Value(QDateTime(QDate(-1, 12, 31), QTime(23, 59, 59), Qt::UTC)), true, "years 1 to 9999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<QByteArray> asXml = writePlist(c.value, {PlistFormat::Xml});
        ASSERT_FALSE(asXml.ok());
        EXPECT_TRUE(asXml.error().message.contains(QString::fromUtf8(c.message)))
            << asXml.error().message.toStdString();
        // Refusals that concern XML text must not spread to binary, while null and an invalid date
        // have no form in either format.
        if (c.binaryWrites)
            EXPECT_TRUE(sameValue(roundTrip(c.value, PlistFormat::Binary), c.value));
        else
            EXPECT_FALSE(writePlist(c.value, {PlistFormat::Binary}).ok());
    }

    // One empty array plus plistMaxDepth arrays around it, which is one level more than allowed.
    Value deep(Value::Array {});
    for (int i = 0; i < plistMaxDepth; ++i)
        deep = Value(Value::Array {deep});
    for (const PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        Result<QByteArray> data = writePlist(deep, {format});
        ASSERT_FALSE(data.ok());
        EXPECT_TRUE(data.error().message.contains(QStringLiteral("deeper than 512")));
    }
}

TEST(Plist, ReadsTheNestingLimitButNotBeyond)
{
    for (const PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        // Counting from 1 makes exactly plistMaxDepth levels with the innermost array, the deepest
        // value that must still pass.
        Value deepest(Value::Array {});
        for (int i = 1; i < plistMaxDepth; ++i)
            deepest = Value(Value::Array {deepest});
        EXPECT_TRUE(sameValue(roundTrip(deepest, format), deepest));
    }
    QByteArray tooDeep;
    // The bound is included, so there is one tag more than the limit. The text is built by hand
    // because the writer refuses such a value.
    for (int i = 0; i <= plistMaxDepth; ++i)
        tooDeep += "<array>";
    for (int i = 0; i <= plistMaxDepth; ++i)
        tooDeep += "</array>";
    Result<Value> value = readPlist(xml(tooDeep.constData()));
    ASSERT_FALSE(value.ok());
    EXPECT_TRUE(value.error().message.contains(QStringLiteral("deeper than 512")))
        << value.error().message.toStdString();
}

TEST(Plist, ReadsWhatLibplistWritesAndLibplistReadsWhatWeWrite)
{
    const Value sample = sampleForLibplist();
    for (const PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        SCOPED_TRACE(format == PlistFormat::Xml ? "XML" : "binary");
        Result<QByteArray> ours = writePlist(sample, {format});
        ASSERT_TRUE(ours.ok());
        plist_t node = nullptr;
        // libplist works out the format itself. It leaves the node null when it cannot read the
        // data, hence the assertion before the node is used.
        plist_from_memory(ours->constData(), uint32_t(ours->size()), &node);
        ASSERT_NE(node, nullptr);
        const Value seen = fromLibplist(node);
        // XML carries whole seconds.
        Value expected = sample;
        // The sample's 250 milliseconds do not survive XML, so the expected date is replaced for
        // that format only.
        if (format == PlistFormat::Xml)
            expected.insert(QStringLiteral("date"), Value(utc(2024, 3, 5, 14, 30, 0)));
        EXPECT_TRUE(sameValue(seen, expected));

        char* theirs = nullptr;
        uint32_t length = 0;
        // libplist writes the tree it has just read in the same format, which tests the other
        // direction with the same values.
        if (format == PlistFormat::Xml)
            plist_to_xml(node, &theirs, &length);
        else
            plist_to_bin(node, &theirs, &length);
        Result<Value> back = readPlist(QByteArray(theirs, qsizetype(length)));
        // The QByteArray above has copied the bytes, so the buffer can be freed before the result
        // is checked.
        std::free(theirs);
        plist_free(node);
        ASSERT_TRUE(back.ok()) << back.error().message.toStdString();
        EXPECT_TRUE(sameValue(*back, expected));
    }
}

TEST(Plist, ReadsPlatformLayoutsOurWriterDoesNotMake)
{
    struct Case {
        const char* name;
        QByteArray data;
        Value expected;
    };
    // {"a": "x", "b": "x", "c": [1, 1]}: one text and one number shared by references, 2-byte
    // references, a 16-byte unsigned integer and a UTF-16 text, as the platform writes them.
    const QByteArray shared = bplist(
        {
            bytes({0xD3, 0, 1, 0, 2, 0, 3, 0, 4, 0, 4, 0, 5}),
            bytes({0x51, 'a'}),
            bytes({0x51, 'b'}),
            bytes({0x51, 'c'}),
            bytes({0x51, 'x'}),
            bytes({0xA3, 0, 6, 0, 6, 0, 7}),
            bytes({0x10, 1}),
            bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
        },
        0, 2);
    // The second unit is half of a surrogate pair. Binary can carry it, so it must be read as it
    // is and not replaced.
    const QByteArray utf16 = bplist({bytes({0x62, 0x00, 0xE4, 0xD8, 0x3D})});
    const QByteArray float32 = bplist({bytes({0x22, 0x3F, 0xC0, 0x00, 0x00})});
    // A 16-byte integer is accepted when its value fits the smaller types, here -2; the same width
    // with a value beyond 64 bits is rejected in the test of malformed input.
    const QByteArray negative16 = bplist({bytes(
        {0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})});
    // The two payload bytes have the high one first: 1 × 256 + 2 = 258.
    const QByteArray uid = bplist({bytes({0x81, 0x01, 0x02})});
    // Converted below to UTF-16 behind a byte order mark for little-endian. utf16() gives the
    // units in the order of the machine, so the two agree on a little-endian one.
    const QString xmlText = QStringLiteral("<plist><true/></plist>");
    const QByteArray utf16Xml
        = QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(xmlText.utf16()), xmlText.size() * 2);
    // The XML cases cover forms the writer does not use: hexadecimal integers, space around
    // numbers, a plus sign, line breaks within base64 and a fraction in a date. CDATA, plain text
    // and references in one string must join into a single text.
    const Case cases[] = {
        {"shared references", shared,
            Value(dict({{"a", Value("x")}, {"b", Value("x")},
                {"c", Value(Value::Array {Value(1), Value(1), Value(dec("18446744073709551614"))})}}))},
        {"UTF-16 with an unpaired surrogate", utf16, Value(QString(QChar(0xE4)) + QChar(0xD83D))},
        {"single-precision real", float32, Value(1.5)},
        {"negative 16-byte integer", negative16, Value(-2)},
        {"UID reference", uid, plistUid(258)},
        {"XML without declaration or DOCTYPE",
            QByteArray("<plist><dict><key>k</key><integer> 0x1F </integer></dict></plist>"),
            Value(dict({{"k", Value(31)}}))},
        {"XML with comments, CDATA and references",
            xml("<!-- c --><array><string><![CDATA[<raw>]]> &amp; &#x1F600; &#13;</string><real>-inf</real>"
                "<date>2001-01-01T00:00:00.5Z</date><data>AA\n EC</data><false/><integer>+5</integer></array>"),
            Value(Value::Array {Value(QStringLiteral("<raw> & 😀 \r")), Value(-std::numeric_limits<double>::infinity()),
                Value(utc(2001, 1, 1, 0, 0, 0, 500)), Value(QByteArray("\x00\x01\x02", 3)), Value(false), Value(5)})},
        {"XML in UTF-16", utf16Xml, Value(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<Value> value = readPlist(c.data);
        ASSERT_TRUE(value.ok()) << value.error().message.toStdString();
        EXPECT_TRUE(sameValue(*value, c.expected));
    }
}

TEST(Plist, RejectsMalformedInputWithClearErrors)
{
    struct Case {
        const char* name;
        QByteArray data;
        const char* message;
    };
    // A sound document to cut pieces from; it must be valid, or the truncated cases would fail for
    // the wrong reason.
    Result<QByteArray> valid = writePlist(sampleForLibplist(), {PlistFormat::Binary});
    ASSERT_TRUE(valid.ok());
    QByteArray expanding;  // 40 arrays, each holding the next one twice: 2^40 values
    {
        std::vector<QByteArray> objects;
        // Object i refers twice to object i + 1, and the integer added after the loop ends the
        // chain. The data is tiny, so only a limit on the expanded number of values can stop it.
        for (int i = 0; i < 40; ++i)
            objects.push_back(bytes({0xA2, i + 1, i + 1}));
        objects.push_back(bytes({0x10, 1}));
        expanding = bplist(objects);
    }
    QByteArray chain;  // 600 arrays, each holding the next
    {
        std::vector<QByteArray> objects;
        // Indexes above 255 do not fit one byte, so references take two, and bplist() is told so
        // with its last argument. The 600 levels exceed the limit of 512 without any cycle.
        for (int i = 0; i < 600; ++i)
            objects.push_back(bytes({0xA1, (i + 1) >> 8, (i + 1) & 0xFF}));
        objects.push_back(bytes({0x09}));
        chain = bplist(objects, 0, 2);
    }
    QByteArray badTrailer = bplist({bytes({0x09})});
    // The trailer is the last 32 bytes, and the size of an offset follows its 6 filler bytes, so
    // it stands 26 bytes before the end.
    badTrailer[badTrailer.size() - 26] = 0;  // offsets of 0 bytes
    // 2^60 objects would need an offset table far larger than the data, so the count must be
    // checked before anything is reserved or read for it.
    QByteArray hugeCount = bplist({bytes({0x09})}, 0, 1, std::uint64_t(1) << 60);
    // The one object is a single byte at offset 8, so the offset table begins at byte 9. Changing
    // the high byte there turns the offset 0x0008 into 0x7008, which is 28680 in a document of 43
    // bytes.
    QByteArray farOffset = bplist({bytes({0x09})});
    farOffset[9] = char(0x70);  // the first offset points into the trailer
    // Each case expects a piece of the message that names its own cause, so being rejected for
    // another reason does not count. Cutting bytes off the end of a binary list moves the place
    // where the trailer is read, which is why those cases complain about offsets.
    const Case cases[] = {
        {"empty", QByteArray(), "empty"},
        {"garbage", QByteArray("garbage"), "line 1"},
        {"binary header only", QByteArray("bplist00"), "too short"},
        {"unsupported binary version", QByteArray("bplist15") + QByteArray(40, '\0'),
            "unsupported binary property-list version"},
        {"truncated binary", valid->left(valid->size() - 5), "offset"},
        {"binary cut in the middle", valid->left(valid->size() / 2), "offset"},
        {"offsets of no bytes", badTrailer, "offsets of 0 bytes"},
        {"more objects than the table holds", hugeCount, "offset table"},
        {"top object outside", bplist({bytes({0x09})}, 5), "top object 5"},
        {"object offset outside", farOffset, "outside the data"},
        {"reference outside", bplist({bytes({0xA1, 0x05})}), "reference 5 is not among the 1 objects"},
        {"array containing itself", bplist({bytes({0xA1, 0x00})}), "reference cycle"},
        {"two arrays containing each other", bplist({bytes({0xA1, 0x01}), bytes({0xA1, 0x00})}), "reference cycle"},
        {"shared references expanding", expanding, "expand to more than"},
        {"references nested too deep", chain, "deeper than 512"},
        {"text running past the end", bplist({bytes({0x5F, 0x10, 0x7F, 'a', 'b'})}), "runs past the end"},
        {"array running past the end", bplist({bytes({0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}),
            "runs past the end"},
        {"key that is not a text", bplist({bytes({0xD1, 0x01, 0x01}), bytes({0x10, 0x01})}), "not a text"},
        {"duplicate binary key", bplist({bytes({0xD2, 0x01, 0x01, 0x02, 0x02}), bytes({0x51, 'k'}), bytes({0x09})}),
            "appears twice"},
        {"set", bplist({bytes({0xC0})}), "unsupported object marker 0xc0"},
        {"null object", bplist({bytes({0x00})}), "unsupported object marker 0x00"},
        {"integer of 32 bytes", bplist({bytes({0x15})}), "integer of 32 bytes"},
        {"integer beyond 64 bits", bplist({bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})}),
            "beyond 64 bits"},
        {"date that is not a number", bplist({bytes({0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0})}), "no date"},
        {"truncated XML", xml("<array><string>x</string>").left(60), "line"},
        {"root that is not plist", QByteArray("<dict></dict>"), "not <plist>"},
        {"empty plist", xml(""), "holds no value"},
        {"two values", xml("<true/><false/>"), "more than one value"},
        {"unknown element", xml("<array><foo/></array>"), "unknown element <foo>"},
        {"key outside a dictionary", xml("<array><key>k</key></array>"), "outside a dictionary"},
        {"value without a key", xml("<dict><string>v</string></dict>"), "expects a <key>"},
        {"key without a value", xml("<dict><key>k</key></dict>"), "has no value"},
        {"duplicate key", xml("<dict><key>k</key><true/><key>k</key><false/></dict>"), "appears twice"},
        {"text in an array", xml("<array>loose</array>"), "unexpected text"},
        {"element in a string", xml("<string>a<b/></string>"), "<b> inside <string>"},
        {"integer with letters", xml("<integer>12abc</integer>"), "\"12abc\" is not an integer"},
        {"integer beyond 64 bits in XML", xml("<integer>18446744073709551616</integer>"), "not an integer of 64 bits"},
        {"integer below 64 bits in XML", xml("<integer>-9223372036854775809</integer>"), "not an integer of 64 bits"},
        {"empty integer", xml("<integer/>"), "not an integer"},
        {"real with letters", xml("<real>1.5x</real>"), "not a real number"},
        {"real out of range", xml("<real>1e999</real>"), "not a real number"},
        {"month 13", xml("<date>2024-13-01T00:00:00Z</date>"), "not a date"},
        {"date without zone", xml("<date>2024-01-01T00:00:00</date>"), "not a date"},
        {"bad base64", xml("<data>!!!!</data>"), "malformed base64"},
        {"text in true", xml("<true>yes</true>"), "<true> holds text"},
        {"undeclared entity", xml("<string>&nbsp;</string>"), "line"},
        {"mismatched tags", xml("<array></dict>"), "line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<Value> value = readPlist(c.data);
        // If the input is accepted after all, the output shows what was made of it.
        ASSERT_FALSE(value.ok()) << value->description().toStdString();
        // The common beginning tells a format error from others, such as a file that cannot be
        // opened.
        EXPECT_TRUE(value.error().message.startsWith(QStringLiteral("Property list error at ")))
            << value.error().message.toStdString();
        EXPECT_TRUE(value.error().message.contains(QString::fromUtf8(c.message)))
            << value.error().message.toStdString();
    }
}

TEST(Plist, KeepsSharedContainersShared)
{
    // 12 arrays, each holding the next one twice: 8191 values from 13 objects.
    std::vector<QByteArray> objects;
    // Built like the expanding case above, but with 12 levels, which stays under the limit on
    // expanded values and must therefore be read.
    for (int i = 0; i < 12; ++i)
        objects.push_back(bytes({0xA2, i + 1, i + 1}));
    objects.push_back(bytes({0x51, 'x'}));
    const QByteArray shared = bplist(objects);
    Result<Value> value = readPlist(shared);
    ASSERT_TRUE(value.ok()) << value.error().message.toStdString();
    // Walks down by pointer, without copying a level; value keeps the whole tree alive meanwhile.
    // Twelve steps through the second element lead to the text at the bottom.
    const Value* level = &*value;
    for (int i = 0; i < 12; ++i)
        level = &level->at(1);
    EXPECT_EQ(*level, Value("x"));

    // Written again it stays as small as it came, and reads back the same.
    Result<QByteArray> written = writePlist(*value, {PlistFormat::Binary});
    ASSERT_TRUE(written.ok());
    // Writing each of the 8191 values separately would take several kilobytes. Staying within 40
    // bytes of the input is possible only if containers that occur twice are written once and
    // referred to.
    EXPECT_LT(written->size(), shared.size() + 40);
    Result<Value> back = readPlist(*written);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(sameValue(*back, *value));
}

TEST(Plist, UidReferencesOnlyWhenAsked)
{
    // The third element has the key of a reference but a text as its value, so it must stay a
    // plain dictionary even when references are asked for.
    const Value value(Value::Array {plistUid(3), plistUid(70000), Value(dict({{"CF$UID", Value("not a reference")}}))});
    Result<QByteArray> withUids = writePlist(value, {PlistFormat::Binary, true});
    Result<QByteArray> withoutUids = writePlist(value, {PlistFormat::Binary, false});
    ASSERT_TRUE(withUids.ok());
    ASSERT_TRUE(withoutUids.ok());
    // The number 3 fits one byte. The next check shows four bytes for 70000, which is 0x00011170.
    EXPECT_TRUE(withUids->contains(bytes({0x80, 0x03})));
    EXPECT_TRUE(withUids->contains(bytes({0x83, 0x00, 0x01, 0x11, 0x70})));
    EXPECT_FALSE(withoutUids->contains(bytes({0x80, 0x03})));
    // Both read back as the same values: UIDs read as their dictionary form.
    for (const QByteArray& data : {*withUids, *withoutUids}) {
        Result<Value> back = readPlist(data);
        ASSERT_TRUE(back.ok());
        EXPECT_TRUE(sameValue(*back, value));
    }
    EXPECT_EQ(plistUidIndex(plistUid(42)), 42u);
    // An index must not be negative, and the next line shows that a second key also makes it an
    // ordinary dictionary.
    EXPECT_FALSE(plistUidIndex(Value(dict({{"CF$UID", Value(-1)}}))).has_value());
    EXPECT_FALSE(plistUidIndex(Value(dict({{"CF$UID", Value(1)}, {"other", Value(2)}}))).has_value());
}

TEST(Plist, ReadsAndWritesFiles)
{
    // Removes the directory and its files when the test ends.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.plist"));
    const Value settings(dict(
        {{"ExportSign", Value(true)}, {"QBPrefRatesVAT", Value(Value::Array {Value(dec("19")), Value(dec("7"))})}}));
    ASSERT_TRUE(writePlistFile(path, settings).ok());
    Result<Value> back = readPlistFile(path);
    ASSERT_TRUE(back.ok()) << back.error().message.toStdString();
    // Compares with Value's own equality, since the decimals 19 and 7 come back as integers and
    // the stricter sameValue() would reject them.
    EXPECT_EQ(*back, settings);

    // A failed write leaves the file as it was.
    EXPECT_FALSE(writePlistFile(path, Value(dict({{"bad", Value()}}))).ok());
    // If the file had become unreadable, the null fallback would differ from the settings and fail
    // the check.
    EXPECT_EQ(readPlistFile(path).valueOr(Value()), settings);

    Result<Value> missing = readPlistFile(dir.filePath(QStringLiteral("missing.plist")));
    ASSERT_FALSE(missing.ok());
    // The message names the file, so a user can tell which one is meant.
    EXPECT_TRUE(missing.error().message.contains(QStringLiteral("missing.plist")));

    QFile broken(dir.filePath(QStringLiteral("broken.plist")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<plist><dict><key>a</key>");
    // Closing flushes the buffered text to disk before the file is read.
    broken.close();
    Result<Value> unreadable = readPlistFile(broken.fileName());
    ASSERT_FALSE(unreadable.ok());
    EXPECT_TRUE(unreadable.error().message.contains(QStringLiteral("broken.plist")));
    // A file that opens but cannot be parsed reports both its name and the error of the format.
    EXPECT_TRUE(unreadable.error().message.contains(QStringLiteral("Property list error")));
}

namespace {

// Writes the value through the stream, containers piece by piece, scalars whole.
void streamValue(PlistXmlStream& stream, const Value& value)
{
    // Recurses through containers so that the stream sees each begin, key and end by itself. A
    // null goes to value() like any other scalar, and the stream has to refuse it.
    if (value.isArray()) {
        stream.beginArray();
        for (const Value& element : value.arrayValue())
            streamValue(stream, element);
        stream.end();
    } else if (value.isDictionary()) {
        stream.beginDictionary();
        // The entries are sent in the dictionary's own order; the stream refuses keys that do not
        // rise.
        for (auto it = value.dictionaryValue().cbegin(); it != value.dictionaryValue().cend(); ++it) {
            stream.key(it.key());
            streamValue(stream, it.value());
        }
        stream.end();
    } else {
        stream.value(value);
    }
}

}  // namespace

// The stream gives the bytes writePlist() gives the whole value, and its errors name the same
// place; what is out of place in the stream itself fails the write.
TEST(Plist, StreamWritesTheBytesOfTheWholeValue)
{
    // Covers empty containers at depth, markup in a text, a decimal, a date and a key outside
    // ASCII. The second value below puts it twice into an array, which shifts its indentation by
    // one level.
    const Value nested(dict({
        {"a", Value(Value::Array {Value(dict({})), Value(Value::Array {}), Value(QStringLiteral("x & <y>\r"))})},
        {"b", Value(dict({{"c", Value(dec("12.50"))}, {"d", Value(false)}}))},
        {"e", Value(utc(2024, 3, 5, 14, 30, 15, 999))},
        {"Ü", Value(QByteArray(100, 'z'))},
    }));
    // The last three cannot be written. For them both ways must fail with the same message,
    // including the path to the bad place.
    const Value values[] = {
        nested,
        Value(Value::Array {nested, nested}),
        Value(dict({})),
        Value(Value::Array {}),
        Value(QStringLiteral("alone")),
        Value(dict({{"items", Value(Value::Array {Value(1), Value()})}})),
        Value(dict({{"x", Value(Value::Array {Value(QStringLiteral("bell\x07"))})}})),
        Value(dict({{"a\x1b", Value(1)}})),
    };
    for (const Value& value : values) {
        const Result<QByteArray> whole = writePlist(value);
        PlistXmlStream stream;
        streamValue(stream, value);
        // The stream's calls return nothing to check here; an error met on the way is reported by
        // finish().
        const Result<QByteArray> streamed = stream.finish();
        // Checked first, so that below either both results hold bytes or both hold an error.
        ASSERT_EQ(streamed.ok(), whole.ok()) << (whole.ok() ? whole->toStdString() : whole.error().message.toStdString());
        if (whole.ok())
            EXPECT_EQ(streamed->toStdString(), whole->toStdString());
        else
            EXPECT_EQ(streamed.error().message.toStdString(), whole.error().message.toStdString());
    }

    struct Misuse {
        const char* name;
        std::function<void(PlistXmlStream&)> write;
        const char* message;
    };
    // Keys must rise strictly, so a smaller key and a repeated one give the same kind of error.
    // Most of these sequences go on after their mistake, and the expected message is still the one
    // for the mistake itself.
    const Misuse misuses[] = {
        {"keys out of order",
         [](PlistXmlStream& s) { s.beginDictionary(); s.key("b"); s.value(Value(1)); s.key("a"); s.value(Value(2)); s.end(); },
         "the key \"a\" does not follow \"b\""},
        {"a key twice",
         [](PlistXmlStream& s) { s.beginDictionary(); s.key("a"); s.value(Value(1)); s.key("a"); s.value(Value(2)); s.end(); },
         "does not follow"},
        {"a value without its key", [](PlistXmlStream& s) { s.beginDictionary(); s.value(Value(1)); s.end(); },
         "without its key"},
        {"a key without its value", [](PlistXmlStream& s) { s.beginDictionary(); s.key("a"); s.end(); }, "without its value"},
        {"a key in an array", [](PlistXmlStream& s) { s.beginArray(); s.key("a"); s.end(); }, "outside"},
        {"left open", [](PlistXmlStream& s) { s.beginArray(); }, "not ended"},
        {"ended twice", [](PlistXmlStream& s) { s.beginArray(); s.end(); s.end(); }, "no array or dictionary"},
    };
    for (const Misuse& misuse : misuses) {
        SCOPED_TRACE(misuse.name);
        PlistXmlStream stream;
        misuse.write(stream);
        // "left open" shows its error only here, since an array without an end is not wrong until
        // the writing is declared complete.
        const Result<QByteArray> written = stream.finish();
        ASSERT_FALSE(written.ok());
        EXPECT_TRUE(written.error().message.contains(QString::fromUtf8(misuse.message))) << written.error().message.toStdString();
    }
}
