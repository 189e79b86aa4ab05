/*
 * Turns bytes and numbers into short texts for names, checksums and paths. Random UUID bytes, raw
 * random words and SHA-256 digests all pass through the same base32 encoder, while content
 * checksums go through base64 instead. The file variant hashes chunk by chunk and meets the
 * in-memory one at the shared base64 step, so both give equal text. Numbered paths are split into
 * groups first and then joined under a folder.
 */
#include "platform/foundation/Identifiers.h"

#include "platform/foundation/Files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <array>

namespace {

constexpr char base32Alphabet[] = "0123456789abcdefghjkmnpqrtuvwxyz";

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString base64Url(const QByteArray& digest)
{
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

// Between bytes at most 4 bits are pending, so the buffer never holds more than 12 bits. The byte
// 0xFF gives 31 ("z"), then its last three bits, shifted left by two, give 28 ("w").
QString base32String(const QByteArray& bytes)
{
    QString text;
    text.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int pending = 0;
    for (const char c : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        pending += 8;
        while (pending >= 5) {
            pending -= 5;
            text.append(QLatin1Char(base32Alphabet[(buffer >> pending) & 31]));
        }
        buffer &= (1u << pending) - 1;  // only the pending bits are needed later
    }
    if (pending > 0)
        text.append(QLatin1Char(base32Alphabet[(buffer << (5 - pending)) & 31]));
    return text;
}

QByteArray uuidData(const QUuid& uuid)
{
    return uuid.toRfc4122();
}

QString newIdentifier()
{
    return base32String(uuidData(QUuid::createUuid()));
}

// The alphabet test is case-sensitive, so upper-case letters are refused. The length follows from
// 16 bytes: 25 full groups and one of 3 bits.
bool isIdentifierText(QStringView text)
{
    if (text.size() != 26)
        return false;
    const QLatin1StringView alphabet(base32Alphabet);
    for (const QChar c : text)
        if (!alphabet.contains(c))
            return false;
    return true;
}

QString uuidShort()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return base32String(QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)));
}

QString sha256Base64Url(const QByteArray& bytes)
{
    return base64Url(sha256(bytes));
}

QString sha256Base32(const QByteArray& bytes)
{
    return base32String(sha256(bytes));
}

Result<QString> sha256Base64UrlOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error::withMessage(QStringLiteral("Cannot read “%1”: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(chunk.data(), chunk.size());
        // A negative count is a read error and zero is the end; mixing them up would return the
        // checksum of a truncated file.
        if (count < 0)
            return Error::withMessage(QStringLiteral("Cannot read “%1”: %2").arg(path, file.errorString()));
        if (count == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), count));
    }
    return base64Url(hash.result());
}

Result<QStringList> numberPathComponents(std::int64_t number)
{
    if (number < 0)
        return Error::withMessage(QStringLiteral("Only numbers >= 0 supported"));
    QStringList groups;
    // The body runs once even for 0, which gives "1", "0".
    do {
        groups.prepend(QString::number(number % 1000));
        number /= 1000;
    } while (number > 0);
    // The leading count keeps files and folders apart: 1 becomes 1/1 and 1000 becomes 2/1/0, where
    // otherwise "1" would have to be both a file and a folder.
    groups.prepend(QString::number(groups.size()));
    return groups;
}

Result<QString> numberedFileUrl(const QString& baseUrl, std::int64_t number, bool noCreate)
{
    Result<QStringList> components = numberPathComponents(number);
    if (!components)
        return components.error();
    const QStringList& parts = components.value();
    QString folder = baseUrl;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        folder += QLatin1Char('/') + parts[i];
    if (!noCreate)
        (void)qbMakeDirs(folder);
    return folder + QLatin1Char('/') + parts.last();
}
