// Reads arbitrary bytes as a transaction file from another machine. Decoding must never crash;
// whatever it accepts must hold exactly the records its header describes, and records of a file
// accepted must encode again to a file that decodes to the same records.
#include "sync/SyncTransaction.h"
#include "sync/SyncTransactionError.h"

#include "platform/foundation/Identifiers.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "transaction_file_fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const Result<SyncTransaction> decoded = decodeTransaction(input);
    if (!decoded) {
        check(!decoded.error().message.isEmpty(), "a refusal without a message");
        return 0;
    }
    const SyncTransaction& transaction = decoded.value();
    check(transaction.header.s >= 0 && transaction.header.s <= input.size(), "the body length is out of the file");
    const QByteArray body = input.right(transaction.header.s);
    check(sha256Base64Url(body) == transaction.header.c, "a file with another checksum was accepted");

    QList<Value> objects;
    for (const Value& record : transaction.records) {
        check(record.isDictionary() || record.isArray(), "a bare value was taken as a record");
        if (record.isDictionary())
            objects.append(record);
    }
    const Result<QByteArray> again = encodeTransaction(objects, transaction.header.t);
    check(again.ok(), "accepted records do not encode");
    const Result<SyncTransaction> reread = decodeTransaction(again.value());
    check(reread.ok(), "an encoded file does not decode");
    check(reread->records == objects, "the round trip changed the records");
    check(reread->header.t == transaction.header.t && reread->header.v == 1, "the round trip changed the header");
    return 0;
}
