#pragma once

// The sync engine of one open library.
//
// The library makes it while it reads the library folder (after the checks on info.json, before
// the store opens), starts it once the store is ready and stops it when it closes. The engine
// holds the library's identity and this machine's status, the library's folder URLs, two serial
// queues (`queue` writes transaction and status files; `syncQueue` runs sync operations), the
// debouncer of folder events and the two name maps.
//
// State:
//   created   --startObserving()-->  observing  --stopObserving()-->  stopped
//   Triggers are taken in every state: triggerSync() always queues one operation (and cancels a
//   pending lazy request); triggerLazySync() needs the debouncer, which exists only while
//   observing, and a burst of lazy requests within 0.5 s becomes one operation 0.5 s after the
//   last.
//
// Invariants:
//   (1) every change of the status goes through the status keeper, which writes whole copies in
//       order, so the counters in status.json never step back;
//   (2) one run applies remote changes at a time (`syncActive`, claimed by beginRun() for the
//       whole of a sync operation: apply, save and commit); a run that meets another returns at
//       once and saves nothing;
//   (3) `isRemoteChangesMode` is set exactly around the save of remote changes, so the writer
//       does not write them back out.
//
// Threads: made, started, stopped and triggered on the main thread; triggerLazySync() may come
// from the folder presenter's queue.

#include "model/library/QBSyncEngine.h"
#include "model/library/SyncStatus.h"
#include "platform/foundation/QZStringMapper.h"
#include "sync/SyncRemoteChanges.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class ManagedObject;
class ManagedObjectContext;
class OperationQueue;
class PropertyValue;
class QZDebouncer;
struct ObjectsDidChange;

class SyncDataObserverCRDT : public QBSyncEngine, public std::enable_shared_from_this<SyncDataObserverCRDT> {
public:
    // Who presents the library folder to the file-change machinery and calls triggerLazySync()
    // with each changed item.
    class FolderPresenter {
    public:
        virtual ~FolderPresenter() = default;
        virtual void addFilePresenter(SyncDataObserverCRDT& engine) = 0;
        virtual void removeFilePresenter(SyncDataObserverCRDT& engine) = 0;
    };

    // The reading side as the engine's runs use it: applies the other clients' changes to a
    // run's child context, and, once those changes are saved, records what follows from them
    // (tombstones, read positions in status.json).
    class RemoteChanges {
    public:
        virtual ~RemoteChanges() = default;
        // Nothing when the reader could not run.
        virtual std::optional<SyncApplyOutcome> applyRemoteChanges(ManagedObjectContext& child) = 0;
        virtual void commit(const SyncApplyOutcome& outcome) = 0;
        // Whether the next application rebuilds a store that held nothing of the library when
        // it began (asked with a context over the store, on its thread): nothing it applies then
        // meets an object of the main context that the run did not make itself.
        virtual bool rebuildsEmptyStore(ManagedObjectContext&) { return false; }
    };

    // Sets the engine up for the library, whose folder is set: info.json read (or written with a
    // fresh workspace id), the local storage folder made, status.json read or started afresh.
    // Stops the program when the library has no folder.
    explicit SyncDataObserverCRDT(QBBillvaneLibrary& library);
    ~SyncDataObserverCRDT() override;

    SyncDataObserverCRDT(const SyncDataObserverCRDT&) = delete;
    SyncDataObserverCRDT& operator=(const SyncDataObserverCRDT&) = delete;

    // --- Fields -------------------------------------------------------------------------------

    QBBillvaneLibrary& library() const { return m_library; }
    QString workspaceId() const override { return m_workspaceId; }
    QString localClientId() const override { return m_localClientId; }
    // A copy of the in-memory status.
    SyncStatus status() const;
    std::shared_ptr<SyncStatusKeeper> statusKeeper() const override { return m_status; }
    // The writing queue (transaction files and status writes), one operation at a time.
    OperationQueue& queue() const;
    // The queue of sync operations, one at a time.
    OperationQueue& syncQueue() const { return *m_syncQueue; }
    bool isRemoteChangesMode() const { return m_isRemoteChangesMode.load(); }
    void setIsRemoteChangesMode(bool on) { m_isRemoteChangesMode.store(on); }
    QString localStorageUrl() const override { return m_localStorageUrl; }
    QString statusFileUrl() const { return m_statusFileUrl; }
    QString localChangesFolderUrl() const { return m_localChangesFolderUrl; }
    QString localFilesFolderUrl() const { return m_localFilesFolderUrl; }
    QString transactionsFolderUrl() const { return m_transactionsFolderUrl; }
    QString filesFolderUrl() const override { return m_filesFolderUrl; }
    // Present while observing (delay 0.5 s).
    std::shared_ptr<QZDebouncer> debouncer() const;
    bool firstRun() const { return m_firstRun.load(); }
    void setFirstRun(bool firstRun) { m_firstRun.store(firstRun); }
    std::int64_t syncRound() const { return m_syncRound.load(); }
    bool syncActive() const { return m_syncActive.load(); }
    const QZStringMapper& mapKind() const { return m_mapKind; }
    const QZStringMapper& mapField() const { return m_mapField; }

    // --- Hooks the change collector, the reader and the folder presenter fill ----------------

    // Called with every objects-did-change notification of the library's main context while
    // observing.
    using LocalChangesHandler = std::function<void(const ObjectsDidChange&)>;
    void setLocalChangesHandler(LocalChangesHandler handler);
    // Applies the other clients' changes to the child context of a run.
    void setRemoteChanges(std::shared_ptr<RemoteChanges> reader);
    // Told when observing starts, with the library's main context (whose store keeps the
    // outbox of local changes), and when it stops, after the writes queued have been made.
    using ObservingStarted = std::function<void(const std::shared_ptr<ManagedObjectContext>&)>;
    void setObservingHooks(ObservingStarted started, std::function<void()> stopped);
    void setFolderPresenter(std::shared_ptr<FolderPresenter> presenter);

    // --- Operations ---------------------------------------------------------------------------

    // A debounced request for a changed item (or none): skipped for items in this machine's own
    // transaction folder and while "SyncIgnoreFileChanges" is set.
    void triggerLazySync(const std::optional<QUrl>& url);
    void triggerSync() override;
    void triggerSyncForce() { triggerSync(); }
    void startObserving() override;
    void stopObserving() override;
    // The debounced step: queues a sync operation.
    void performLazySync();
    std::shared_ptr<Operation> makeSyncOperation() override;
    // Hands a change notification of the main context to the collector.
    void collectLocalChanges(const ObjectsDidChange& change);

    // A sync operation's hold on the one active run: beginRun() sets `syncActive` in one atomic
    // step and counts the round; false ("Sync is already active") while another run holds it.
    // endRun() lets it go.
    bool beginRun();
    void endRun();
    // Applies the other clients' changes to the run's child context, on the calling thread (which
    // must own the child). Nothing without a reader.
    std::optional<SyncApplyOutcome> applyRemoteChanges(ManagedObjectContext& child);
    // See RemoteChanges::rebuildsEmptyStore(); false without a reader.
    bool rebuildsEmptyStore(ManagedObjectContext& storeContext);
    // After the run's changes were saved into the store: the reader records what follows from
    // them, with the deletions of earlier runs whose last step failed, and the first run is over.
    void commitRemoteChanges(SyncApplyOutcome outcome);
    // Asked with every sync request: writes again what waits in the outbox (a folder that could
    // not take it may take it now).
    void setOutboxRetry(std::function<void()> retry);
    // Called on a run's thread after the other clients' changes were applied to its child and
    // before they are saved into the main context. Lets tests edit the main context in between.
    void setBeforeMerge(std::function<void()> hook);
    std::function<void()> beforeMerge() const;
    // While a run's changes are merged into the main context: what the run took (nothing after
    // the merge). Main-context edits made meanwhile are weighed against it (filterRemoteMerge()).
    void setMerging(const SyncApplyOutcome* outcome);
    // The merge filter of the main context for a run's save: every field the run took is decided
    // again by the conflict rule against the field history the main context holds now, so an
    // edit made there during the run that is newer stays; the history takes what was kept, and
    // the version counter never goes back.
    void filterRemoteMerge(ManagedObject& object, std::vector<std::pair<int, PropertyValue>>& values);
    // After a failed save: nothing is recorded, except that the deletions read are kept for the
    // next commit (the records themselves may already be in the main context, which a later save
    // stores).
    void keepUncommitted(const SyncApplyOutcome& outcome);

private:
    static bool isInside(const QString& path, const QString& folder);

    QBBillvaneLibrary& m_library;
    QString m_workspaceId;
    QString m_localClientId;
    std::shared_ptr<SyncStatusKeeper> m_status;
    std::unique_ptr<OperationQueue> m_syncQueue;
    std::atomic<bool> m_isRemoteChangesMode = false;
    QString m_localStorageUrl;
    QString m_statusFileUrl;
    QString m_localChangesFolderUrl;
    QString m_localFilesFolderUrl;
    QString m_transactionsFolderUrl;
    QString m_filesFolderUrl;
    mutable std::mutex m_debouncerMutex;
    std::shared_ptr<QZDebouncer> m_debouncer;
    std::atomic<bool> m_firstRun = false;
    std::atomic<std::int64_t> m_syncRound = 0;
    std::atomic<bool> m_syncActive = false;
    QZStringMapper m_mapKind;
    QZStringMapper m_mapField;

    std::mutex m_hooksMutex;
    LocalChangesHandler m_localChangesHandler;
    std::shared_ptr<RemoteChanges> m_remoteChanges;
    ObservingStarted m_observingStarted;
    std::function<void()> m_observingStopped;
    QList<SyncTombstone> m_uncommittedTombstones;
    mutable std::mutex m_mergingMutex;
    const SyncApplyOutcome* m_merging = nullptr;
    std::function<void()> m_beforeMerge;
    std::function<void()> m_outboxRetry;
    std::shared_ptr<FolderPresenter> m_folderPresenter;
    std::weak_ptr<ManagedObjectContext> m_observedContext;
    std::uint64_t m_observerToken = 0;
};
