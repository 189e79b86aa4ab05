/*
 * Exercises the transaction file format and its storage on disk. Encoding turns a list of records
 * into one JSON header line and a body with one JSON record per line; decoding checks the header
 * against the body before it parses any record. The file tests then turn a client id and a number
 * into a path, write the bytes there once and read them back. Damage to a file is reported as a
 * SyncTransactionError, while a body that matches its header but holds an unusable line gives an
 * error outside that domain.
 */
#include "sync/SyncTransaction.h"
#include "sync/SyncTransactionError.h"

#include "support/SyncFixture.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Json.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses EXPECT rather than ASSERT because a function that returns a value cannot use gtest's fatal
// checks. Text that does not parse is reported and yields a default Value, so the caller carries
// on.
Value json(const char* text)
{
    Result<Value> parsed = parseJson(QByteArray(text));
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? parsed.value() : Value();
}

// The fixed default time keeps the header, and so the whole file, identical from run to run. A
// failed encoding is reported here and gives an empty array.
QByteArray encoded(const QList<Value>& records, std::int64_t time = 1700000000)
{
    Result<QByteArray> bytes = encodeTransaction(records, time);
    EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? QString() : bytes.error().message).toStdString();
    return bytes.ok() ? bytes.value() : QByteArray();
}

// A file with the given header text, a line feed and the body, as a hand-made or hostile writer
// would put it into the folder.
QByteArray fileWith(const QByteArray& header, const QByteArray& body) { return header + '\n' + body; }

// Builds the header by hand, independently of the encoder, so that the two can be compared byte
// for byte. The keys must stay in the order c, s, t, v without spaces. For the body "{}" the s
// field is 2, as it counts bytes of the body alone.
QByteArray headerFor(const QByteArray& body, std::int64_t time = 1)
{
    return QByteArray(R"({"c":")") + sha256Base64Url(body).toUtf8() + R"(","s":)" + QByteArray::number(body.size())
           + R"(,"t":)" + QByteArray::number(time) + R"(,"v":1})";
}

// An empty result has two meanings: the file decoded, or it failed with an error outside the
// SyncTransactionError domain, such as a bad record line. Tests that must tell these apart call
// decodeTransaction themselves.
std::optional<SyncTransactionError> failureOf(const QByteArray& file)
{
    const Result<SyncTransaction> decoded = decodeTransaction(file);
    if (decoded.ok())
        return std::nullopt;
    return syncTransactionError(decoded.error());
}

// The keys are already sorted and the text has no spaces, so encoding these records must give back
// exactly these literals.
const QList<Value> twoTags = {json(R"({"_id":"a1","_type":"tag","_v":3,"title":"Travel"})"),
                              json(R"({"_id":"b2","_type":"tag","_v":1,"title":"Rent"})")};

}  // namespace

TEST(SyncTransaction, EncodesHeaderLineFeedAndCompactRecordsWithoutFinalLineFeed)
{
    const QByteArray file = encoded(twoTags, 1700000123);
    const QByteArray body = R"({"_id":"a1","_type":"tag","_v":3,"title":"Travel"})"
                            "\n"
                            R"({"_id":"b2","_type":"tag","_v":1,"title":"Rent"})";
    // The two records take 50 and 48 bytes, and the line feed between them makes s 99. The line
    // feed that ends the header is not counted, and none follows the last record.
    EXPECT_EQ(file, headerFor(body, 1700000123) + '\n' + body);

    const Result<SyncTransaction> decoded = decodeTransaction(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    EXPECT_EQ(decoded->header, (SyncTransactionHeader{1, sha256Base64Url(body), 1700000123, body.size()}));
    // SHA-256 gives 32 bytes, or 256 bits; at 6 bits per character that needs 43 characters of
    // base64url, written without "=" padding.
    EXPECT_EQ(decoded->header.c.size(), 43);
    EXPECT_EQ(decoded->records, twoTags);
}

TEST(SyncTransaction, WritesSlashesAsTheyAreKeysSortedAtEveryDepthAndAmountsExactly)
{
    // Keys go in out of order here and in the outer record, so the expected text proves sorting at
    // both levels. "_id" comes first because the underscore precedes the lowercase letters in
    // ASCII. The null under "zz" must be written as null, not dropped.
    Value::Dictionary tags;
    tags.insert(QStringLiteral("zz"), Value());
    tags.insert(QStringLiteral("aa"), Value(1));
    Value::Dictionary record;
    record.insert(QStringLiteral("title"), Value("Invoice 2024/17 <a/b>"));
    record.insert(QStringLiteral("tags"), Value(tags));
    // This amount has 22 significant digits, more than a double can hold, so any detour through
    // floating point would change the text.
    record.insert(QStringLiteral("gross"), Value(*Decimal::parse(u"12345678901234567890.12")));
    record.insert(QStringLiteral("_id"), Value("u1"));

    const QByteArray file = encoded({Value(record)});
    const QByteArray body = file.mid(file.indexOf('\n') + 1);
    EXPECT_EQ(body, R"({"_id":"u1","gross":12345678901234567890.12,"tags":{"aa":1,"zz":null},)"
                    R"("title":"Invoice 2024/17 <a/b>"})");

    const Result<SyncTransaction> decoded = decodeTransaction(file);
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded->records.size(), 1);
    EXPECT_EQ(decoded->records[0], Value(record));
    // Equality alone might not show which number type came back, so the type is checked
    // separately: the amount must still be a decimal after decoding.
    EXPECT_TRUE(decoded->records[0][QStringLiteral("gross")].isDecimal());
}

TEST(SyncTransaction, NoRecordsGiveAnEmptyBodyAfterTheHeaderLine)
{
    // The line feed after the header is required even without records; a header that lacks it is
    // refused as invalid. The checksum is still present and is that of zero bytes.
    const QByteArray file = encoded({}, 42);
    EXPECT_EQ(file, headerFor(QByteArray(), 42) + '\n');
    EXPECT_TRUE(file.contains(R"("s":0)"));
    EXPECT_TRUE(file.contains(sha256Base64Url(QByteArray()).toUtf8()));

    const Result<SyncTransaction> decoded = decodeTransaction(file);
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(decoded->records.isEmpty());
    EXPECT_EQ(decoded->header.t, 42);
}

TEST(SyncTransaction, RefusesRecordsJsonCannotCarryAndProducesNothing)
{
    const struct {
        const char* what;
        Value record;
    } cases[] = {
        {"a date", Value(Value::Dictionary{{QStringLiteral("date"), Value(QDateTime::fromSecsSinceEpoch(0))}})},
        {"bytes", Value(Value::Dictionary{{QStringLiteral("color"), Value(QByteArray("x"))}})},
        {"a NaN amount", Value(Value::Dictionary{{QStringLiteral("gross"), Value(Decimal::notANumber())}})},
        {"a text instead of an object", Value("not a record")},
        {"an array instead of an object", Value(Value::Array{Value(1)})},
    };
    // A valid record precedes each bad one, so a refusal must cover the whole batch: the caller
    // gets an error and no bytes for the good record.
    for (const auto& c : cases) {
        const Result<QByteArray> file = encodeTransaction({twoTags[0], c.record}, 1);
        EXPECT_FALSE(file.ok()) << c.what;
    }
}

TEST(SyncTransaction, NamesEachKindOfDamage)
{
    const QByteArray good = encoded(twoTags);
    const qsizetype bodyStart = good.indexOf('\n') + 1;
    QByteArray flipped = good;
    // Flipping the lowest bit turns a quotation mark into "#", which breaks the JSON but keeps the
    // length. The expected checksum error thus also shows that the checksum is compared before the
    // records are parsed.
    flipped[bodyStart + 5] = flipped[bodyStart + 5] ^ 0x01;
    const QByteArray body = good.mid(bodyStart);
    const QByteArray header = good.left(bodyStart - 1);

    // An s of the wrong type, with a fraction or beyond 64 bits makes the header invalid. A
    // negative or huge s is still a well-formed integer, so it passes the header check and fails
    // against the real body length. The value 9223372036854775807 is the largest signed 64-bit
    // number: adding the header's size to it would overflow, so the length comparison must not do
    // that. The last row claims the right length, 99, with the checksum of "{}", which leaves only
    // the checksum to object.
    const struct {
        const char* what;
        QByteArray file;
        SyncTransactionError expected;
    } cases[] = {
        {"empty file", QByteArray(), SyncTransactionError::missingData},
        {"no line feed at all", header, SyncTransactionError::invalidHeader},
        {"line feeds only", QByteArray("\n\n\n"), SyncTransactionError::invalidHeader},
        {"leading line feeds, then a header without line feed", "\n\n" + header, SyncTransactionError::invalidHeader},
        {"header is no JSON", fileWith("{\"c\":", body), SyncTransactionError::invalidHeader},
        {"header is an array", fileWith("[1,2]", body), SyncTransactionError::invalidHeader},
        {"header lacks c", fileWith(R"({"s":0,"t":1,"v":1})", ""), SyncTransactionError::invalidHeader},
        {"header lacks s", fileWith(R"({"c":"x","t":1,"v":1})", ""), SyncTransactionError::invalidHeader},
        {"header lacks t", fileWith(R"({"c":"x","s":0,"v":1})", ""), SyncTransactionError::invalidHeader},
        {"header lacks v", fileWith(R"({"c":"x","s":0,"t":1})", ""), SyncTransactionError::invalidHeader},
        {"s as a text", fileWith(headerFor(body).replace("\"s\":", "\"s\":\"").replace(",\"t\"", "\",\"t\""), body),
         SyncTransactionError::invalidHeader},
        {"s with a fraction", fileWith(headerFor(body).replace(",\"t\"", ".5,\"t\""), body),
         SyncTransactionError::invalidHeader},
        {"s beyond 64 bits", fileWith(R"({"c":"x","s":99999999999999999999,"t":1,"v":1})", ""),
         SyncTransactionError::invalidHeader},
        {"c as a number", fileWith(R"({"c":7,"s":0,"t":1,"v":1})", ""), SyncTransactionError::invalidHeader},
        {"t as a boolean", fileWith(R"({"c":"x","s":0,"t":true,"v":1})", ""), SyncTransactionError::invalidHeader},
        {"header not UTF-8", fileWith("{\"c\":\"\xff\",\"s\":0,\"t\":1,\"v\":1}", ""), SyncTransactionError::invalidHeader},
        {"cut short after the header", header + '\n', SyncTransactionError::dataCorruption},
        {"cut short in the body", good.left(good.size() - 3), SyncTransactionError::dataCorruption},
        {"longer than s", good + '\n', SyncTransactionError::dataCorruption},
        {"negative s", fileWith(R"({"c":"x","s":-1,"t":1,"v":1})", ""), SyncTransactionError::dataCorruption},
        {"huge s", fileWith(R"({"c":"x","s":9223372036854775807,"t":1,"v":1})", "{}"),
         SyncTransactionError::dataCorruption},
        {"one body byte changed", flipped, SyncTransactionError::invalidChecksum},
        {"checksum of another body", fileWith(headerFor("{}").replace("\"s\":2", "\"s\":" + QByteArray::number(body.size())), body),
         SyncTransactionError::invalidChecksum},
    };
    for (const auto& c : cases) {
        const Result<SyncTransaction> decoded = decodeTransaction(c.file);
        // Stops the test before the error is read, since a file that decoded has none.
        ASSERT_FALSE(decoded.ok()) << c.what;
        EXPECT_EQ(syncTransactionError(decoded.error()), c.expected) << c.what << ": "
                                                                     << decoded.error().message.toStdString();
        EXPECT_EQ(decoded.error().domain, syncTransactionErrorDomain) << c.what;
    }
}

TEST(SyncTransaction, AFileWithSeveralFaultsIsRefusedForTheFirstInCheckingOrder)
{
    // Checked in order: missing data, the header, the body's length, its checksum.
    const QByteArray good = encoded(twoTags);
    const qsizetype bodyStart = good.indexOf('\n') + 1;
    const QByteArray body = good.mid(bodyStart);
    // Dropping the last byte makes the length wrong, and flipping a bit makes the checksum wrong
    // as well. The length must be the one reported.
    QByteArray shortAndChanged = good.left(good.size() - 1);
    shortAndChanged[bodyStart + 3] = shortAndChanged[bodyStart + 3] ^ 0x01;
    const struct {
        const char* what;
        QByteArray file;
        SyncTransactionError expected;
    } cases[] = {
        {"bad header, wrong length and checksum", fileWith("{\"c\":1}", body + "x"), SyncTransactionError::invalidHeader},
        {"header without line feed, body missing", good.left(bodyStart - 1), SyncTransactionError::invalidHeader},
        {"wrong length and wrong checksum", shortAndChanged, SyncTransactionError::dataCorruption},
        {"right length, wrong checksum", fileWith(headerFor(body).replace(sha256Base64Url(body).toUtf8(), "AAAA"), body),
         SyncTransactionError::invalidChecksum},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.file), c.expected) << c.what;
}

TEST(SyncTransaction, EveryTruncationAndEveryBodyByteChangeIsRefused)
{
    const QByteArray good = encoded(twoTags);
    // The loop stops one short of the full size, as the whole file is valid. The kind of error
    // depends on the cut: no bytes at all, a header without its line feed, or a body shorter than
    // s. Only the refusal is checked here.
    for (qsizetype length = 0; length < good.size(); ++length)
        EXPECT_TRUE(failureOf(good.left(length)).has_value()) << "cut at " << length;

    for (qsizetype i = good.indexOf('\n') + 1; i < good.size(); ++i) {
        QByteArray damaged = good;
        // Flipping 0x20 swaps the case of a letter, for example "T" to "t" in "Travel". Such a
        // record is still valid JSON of the same length, so nothing but the checksum can notice
        // the change.
        damaged[i] = damaged[i] ^ 0x20;
        EXPECT_EQ(failureOf(damaged), SyncTransactionError::invalidChecksum) << "byte " << i;
    }
}

TEST(SyncTransaction, AcceptsLeadingLineFeedsOtherVersionsExtraKeysAndEmptyBodyLines)
{
    // The empty line and the final line feed count towards s, which is 19 here, and towards the
    // checksum, but give no records. The array line is accepted on reading although
    // encodeTransaction refuses to write one.
    const QByteArray body = "{\"_id\":\"a\"}\n\n[1,2]\n";
    const QByteArray header = headerFor(body, 9).replace("\"v\":1", "\"v\":2,\"x\":\"later\"");

    const Result<SyncTransaction> decoded = decodeTransaction("\n\n" + fileWith(header, body));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    EXPECT_EQ(decoded->header.v, 2);
    EXPECT_EQ(decoded->header.t, 9);
    EXPECT_EQ(decoded->records, (QList<Value>{json(R"({"_id":"a"})"), json("[1,2]")}));

    // The same empty lines without matching length and checksum are damage, not records.
    EXPECT_EQ(failureOf(encoded({json(R"({"_id":"a"})")}) + "\n\n"), SyncTransactionError::dataCorruption);
}

TEST(SyncTransaction, RefusesTheWholeFileWhenABodyLineIsNoRecord)
{
    // A number, a text and null are valid JSON, yet a record line must hold an object or an array.
    // The byte \xc3 opens a two-byte UTF-8 sequence that the following quotation mark does not
    // complete, and 600 nested arrays go beyond the depth the parser allows.
    const struct {
        const char* what;
        QByteArray line;
    } cases[] = {
        {"not JSON", "{\"_id\":"},
        {"a bare number", "17"},
        {"a bare text", "\"tag\""},
        {"null", "null"},
        {"two values on one line", "{} {}"},
        {"not UTF-8", "{\"title\":\"\xc3\"}"},
        {"nested too deep", QByteArray(600, '[') + QByteArray(600, ']')},
    };
    for (const auto& c : cases) {
        const QByteArray body = R"({"_id":"ok"})" "\n" + c.line;
        // The header is computed from the bad body, so length and checksum match and decoding gets
        // as far as the record lines. Otherwise every case would end as damage before any line was
        // parsed.
        const Result<SyncTransaction> decoded = decodeTransaction(fileWith(headerFor(body), body));
        ASSERT_FALSE(decoded.ok()) << c.what;
        EXPECT_FALSE(syncTransactionError(decoded.error()).has_value()) << c.what;
        EXPECT_TRUE(decoded.error().message.startsWith(QStringLiteral("Record line 2: "))) << c.what;
    }
}

TEST(SyncTransaction, ErrorCasesAreTheirOwnDomain)
{
    for (const SyncTransactionError e : {SyncTransactionError::invalidChecksum, SyncTransactionError::invalidHeader,
                                         SyncTransactionError::dataCorruption, SyncTransactionError::missingData}) {
        const Error error = makeError(e, QStringLiteral("why"));
        EXPECT_EQ(syncTransactionError(error), e);
        // The detail text is appended in parentheses, as in "missingData(why)"; without a detail
        // the message is the bare case name.
        EXPECT_EQ(error.message, caseName(e) + QStringLiteral("(why)"));
    }
    EXPECT_EQ(makeError(SyncTransactionError::missingData).message, QStringLiteral("missingData"));
    EXPECT_FALSE(syncTransactionError(Error::withMessage(QStringLiteral("x"), 1)).has_value());
    // The right domain is not enough: 17 belongs to no case, so the conversion must come back
    // empty instead of producing an enum value that does not exist.
    EXPECT_FALSE(syncTransactionError(Error::inDomain(syncTransactionErrorDomain, 17, QString())).has_value());
}

// Adds the transactions path to the folder fixture. The method only builds the string and creates
// nothing, which lets a test check whether the code under test made the folder.
class TransactionFilesTest : public SyncFolderTest {
protected:
    QString transactions() const { return library() + QStringLiteral("/transactions"); }
};

TEST_F(TransactionFilesTest, NumbersMapToNestedPathsInTheClientFolder)
{
    // A number is split into groups of three decimal digits, without zero padding, and the path
    // starts with how many groups there are: 1234567 gives 3/1/234/567 and 1001 gives 2/1/1.
    // Without that leading count, number 1 would need a file called "1" where number 1001 needs a
    // folder of the same name.
    const QString client = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");
    const struct {
        std::int64_t number;
        const char* path;
    } cases[] = {{0, "1/0"}, {5, "1/5"}, {999, "1/999"}, {1000, "2/1/0"}, {1001, "2/1/1"},
                 {1000000, "3/1/0/0"}, {1234567, "3/1/234/567"}};
    for (const auto& c : cases) {
        // The last argument is true for a reader, which gets the path without any folder being
        // made.
        const Result<QString> file = transactionFileUrl(transactions(), client, c.number, true);
        ASSERT_TRUE(file.ok()) << c.number;
        EXPECT_EQ(*file, transactions() + QLatin1Char('/') + client + QLatin1Char('/') + QLatin1String(c.path));
    }
    EXPECT_FALSE(QFileInfo::exists(transactions())) << "a reader must not create folders";

    // For a writer the call creates the parent folders, here 2/1, but leaves the file itself to
    // writeTransactionFile.
    const Result<QString> written = transactionFileUrl(transactions(), client, 1001, false);
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(QFileInfo(QFileInfo(*written).absolutePath()).isDir());
    EXPECT_FALSE(QFileInfo::exists(*written));
}

TEST_F(TransactionFilesTest, RefusesClientIdsAndNumbersThatLeadOutOrNowhere)
{
    ASSERT_TRUE(QDir().mkpath(transactions()));
    // The id "escape" is a plain name, but it is a symbolic link leading out of the transactions
    // folder. Checking the text of the id is not enough to refuse it.
    ASSERT_TRUE(QFile::link(root(), transactions() + QStringLiteral("/escape")));
    // Asks as a writer, so an id that was wrongly accepted would leave folders behind; through the
    // link that would be a folder "1" in root(), which the last check looks for. "a/b" would stay
    // inside but is refused too, since an id must be a single path component.
    for (const char* id : {"", "..", ".", "../x", "a/b", "/etc", "escape"})
        EXPECT_FALSE(transactionFileUrl(transactions(), QString::fromUtf8(id), 0, false).ok()) << id;
    EXPECT_FALSE(transactionFileUrl(transactions(), QStringLiteral("client"), -1, true).ok());
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/1"))) << "nothing made outside the folder";
}

TEST_F(TransactionFilesTest, WritesOnceAndNeverReplacesAnExistingFile)
{
    // Asking as a writer creates the parent folder that the write below needs. Number 0 maps to
    // 1/0, hence the single entry "0" expected in that folder.
    const Result<QString> file = transactionFileUrl(transactions(), QStringLiteral("client"), 0, false);
    ASSERT_TRUE(file.ok());
    const QByteArray first = encoded({twoTags[0]});
    ASSERT_TRUE(writeTransactionFile(*file, first).ok());

    // The second attempt carries different bytes, so a replacement would show up when the file is
    // read back.
    EXPECT_FALSE(writeTransactionFile(*file, encoded({twoTags[1]})).ok());
    EXPECT_EQ(readAll(*file), first);
    // Hidden entries are listed as well, so a leftover temporary file with a leading dot would be
    // found.
    EXPECT_EQ(QDir(QFileInfo(*file).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("0")})
        << "no temporary file left behind";

    // The result has two layers: the outer one fails when the file cannot be read, and the inner
    // optional is empty when there is no file. Both must be checked before the double dereference.
    const Result<std::optional<QByteArray>> read = readTransactionFile(*file);
    ASSERT_TRUE(read.ok());
    ASSERT_TRUE(read->has_value());
    const Result<SyncTransaction> decoded = decodeTransaction(**read);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->records, QList<Value>{twoTags[0]});
}

TEST_F(TransactionFilesTest, ReadingTellsAMissingFileFromOneThatCannotBeRead)
{
    // A missing file is a normal answer and no error, even when its parent folders do not exist
    // either.
    const Result<std::optional<QByteArray>> missing = readTransactionFile(transactions() + QStringLiteral("/c/1/0"));
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    const QString empty = transactions() + QStringLiteral("/c/1/1");
    ASSERT_TRUE(writeAll(empty, QByteArray()));
    const Result<std::optional<QByteArray>> emptyRead = readTransactionFile(empty);
    ASSERT_TRUE(emptyRead.ok() && emptyRead->has_value());
    // Reading an empty file succeeds with zero bytes; only decoding turns that into missingData.
    // This keeps it distinct from a file that is not there.
    EXPECT_EQ(failureOf(**emptyRead), SyncTransactionError::missingData);

    const QString folder = transactions() + QStringLiteral("/c/1/2");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(readTransactionFile(folder).ok());

    const QString pipe = transactions() + QStringLiteral("/c/1/3");
    // Opening a named pipe for reading normally waits until a writer opens the other end. No
    // writer ever comes here, so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_FALSE(readTransactionFile(pipe).ok()) << "a pipe must neither block nor be read";

    // A sparse file costs no disk space; it must be refused before anything is read.
    const QString huge = transactions() + QStringLiteral("/c/1/4");
    ASSERT_TRUE(writeAll(huge, QByteArray()));
    // Extends the empty file to one byte over the limit, the smallest size that must be refused.
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), maxTransactionFileBytes + 1), 0);
    const Result<std::optional<QByteArray>> tooLarge = readTransactionFile(huge);
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_EQ(syncTransactionError(tooLarge.error()), SyncTransactionError::dataCorruption);
}
