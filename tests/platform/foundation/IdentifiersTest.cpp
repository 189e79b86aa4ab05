/*
 * Checks the texts made from bytes, UUIDs, digests and numbers, and the folders that numbered
 * files need. Fixed cases pin exact output, while random bytes go through base32String and come
 * back through decodeBase32, a reader that shares no code with the encoder under test. The
 * generated identifiers are checked for length, alphabet and distinctness, since their content
 * cannot be predicted. The file tests work in a QTemporaryDir, which removes its contents when the
 * test ends.
 */
#include "platform/foundation/Identifiers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// A character's position is its five-bit value, so the order matters as much as the set: "a" is 10
// and "z" is 31. The letters i, l, o and s are absent, which leaves exactly 32 characters.
const QString alphabet = QStringLiteral("0123456789abcdefghjkmnpqrtuvwxyz");

// QByteArray::fromHex skips characters that are not hex digits, so a mistyped literal gives
// shorter bytes instead of an error.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Independent reading of the text back into bytes: five bits per character, the last partial
// group dropped.
QByteArray decodeBase32(const QString& text)
{
    // For "zw" the values are 31 and 28: after the second character the buffer is 31 * 32 + 28 =
    // 1020 with 10 bits pending, 1020 >> 2 gives the byte 0xff, and the two left-over bits are
    // never appended.
    QByteArray bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const QChar c : text) {
        // A character outside the alphabet has index -1, which becomes all ones and spoils the
        // buffer silently; onlyAlphabet therefore has its own check beside this decoder. Bits
        // already used stay in the buffer, which is why the byte is masked with 0xff below.
        buffer = (buffer << 5) | static_cast<std::uint32_t>(alphabet.indexOf(c));
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.append(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return bytes;
}

bool onlyAlphabet(const QString& text)
{
    for (const QChar c : text) {
        if (!alphabet.contains(c))
            return false;
    }
    return true;
}

TEST(IdentifiersTest, Base32OfKnownBytes)
{
    // "abc" is 24 bits: four full groups 12, 5, 17, 6 give "c5h6", and the last four bits 0011 are
    // filled with a zero on the right to 00110 = 6, the final "6".
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {QByteArray(), QString()},
        {hex("ff"), QStringLiteral("zw")},
        {QByteArray("abc"), QStringLiteral("c5h66")},
        {hex("123456789a"), QStringLiteral("28u5cy4u")},
        {QByteArray(16, '\0'), QString(26, QLatin1Char('0'))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base32String(c.bytes), c.text) << c.bytes.toHex().constData();
}

TEST(IdentifiersTest, Base32LengthAndBitsForEverySize)
{
    // Every length up to 40 bytes, so each pending-bit count at the end occurs several times.
    for (int size = 0; size <= 40; ++size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& b : bytes)
            b = static_cast<char>(QRandomGenerator::global()->bounded(256));
        const QString text = base32String(bytes);
        // The number of bits divided by five, rounded up: 1 byte gives 12 / 5 = 2 characters, 5
        // bytes give 44 / 5 = 8, and 16 bytes give 132 / 5 = 26.
        EXPECT_EQ(text.size(), (8 * size + 4) / 5) << size;
        EXPECT_TRUE(onlyAlphabet(text)) << text.toStdString();
        EXPECT_EQ(decodeBase32(text), bytes) << size;
    }
}

TEST(IdentifiersTest, IdentifiersAreBase32OfUuidBytes)
{
    // The bytes must follow the order of the written text, most significant first, even on a
    // machine that stores the UUID's integer fields the other way round.
    const QUuid uuid(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    EXPECT_EQ(uuidData(uuid), hex("00112233445566778899aabbccddeeff"));

    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString identifier = newIdentifier();
        EXPECT_EQ(identifier.size(), 26);
        EXPECT_TRUE(onlyAlphabet(identifier)) << identifier.toStdString();
        seen.insert(identifier);
    }
    // Equal texts collapse in the set, so 200 entries mean that no identifier came twice.
    EXPECT_EQ(seen.size(), 200);
}

TEST(IdentifiersTest, ShortUniqueTexts)
{
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString text = uuidShort();
        ASSERT_EQ(text.size(), 26);
        ASSERT_TRUE(onlyAlphabet(text));
        seen.insert(text.left(14));  // export file stems keep all but the last 12 characters
    }
    EXPECT_EQ(seen.size(), 1000);
}

TEST(IdentifiersTest, Sha256Texts)
{
    // This is the same digest as the hex text at the end of the test, written in base64 with "-"
    // and "_" and without padding.
    EXPECT_EQ(sha256Base64Url("abc"), QStringLiteral("ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0"));
    EXPECT_EQ(sha256Base64Url(QByteArray()), QStringLiteral("47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"));
    // Digests whose base64 holds "+" and "/" in the standard alphabet come out URL-safe.
    for (int i = 0; i < 64; ++i) {
        const QString text = sha256Base64Url(QByteArray::number(i));
        // A digest is 32 bytes, 256 bits: at six bits per character that takes 43 characters, and
        // at five bits 52, as checked below.
        ASSERT_EQ(text.size(), 43);
        ASSERT_FALSE(text.contains(QLatin1Char('=')) || text.contains(QLatin1Char('+'))
                     || text.contains(QLatin1Char('/')))
            << text.toStdString();
    }
    const QString base32 = sha256Base32("abc");
    EXPECT_EQ(base32.size(), 52);
    EXPECT_EQ(base32, base32String(hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")));
}

TEST(IdentifiersTest, FileChecksumMatchesInMemoryChecksum)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Sizes around the read chunk, so the last chunk is short, empty or exactly full.
    for (const int size : {0, 1, 65535, 65536, 65537, 300000}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& b : bytes)
            b = static_cast<char>(QRandomGenerator::global()->bounded(256));
        const QString path = dir.filePath(QStringLiteral("f%1").arg(size));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the buffered bytes; the checksum opens the file again by its path and
        // could otherwise read less than was written.
        file.close();
        const Result<QString> checksum = sha256Base64UrlOfFile(path);
        ASSERT_TRUE(checksum.ok()) << size;
        EXPECT_EQ(checksum.value(), sha256Base64Url(bytes)) << size;
    }
    EXPECT_FALSE(sha256Base64UrlOfFile(dir.filePath(QStringLiteral("missing"))).ok());
    EXPECT_FALSE(sha256Base64UrlOfFile(dir.path()).ok());  // a folder has no contents to read
}

TEST(IdentifiersTest, NumberPaths)
{
    // The first component counts the three-digit groups and the rest are the groups without
    // leading zeros, so 036 becomes "36". Without the count, 1 would be a file where 1000 needs a
    // folder of the same name.
    const struct {
        std::int64_t number;
        QString path;
    } cases[] = {
        {0, QStringLiteral("1/0")},
        {5, QStringLiteral("1/5")},
        {999, QStringLiteral("1/999")},
        {1000, QStringLiteral("2/1/0")},
        {1005, QStringLiteral("2/1/5")},
        {1234567, QStringLiteral("3/1/234/567")},
        {1000000, QStringLiteral("3/1/0/0")},
        {std::numeric_limits<std::int64_t>::max(), QStringLiteral("7/9/223/372/36/854/775/807")},
    };
    for (const auto& c : cases) {
        const Result<QStringList> components = numberPathComponents(c.number);
        ASSERT_TRUE(components.ok()) << c.number;
        EXPECT_EQ(components.value().join(QLatin1Char('/')), c.path) << c.number;
    }
    // The smallest 64-bit number has no positive counterpart, so it has to be refused by its sign
    // and not after a negation.
    for (const std::int64_t negative : {std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        const Result<QStringList> refused = numberPathComponents(negative);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message, QStringLiteral("Only numbers >= 0 supported"));
    }
}

TEST(IdentifiersTest, NumberedFileUrlMakesOnlyTheFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("assets/client"));

    // With false as the last argument the parent folders are made, here down to "234", but the
    // file "567" itself is not. With true the path is only worked out and the disk stays as it
    // was.
    const Result<QString> path = numberedFileUrl(base, 1234567, false);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), base + QStringLiteral("/3/1/234/567"));
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/3/1/234")).isDir());
    EXPECT_FALSE(QFileInfo::exists(path.value()));

    // The same file from a base written with a trailing slash.
    EXPECT_EQ(numberedFileUrl(base + QLatin1Char('/'), 1234567, true).value(), path.value());

    const Result<QString> unmade = numberedFileUrl(base, 5, true);
    ASSERT_TRUE(unmade.ok());
    EXPECT_EQ(unmade.value(), base + QStringLiteral("/1/5"));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/1")));

    const Result<QString> refused = numberedFileUrl(base, -3, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, QStringLiteral("Only numbers >= 0 supported"));
    // Only "3" from the first call is left, so neither the path-only call nor the refused number
    // made a folder.
    EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("3")});
}

TEST(IdentifiersTest, NumberedFileUrlStillAnswersWhenFoldersCannotBeMade)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A regular file stands where the base folder should be, so "1" cannot be made below it. The
    // call still has to return the path and leave the failure to whoever opens the file.
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const Result<QString> path = numberedFileUrl(blocker, 7, false);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), blocker + QStringLiteral("/1/7"));
}

}  // namespace
