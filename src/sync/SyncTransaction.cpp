/*
 * Turns a list of change records into the bytes of one file and back, and moves such bytes to and
 * from disk. Encoding builds the body first, because the header carries the body's checksum and
 * length; decoding checks that length, then the checksum, before it parses any record. The codec
 * functions do not touch the disk and the file functions do not look inside the bytes, so a caller
 * joins them: encode, find the path and write, or find the path, read and decode. Failures come
 * back as Error values, with no partial result beside them.
 */
#include "sync/SyncTransaction.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Json.h"
#include "sync/SyncTransactionError.h"

#include <QByteArrayView>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char lineFeed = '\n';

// Header and records alike: compact, keys sorted, "/" as it is, amounts as exact number tokens.
const JsonWriteOptions& transactionJsonOptions()
{
    // Built on first use, which C++ makes safe across threads, and only read afterwards.
    static const JsonWriteOptions options;
    return options;
}

Error headerError(const QString& detail) { return makeError(SyncTransactionError::invalidHeader, detail); }

Result<std::int64_t> headerInteger(const Value& header, const QString& key)
{
    // Tested before the value is read, so that a missing key and a key of the wrong type give
    // different messages.
    if (!header.contains(key))
        return headerError(QStringLiteral("missing key %1").arg(key));
    const Value& value = header[key];
    if (!value.isInteger())
        return headerError(QStringLiteral("%1 is not an integer").arg(key));
    return value.integerValue();
}

Result<SyncTransactionHeader> decodeHeader(QByteArrayView line)
{
    const Result<Value> parsed = parseJson(line);
    if (!parsed)
        return headerError(parsed.error().message);
    const Value& object = parsed.value();
    if (!object.isDictionary())
        return headerError(QStringLiteral("the header is not a JSON object"));

    // The keys are checked in the order v, c, t, s and the first fault is the one reported.
    // Further keys in the object are ignored.
    SyncTransactionHeader header;
    const Result<std::int64_t> v = headerInteger(object, QStringLiteral("v"));
    if (!v)
        return v.error();
    if (!object.contains(QStringLiteral("c")))
        return headerError(QStringLiteral("missing key c"));
    if (!object[QStringLiteral("c")].isString())
        return headerError(QStringLiteral("c is not a text"));
    const Result<std::int64_t> t = headerInteger(object, QStringLiteral("t"));
    if (!t)
        return t.error();
    const Result<std::int64_t> s = headerInteger(object, QStringLiteral("s"));
    if (!s)
        return s.error();
    header.v = *v;
    header.c = object[QStringLiteral("c")].stringValue();
    header.t = *t;
    header.s = *s;
    return header;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

Result<QByteArray> encodeTransaction(const QList<Value>& records, std::int64_t time)
{
    QByteArray body;
    for (qsizetype i = 0; i < records.size(); ++i) {
        // The index in this message counts from 0, while the record lines that decodeTransaction()
        // names count from 1.
        if (!records[i].isDictionary())
            return Error::withMessage(QStringLiteral("Change record %1 is not a JSON object").arg(i));
        const Result<QByteArray> record = writeJson(records[i], transactionJsonOptions());
        if (!record)
            return record.error();
        // The separator goes before every record but the first, so the body has no line feed at
        // its end. The records {"a":1} and {"b":2} give 7 + 1 + 7 = 15 bytes, and "s" becomes 15;
        // an empty list leaves the body empty and "s" 0.
        if (i > 0)
            body.append(lineFeed);
        body.append(record.value());
    }

    Value::Dictionary header;
    header.insert(QStringLiteral("v"), Value(1));
    header.insert(QStringLiteral("c"), Value(sha256Base64Url(body)));
    header.insert(QStringLiteral("t"), Value(static_cast<long long>(time)));
    header.insert(QStringLiteral("s"), Value(static_cast<long long>(body.size())));
    const Result<QByteArray> headerBytes = writeJson(Value(header), transactionJsonOptions());
    if (!headerBytes)
        return headerBytes.error();

    QByteArray file;
    file.reserve(headerBytes->size() + 1 + body.size());
    file.append(headerBytes.value());
    file.append(lineFeed);
    file.append(body);
    return file;
}

Result<SyncTransaction> decodeTransaction(const QByteArray& data)
{
    if (data.isEmpty())
        return makeError(SyncTransactionError::missingData);

    // Both offsets count from the start of the data, so line feeds skipped here belong neither to
    // the header line nor to the body length.
    qsizetype start = 0;
    while (start < data.size() && data[start] == lineFeed)
        ++start;
    if (start == data.size())
        return headerError(QStringLiteral("no header line"));
    const qsizetype end = data.indexOf(lineFeed, start);
    if (end < 0)
        return headerError(QStringLiteral("no line feed after the header line"));

    Result<SyncTransactionHeader> header = decodeHeader(QByteArrayView(data).sliced(start, end - start));
    if (!header)
        return header.error();

    // With a header line of 80 bytes at offset 0, end is 80 and bodyStart 81, so a file of 96
    // bytes has a body of 15. The length is compared first because it costs nothing: a file still
    // arriving is refused without being hashed.
    const qsizetype bodyStart = end + 1;
    const qsizetype bodySize = data.size() - bodyStart;
    if (bodySize != header->s)
        return makeError(SyncTransactionError::dataCorruption,
                         QStringLiteral("%1 body bytes instead of %2").arg(bodySize).arg(header->s));
    // A view of the body, not a copy: the bytes of `data` outlive it.
    const QByteArray body = QByteArray::fromRawData(data.constData() + bodyStart, bodySize);
    if (sha256Base64Url(body) != header->c)
        return makeError(SyncTransactionError::invalidChecksum);

    SyncTransaction transaction;
    transaction.header = std::move(header).value();
    qsizetype lineStart = 0;
    int lineNumber = 0;  // of the body, empty lines counted
    // "<=" gives an empty body one pass that adds nothing. In a body of 15 bytes with a line feed
    // at 7, the lines are 0 to 6 and 8 to 14; lineStart then becomes 16 and ends the loop.
    while (lineStart <= body.size()) {
        qsizetype lineEnd = body.indexOf(lineFeed, lineStart);
        if (lineEnd < 0)
            lineEnd = body.size();
        ++lineNumber;
        if (lineEnd > lineStart) {
            const QByteArrayView line = QByteArrayView(body).sliced(lineStart, lineEnd - lineStart);
            Result<Value> parsed = parseJson(line);
            // The parser's domain and code are kept and only the text gains the line number, so
            // callers can still tell which kind of error it was.
            if (!parsed)
                return Error::inDomain(parsed.error().domain, parsed.error().code,
                                       QStringLiteral("Record line %1: %2").arg(lineNumber).arg(parsed.error().message));
            // Wider than the writer, which makes objects only: a caller must expect arrays among
            // the records.
            if (!parsed->isDictionary() && !parsed->isArray())
                return Error::withMessage(
                    QStringLiteral("Record line %1: a record must be a JSON object or array").arg(lineNumber));
            transaction.records.append(std::move(parsed).value());
        }
        lineStart = lineEnd + 1;
    }
    return transaction;
}

Result<QString> transactionFileUrl(const QString& transactionsFolder, const QString& clientId,
                                   std::int64_t number, bool noCreate)
{
    // An id such as "a/b" would stay inside the transactions folder and pass resolveInside(), yet
    // name a folder two levels down, so the slash is refused here.
    if (clientId.isEmpty() || clientId.contains(QLatin1Char('/')))
        return Error::withMessage(QStringLiteral("“%1” is no client id").arg(clientId));
    const Result<QString> clientFolder = resolveInside(transactionsFolder, clientId);
    if (!clientFolder)
        return clientFolder.error();
    return numberedFileUrl(clientFolder.value(), number, noCreate);
}

Result<void> writeTransactionFile(const QString& path, const QByteArray& bytes)
{
    return writeFileAtomically(path, bytes, ExistingFile::Keep);
}

Result<std::optional<QByteArray>> readTransactionFile(const QString& path)
{
    const auto failure = [&](int error) {
        return Error::withMessage(QStringLiteral("Could not read “%1”: %2").arg(path, errnoText(error)));
    };
    const QByteArray native = QFile::encodeName(path);
    // Not blocking, so a pipe put in the folder cannot hold the reader up; refused below.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is not a folder, so no file can be there either;
        // both cases give an empty optional instead of an error.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<QByteArray>();
        return failure(errno);
    }
    // Closes the descriptor on every return below, the failing ones included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    // Asks the open descriptor, not the path, so the file examined is the one read even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &info) != 0)
        return failure(errno);
    if (!S_ISREG(info.st_mode))
        return Error::withMessage(QStringLiteral("Could not read “%1”: not a regular file").arg(path));
    const auto tooLarge = [&](std::int64_t size) {
        return makeError(SyncTransactionError::dataCorruption,
                         QStringLiteral("a file of %1 bytes is larger than %2 bytes").arg(size).arg(maxTransactionFileBytes));
    };
    // Comes before the reserve() below, so an oversized file never causes a large allocation. A
    // file of exactly the limit passes.
    if (info.st_size > maxTransactionFileBytes)
        return tooLarge(info.st_size);

    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char chunk[1 << 16];
    for (;;) {
        // A read may deliver less than a full chunk, so only a count of 0 means the end; a call
        // interrupted by a signal is repeated.
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return failure(errno);
        }
        if (count == 0)
            break;
        // The file may grow while it is read.
        if (bytes.size() + count > maxTransactionFileBytes)
            return tooLarge(bytes.size() + count);
        bytes.append(chunk, count);
    }
    return std::optional<QByteArray>(std::move(bytes));
}
