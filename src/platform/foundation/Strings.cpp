/*
 * Text helpers for trimming, splitting, slicing, escaping, query strings, Base64, file names and
 * lenient number reading. The public functions hold no state and return new texts; the harder ones
 * rest on the helpers in the unnamed namespace, which share one notion of white space and work on
 * UTF-16 units. Strict readers such as the Base64 ones answer nothing for malformed input, while
 * the number readers take the longest usable prefix and fall back to 0.
 */
#include "platform/foundation/Strings.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

bool isWhiteSpace(QChar c)
{
    // Space separators (Zs), line and paragraph separators, tab to carriage return, U+0085.
    return c.isSpace();
}

// Narrower than isWhiteSpace(): form feed, vertical tab and U+0085 are white space but do not end
// a line in collapseLines().
bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// QChar::isDigit() would also accept the digits of other scripts, for which subtracting '0' in
// toInt() gives wrong values.
bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

qsizetype skipWhiteSpace(const QString& text, qsizetype pos)
{
    while (pos < text.size() && isWhiteSpace(text[pos]))
        ++pos;
    return pos;
}

// The slice bounds of the shared rule: an end of 0 is the end, negative positions count back
// from the end, both clamped; nothing when start does not lie before end.
std::optional<std::pair<qsizetype, qsizetype>> sliceBounds(qsizetype size, qsizetype start, qsizetype end)
{
    // For size 5, start -3 and end 0 give 2 and 5, the last three characters; start 1 and end -1
    // give 1 and 4. Clamping comes after the shift, so a start of -9 becomes -4 and then 0.
    if (start < 0)
        start += size;
    if (end <= 0)
        end += size;
    start = std::clamp<qsizetype>(start, 0, size);
    end = std::clamp<qsizetype>(end, 0, size);
    if (start >= end)
        return std::nullopt;
    return std::make_pair(start, end);
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Percent-decoding: "%" and two hex digits give a byte; a "%" not followed by two hex digits stays
// as it is. The bytes are read as UTF-8.
QString percentDecoded(QStringView text)
{
    if (!text.contains(u'%'))
        return text.toString();
    // Decoded bytes and the UTF-8 of the text between them are gathered first and read as a whole
    // at the end, because one character may span several escapes: "%C3%A9" is a single "é".
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        const int high = hexValue(text[i + 1].unicode());
        const int low = hexValue(text[i + 2].unicode());
        if (high < 0 || low < 0)
            continue;
        // Copies the untouched text since the last escape, then the byte; runStart then points
        // behind the escape. In "%%41" the first "%" fails the hex test and stays in the run,
        // giving "%A".
        bytes.append(text.mid(runStart, i - runStart).toUtf8());
        bytes.append(char(high * 16 + low));
        i += 2;
        runStart = i + 1;
    }
    bytes.append(text.mid(runStart).toUtf8());
    return QString::fromUtf8(bytes);
}

enum class Base64Alphabet { Standard, StandardOrUrlSafe };

int base64Value(char16_t c, Base64Alphabet alphabet)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+' || c == u'/')
        return c == u'+' ? 62 : 63;
    switch (alphabet) {
    case Base64Alphabet::Standard:
        return -1;
    case Base64Alphabet::StandardOrUrlSafe:
        if (c == u'-')
            return 62;
        if (c == u'_')
            return 63;
        return -1;
    }
    return -1;
}

// Collects six bits per symbol and gives out a byte whenever eight are there. "TWE=" has three
// symbols, 18 bits, which make the two bytes "Ma"; the two bits left over are dropped. Padding may
// be missing altogether, and an empty text gives empty data, not a failure.
std::optional<QByteArray> decodeBase64(const QString& text, Base64Alphabet alphabet, bool skipWhiteSpaceInside)
{
    QByteArray result;
    result.reserve(text.size() * 3 / 4);
    quint32 buffer = 0;
    int bits = 0;
    qsizetype symbols = 0;
    qsizetype padding = 0;
    for (const QChar ch : text) {
        if (skipWhiteSpaceInside && isWhiteSpace(ch))
            continue;
        if (ch == u'=') {
            ++padding;
            continue;
        }
        if (padding > 0)
            return std::nullopt;  // data after the padding
        const int value = base64Value(ch.unicode(), alphabet);
        if (value < 0)
            return std::nullopt;
        ++symbols;
        // Old bits fall off the top of the unsigned buffer without harm: at most 14 low bits still
        // matter, and the mask below removes the rest.
        buffer = (buffer << 6) | quint32(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            result.append(char((buffer >> bits) & 0xFF));
        }
    }
    // A final group of one symbol cannot hold a byte; padding, when present, fills the last group.
    if (symbols % 4 == 1)
        return std::nullopt;
    // Padding must complete a group of four: "TWE=" passes with 3 + 1, while "TWE==" with 3 + 2 is
    // refused.
    if (padding > 0 && (padding > 2 || (symbols + padding) % 4 != 0))
        return std::nullopt;
    return result;
}

bool isForbiddenInFileName(QChar c)
{
    switch (c.unicode()) {
    case u'/':
    case u'\\':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    }
    return false;
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Replaces each forbidden character separately and turns controls that are white space into a
// blank, dropping other controls: "a", tab, "b:c" with "-" gives "a b-c". Surrogate pairs are
// copied first, so that the test for lone halves does not drop them.
QString sanitizedFileNamePart(const QString& name, const QString& replacement)
{
    QString result;
    result.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            result.append(c);
            result.append(name[++i]);
            continue;
        }
        if (c.isSurrogate())
            continue;  // a lone half of a pair: no file system can store it
        if (isForbiddenInFileName(c)) {
            result.append(replacement);
            continue;
        }
        if (isControl(c.unicode()) || c == QChar(0x2028) || c == QChar(0x2029)) {
            if (isWhiteSpace(c))
                result.append(u' ');
            continue;
        }
        result.append(c);
    }
    return result;
}

// `name` cut to at most `maxBytes` bytes of UTF-8, never inside a character.
QString truncatedToUtf8Bytes(const QString& name, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < name.size()) {
        const bool pair = name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const char32_t code = pair ? QChar::surrogateToUcs4(name[i], name[i + 1]) : char32_t(name[i].unicode());
        // The UTF-8 length of the code point. With a limit of 2, "aé" is cut to "a", since 1 + 2
        // bytes would exceed it.
        const qsizetype length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + length > maxBytes)
            break;
        bytes += length;
        i += units;
    }
    return name.left(i);
}

QString withoutTrailingPointsAndBlanks(QString name)
{
    qsizetype end = name.size();
    while (end > 0 && (name[end - 1] == u'.' || isWhiteSpace(name[end - 1])))
        --end;
    name.truncate(end);
    return name;
}

// A number prefix: optional sign, digits with an optional point and fraction, an optional
// exponent. The length of the prefix that forms a number, or 0.
qsizetype numberPrefixLength(const QString& text, qsizetype pos)
{
    const qsizetype begin = pos;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-'))
        ++pos;
    qsizetype digits = 0;
    while (pos < text.size() && isAsciiDigit(text[pos])) {
        ++pos;
        ++digits;
    }
    if (pos < text.size() && text[pos] == u'.') {
        qsizetype fraction = 0;
        qsizetype p = pos + 1;
        while (p < text.size() && isAsciiDigit(text[p])) {
            ++p;
            ++fraction;
        }
        // "5." reads as 5, ".5" as 0.5; a lone point is no number.
        if (fraction > 0) {
            pos = p;
            digits += fraction;
        }
    }
    if (digits == 0)
        return 0;
    if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
        qsizetype p = pos + 1;
        if (p < text.size() && (text[p] == u'+' || text[p] == u'-'))
            ++p;
        const qsizetype exponentStart = p;
        while (p < text.size() && isAsciiDigit(text[p]))
            ++p;
        if (p > exponentStart)
            pos = p;
    }
    return pos - begin;
}

}  // namespace

QString strip(const QString& text)
{
    return text.trimmed();
}

// Line breaks count as white space here and become single blanks too; collapseLines() is the one
// that keeps lines apart.
QString collapse(const QString& text)
{
    return text.simplified();
}

QString collapseLines(const QString& text)
{
    QStringList lines;
    qsizetype lineStart = 0;
    // Lines that are empty after simplifying are left out, so no blank lines remain in the result.
    const auto takeLine = [&](qsizetype end) {
        const QString line = text.mid(lineStart, end - lineStart).simplified();
        if (!line.isEmpty())
            lines.append(line);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        takeLine(i);
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        lineStart = i + 1;
    }
    // The last line has no break behind it and has to be taken separately.
    takeLine(text.size());
    return lines.join(u'\n');
}

QString stripAllBlanks(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!isWhiteSpace(c))
            result.append(c);
    }
    return result;
}

// Runs of white space separate words, so no empty words arise, and a blank or empty text gives an
// empty list; splitBy() keeps empty parts instead.
QStringList split(const QString& text)
{
    QStringList words;
    qsizetype pos = 0;
    while (true) {
        pos = skipWhiteSpace(text, pos);
        if (pos >= text.size())
            break;
        qsizetype end = pos;
        while (end < text.size() && !isWhiteSpace(text[end]))
            ++end;
        words.append(text.mid(pos, end - pos));
        pos = end;
    }
    return words;
}

std::optional<QString> sliceFrom(const QString& text, qsizetype start, qsizetype end)
{
    const auto bounds = sliceBounds(text.size(), start, end);
    if (!bounds)
        return std::nullopt;
    return text.mid(bounds->first, bounds->second - bounds->first);
}

// An empty part is never contained, unlike in QString::contains(), which finds it everywhere.
bool contains(const QString& text, const QString& part)
{
    return !part.isEmpty() && text.contains(part);
}

QString replace(const QString& text, const QString& from, const QString& to)
{
    // QString::replace() with an empty search text would insert the replacement around every
    // character.
    if (from.isEmpty())
        return text;
    QString result = text;
    result.replace(from, to);
    return result;
}

QStringList splitBy(const QString& text, const QString& separator)
{
    // Without a separator the text comes back whole as the one entry. Otherwise "a,,b" split by
    // "," gives "a", an empty text and "b".
    if (separator.isEmpty())
        return {text};
    return text.split(separator, Qt::KeepEmptyParts);
}

QString join(const QStringList& texts, const QString& separator)
{
    return texts.join(separator);
}

// Escapes for XML in a single pass, so the ampersand of an entity just written is not escaped
// again. Characters XML 1.0 does not allow are dropped.
QString escape(const QString& text)
{
    QString result;
    result.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            result.append(c);
            result.append(text[++i]);
            continue;
        }
        // Each case continues the loop, not the switch, and so bypasses the filter below; tab and
        // line breaks need this, as they lie under 0x20.
        switch (c.unicode()) {
        case u'&':
            result.append(u"&amp;");
            continue;
        case u'<':
            result.append(u"&lt;");
            continue;
        case u'>':
            result.append(u"&gt;");
            continue;
        case u'"':
            result.append(u"&quot;");
            continue;
        case u'\'':
            result.append(u"&apos;");
            continue;
        case u'\t':
        case u'\n':
        case u'\r':
            result.append(c);
            continue;
        }
        if (c.unicode() < 0x20 || c.isSurrogate() || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            continue;
        result.append(c);
    }
    return result;
}

QString urlEncode(const QString& text)
{
    // The encoded bytes are pure ASCII, so reading them as Latin-1 loses nothing; a blank becomes
    // "%20", not "+".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QMap<QString, QString> parseQuery(const QString& query)
{
    QMap<QString, QString> entries;
    QStringView rest(query);
    if (rest.startsWith(u'?'))
        rest = rest.mid(1);
    // Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its key or
    // value. In "a=b=c" the first "=" divides, giving "b=c". A repeated key keeps its last value,
    // and "+" is not turned into a blank.
    for (const QStringView entry : rest.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(u'=');
        const QString key = percentDecoded(equals < 0 ? entry : entry.left(equals));
        if (key.isEmpty())
            continue;
        entries.insert(key, equals < 0 ? QString() : percentDecoded(entry.mid(equals + 1)));
    }
    return entries;
}

QMap<QString, QString> parseQuery(const QUrl& url)
{
    // Asks for the encoded form so that the percent sequences are decoded just once, by the text
    // version.
    return parseQuery(url.query(QUrl::FullyEncoded));
}

QString addQuery(const QString& urlText, const QMap<QString, QString>& entries)
{
    if (entries.isEmpty())
        return urlText;
    // The fragment is set aside first, since the query has to stand before it: "p?x=1#f" with a=b
    // becomes "p?x=1&a=b#f". Keys already in the address are not replaced, so one may then occur
    // twice.
    const qsizetype hash = urlText.indexOf(u'#');
    QString base = hash < 0 ? urlText : urlText.left(hash);
    const QString fragment = hash < 0 ? QString() : urlText.mid(hash);
    if (!base.contains(u'?'))
        base.append(u'?');
    else if (!base.endsWith(u'?') && !base.endsWith(u'&'))
        base.append(u'&');
    QStringList pairs;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        pairs.append(urlEncode(it.key()) + u'=' + urlEncode(it.value()));
    return base + pairs.join(u'&') + fragment;
}

std::optional<QByteArray> dataFromBase64(const QString& text)
{
    return decodeBase64(text, Base64Alphabet::Standard, true);
}

std::optional<QByteArray> dataFromCanonicalBase64(const QString& text)
{
    // Accepts "-" and "_" beside "+" and "/", even mixed in one text, but any white space makes
    // the result nothing.
    return decodeBase64(text, Base64Alphabet::StandardOrUrlSafe, false);
}

QString stringBySanitizingFileNameWithReplacement(const QString& name, const QString& replacement)
{
    // The replacement is cleaned first, with forbidden characters removed, so it cannot bring a
    // slash or colon back into the name.
    const QString cleanReplacement = sanitizedFileNamePart(replacement, QString());
    QString result = sanitizedFileNamePart(name, cleanReplacement);
    // These two names mean folders, though each character is allowed; ".." with "_" becomes "__".
    if (result == QStringLiteral(".") || result == QStringLiteral(".."))
        result = cleanReplacement.repeated(result.size());
    return result;
}

QString stringBySanitizingFileNameAcceptFolderSlashes(const QString& path)
{
    // Room for " 99" and ".pdf" within the 255 bytes of a file name.
    constexpr qsizetype maxNameBytes = 240;
    QStringList names;
    // Slashes separate the parts and so survive, but empty parts vanish, and with them leading and
    // doubled slashes. A part of points alone is emptied by the trimming and dropped, not
    // resolved: "/a//../b:c." gives "a/b-c".
    for (const QString& part : path.split(u'/')) {
        QString name = sanitizedFileNamePart(part, QStringLiteral("-")).trimmed();
        // Trailing points and blanks are removed again after the cut, which may have exposed new
        // ones.
        name = withoutTrailingPointsAndBlanks(truncatedToUtf8Bytes(withoutTrailingPointsAndBlanks(name), maxNameBytes));
        if (!name.isEmpty())
            names.append(name);
    }
    return names.join(u'/');
}

int toInt(const QString& text)
{
    qsizetype pos = skipWhiteSpace(text, 0);
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    qint64 value = 0;
    // One more than the largest int, so that the smallest int can be reached with a minus sign.
    // Capping at each digit keeps the product far within 64 bits however many digits follow:
    // "99999999999" gives 2147483647.
    constexpr qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
    while (pos < text.size() && isAsciiDigit(text[pos])) {
        value = std::min(limit, value * 10 + (text[pos].unicode() - u'0'));
        ++pos;
    }
    if (negative)
        return int(std::max<qint64>(-value, std::numeric_limits<int>::min()));
    return int(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

double toDouble(const QString& text)
{
    const qsizetype start = skipWhiteSpace(text, 0);
    const qsizetype length = numberPrefixLength(text, start);
    if (length == 0)
        return 0;
    // Out-of-range numbers give infinity or 0, as the C library's reading does.
    return QStringView(text).mid(start, length).toDouble();
}

float toFloat(const QString& text)
{
    return float(toDouble(text));
}

// Decides by the first character after white space, one sign and leading zeros: "007", "-1" and
// "Yes" are true, "0", "no" and "0.5" false.
bool toBool(const QString& text)
{
    qsizetype pos = skipWhiteSpace(text, 0);
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-'))
        ++pos;
    while (pos < text.size() && text[pos] == u'0')
        ++pos;
    if (pos >= text.size())
        return false;
    const char16_t first = text[pos].unicode();
    return first == u'y' || first == u'Y' || first == u't' || first == u'T' || (first >= u'1' && first <= u'9');
}

// Tests only for emptiness, so "0" and "false" are true here, unlike in toBool().
bool isTrue(const QString& text)
{
    return !text.isEmpty();
}
