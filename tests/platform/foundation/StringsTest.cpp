/*
 * Checks the free functions for texts: white space, slices, splitting and joining, XML escaping,
 * URL queries, base64, file names and lenient number reading. Many tests walk a table of inputs
 * and expected results, so a new case is usually one more row. Functions that may have no result
 * return an optional, and their tables mark that case with nullptr. Encoders and decoders are also
 * run against each other, so that a change to one side alone shows up.
 */
#include "platform/foundation/Strings.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cmath>
#include <string_view>

using namespace std::string_view_literals;

namespace {

// A text from a UTF-16 literal, embedded NUL characters included.
QString u(std::u16string_view text)
{
    // The length comes from the view and not from a terminator. A literal with an embedded NUL
    // needs the sv suffix, though, as the view would otherwise end at the first NUL.
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

}  // namespace

TEST(StringsWhiteSpace, StripCollapseAndStripAllBlanks)
{
    // One text and what three functions make of it: strip trims both ends, collapse also turns
    // each inner run of blanks into one space, and stripAllBlanks removes the inner blanks as
    // well.
    struct Case {
        std::u16string_view text, stripped, collapsed, noBlanks;
    };
    // In the second row strip keeps the inner "\r\n ", collapse turns these three characters into
    // one space, and stripAllBlanks leaves "ab".
    const Case cases[] = {
        {u"  a  b  ", u"a  b", u"a b", u"ab"},
        {u"\t\na\r\n b\n", u"a\r\n b", u"a b", u"ab"},
        // Non-breaking, narrow no-break and ideographic spaces count as white space.
        {u"\u00A0ACME\u00A0\u00A0GmbH\u00A0", u"ACME\u00A0\u00A0GmbH", u"ACME GmbH", u"ACMEGmbH"},
        {u"12,50\u202FEUR", u"12,50\u202FEUR", u"12,50 EUR", u"12,50EUR"},
        {u"\u3000a\u2028b\u0085", u"a\u2028b", u"a b", u"ab"},
        {u"DE12 3456\t7890 ", u"DE12 3456\t7890", u"DE12 3456 7890", u"DE1234567890"},
        // Zero-width characters are not white space.
        {u"\u200Ba\uFEFF", u"\u200Ba\uFEFF", u"\u200Ba\uFEFF", u"\u200Ba\uFEFF"},
        {u"", u"", u"", u""},
        {u" \u00A0 ", u"", u"", u""},
    };
    for (const Case& c : cases) {
        const QString text = u(c.text);
        EXPECT_EQ(strip(text), u(c.stripped)) << text.toStdString();
        EXPECT_EQ(collapse(text), u(c.collapsed)) << text.toStdString();
        EXPECT_EQ(stripAllBlanks(text), u(c.noBlanks)) << text.toStdString();
    }
    // Blanks at the ends and runs of blanks give no empty parts, so a text of blanks alone yields
    // an empty list and not a list with one empty text.
    EXPECT_EQ(split(u(u" Rechnung\u00A0Nr.  42\n")), QStringList({"Rechnung", "Nr.", "42"}));
    EXPECT_EQ(split(QStringLiteral(" \t ")), QStringList());
}

TEST(StringsWhiteSpace, CollapseLines)
{
    // Lines are collapsed one by one and empty ones are dropped. U+2028 ends a line here, whereas
    // collapse() turns it into a space, so "flat 3" and "second" come out as two lines.
    EXPECT_EQ(collapseLines(u(u"  Rent   April \r\n\r\n  flat\u00A03\u2028second\n \n\t\n")),
              QStringLiteral("Rent April\nflat 3\nsecond"));
    // A lone "\r" and the pair "\r\n" each count as one break, and the result uses "\n" for both.
    EXPECT_EQ(collapseLines(QStringLiteral("a\rb\r\nc")), QStringLiteral("a\nb\nc"));
    EXPECT_EQ(collapseLines(QStringLiteral("\n \n")), QString());
}

TEST(StringsSlice, EndZeroNegativeAndClamped)
{
    const QString text = QStringLiteral("abcdef");
    // An end of 0 means up to the end of the text. Negative positions count from the end, and
    // positions outside the text are clamped to it.
    struct Case {
        qsizetype start, end;
        const char* expected;  // nullptr: nothing left
    };
    // The text has 6 units, so {1, -1} covers 1 to 5, "bcde", and {-10, 2} starts at 0. {2, -4}
    // ends at 2, where it starts, and gives nothing. {0, -6} also ends at 0, but a 0 reached by
    // counting back is not read as "up to the end".
    const Case cases[] = {
        {0, 0, "abcdef"}, {2, 0, "cdef"},  {0, 3, "abc"},   {1, -1, "bcde"}, {-2, 0, "ef"},
        {-3, -1, "de"},   {0, 10, "abcdef"}, {-10, 2, "ab"}, {5, 0, "f"},     {4, 2, nullptr},
        {3, 3, nullptr},  {6, 0, nullptr}, {10, 0, nullptr}, {0, -6, nullptr}, {2, -4, nullptr},
    };
    for (const Case& c : cases) {
        const auto slice = sliceFrom(text, c.start, c.end);
        if (!c.expected)
            EXPECT_FALSE(slice.has_value()) << c.start << ", " << c.end;
        else
            EXPECT_EQ(slice.value_or(QStringLiteral("<nothing>")), QString::fromLatin1(c.expected))
                << c.start << ", " << c.end;
    }
    // An empty text has nothing to slice, so even the full range gives no value instead of an
    // empty one.
    EXPECT_FALSE(sliceFrom(QString(), 0, 0).has_value());
    // Positions count UTF-16 units, as everywhere in texts.
    EXPECT_EQ(sliceFrom(u(u"\u00E4\U0001F9FEx"), 1, 0).value_or(QString()), u(u"\U0001F9FEx"));
}

TEST(StringsBasics, ContainsReplaceSplitAndJoin)
{
    EXPECT_TRUE(contains(QStringLiteral("Invoice 42"), QStringLiteral("ice")));
    EXPECT_FALSE(contains(QStringLiteral("Invoice 42"), QStringLiteral("ICE")));
    // An empty part is not found, unlike with QString::contains, which finds it in every text.
    EXPECT_FALSE(contains(QStringLiteral("Invoice"), QString()));

    // The replacement contains the text searched for. It must not be searched again, or the
    // replacing would never end.
    EXPECT_EQ(replace(QStringLiteral("<head>x<head>"), QStringLiteral("<head>"), QStringLiteral("<head><style>")),
              QStringLiteral("<head><style>x<head><style>"));
    // Matches are taken from the left and don't overlap: the first two letters become "b" and the
    // third one stays.
    EXPECT_EQ(replace(QStringLiteral("aaa"), QStringLiteral("aa"), QStringLiteral("b")), QStringLiteral("ba"));
    // An empty search text matches nowhere, so the text comes back unchanged.
    EXPECT_EQ(replace(QStringLiteral("abc"), QString(), QStringLiteral("-")), QStringLiteral("abc"));

    // Empty parts are kept, also at the end: three commas always give four parts. An empty text is
    // therefore one empty part, and an empty separator leaves the text whole.
    EXPECT_EQ(splitBy(QStringLiteral("a,,b,"), QStringLiteral(",")), QStringList({"a", "", "b", ""}));
    EXPECT_EQ(splitBy(QString(), QStringLiteral(",")), QStringList({""}));
    EXPECT_EQ(splitBy(QStringLiteral("a,b"), QString()), QStringList({"a,b"}));
    EXPECT_EQ(splitBy(QStringLiteral("a--b--c"), QStringLiteral("--")), QStringList({"a", "b", "c"}));

    EXPECT_EQ(join(QStringList({"a", "b", "c"}), QStringLiteral("\n")), QStringLiteral("a\nb\nc"));
    EXPECT_EQ(join(QStringList(), QStringLiteral(",")), QString());
}

TEST(StringsEscape, XmlCharacterData)
{
    EXPECT_EQ(escape(QStringLiteral("<Name>Tom & Jerry's \"Bar\"</Name>")),
              QStringLiteral("&lt;Name&gt;Tom &amp; Jerry&apos;s &quot;Bar&quot;&lt;/Name&gt;"));
    // An entity already present is escaped again, so a text must pass through escape() exactly
    // once.
    EXPECT_EQ(escape(QStringLiteral("&amp;")), QStringLiteral("&amp;amp;"));
    // Characters XML cannot hold are left out; tab and line breaks, letters and emoji stay.
    EXPECT_EQ(escape(u(u"a\u0001b\u0000c\u000Bd\te\n\r\U0001F9FE\uFFFE"sv)), u(u"abcd\te\n\r\U0001F9FE"));
    const QChar loneHigh(0xD83E);
    EXPECT_EQ(escape(QStringLiteral("x") + loneHigh + QStringLiteral("y")), QStringLiteral("xy"));
}

TEST(StringsQuery, UrlEncodeAndParseQueryRoundTrip)
{
    // "k=ey&" holds both separators of a query, so the round trip works only if keys are encoded
    // as well as values.
    const QMap<QString, QString> entries = {
        {u(u"name"), u(u"Müller & Söhne = 100% \"gut\"")},
        {u(u"plus"), u(u"a+b c")},
        {u(u"k=ey&"), u(u"v?#/")},
        {u(u"emoji"), u(u"\U0001F9FE receipt")},
        {u(u"empty"), QString()},
    };
    QStringList pairs;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        pairs.append(urlEncode(it.key()) + u'=' + urlEncode(it.value()));
    const QString query = pairs.join(u'&');
    // parseQuery takes "+" literally, so a space must not be encoded as "+", and a real plus must
    // not appear unencoded.
    for (const QChar c : query)
        EXPECT_TRUE(c.unicode() < 0x80 && c != u'+' && c != u' ') << query.toStdString();
    EXPECT_EQ(parseQuery(query), entries);
    // A whole QUrl must give the same entries as the bare query text.
    EXPECT_EQ(parseQuery(QUrl(QStringLiteral("billvane://import?") + query)), entries);

    // "~-._" stay as they are, while "ä" becomes its two UTF-8 bytes, %C3%A4.
    EXPECT_EQ(urlEncode(u(u"a b+c&d=e/ä~-._")), QStringLiteral("a%20b%2Bc%26d%3De%2F%C3%A4~-._"));
}

TEST(StringsQuery, ParseQueryEdges)
{
    using Map = QMap<QString, QString>;
    EXPECT_EQ(parseQuery(QStringLiteral("?a=1&b=2")), Map({{"a", "1"}, {"b", "2"}}));
    // A name without "=" gets an empty value, the empty piece between "&&" is skipped, and "=lost"
    // is dropped because it has no name.
    EXPECT_EQ(parseQuery(QStringLiteral("flag&&x=&=lost")), Map({{"flag", ""}, {"x", ""}}));
    // The last value wins for a repeated name.
    EXPECT_EQ(parseQuery(QStringLiteral("a=1&a=2")), Map({{"a", "2"}}));
    // Only the first "=" separates name and value; later ones belong to the value.
    EXPECT_EQ(parseQuery(QStringLiteral("eq=a=b")), Map({{"eq", "a=b"}}));
    // "+" is a plus sign (base64 travels in queries); a broken escape stays as written.
    EXPECT_EQ(parseQuery(QStringLiteral("content=ab+c/d==&p=100%&q=%zz%4")),
              Map({{"content", "ab+c/d=="}, {"p", "100%"}, {"q", "%zz%4"}}));
    EXPECT_EQ(parseQuery(QString()), Map());

    // A PDF handed over as base64 in a link arrives byte for byte.
    QByteArray pdf("%PDF-1.7\n");
    // 37 and 256 have no common factor, so the first 256 steps produce every byte value once, zero
    // bytes included.
    for (int i = 0; i < 300; ++i)
        pdf.append(char(i * 37 % 256));
    // The base64 is put into the link without percent-encoding, so "+" and "/" have to come
    // through the parsing unchanged.
    const QString link = QStringLiteral("billvane-sync://import?content=") + QString::fromLatin1(pdf.toBase64());
    const auto content = dataFromCanonicalBase64(parseQuery(QUrl(link)).value(QStringLiteral("content")));
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, pdf);
}

TEST(StringsQuery, AddQuery)
{
    // QMap sorts by key, so "appid" comes before "ref" in the address although it is written
    // second here.
    const QMap<QString, QString> ref = {{"ref", "billvane-2.1"}, {"appid", "a b&c"}};
    EXPECT_EQ(addQuery(QStringLiteral("https://example.org/help"), ref),
              QStringLiteral("https://example.org/help?appid=a%20b%26c&ref=billvane-2.1"));
    // New entries go behind the existing query and in front of the fragment.
    EXPECT_EQ(addQuery(QStringLiteral("https://example.org/help?ref=vanteo#import"), {{"x", "1"}}),
              QStringLiteral("https://example.org/help?ref=vanteo&x=1#import"));
    // A "?" with nothing behind it gets no "&", and without entries no "?" is added at all.
    EXPECT_EQ(addQuery(QStringLiteral("https://example.org/?"), {{"x", "1"}}), QStringLiteral("https://example.org/?x=1"));
    EXPECT_EQ(addQuery(QStringLiteral("https://example.org/"), {}), QStringLiteral("https://example.org/"));

    const QString url = addQuery(QStringLiteral("bank://singlepayment"), {{"reason1", u(u"Müller+Co")}, {"amount", "12.50"}});
    EXPECT_EQ(parseQuery(QUrl(url)), (QMap<QString, QString>({{"reason1", u(u"Müller+Co")}, {"amount", "12.50"}})));
}

TEST(StringsBase64, StandardAndCanonical)
{
    // The two decoders differ in what they tolerate. dataFromBase64 skips white space but refuses
    // "-" and "_"; dataFromCanonicalBase64 refuses white space but reads both alphabets. Both
    // accept missing padding.
    struct Case {
        const char* text;
        const char* standard;   // dataFromBase64, nullptr: nothing
        const char* canonical;  // dataFromCanonicalBase64
    };
    // "Q" carries 6 bits, too few for a byte. Padding must be absent or complete: "QUI" takes one
    // "=" and "QQ" takes two, so "QUI==" and "QQ=" fail, as does data behind the padding in
    // "QUI=QQ==".
    const Case cases[] = {
        {"QUJD", "ABC", "ABC"},
        {"QUI=", "AB", "AB"},
        {"QUI", "AB", "AB"},
        {"QQ==", "A", "A"},
        {"", "", ""},
        {"QU\r\nJD", "ABC", nullptr},
        {" QUJD ", "ABC", nullptr},
        {"Q", nullptr, nullptr},
        {"QUI==", nullptr, nullptr},
        {"QQ=", nullptr, nullptr},
        {"QUI=QQ==", nullptr, nullptr},
        {"QU*D", nullptr, nullptr},
        {"QU I=", "AB", nullptr},
        {"-_-_", nullptr, "\xfb\xff\xbf"},
        {"+/+/", "\xfb\xff\xbf", "\xfb\xff\xbf"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        const auto standard = dataFromBase64(text);
        const auto canonical = dataFromCanonicalBase64(text);
        if (c.standard) {
            ASSERT_TRUE(standard.has_value()) << c.text;
            // QByteArray reads the expected text up to its NUL, so rows whose result contains a
            // zero byte don't fit this table. The random data below covers such bytes.
            EXPECT_EQ(*standard, QByteArray(c.standard)) << c.text;
        } else {
            EXPECT_FALSE(standard.has_value()) << c.text;
        }
        if (c.canonical) {
            ASSERT_TRUE(canonical.has_value()) << c.text;
            EXPECT_EQ(*canonical, QByteArray(c.canonical)) << c.text;
        } else {
            EXPECT_FALSE(canonical.has_value()) << c.text;
        }
    }

    // The fixed seed gives the same bytes in each run, so a failure can be repeated. Lengths 0 to
    // 39 cover each remainder of a division by 3 and so each length of padding.
    QRandomGenerator random(7);
    for (int length = 0; length < 40; ++length) {
        QByteArray data(length, Qt::Uninitialized);
        for (char& byte : data)
            byte = char(random.bounded(256));
        EXPECT_EQ(dataFromBase64(QString::fromLatin1(data.toBase64())), data);
        EXPECT_EQ(dataFromBase64(QString::fromLatin1(data.toBase64(QByteArray::OmitTrailingEquals))), data);
        EXPECT_EQ(dataFromCanonicalBase64(QString::fromLatin1(data.toBase64())), data);
        EXPECT_EQ(dataFromCanonicalBase64(QString::fromLatin1(
                      data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))),
                  data);
    }
}

TEST(StringsFileNames, SanitizingOneName)
{
    struct Case {
        std::u16string_view name, replacement, expected;
    };
    // Separators and reserved characters become the replacement, line breaks and tabs become a
    // space, and NUL vanishes. Points are replaced only if the name is exactly "." or "..", so
    // "..." and "..hidden" stay. The replacement is cleaned as well: "/" shrinks to nothing, which
    // turns "a/b" into "ab" and ".." into an empty name.
    const Case cases[] = {
        {u"ACME/GmbH", u"-", u"ACME-GmbH"},
        {u"a:b*c?d\"e<f>g|h\\i", u"-", u"a-b-c-d-e-f-g-h-i"},
        {u"line\nbreak\ttab\r", u"-", u"line break tab "},
        {u"nul\u0000x\u007F\u0085y"sv, u"-", u"nulx y"},
        {u"..", u"-", u"--"},
        {u".", u"_", u"_"},
        {u"...", u"-", u"..."},
        {u"..hidden", u"-", u"..hidden"},
        {u"M\u00FCller \U0001F9FE 12,50 \u20AC", u"-", u"M\u00FCller \U0001F9FE 12,50 \u20AC"},
        // The replacement cannot smuggle a separator in.
        {u"a/b", u"/", u"ab"},
        {u"a/b", u"", u"ab"},
        {u"..", u"/", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringBySanitizingFileNameWithReplacement(u(c.name), u(c.replacement)), u(c.expected))
            << u(c.name).toStdString() << " with " << u(c.replacement).toStdString();
    // A lone surrogate is dropped and not replaced, so no "-" appears between the letters.
    const QChar loneLow(0xDC00);
    EXPECT_EQ(stringBySanitizingFileNameWithReplacement(QStringLiteral("a") + loneLow + QStringLiteral("b"), QStringLiteral("-")),
              QStringLiteral("ab"));
}

TEST(StringsFileNames, SanitizingAPathKeepsItInsideItsFolder)
{
    struct Case {
        std::u16string_view path, expected;
    };
    // The path is cut at "/" and each name is cleaned by itself. Empty, "." and ".." parts are
    // dropped and not resolved, so "a/./b/../c" keeps its "b". Blanks around a name and points at
    // its end go, while leading points stay. A backslash separates nothing: "a\..\b" is one name
    // and becomes "a-..-b".
    const Case cases[] = {
        {u"2025/ACME GmbH/Invoice 42", u"2025/ACME GmbH/Invoice 42"},
        {u"/etc/passwd", u"etc/passwd"},
        {u"../../x", u"x"},
        {u"a/./b/../c", u"a/b/c"},
        {u"a//b/", u"a/b"},
        {u" a / b. /c... ", u"a/b/c"},
        {u"a:b/c*d", u"a-b/c-d"},
        {u"a\\..\\b", u"a-..-b"},
        {u"x/.hidden", u"x/.hidden"},
        {u"Q1\n2025/Bank\tAG", u"Q1 2025/Bank AG"},
        {u"///", u""},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringBySanitizingFileNameAcceptFolderSlashes(u(c.path)), u(c.expected)) << u(c.path).toStdString();

    // Names are cut to 240 bytes of UTF-8, never inside a character.
    const QString umlauts(300, QChar(0x00E4));  // 2 bytes each
    // The letters take 600 bytes, and 240 / 2 = 120 of them remain. The limit holds for each name:
    // if "2025/" counted, only 117 would fit.
    const QString cut = stringBySanitizingFileNameAcceptFolderSlashes(QStringLiteral("2025/") + umlauts);
    EXPECT_EQ(cut, QStringLiteral("2025/") + QString(120, QChar(0x00E4)));
    // 238 bytes and an emoji of 4 make 242, so the emoji goes as a whole and the name ends below
    // the limit.
    const QString emojiAtTheLimit = QString(238, u'a') + u(u"\U0001F9FE") + QStringLiteral("tail");
    EXPECT_EQ(stringBySanitizingFileNameAcceptFolderSlashes(emojiAtTheLimit), QString(238, u'a'));
    // A cut that ends in points loses them too.
    const QString points = QString(239, u'a') + QStringLiteral("...b");
    // The cut at 240 bytes keeps 239 letters and one point. That point is now at the end and is
    // removed, so points must be trimmed after cutting.
    EXPECT_EQ(stringBySanitizingFileNameAcceptFolderSlashes(points), QString(239, u'a'));
}

TEST(StringsNumbers, LenientReadings)
{
    // One text in several readings. Leading blanks are skipped, the longest number at the start
    // counts and the rest is ignored; without a number the result is 0.
    struct Case {
        const char* text;
        int integer;
        double real;
        bool boolean;
    };
    // The integer reading stops at "." and "e", so "1e3" is 1 as an integer and 1000 as a real.
    // The boolean follows the integer: "0.5" is false, yet "2E-2x" is true through its 2. Words
    // such as "YES" or "t" are true without a number. A comma is no decimal point, an exponent
    // without digits is ignored, and integers too large are held at the limits of int.
    const Case cases[] = {
        {"42", 42, 42, true},
        {"  -12 kg", -12, -12, true},
        {"+7", 7, 7, true},
        {"3.5cm", 3, 3.5, true},
        {".5", 0, 0.5, false},
        {"0.5", 0, 0.5, false},
        {"5.", 5, 5, true},
        {"1e3", 1, 1000, true},
        {"2E-2x", 2, 0.02, true},
        {"1e", 1, 1, true},
        {"12,50", 12, 12, true},
        {"007", 7, 7, true},
        {"0", 0, 0, false},
        {"-0.0", 0, 0, false},
        {"abc", 0, 0, false},
        {"", 0, 0, false},
        {"-", 0, 0, false},
        {".", 0, 0, false},
        {"YES", 0, 0, true},
        {"true", 0, 0, true},
        {"  t", 0, 0, true},
        {"no", 0, 0, false},
        {"false", 0, 0, false},
        {"99999999999", 2147483647, 99999999999.0, true},
        {"-99999999999", -2147483647 - 1, -99999999999.0, true},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(toInt(text), c.integer) << c.text;
        EXPECT_DOUBLE_EQ(toDouble(text), c.real) << c.text;
        EXPECT_FLOAT_EQ(toFloat(text), float(c.real)) << c.text;
        EXPECT_EQ(toBool(text), c.boolean) << c.text;
    }
    // Unlike the integers, a real that is too large is not held at a limit but becomes infinite.
    EXPECT_TRUE(std::isinf(toDouble(QStringLiteral("1e999"))));
    // isTrue only asks whether the text has any characters, so "0" is true here although toBool
    // reads it as false.
    EXPECT_TRUE(isTrue(QStringLiteral("0")));
    EXPECT_TRUE(isTrue(QStringLiteral(" ")));
    EXPECT_FALSE(isTrue(QString()));
    EXPECT_FALSE(isTrue(QStringLiteral("")));
}
