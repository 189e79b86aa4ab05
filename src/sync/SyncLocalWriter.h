#pragma once

// Appends batches of local change records to the library folder as this machine's numbered
// transaction files (transactions/<client id>/, file n at numberedFileUrl() of n) and records
// the count of files written as "localIndex" in status.json.
//
// Invariants:
//   (1) Files appear in the order the batches were handed over, each under its own number; a
//       number is never used twice. A file is written atomically and only where nothing exists
//       (writeTransactionFile()), so a file once written is never replaced.
//   (2) Numbers are taken on the write queue at the moment of writing, starting from the status's
//       localIndex and stepping over every file that already exists there (one written before a
//       crash took the status write with it, or by an older copy of the program). So a crash
//       between a file and its status write costs nothing: that file stays and the next batch
//       follows it.
//   (3) A batch whose file cannot be written keeps its number and stays first in line: it is
//       tried again (after retryDelay, and before any later batch) until it is written, so no
//       hole opens that readers, who stop at the first missing number, could not pass. Later
//       batches wait behind it.
//   (4) localIndex is raised only after its file is in place, through the status keeper, whose
//       writes run on the same serial queue; it never steps back.
//   (5) A batch that cannot be encoded is logged ("Error writing changes: ") and takes no number.
//   (6) Batches handed over are written even when the writer goes away first (closing a library
//       cancels nothing that is queued); only a batch still failing then is lost, and logged.
//
// Logs name file numbers and counts, never record contents.

#include "platform/foundation/Value.h"

#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class OperationQueue;
class SyncStatusKeeper;

class SyncLocalWriter {
public:
    // The client's change folder (transactions/<local client id>); the write queue runs one
    // operation at a time (normally the keeper's queue).
    SyncLocalWriter(SyncStatusKeeper& statusKeeper, OperationQueue& writeQueue, QString localChangesFolder);
    ~SyncLocalWriter();
    SyncLocalWriter(const SyncLocalWriter&) = delete;
    SyncLocalWriter& operator=(const SyncLocalWriter&) = delete;

    QString localChangesFolder() const;

    // Encodes the records made at `time` (Unix seconds, the header's "t") at once and queues the
    // file. False when they cannot be encoded (logged; nothing is queued).
    bool writeChanges(const QList<Value>& records, std::int64_t time);

    // Queues another attempt at the batches still waiting after a failed write.
    void retryPending();
    // Blocks until every queued file and status write has been made or has failed. Not on the
    // main thread while queued work needs it.
    void waitUntilWritten();

    // How many batches wait for their file (after a failed write). Safe from any thread.
    qsizetype pendingCount() const;
    // The number the next file is going to take, as far as is known now. Safe from any thread.
    std::int64_t nextNumber() const;

    // The pause before a failed write is tried again (default 5 seconds).
    void setRetryDelay(std::chrono::milliseconds delay);
    // Called on the write queue right after file `number` was written, before its status write
    // is queued. Lets tests stop a process at that point.
    void setAfterFileWritten(std::function<void(std::int64_t number)> hook);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
