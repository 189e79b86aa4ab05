#pragma once

// Transaction files: how one machine's batch of change records reaches the others.
//
// Every client appends its changes to the library folder as a numbered series of files in its
// own folder, transactions/<client id>/. A file is never changed once written and no machine
// writes into another's folder; the others read each client's files in number order.
//
// Layout of a file (UTF-8, no extension):
//
//   {"c":"<checksum>","s":<body bytes>,"t":<unix seconds>,"v":1}\n<record>\n<record>...<record>
//
//   (1) The header line: compact JSON, keys sorted, "/" not escaped. All four keys are required
//       on read: "v" (integer, written as 1, never examined), "c" (text: sha256Base64Url() of
//       the body), "t" (integer: when the batch was made, given by the writer) and "s" (integer:
//       the body's length in bytes).
//   (2) One line feed ends the header line. Line feeds before the header are passed over.
//   (3) The body: one change record per line, each compact JSON with sorted keys, nested objects
//       included; no line feed after the last one. A file without records ends at (2).
//
// Invariants:
//   (a) "s" and "c" cover exactly the bytes of (3), so a file that is still being copied into the
//       folder, was cut short or was changed on its way is told apart from a good one.
//   (b) Decoding is all or nothing: a refused file yields no record, and its reader tries the same
//       file again next time, so a file still arriving is read once it is complete.
//   (c) Memory is bounded by the file: a file is read only up to maxTransactionFileBytes, and a
//       header's "s" is only compared, never used to size anything.
//   (d) A client's files are numbered 0, 1, 2, ... without gaps, file n at numberedFileUrl() of n
//       in the client's folder (0 is 1/0, 1234567 is 3/1/234/567). Writers create the folders and
//       never replace a file that exists; readers never create folders.
//
// Checks of decodeTransaction(), in order: empty input (missingData); no non-empty line, or a
// header line without a line feed after it (invalidHeader); a header that is not a JSON object
// with the four keys of their types (invalidHeader); a body of another length (dataCorruption);
// another checksum (invalidChecksum); a body line that is not a JSON object or array (the JSON
// parser's error, naming the line).
//
// Nothing here keeps state; everything may be called from any thread.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct SyncTransactionHeader {
    std::int64_t v = 1;
    QString c;
    std::int64_t t = 0;
    std::int64_t s = 0;

    bool operator==(const SyncTransactionHeader&) const = default;
};

// A decoded file: its header and its body lines in file order (one object per change record in a
// file that a writer of this system made).
struct SyncTransaction {
    SyncTransactionHeader header;
    QList<Value> records;
};

// The largest transaction file that is read (a whole converted library is one file).
inline constexpr std::int64_t maxTransactionFileBytes = std::int64_t(1) << 30;

// The complete bytes of a file holding the records, made at `time` (Unix seconds). Fails with the
// JSON writer's error when a record holds a value JSON cannot carry (a date, bytes, a NaN), and
// when a record is not a JSON object, which no reader would accept; nothing is produced then.
Result<QByteArray> encodeTransaction(const QList<Value>& records, std::int64_t time);

// The header and records of a file's bytes, or the SyncTransactionError of the damage found (or
// the JSON parser's error for a body line that does not parse).
Result<SyncTransaction> decodeTransaction(const QByteArray& data);

// The transaction file `number` of `clientId` inside the library's "transactions" folder. Refuses
// a client id that is empty, holds "/" or leads out of the folder, and a negative number. Unless
// noCreate is set, the folders that hold the file are made.
Result<QString> transactionFileUrl(const QString& transactionsFolder, const QString& clientId,
                                   std::int64_t number, bool noCreate);

// Writes the bytes to the file atomically; fails, leaving it alone, when something is already at
// the path.
Result<void> writeTransactionFile(const QString& path, const QByteArray& bytes);

// The whole file; nothing when no file is at the path (it has not arrived yet). Fails for a path
// that is no regular file, a file that cannot be read, and one larger than
// maxTransactionFileBytes (dataCorruption).
Result<std::optional<QByteArray>> readTransactionFile(const QString& path);
