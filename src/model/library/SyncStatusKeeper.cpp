#include "model/library/SyncStatusKeeper.h"

#include "platform/foundation/OperationQueue.h"

SyncStatusKeeper::SyncStatusKeeper(QString statusFileUrl, SyncStatus status)
    : m_statusFileUrl(std::move(statusFileUrl)),
      m_status(std::move(status)),
      m_queue(std::make_unique<OperationQueue>(QStringLiteral("sync.write")))
{
    m_queue->setMaxConcurrentOperationCount(1);
}

SyncStatusKeeper::~SyncStatusKeeper()
{
    // Status writes already queued still reach the file.
    m_queue->waitUntilAllOperationsAreFinished();
}

QString SyncStatusKeeper::localClientId() const
{
    std::lock_guard guard(m_lock);
    return m_status.localClientId;
}

SyncStatus SyncStatusKeeper::status() const
{
    std::lock_guard guard(m_lock);
    return m_status;
}

std::int64_t SyncStatusKeeper::takeAssetIndex()
{
    std::lock_guard guard(m_lock);
    const std::int64_t index = m_status.localAssetIndex;
    m_status.localAssetIndex = index + 1;
    queueWrite();
    return index;
}

void SyncStatusKeeper::update(const std::function<void(SyncStatus&)>& change)
{
    std::lock_guard guard(m_lock);
    change(m_status);
    queueWrite();
}

void SyncStatusKeeper::waitUntilWritten()
{
    m_queue->waitUntilAllOperationsAreFinished();
}

bool SyncStatusKeeper::writeNow()
{
    SyncStatus copy;
    {
        std::lock_guard guard(m_lock);
        copy = m_status;
    }
    return writeSyncStatus(m_statusFileUrl, copy);
}

void SyncStatusKeeper::queueWrite()
{
    // A write that has not started yet when a newer one is queued is passed over: the newer copy
    // holds every change it holds, and it is written next.
    const std::uint64_t generation = ++m_generation;
    m_queue->addOperation([this, generation, copy = m_status] {
        if (generation != m_generation.load())
            return;
        writeSyncStatus(m_statusFileUrl, copy);
    });
}
