/*
 * Ties the sync of one library together: it decides when a run starts, passes local changes to a
 * handler, and guards the merge of remote changes into the main context. Triggers lead to
 * makeSyncOperation(), whose operations go through the serial sync queue, lazy ones after a
 * debounce. A run is bracketed by beginRun() and endRun(), with applyRemoteChanges() and
 * commitRemoteChanges() passing on to the installed reader. Hooks, debouncer and merge state each
 * have their own mutex. startObserving() has to come before lazy triggers have an effect, and
 * stopObserving() drains both queues.
 */
#include "sync/SyncDataObserverCRDT.h"

#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBUserDefaults.h"
#include "model/library/SyncStatusKeeper.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/QZDebouncer.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "model/BaseEntity.h"
#include "platform/store/EntityDescription.h"
#include "sync/SyncConflictRule.h"
#include "sync/SyncFieldHistory.h"
#include "sync/SyncOperation.h"
#include "sync/SyncSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

// The debounce delay between a trigger and the lazy run it leads to.
constexpr double lazySyncDelay = 0.5;

// Ends the process on an empty path, because the transaction and asset folders derived from it
// would otherwise be relative to the working directory.
QString preconditionPath(const QBBillvaneLibrary& library)
{
    if (library.fileURL().isEmpty()) {
        std::fputs("Library URL is nil\n", stderr);
        std::abort();
    }
    return library.fileURL();
}

}  // namespace

SyncDataObserverCRDT::SyncDataObserverCRDT(QBBillvaneLibrary& library)
    : m_library(library)
    , m_syncQueue(std::make_unique<OperationQueue>(QStringLiteral("sync")))
    , m_mapKind(syncKindNamePairs())
    , m_mapField(syncFieldNamePairs())
{
    // Runs are queued one behind the other, so two of them never work through this queue at the
    // same time.
    m_syncQueue->setMaxConcurrentOperationCount(1);
    const QString libraryPath = preconditionPath(library);

    SyncStart start = startSyncStatus(libraryPath);
    m_workspaceId = start.workspaceId;
    m_localStorageUrl = start.localStorageUrl;
    m_statusFileUrl = start.statusFileUrl;
    m_firstRun = start.firstRun;
    m_localClientId = start.status.localClientId;
    // The client id is copied out before this line because start.status is moved from here. It is
    // needed again below, where it names this machine's own folders.
    m_status = std::make_shared<SyncStatusKeeper>(m_statusFileUrl, std::move(start.status));

    const QDir folder(libraryPath);
    m_transactionsFolderUrl = folder.filePath(QStringLiteral("transactions"));
    m_filesFolderUrl = folder.filePath(QStringLiteral("assets"));
    m_localChangesFolderUrl = QDir(m_transactionsFolderUrl).filePath(m_localClientId);
    m_localFilesFolderUrl = QDir(m_filesFolderUrl).filePath(m_localClientId);
}

SyncDataObserverCRDT::~SyncDataObserverCRDT()
{
    // Only cancels and does not wait here; the orderly wait for a run in progress is in
    // stopObserving().
    m_syncQueue->cancelAllOperations();
}

SyncStatus SyncDataObserverCRDT::status() const
{
    return m_status->status();
}

// The status keeper's queue, not the queue of sync runs. stopObserving() waits for the two
// separately.
OperationQueue& SyncDataObserverCRDT::queue() const
{
    return m_status->queue();
}

// Hands out a shared copy, so a caller can still use the debouncer if stopObserving() drops it
// meanwhile. Null before startObserving() and after stopObserving().
std::shared_ptr<QZDebouncer> SyncDataObserverCRDT::debouncer() const
{
    std::lock_guard lock(m_debouncerMutex);
    return m_debouncer;
}

void SyncDataObserverCRDT::setLocalChangesHandler(LocalChangesHandler handler)
{
    // This lock covers the hooks that the setters install. Their users copy a hook under it and
    // call the copy after releasing it, so a hook does not run with the lock held.
    std::lock_guard lock(m_hooksMutex);
    m_localChangesHandler = std::move(handler);
}

void SyncDataObserverCRDT::setRemoteChanges(std::shared_ptr<RemoteChanges> reader)
{
    std::lock_guard lock(m_hooksMutex);
    m_remoteChanges = std::move(reader);
}

void SyncDataObserverCRDT::setObservingHooks(ObservingStarted started, std::function<void()> stopped)
{
    std::lock_guard lock(m_hooksMutex);
    m_observingStarted = std::move(started);
    m_observingStopped = std::move(stopped);
}

void SyncDataObserverCRDT::setFolderPresenter(std::shared_ptr<FolderPresenter> presenter)
{
    std::lock_guard lock(m_hooksMutex);
    m_folderPresenter = std::move(presenter);
}

// Compares cleaned text and resolves no links. The added slash makes "/lib/transactions2" lie
// outside "/lib/transactions", while a folder counts as inside itself.
bool SyncDataObserverCRDT::isInside(const QString& path, const QString& folder)
{
    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanFolder = QDir::cleanPath(folder);
    return cleanPath == cleanFolder || cleanPath.startsWith(cleanFolder + QLatin1Char('/'));
}

void SyncDataObserverCRDT::triggerLazySync(const std::optional<QUrl>& url)
{
    if (QBUserDefaults::standard()->boolForKey(QStringLiteral("SyncIgnoreFileChanges")))
        return;
    if (url && url->isLocalFile()) {
        const QString path = url->toLocalFile();
        // Changes below this client's own transaction folder are its own output; reacting to them
        // would let each write start another run. A missing or non-local URL cannot be checked and
        // goes on to the debouncer.
        if (isInside(path, m_transactionsFolderUrl) && isInside(path, m_localChangesFolderUrl)) {
            logInfo(QStringLiteral("Skip changed folder: ") + url->toString());
            return;
        }
    }
    logInfo(QStringLiteral("🔫 triggerLazySync"));
    const std::shared_ptr<QZDebouncer> pending = debouncer();
    if (!pending)
        return;
    // The waiting callback holds only a weak reference, so it does not keep the engine alive and
    // does nothing once the engine is gone.
    std::weak_ptr<SyncDataObserverCRDT> weak = weak_from_this();
    pending->debounce([weak] {
        if (const auto engine = weak.lock())
            engine->performLazySync();
    });
}

void SyncDataObserverCRDT::performLazySync()
{
    logInfo(QStringLiteral("🧨 Performing lazy sync"));
    if (std::shared_ptr<Operation> operation = makeSyncOperation())
        m_syncQueue->addOperation(operation);
}

void SyncDataObserverCRDT::setOutboxRetry(std::function<void()> retry)
{
    std::lock_guard lock(m_hooksMutex);
    m_outboxRetry = std::move(retry);
}

void SyncDataObserverCRDT::triggerSync()
{
    // The run queued below covers a waiting lazy one, which would only repeat it.
    if (const std::shared_ptr<QZDebouncer> pending = debouncer())
        pending->cancel();
    std::function<void()> retry;
    {
        std::lock_guard lock(m_hooksMutex);
        retry = m_outboxRetry;
    }
    // The retry is called before the run is queued, and outside the lock that guards the hook.
    if (retry)
        retry();
    if (std::shared_ptr<Operation> operation = makeSyncOperation())
        m_syncQueue->addOperation(operation);
}

// Gives null when the library has no main context, and both callers then queue nothing. The
// operation gets only a weak reference to this engine.
std::shared_ptr<Operation> SyncDataObserverCRDT::makeSyncOperation()
{
    const std::shared_ptr<ManagedObjectContext> moc = m_library.moc();
    if (!moc) {
        logWarn(QStringLiteral("Sync requested without a main context"));
        return nullptr;
    }
    const auto library = std::dynamic_pointer_cast<QBBillvaneLibrary>(m_library.shared_from_this());
    return std::make_shared<SyncOperation>(library, moc, weak_from_this());
}

void SyncDataObserverCRDT::startObserving()
{
    const std::shared_ptr<ManagedObjectContext> moc = m_library.moc();
    // A token of 0 means not registered. With a token already set, a second start does not
    // register again, so changes are not collected twice.
    if (moc && !m_observerToken) {
        std::weak_ptr<SyncDataObserverCRDT> weak = weak_from_this();
        m_observerToken = moc->addObjectsDidChangeObserver([weak](const ObjectsDidChange& change) {
            if (const auto engine = weak.lock())
                engine->collectLocalChanges(change);
        });
        m_observedContext = moc;
        // The filter runs when a child context merges its values into this one. Changes of other
        // origins pass untouched; remote ones are checked against edits made here while the run
        // was working.
        moc->setChildMergeFilter([weak](ChangeOrigin origin, ManagedObject& object, std::vector<std::pair<int, PropertyValue>>& values) {
            if (origin != ChangeOrigin::Remote)
                return;
            if (const auto engine = weak.lock())
                engine->filterRemoteMerge(object, values);
        });
    }
    std::shared_ptr<FolderPresenter> presenter;
    ObservingStarted started;
    {
        std::lock_guard lock(m_hooksMutex);
        presenter = m_folderPresenter;
        started = m_observingStarted;
    }
    // What the last session left in the outbox goes out first, before any new batch.
    if (moc && started)
        started(moc);
    if (presenter)
        presenter->addFilePresenter(*this);
    // The debouncer comes last: until it exists triggerLazySync() returns early, so no lazy run
    // can get ahead of the outbox.
    std::lock_guard lock(m_debouncerMutex);
    m_debouncer = std::make_shared<QZDebouncer>(lazySyncDelay);
}

// The order matters: first the sources of new work are shut off (debouncer, folder presenter,
// context observer), then the sync queue and the status queue are drained, and the stopped hook is
// called last, when neither is busy.
void SyncDataObserverCRDT::stopObserving()
{
    {
        std::lock_guard lock(m_debouncerMutex);
        if (m_debouncer)
            m_debouncer->cancel();
        m_debouncer.reset();
    }
    std::shared_ptr<FolderPresenter> presenter;
    {
        std::lock_guard lock(m_hooksMutex);
        presenter = m_folderPresenter;
    }
    if (presenter)
        presenter->removeFilePresenter(*this);
    if (const std::shared_ptr<ManagedObjectContext> moc = m_observedContext.lock(); moc && m_observerToken) {
        moc->removeObserver(m_observerToken);
        moc->setChildMergeFilter({});
    }
    // Cleared even if the context is already gone, so that a later startObserving() registers
    // anew.
    m_observerToken = 0;
    m_observedContext.reset();
    // A run still going ends first, so what it brings is in the context that the library saves a
    // last time; its main-context steps need the main queue, which keeps running meanwhile.
    while (m_syncQueue->operationCount() > 0) {
        // processEvents() serves the calling thread, so this must be called on the main thread;
        // blocking here instead would leave a run waiting forever for its main-context steps. The
        // short sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (m_syncQueue->operationCount() > 0)
            QThread::msleep(1);
    }
    // What the writer queued before the stop reaches the folder before the library goes on;
    // what cannot be written now stays in the outbox for the next opening.
    m_status->queue().waitUntilAllOperationsAreFinished();
    std::function<void()> stopped;
    {
        std::lock_guard lock(m_hooksMutex);
        stopped = m_observingStopped;
    }
    if (stopped)
        stopped();
}

void SyncDataObserverCRDT::collectLocalChanges(const ObjectsDidChange& change)
{
    LocalChangesHandler handler;
    {
        std::lock_guard lock(m_hooksMutex);
        handler = m_localChangesHandler;
    }
    if (handler)
        handler(change);
}

bool SyncDataObserverCRDT::beginRun()
{
    // exchange() sets the flag and returns its old value in one step, so of two simultaneous
    // callers only one gets false and goes on. A caller that was refused must not call endRun(),
    // since that would clear the flag of the active run.
    if (m_syncActive.exchange(true)) {
        logInfo(QStringLiteral("Sync is already active"));
        return false;
    }
    ++m_syncRound;
    return true;
}

void SyncDataObserverCRDT::endRun()
{
    m_syncActive.store(false);
}

// Nothing means that no reader is installed, which differs from an outcome without changes. The
// shared copy keeps the reader alive during the call even if setRemoteChanges() replaces it.
std::optional<SyncApplyOutcome> SyncDataObserverCRDT::applyRemoteChanges(ManagedObjectContext& child)
{
    std::shared_ptr<RemoteChanges> reader;
    {
        std::lock_guard lock(m_hooksMutex);
        reader = m_remoteChanges;
    }
    if (!reader)
        return std::nullopt;
    return reader->applyRemoteChanges(child);
}

bool SyncDataObserverCRDT::rebuildsEmptyStore(ManagedObjectContext& storeContext)
{
    std::shared_ptr<RemoteChanges> reader;
    {
        std::lock_guard lock(m_hooksMutex);
        reader = m_remoteChanges;
    }
    return reader && reader->rebuildsEmptyStore(storeContext);
}

// Hands the outcome of a run to the reader. It is taken by value because tombstones set aside by
// keepUncommitted() are added to it first.
void SyncDataObserverCRDT::commitRemoteChanges(SyncApplyOutcome outcome)
{
    std::shared_ptr<RemoteChanges> reader;
    {
        std::lock_guard lock(m_hooksMutex);
        reader = m_remoteChanges;
        if (!m_uncommittedTombstones.isEmpty()) {
            // Older tombstones go in front: with [a, b] kept and [c] new, the reader gets [a, b,
            // c]. Clearing them under the same lock makes sure they are handed over once.
            outcome.tombstones = m_uncommittedTombstones + outcome.tombstones;
            m_uncommittedTombstones.clear();
        }
    }
    const bool more = outcome.more;
    if (reader)
        reader->commit(outcome);
    // A first run that goes on in another part is not over yet.
    if (!more)
        m_firstRun.store(false);
}

// Sets aside the tombstones of an outcome that is not being committed. They add up over several
// such runs until the next commitRemoteChanges().
void SyncDataObserverCRDT::keepUncommitted(const SyncApplyOutcome& outcome)
{
    std::lock_guard lock(m_hooksMutex);
    m_uncommittedTombstones += outcome.tombstones;
}

// Stores the pointer, not a copy, so the outcome must live until this is called again with null or
// another outcome. The lock makes that call wait for a filterRemoteMerge() in progress, which
// reads through the pointer.
void SyncDataObserverCRDT::setMerging(const SyncApplyOutcome* outcome)
{
    std::lock_guard lock(m_mergingMutex);
    m_merging = outcome;
}

// Called with the values about to be merged into an object, each paired with its property index.
// Erasing a pair leaves this context's own value in place. Objects that are not a BaseEntity pass
// unfiltered.
void SyncDataObserverCRDT::filterRemoteMerge(ManagedObject& object, std::vector<std::pair<int, PropertyValue>>& values)
{
    auto* entity = dynamic_cast<BaseEntity*>(&object);
    if (!entity)
        return;
    std::lock_guard lock(m_mergingMutex);
    static const SyncTakenFields none;
    const SyncTakenFields* takenOfObject = nullptr;
    if (m_merging)
        if (const auto it = m_merging->taken.constFind(entity->uid()); it != m_merging->taken.constEnd())
            takenOfObject = &*it;
    const SyncTakenFields& taken = takenOfObject ? *takenOfObject : none;
    const auto& properties = object.entity()->properties();
    // A working copy of the history this context holds now, including edits made since the run
    // began. The steps below change only the copy, and storeIn() writes it back at the end.
    SyncFieldHistory history = SyncFieldHistory::of(*entity);
    std::optional<SyncFieldHistory> incomingHistory;
    std::optional<std::int64_t> incomingIndex;
    QSet<QString> decidedHere;
    for (auto it = values.begin(); it != values.end();) {
        const QString name = properties[it->first]->name();
        // This property carries the run's whole field history. Merged as a plain value it would
        // wipe out the entries of local edits made meanwhile, so it is taken out and combined key
        // by key below.
        if (name == QLatin1String("color")) {
            incomingHistory = SyncFieldHistory::fromData(it->second.value().dataValue());
            it = values.erase(it);
            continue;
        }
        // Also taken out, because the incoming index may be lower than the one reached here.
        if (name == QLatin1String("index")) {
            incomingIndex = it->second.value().integerValue(0);
            it = values.erase(it);
            continue;
        }
        // Not a field the run took from a remote record, so there is no version to compare and the
        // value merges as it is.
        const SyncTakenField* field = taken.find(name);
        if (!field) {
            ++it;
            continue;
        }
        // The rule once more, against what this context holds now (it records the version and
        // the writer when the remote value is taken).
        decidedHere.insert(name);
        // Say the run took version 40. If the history here still says 38, the value stays and the
        // entry becomes 40; if a local edit has raised it to 42, the value is erased; at 40 the
        // writers' ids decide. There are no affected keys to collect, and quiet avoids logging the
        // decision twice.
        SyncConflictRecord record{&history, nullptr, field->version, object.entity()->name(), entity->uid(),
                                  m_localClientId, field->remoteClientId, true};
        if (!changeNewerAsHistory(name, record)) {
            logInfo(QStringLiteral("Local edit made during the sync kept for %1.%2 of %3"), object.entity()->name(), name, entity->uid());
            it = values.erase(it);
            continue;
        }
        ++it;
    }
    // The rest of the run's history (fields it did not change, members of set fields), with the
    // writer entries that go with each field: the run's entry where it is at least as new as the
    // one here.
    if (incomingHistory) {
        // Brings a field and its two writer entries under one key: "name@c" and "name@v" both give
        // "name".
        const auto baseOf = [](const QString& key) {
            return key.endsWith(QLatin1String("@c")) || key.endsWith(QLatin1String("@v")) ? key.chopped(2) : key;
        };
        QSet<QString> bases;
        for (const QString& key : incomingHistory->keys())
            bases.insert(baseOf(key));
        for (const QString& base : std::as_const(bases)) {
            // These fields were settled by the rule above, and the run's entry must not overwrite
            // that result.
            if (decidedHere.contains(base))
                continue;
            const std::optional<std::int64_t> theirs = incomingHistory->version(base);
            const std::optional<std::int64_t> mine = history.version(base);
            // With 42 here and 40 in the run the local entry stays; with 40 here and 42 there the
            // run's entry is taken. Equal versions take the run's entry too, together with its
            // writer.
            if (!theirs || (mine && *mine > *theirs))
                continue;
            history.setVersion(base, *theirs);
            // The writer entries have to follow the version. If the run has none, old ones are
            // removed, since changeNewerAsHistory() could otherwise credit the value to the wrong
            // client in a tie.
            for (const QString& suffix : {QStringLiteral("@c"), QStringLiteral("@v")}) {
                if (const std::optional<std::int64_t> writer = incomingHistory->version(base + suffix))
                    history.setVersion(base + suffix, *writer);
                else
                    history.remove(base + suffix);
            }
        }
    }
    if (incomingHistory || !decidedHere.isEmpty())
        history.storeIn(*entity);
    // The index only rises: an incoming 7 leaves a 9 alone, while an incoming 12 replaces it.
    if (incomingIndex && *incomingIndex > syncIndex(*entity))
        setSyncIndex(*entity, *incomingIndex);
}

void SyncDataObserverCRDT::setBeforeMerge(std::function<void()> hook)
{
    std::lock_guard lock(m_mergingMutex);
    m_beforeMerge = std::move(hook);
}

// Returns a copy, so the caller can run the hook after the merge lock is released. The result is
// empty if no hook was set and must be tested before the call.
std::function<void()> SyncDataObserverCRDT::beforeMerge() const
{
    std::lock_guard lock(m_mergingMutex);
    return m_beforeMerge;
}
