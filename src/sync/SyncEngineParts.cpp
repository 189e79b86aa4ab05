/*
 * Fills an engine's hooks so that the collector, the writer and the reader share one tombstone
 * table, one duplicate cache and one status keeper. Local edits go from a change notification
 * through collect() to the collector, which is given the writer; waiting batches are retried after
 * a save of the main context or when the engine asks. Remote changes pass through Reader, and
 * folder changes come back to the engine as lazy sync requests. Wiring reads the engine's
 * identity, paths and status keeper, so these must be set beforehand.
 */
#include "sync/SyncEngineParts.h"

#include "model/library/QBBillvaneLibrary.h"
#include "model/library/SyncStatusKeeper.h"
#include "platform/store/ChangeNotifications.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncConflictCopies.h"
#include "sync/SyncDataObserverCRDT.h"
#include "sync/SyncFolderPresenter.h"
#include "sync/SyncLocalChangeCollector.h"
#include "sync/SyncLocalWriter.h"
#include "sync/SyncOutbox.h"
#include "sync/SyncRemoteChanges.h"
#include "sync/SyncSchema.h"
#include "sync/SyncTombstones.h"

#include <QDir>

#include <mutex>

namespace {

// Member order matters here. The writer is built from the status keeper, so the keeper is declared
// first; the collector holds raw pointers to the writer, the maps and the tombstones, so it is
// declared after them and destroyed before them.
class SyncEngineParts {
public:
    explicit SyncEngineParts(SyncDataObserverCRDT& engine)
        : m_statusKeeper(engine.statusKeeper())
        , m_duplicates(&engine.library().duplicatesCache())
        , m_tombstones(QDir(engine.localStorageUrl()).filePath(SyncTombstones::fileName()))
        , m_writer(*m_statusKeeper, m_statusKeeper->queue(), engine.localChangesFolderUrl())
        , m_kinds(syncKindNamePairs())
        , m_fields(syncFieldNamePairs())
    {
    }

    SyncTombstones& tombstones() { return m_tombstones; }

    // Observing starts (main thread): batches wait in the store's outbox from now on, and are
    // written after each save of the main context that commits some.
    void start(const std::shared_ptr<ManagedObjectContext>& moc, const std::shared_ptr<SyncEngineParts>& self)
    {
        // Drops the observer of an earlier start, so that starting twice does not retry twice
        // after each save.
        stop();
        m_savedContext = moc;
        m_writer.setOutbox(std::make_shared<SyncStoreOutbox>(moc));
        // A strong reference in the observer would keep the parts alive for as long as the context
        // keeps the observer.
        std::weak_ptr<SyncEngineParts> weak = self;
        m_savedToken = moc->addDidSaveObserver([weak](const ContextDidSave&) {
            if (const auto parts = weak.lock())
                parts->m_writer.retryPending();
        });
    }
    void retryWrites()
    {
        // The token doubles as the observing flag: before start() and after stop() a retry request
        // does nothing.
        if (m_savedToken)
            m_writer.retryPending();
    }
    void stop()
    {
        // The context may already be gone, in which case there is nothing to unregister and only
        // the fields are cleared. A second stop() finds a zero token and is harmless.
        if (const auto moc = m_savedContext.lock(); moc && m_savedToken)
            moc->removeObserver(m_savedToken);
        m_savedToken = 0;
        m_savedContext.reset();
    }
    DuplicateCache* duplicates() const { return m_duplicates; }
    SyncStatusKeeper* statusKeeper() const { return m_statusKeeper.get(); }

    // Main thread, like every change notification of the main context.
    void collect(const ObjectsDidChange& change)
    {
        // The collector is bound to one context. The first notification builds it, later ones from
        // the same context reuse it with whatever state it has gathered, and one from another
        // context replaces it.
        if (!m_collector || m_collectedContext != change.context) {
            SyncLocalChangeCollector::Dependencies deps;
            deps.context = change.context;
            deps.writer = &m_writer;
            deps.kindMap = &m_kinds;
            deps.fieldMap = &m_fields;
            deps.duplicates = m_duplicates;
            deps.tombstones = &m_tombstones;
            m_collector = std::make_unique<SyncLocalChangeCollector>(std::move(deps));
            m_collectedContext = change.context;
        }
        m_collector->collectLocalChanges(change);
    }

private:
    std::shared_ptr<SyncStatusKeeper> m_statusKeeper;
    DuplicateCache* m_duplicates;
    SyncTombstones m_tombstones;
    SyncLocalWriter m_writer;
    QZStringMapper m_kinds;
    QZStringMapper m_fields;
    std::unique_ptr<SyncLocalChangeCollector> m_collector;
    // Kept only to compare addresses with the next notification; it is not dereferenced here and
    // owns nothing.
    const ManagedObjectContext* m_collectedContext = nullptr;
    std::weak_ptr<ManagedObjectContext> m_savedContext;
    ManagedObjectContext::ObserverToken m_savedToken = 0;
};

// Adapts SyncRemoteChanges to the interface the engine's runs call. Its setup is assembled once,
// in the constructor, and consists partly of raw pointers into the shared parts and into this
// object.
class Reader : public SyncDataObserverCRDT::RemoteChanges {
public:
    // A part's merge into the main context and its write to the store run on the main queue:
    // this many records keep each of them short.
    static constexpr qsizetype recordsPerPart = 1000;

    Reader(SyncDataObserverCRDT& engine, const std::shared_ptr<SyncEngineParts>& parts)
        : m_parts(parts), m_reader(setup(engine, *parts))
    {
    }

    std::optional<SyncApplyOutcome> applyRemoteChanges(ManagedObjectContext& child) override
    {
        return m_reader.applyRemoteChanges(child);
    }
    void commit(const SyncApplyOutcome& outcome) override { m_reader.commit(outcome); }
    bool rebuildsEmptyStore(ManagedObjectContext& storeContext) override
    {
        return m_reader.rebuildsEmptyStore(storeContext);
    }

private:
    SyncRemoteSetup setup(SyncDataObserverCRDT& engine, SyncEngineParts& parts)
    {
        SyncRemoteSetup s;
        s.libraryPath = engine.library().fileURL();
        s.localClientId = engine.localClientId();
        // Read once, at wiring: the engine's first-run flag has to be decided before
        // wireSyncEngine() is called, as a later setFirstRun() does not come back through here.
        s.firstRun = engine.firstRun();
        s.tombstones = &parts.tombstones();
        s.duplicateCache = parts.duplicates();
        s.conflictVersions = &m_conflictCopies;
        s.statusKeeper = parts.statusKeeper();
        s.recordsPerPart = recordsPerPart;
        return s;
    }

    // Keeps alive the tombstones and the status keeper that m_reader's setup points to.
    std::shared_ptr<SyncEngineParts> m_parts;
    // Must stay declared before m_reader, whose initializer stores this member's address.
    SyncConflictCopies m_conflictCopies;
    SyncRemoteChanges m_reader;
};

// Owns the folder watcher only between addFilePresenter() and removeFilePresenter(); each add
// builds a new one.
class Presenter : public SyncDataObserverCRDT::FolderPresenter {
public:
    void addFilePresenter(SyncDataObserverCRDT& engine) override
    {
        // The engine owns this presenter, so a strong reference in the callback would form a
        // cycle. weak_from_this() also requires that the engine is already held by a shared_ptr.
        std::weak_ptr<SyncDataObserverCRDT> weak = engine.weak_from_this();
        m_presenter = std::make_unique<SyncFolderPresenter>(
            engine.library().fileURL(), engine.transactionsFolderUrl(), engine.localChangesFolderUrl(),
            [weak](const QString&) {
                // The changed path is dropped, so triggerLazySync() has no item to compare with
                // this machine's own folder; that folder's path is given to the watcher above
                // instead.
                if (const auto alive = weak.lock())
                    alive->triggerLazySync(std::nullopt);
            });
        m_presenter->startObserving();
    }
    void removeFilePresenter(SyncDataObserverCRDT&) override
    {
        if (m_presenter)
            m_presenter->stopObserving();
        m_presenter.reset();
    }

private:
    std::unique_ptr<SyncFolderPresenter> m_presenter;
};

}  // namespace

// Call this before observing starts, so that the started hook and the presenter are in place by
// then.
void wireSyncEngine(const std::shared_ptr<SyncDataObserverCRDT>& engine)
{
    auto parts = std::make_shared<SyncEngineParts>(*engine);
    engine->setLocalChangesHandler([parts](const ObjectsDidChange& change) { parts->collect(change); });
    engine->setRemoteChanges(std::make_shared<Reader>(*engine, parts));
    // The change handler and the reader above own the parts; the remaining hooks only borrow them
    // and do nothing once they are gone.
    std::weak_ptr<SyncEngineParts> weak = parts;
    engine->setObservingHooks(
        [weak](const std::shared_ptr<ManagedObjectContext>& moc) {
            if (const auto p = weak.lock())
                p->start(moc, p);
        },
        [weak] {
            if (const auto p = weak.lock())
                p->stop();
        });
    engine->setOutboxRetry([weak] {
        if (const auto p = weak.lock())
            p->retryWrites();
    });
    engine->setFolderPresenter(std::make_shared<Presenter>());
}
