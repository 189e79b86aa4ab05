#pragma once

// Where a batch of local change records waits between the save that made it and its transaction
// file in the library folder.
//
// SyncStoreOutbox keeps the batches in the per-machine store's outbox: a batch added on the main
// thread commits with the next save of the library's main context, in the same SQLite
// transaction as the values it describes. So a process that dies after the save, however it
// dies, finds the batch again at the next opening; one that dies before it has lost the values
// and their records alike. A batch leaves the outbox only once its file and the status that
// counts it are in place (SyncLocalWriter).
//
// SyncMemoryOutbox holds them in memory and counts them as committed at once: for a writer that
// has no store (tests, tools).
//
// add() runs on the main thread (the thread of the main context); committed() and remove() on
// any thread.

#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class ManagedObjectContext;
class PersistentStore;

struct SyncOutboxEntry {
    std::int64_t sequence = 0;
    QByteArray bytes;  // the whole transaction file
};

class SyncOutbox {
public:
    virtual ~SyncOutbox() = default;
    // Keeps the encoded batch; true when it counts as committed at once, false when it commits
    // with the next save.
    virtual bool add(const QByteArray& bytes) = 0;
    // The committed batches, oldest first.
    virtual Result<QList<SyncOutboxEntry>> committed() = 0;
    virtual Result<void> remove(std::int64_t sequence) = 0;
};

class SyncMemoryOutbox : public SyncOutbox {
public:
    bool add(const QByteArray& bytes) override;
    Result<QList<SyncOutboxEntry>> committed() override;
    Result<void> remove(std::int64_t sequence) override;

private:
    std::mutex m_lock;
    std::deque<SyncOutboxEntry> m_entries;
    std::int64_t m_next = 1;
};

class SyncStoreOutbox : public SyncOutbox {
public:
    // The library's main context, which must have its store.
    explicit SyncStoreOutbox(const std::shared_ptr<ManagedObjectContext>& mainContext);

    bool add(const QByteArray& bytes) override;
    Result<QList<SyncOutboxEntry>> committed() override;
    Result<void> remove(std::int64_t sequence) override;

private:
    std::weak_ptr<ManagedObjectContext> m_context;
    // Held so that a write still queued when the library closes can take its batch out.
    std::shared_ptr<PersistentStore> m_store;
};
