#pragma once

// The reading side of sync: merging the transaction files of the other machines that share a
// library folder into this machine's store.
//
// One run, in this order:
//   (1) refused at once ("Sync is already active") while another run is going; the test and the
//       set of the active flag are one atomic step;
//   (2) the round is counted; the first round rebuilds the duplicate cache;
//   (3) conflict versions of the library folder are merged (SyncConflictVersions.h);
//   (4) every client folder under "transactions" other than this machine's is read from its read
//       position (SyncRemotePositions.h) on, file by file, until the first file that is missing
//       or does not decode; only folders named by a client id (26 characters of the base32
//       alphabet, no symbolic link) count;
//   (5) each file's records are applied, records other than documents first: deletions always
//       win; other fields go through the conflict rule (SyncConflictRule.h);
//   (6) tax values that no document holds are deleted;
//   (7) the new read positions are put into the context beside the changes;
//   (8) the library document's change count is cleared (on the main queue).
// syncRemoteChanges() then saves the changes and the positions together, and only after that
// save succeeded records the tombstones of the deletions read and mirrors the positions to
// status.json. A failed save leaves positions, status and tombstones as they were, so the same
// files are read again.
//
// Deletions: a deletion record removes the object and records its uid as a tombstone, also when
// the uid is unknown here; a uid with a tombstone gets no object from a later record, neither
// an insert nor a placeholder. So a deletion and an update of the same uid end the same way on
// every machine, whatever order they arrive in.
//
// A file that passed its checksum never changes again: body elements that are not objects are
// logged at error level and passed over, its change records apply, and the position moves past
// it (waiting for it would block that client for ever). A record that fails its checks is
// skipped with a warning and the rest of the file applies (SyncApplyRecord.h).
//
// While the engine's first run rebuilds an empty store, nothing is fetched (every object of the
// run is new or already in the run's cache) and no per-record lines are logged; a store that
// already holds objects (status.json was lost, the store survived) is searched as usual, so
// nothing is inserted twice.

#include "sync/SyncRemotePositions.h"
#include "sync/SyncTombstones.h"

#include "platform/foundation/Result.h"
#include "platform/store/ObjectID.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DuplicateCache;
class ManagedObjectContext;
class QBPrivateManagedObjectContext;
class SyncConflictVersions;
class SyncStatusKeeper;

struct SyncRemoteSetup {
    QString libraryPath;    // the library folder
    QString localClientId;  // this machine's client id: its folder is never read
    bool firstRun = false;  // the status was made afresh and the store is being rebuilt
    SyncTombstones* tombstones = nullptr;
    DuplicateCache* duplicateCache = nullptr;
    SyncConflictVersions* conflictVersions = nullptr;  // nothing: conflict versions are not looked for
    SyncStatusKeeper* statusKeeper = nullptr;          // nothing: status.json is not written
    // Sent on the main queue at the end of every run: the library document's updateChangeCount
    // with "cleared", so applied changes never show as unsaved ones.
    std::function<void()> clearChangeCount;
    // Saves the child context into the main context and the main context to the store; by
    // default qzSaveToParent() with the remote origin.
    std::function<Result<void>(QBPrivateManagedObjectContext&)> save;
    // The records one application reads at most before it stops at the end of a file and leaves
    // the rest to the next (0: no bound). Each part is saved and committed on its own, so the
    // main context merges and writes a bounded amount at a time and the run's memory stays small.
    qsizetype recordsPerPart = 0;
};

// A field whose remote value a run took: the record's version and the client that wrote it.
struct SyncTakenField {
    QString key;
    std::int64_t version = 0;
    QString remoteClientId;
};

// The fields a run took of one object, the last record's entry for each. An object has a dozen
// at most, so a plain list in the order they were taken beats a hash in time and memory.
class SyncTakenFields {
public:
    void reserve(qsizetype size) { m_fields.reserve(static_cast<std::size_t>(size)); }
    void take(const QString& key, std::int64_t version, const QString& remoteClientId)
    {
        for (SyncTakenField& field : m_fields)
            if (field.key == key) {
                field.version = version;
                field.remoteClientId = remoteClientId;
                return;
            }
        m_fields.push_back(SyncTakenField{key, version, remoteClientId});
    }
    // Those of a later part over these.
    void takeAll(const SyncTakenFields& later)
    {
        for (const SyncTakenField& field : later.m_fields)
            take(field.key, field.version, field.remoteClientId);
    }
    const SyncTakenField* find(QStringView key) const
    {
        for (const SyncTakenField& field : m_fields)
            if (field.key == key)
                return &field;
        return nullptr;
    }
    bool isEmpty() const { return m_fields.empty(); }
    qsizetype size() const { return static_cast<qsizetype>(m_fields.size()); }

private:
    std::vector<SyncTakenField> m_fields;
};

// What one application of remote changes did.
struct SyncApplyOutcome {
    SyncReadPositions positions;      // the read positions after the run
    qsizetype appliedCount = 0;       // records whose dateUpdated the run moved forward
    qsizetype filesRead = 0;          // transaction files applied
    QList<SyncTombstone> tombstones;  // deletions read, recorded once the changes are saved
    // Per uid, the plain and to-one fields the run took (the last record of each), so that the
    // merge into the main context can weigh them against edits made there meanwhile.
    QHash<QString, SyncTakenFields> taken;
    // The application stopped at its bound with files left to read: once this part is saved and
    // committed, the caller applies again at once, and the next part goes on from here (objects
    // of earlier parts are found again without a search; the first run stays the first).
    bool more = false;
};

class SyncRemoteChanges {
public:
    explicit SyncRemoteChanges(SyncRemoteSetup setup);
    ~SyncRemoteChanges();
    SyncRemoteChanges(const SyncRemoteChanges&) = delete;
    SyncRemoteChanges& operator=(const SyncRemoteChanges&) = delete;

    // The whole sync of remote changes for a sync operation: applies them to a new private child
    // of the main context, saves, and answers what was applied with the new read positions.
    // Nothing when another run is active; the save's error when it failed. Never call on the
    // main thread (the save waits for it).
    std::optional<Result<SyncApplyOutcome>> syncRemoteChanges(const std::shared_ptr<ManagedObjectContext>& mainContext);

    // Steps (1) to (7) on the given context, on the calling thread, which must own it; nothing is
    // saved and neither tombstones nor status.json are written. Nothing when a run is active.
    // With a bound on the records of a part, the outcome may say that more files remain.
    std::optional<SyncApplyOutcome> applyRemoteChanges(ManagedObjectContext& moc);

    // What follows a successful save of an application's changes: the tombstones of its deletions
    // are recorded, its read positions mirrored to status.json, and the first run is over. A
    // sync operation that saves the child itself calls this after its save succeeded (and
    // never after a failed one).
    void commit(const SyncApplyOutcome& outcome);

    // Whether the next application is (a part of) a first run that began on a store holding no
    // object of the library; asked with a context over the store, on its thread.
    bool rebuildsEmptyStore(ManagedObjectContext& moc) const;

    bool isSyncActive() const { return m_active.load(); }
    int syncRound() const { return m_round.load(); }
    bool firstRun() const { return m_firstRun.load(); }

private:
    class Run;
    class ReadAhead;
    SyncApplyOutcome runSteps(ManagedObjectContext& moc);

    // What one part of a bounded application hands to the next: the objects it knows by uid and
    // whether the store was empty when the first part began.
    struct Carried {
        bool skipFetch = false;
        QHash<QString, ObjectID> ids;
    };

    SyncRemoteSetup m_setup;
    std::unique_ptr<ReadAhead> m_readAhead;
    // Staged by an application that stopped at its bound; carried once its part is committed.
    std::optional<Carried> m_staged;
    std::optional<Carried> m_carried;
    std::atomic<bool> m_active = false;
    std::atomic<int> m_round = 0;
    std::atomic<bool> m_firstRun = false;
};
