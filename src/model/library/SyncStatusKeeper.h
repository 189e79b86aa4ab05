#pragma once

// The in-memory status of an open library and the sync engine's write queue, shared by the
// main thread, the import operations that store assets and the running sync operation.
//
// Every change of the status happens under one lock and, under that same lock, queues the
// write of a whole copy of the status taken right after the change on the write queue (one
// operation at a time, in the order added). So a copy written never lacks a change made before
// it, and the counters in status.json never step back. A queued write that a newer one has
// overtaken before it started is left out, so a burst of changes costs one write, not one each.

#include "model/library/SyncStatus.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class OperationQueue;

class SyncStatusKeeper {
public:
    SyncStatusKeeper(QString statusFileUrl, SyncStatus status);
    ~SyncStatusKeeper();
    SyncStatusKeeper(const SyncStatusKeeper&) = delete;
    SyncStatusKeeper& operator=(const SyncStatusKeeper&) = delete;

    QString statusFileUrl() const { return m_statusFileUrl; }
    QString localClientId() const;
    SyncStatus status() const;

    // The engine's write queue: transaction files and status writes run here in order.
    OperationQueue& queue() { return *m_queue; }

    // Takes the next asset index and raises localAssetIndex by one in one step, and queues the
    // write of the raised status. The index stays used whatever happens to the asset.
    std::int64_t takeAssetIndex();

    // Changes the status with `change` and queues the write of the result.
    void update(const std::function<void(SyncStatus&)>& change);

    // Waits until every queued status write has been made.
    void waitUntilWritten();

    // Writes a copy of the status as it is now, on the calling thread, which must be the write
    // queue's own (so the write stays in order with the queued ones). True when written.
    bool writeNow();

private:
    void queueWrite();  // with m_lock held

    const QString m_statusFileUrl;
    mutable std::mutex m_lock;
    SyncStatus m_status;
    std::atomic<std::uint64_t> m_generation = 0;
    std::unique_ptr<OperationQueue> m_queue;
};
