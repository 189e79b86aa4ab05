/*
 * Keeps encoded batches until they are removed by sequence number, in memory or in a persistent
 * store. The memory form runs every call under one mutex. The store form has two routes: add()
 * hands the bytes to the main context, while committed() and remove() go straight to the store
 * without touching that context.
 */
#include "sync/SyncOutbox.h"

#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/StoreError.h"

bool SyncMemoryOutbox::add(const QByteArray& bytes)
{
    std::lock_guard guard(m_lock);
    // Numbers start at 1 and are not reused: after 1, 2 and 3, removing 2 still makes the next
    // entry 4.
    m_entries.push_back(SyncOutboxEntry{m_next++, bytes});
    return true;
}

Result<QList<SyncOutboxEntry>> SyncMemoryOutbox::committed()
{
    std::lock_guard guard(m_lock);
    return QList<SyncOutboxEntry>(m_entries.begin(), m_entries.end());
}

Result<void> SyncMemoryOutbox::remove(std::int64_t sequence)
{
    std::lock_guard guard(m_lock);
    // An unknown sequence removes nothing and still succeeds.
    std::erase_if(m_entries, [sequence](const SyncOutboxEntry& e) { return e.sequence == sequence; });
    return Result<void>::success();
}

SyncStoreOutbox::SyncStoreOutbox(const std::shared_ptr<ManagedObjectContext>& mainContext) : m_context(mainContext)
{
    // Without a coordinator or a store m_store stays null, and committed() and remove() then
    // answer InvalidRequest.
    if (const auto coordinator = mainContext ? mainContext->persistentStoreCoordinator() : nullptr)
        if (!coordinator->persistentStores().isEmpty())
            m_store = coordinator->persistentStores().first();
}

bool SyncStoreOutbox::add(const QByteArray& bytes)
{
    if (const auto context = m_context.lock()) {
        context->addToOutbox(bytes);
        return false;
    }
    logError(QStringLiteral("Changes without a context to keep them in were not written"));
    return false;
}

Result<QList<SyncOutboxEntry>> SyncStoreOutbox::committed()
{
    if (!m_store)
        return StoreError::make(StoreError::InvalidRequest, QStringLiteral("No store for the outbox"));
    const auto entries = m_store->outboxEntries();
    if (!entries)
        return entries.error();
    QList<SyncOutboxEntry> out;
    out.reserve(static_cast<qsizetype>(entries->size()));
    for (const OutboxEntry& e : *entries)
        out.append(SyncOutboxEntry{e.sequence, e.data});
    return out;
}

Result<void> SyncStoreOutbox::remove(std::int64_t sequence)
{
    if (!m_store)
        return StoreError::make(StoreError::InvalidRequest, QStringLiteral("No store for the outbox"));
    return m_store->removeOutboxEntry(sequence);
}
