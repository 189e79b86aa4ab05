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
//   (3) A batch waits in an outbox (SyncOutbox.h) from the moment it is handed over until its
//       file and the status that counts it are in place. With the store's outbox it commits
//       with the save of the values it describes, so it survives a crash, a failing folder and
//       any number of closes and openings: setOutbox() at opening writes whatever the last
//       session left, oldest first, before any new batch.
//   (4) A batch whose file cannot be written keeps its place and stays first in line: it is
//       tried again (after retryDelay, and before any later batch) until it is written, so no
//       hole opens that readers, who stop at the first missing number, could not pass. Later
//       batches wait behind it. The writer going away drops nothing of the store's outbox.
//   (5) localIndex is raised after its file is in place, through the status keeper, whose
//       writes run on the same serial queue; it never steps back. The batch leaves the outbox
//       after that status write. A batch found in the folder already (byte for byte, at the
//       number it is due at or the one before: the process died before it left the outbox) is
//       not written twice.
//   (6) A batch that cannot be encoded is logged ("Error writing changes: ") and takes no number.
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
class SyncOutbox;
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

    // Where batches wait for their files; by default in memory. Set on the main thread before
    // the first batch, normally the store's outbox, and writes what it already holds.
    void setOutbox(std::shared_ptr<SyncOutbox> outbox);

    // Encodes the records made at `time` (Unix seconds, the header's "t") at once and puts the
    // batch into the outbox: its file follows once it is committed (at once in memory, with the
    // next save for the store's outbox). False when they cannot be encoded (logged; nothing is
    // kept).
    bool writeChanges(const QList<Value>& records, std::int64_t time);

    // Queues the writing of what the outbox holds: after a save that committed batches, and
    // again after a failed write.
    void retryPending();
    // Blocks until every queued file and status write has been made or has failed. Not on the
    // main thread while queued work needs it.
    void waitUntilWritten();

    // How many committed batches wait for their file. Safe from any thread.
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
