/*
 * Builds asset URLs, takes them apart again and maps them to files under an assets folder.
 * Outgoing text goes from a content description through percentEncode() into assetUrl(). Incoming
 * text passes splitUri(), is percent-decoded and becomes an AssetInfo only when index, size and
 * checksum are present. AssetFileLocator then checks the client id before it forms a path, and it
 * remembers each client's folder, which is the only state kept between calls.
 */
#include "model/library/AssetInfo.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Vel.h"
#include "platform/foundation/VelLogger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QStringList>

#include <limits>

namespace {

// Bytes read at a time, so hashing a large file needs only this much buffer.
constexpr qint64 checksumBufferSize = 1048576;

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

bool isSubDelimiter(char c)
{
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+'
        || c == ',' || c == ';' || c == '=';
}

// The slash counts as a path character, so a slash inside an asset name is written as it is and
// not as %2F.
bool isPathCharacter(char c)
{
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
}

bool isQueryCharacter(char c)
{
    return isPathCharacter(c) || c == '?';
}

// True when each high surrogate is followed at once by a low one and no low one stands alone.
// Without this test toUtf8() would silently alter a broken text, and the URL would carry a
// different name.
bool isValidUnicode(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            // Steps over the low half, which the next round would otherwise refuse as standing
            // alone.
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// Every byte of the UTF-8 form outside the allowed set becomes %XX; text that is not valid
// Unicode gives the empty text.
QString percentEncode(const QString& text, bool (*allowed)(char))
{
    if (!isValidUnicode(text))
        return QString();
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        if (allowed(c)) {
            out.append(c);
        } else {
            // The unsigned value keeps the shift from giving a negative table index where char is
            // signed: byte C3 gives 12 and 3, so "%C3".
            const auto byte = static_cast<unsigned char>(c);
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 15]);
        }
    }
    return QString::fromLatin1(out);
}

// The value of one hexadecimal digit in either case, or -1 for another character; callers test for
// a negative result.
int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Percent-decoded UTF-8; nothing when the result is not valid UTF-8.
std::optional<QString> percentDecode(QStringView text)
{
    // The texts here are checked to be ASCII already; most carry no escape at all.
    if (!text.contains(u'%'))
        return text.toString();
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // An escape needs both digits inside the text; a "%" without them is kept as a plain
        // character. "%41" has size 3, so at i = 0 the test 2 < 3 holds and the byte is 4 * 16 + 1
        // = 65, "A".
        if (c == u'%' && i + 2 < text.size() + 0 && hexValue(text.at(i + 1)) >= 0 && hexValue(text.at(i + 2)) >= 0) {
            bytes.append(static_cast<char>(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2))));
            i += 2;
        } else if (c.unicode() < 0x80) {
            bytes.append(static_cast<char>(c.unicode()));
        } else {
            bytes.append(QStringView(&c, 1).toUtf8());
        }
    }
    // Stateless makes a sequence cut off at the end an error: "%C3%A9" decodes to one letter,
    // while "%C3" alone gives nothing. The conversion runs when the result becomes a QString, so
    // hasError() must be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The characters a URI reference may hold (RFC 3986): unreserved, reserved and "%" before two
// hexadecimal digits.
bool isUriText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Tested before the cast to char, which would cut a larger code unit down to an unrelated
        // character.
        if (c.unicode() >= 128)
            return false;
        const char a = static_cast<char>(c.unicode());
        if (a == '%') {
            if (i + 2 >= text.size() || hexValue(text.at(i + 1)) < 0 || hexValue(text.at(i + 2)) < 0)
                return false;
            i += 2;
            continue;
        }
        if (!(isQueryCharacter(a) || a == '#' || a == '[' || a == ']'))
            return false;
    }
    return true;
}

// The pieces are still percent-encoded. The query is absent without a "?" and empty when nothing
// follows it.
struct UriParts {
    QString scheme;
    QString path;
    std::optional<QString> query;
};

// Cuts in a fixed order: fragment, scheme, query, authority. A "?" or ":" behind the "#" must not
// count, and a "/" in the query must not be taken for the end of the authority.
std::optional<UriParts> splitUri(const QString& text)
{
    if (!isUriText(text))
        return std::nullopt;
    UriParts parts;
    QStringView rest(text);
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        // A second "#" makes the whole text invalid; a single fragment is dropped.
        if (rest.mid(hash + 1).contains(u'#'))
            return std::nullopt;
        rest = rest.left(hash);
    }
    // A scheme: a letter, then letters, digits, "+", "-", "." up to the first ":".
    const qsizetype colon = rest.indexOf(u':');
    // Above zero, because a scheme needs at least one character before the colon.
    if (colon > 0) {
        bool scheme = rest.at(0).isLetter();
        for (qsizetype i = 1; scheme && i < colon; ++i) {
            const QChar c = rest.at(i);
            scheme = c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.';
        }
        const qsizetype firstSlash = rest.indexOf(u'/');
        if (scheme && (firstSlash < 0 || firstSlash > colon)) {
            parts.scheme = rest.left(colon).toString();
            rest = rest.mid(colon + 1);
        }
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        parts.query = rest.mid(question + 1).toString();
        rest = rest.left(question);
    }
    if (rest.startsWith(u"//")) {
        // The authority runs to the next "/"; it is not used.
        const qsizetype slash = rest.indexOf(u'/', 2);
        rest = slash < 0 ? QStringView() : rest.mid(slash);
    }
    parts.path = rest.toString();
    return parts;
}

// The whole text must be a decimal number with an optional sign: "+12" gives 12, while "12 ", "-"
// and the empty text give nothing.
std::optional<std::int64_t> parseInteger(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text.at(0) == u'+' || text.at(0) == u'-') {
        negative = text.at(0) == u'-';
        i = 1;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulate negatively so the smallest 64-bit value fits too.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Checks before multiplying, since signed overflow is undefined. With value
        // -922337203685477580 the digit 8 passes and reaches the minimum exactly; for the digit 9
        // the bound is -922337203685477579, so the text is refused.
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so "9223372036854775808" is refused while the
        // same digits after "-" are accepted.
        if (value == minimum)
            return std::nullopt;
        value = -value;
    }
    return value;
}

void warn(const QString& message)
{
    logWarn(message);
}

}  // namespace

AssetContent AssetContent::fromData(const QByteArray& data, const std::optional<QString>& type,
                                    const std::optional<QString>& name)
{
    AssetContent content;
    content.size = data.size();
    content.type = type ? *type : assetDefaultType;
    content.name = name ? *name : QString();
    content.checksum = sha256Base64Url(data);
    return content;
}

// Checksum and size come from separate accesses to the file, so they describe one content only if
// the file does not change in between.
AssetContent AssetContent::fromFile(const QString& path)
{
    AssetContent content;
    const QString mime = Vel::mimeForURL(path);
    content.type = mime.isEmpty() ? assetDefaultType : mime;
    content.name = QFileInfo(path).fileName();
    content.checksum = checksumOfFile(path);
    content.size = qbFileSize(path);
    return content;
}

QString assetUrl(const QString& clientId, std::int64_t index, const AssetContent& content)
{
    return QStringLiteral("asset:///") + clientId + QLatin1Char('/') + QString::number(index) + QLatin1Char('/')
        + percentEncode(content.name, isPathCharacter) + QStringLiteral("?t=")
        + percentEncode(content.type, isQueryCharacter) + QStringLiteral("&s=") + QString::number(content.size)
        + QStringLiteral("&d=") + percentEncode(content.checksum, isQueryCharacter);
}

QString AssetInfo::assetUrl() const
{
    // The braces follow the member order of AssetContent, where the name comes before the
    // checksum, unlike in AssetInfo. The leading "::" is needed because this method hides the free
    // function.
    return ::assetUrl(clientId, index, AssetContent{size, type, name, checksum});
}

std::optional<AssetInfo> assetInfoFromAssetUrl(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const std::optional<UriParts> uri = splitUri(*text);
    if (!uri)
        return std::nullopt;
    // The comparison is case-sensitive, and a text without a scheme ends here too, with an empty
    // scheme in the warning.
    if (uri->scheme != QLatin1String("asset")) {
        warn(QStringLiteral("Expected protocol 'asset', found '") + uri->scheme + QStringLiteral("'"));
        return std::nullopt;
    }
    // Decoded before the split, so an escaped slash separates segments just like a plain one.
    const std::optional<QString> path = percentDecode(uri->path);
    if (!path)
        return std::nullopt;
    QStringList segments = path->split(u'/', Qt::SkipEmptyParts);
    if (path->startsWith(QLatin1String("//")))
        segments = segments.mid(2);
    if (segments.size() < 2) {
        warn(QStringLiteral("only %1 parts found").arg(segments.size()));
        return std::nullopt;
    }

    AssetInfo info;
    info.clientId = segments.at(0);
    const std::optional<std::int64_t> index = parseInteger(segments.at(1));
    if (!index || *index < 0) {
        warn(QStringLiteral("index is missing or wrong type"));
        return std::nullopt;
    }
    info.index = *index;
    // The name may have held slashes, so all the segments left are joined again; with only two
    // segments it is empty.
    info.name = segments.mid(2).join(u'/');

    // Only "s", "t" and "d" are read; a later item of a name wins, one without "=" clears it.
    std::optional<QString> size;
    std::optional<QString> type;
    std::optional<QString> checksum;
    if (uri->query) {
        for (const QStringView item : QStringView(*uri->query).split(u'&')) {
            const qsizetype equals = item.indexOf(u'=');
            const std::optional<QString> name = percentDecode(equals < 0 ? item : item.left(equals));
            // The three names read are one character long, so other items are passed over without
            // failing the URL.
            if (!name || name->size() != 1)
                continue;
            std::optional<QString>* slot = *name == u"s" ? &size : *name == u"t" ? &type : *name == u"d" ? &checksum : nullptr;
            // A value that does not decode clears the slot as well, so a damaged size or checksum
            // is treated as missing.
            if (slot)
                *slot = equals < 0 ? std::nullopt : percentDecode(item.mid(equals + 1));
        }
    }
    const std::optional<std::int64_t> sizeValue = size ? parseInteger(*size) : std::nullopt;
    if (!sizeValue) {
        warn(QStringLiteral("Size is missing!"));
        return std::nullopt;
    }
    info.size = *sizeValue;
    // Only an absent type gets the default; "t=" keeps the empty type.
    info.type = type ? *type : assetDefaultType;
    if (!checksum) {
        warn(QStringLiteral("Checksum is missing!"));
        return std::nullopt;
    }
    info.checksum = *checksum;
    return info;
}

QString checksumOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // May stay uninitialised, because only the bytes just read are hashed.
    QByteArray buffer(checksumBufferSize, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(buffer.data(), checksumBufferSize);
        // A read error must not end the loop like the end of the file does, or the hash of a part
        // would pass for that of the whole.
        if (count < 0)
            return QString();
        if (count == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), count));
    }
    // Must have the same text form as the checksum in fromData(), or equal bytes would get
    // different duplicate keys. The 32 hash bytes give 43 characters without padding.
    QByteArray text = hash.result().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(text);
}

// Size 10 with checksum "abc" gives "10.abc". Both overloads below end here, so a described
// content and a parsed URL can be compared by key.
std::optional<QString> assetDuplicateKey(std::int64_t size, const QString& checksum)
{
    if (checksum.isEmpty())
        return std::nullopt;
    return QString::number(size) + QLatin1Char('.') + checksum;
}

std::optional<QString> assetDuplicateKey(const AssetContent& content)
{
    return assetDuplicateKey(content.size, content.checksum);
}

std::optional<QString> assetDuplicateKey(const AssetInfo& info)
{
    return assetDuplicateKey(info.size, info.checksum);
}

bool isAssetClientId(const QString& clientId)
{
    return isIdentifierText(clientId);
}

Result<QString> assetFileUrl(const QString& assetsFolder, const QString& clientId, std::int64_t index,
                             bool noCreate)
{
    // The id is checked before it becomes part of a path, so text from a URL reaches the file
    // system only in the form of an identifier.
    if (!isAssetClientId(clientId))
        return Error::withMessage(QStringLiteral("“%1” is no client id").arg(clientId));
    const Result<QString> clientFolder = resolveInside(assetsFolder, clientId);
    if (!clientFolder)
        return clientFolder.error();
    return numberedFileUrl(*clientFolder, index, noCreate);
}

std::optional<QString> fileUrlForAssetUrl(const QString& assetsFolder, const std::optional<QString>& text)
{
    const std::optional<AssetInfo> info = assetInfoFromAssetUrl(text);
    if (!info)
        return std::nullopt;
    return AssetFileLocator(assetsFolder).fileFor(*info);
}

// Fills the folder table without a lock, so one locator must not be used by several threads at
// once.
std::optional<QString> AssetFileLocator::fileFor(const AssetInfo& info)
{
    if (info.clientId.isEmpty() || !isAssetClientId(info.clientId))
        return std::nullopt;
    auto folder = m_clientFolders.find(info.clientId);
    if (folder == m_clientFolders.end()) {
        const Result<QString> resolved = resolveInside(m_assetsFolder, info.clientId);
        // A folder that cannot be resolved is remembered as nothing, so later assets of that
        // client fail without another try.
        folder = m_clientFolders.insert(info.clientId, resolved ? std::optional<QString>(*resolved) : std::nullopt);
    }
    if (!*folder)
        return std::nullopt;
    // The iterator points to an optional, hence the two stars. The true asks that no folder be
    // made, as this is only a lookup.
    Result<QString> file = numberedFileUrl(**folder, info.index, true);
    if (!file)
        return std::nullopt;
    return std::move(file).value();
}
