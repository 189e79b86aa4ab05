#pragma once

#include "platform/foundation/Result.h"
#include "platform/store/MergePolicy.h"
#include "platform/store/ObjectID.h"
#include "platform/store/Predicate.h"
#include "platform/store/PropertyValue.h"
#include "platform/store/Snapshot_p.h"
#include "platform/store/SortDescriptor.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AttributeDescription;
class EntityDescription;
class ManagedObjectModel;
class RelationshipDescription;

struct StoreOptions {
    // The SQLite journal mode of the connection ("DELETE" keeps the store in one file, "WAL"
    // appends each commit to a log beside it). Commits are synchronous in every mode.
    QString journalMode = QStringLiteral("DELETE");
    // Called inside a save's transaction after each row written, with the count so far. Tests
    // stop the process here to check that an interrupted save leaves nothing half-written.
    std::function<void(int)> afterEachWrite;
};

// One aggregate of a grouped fetch: "count:", "sum:", "min:", "max:" or "average:" of a key path.
struct ExpressionDescription {
    QString name;
    QString function;
    QString keyPath;
};

using PropertyDictionary = QMap<QString, PropertyValue>;

// One object's part of a save.
struct ObjectWrite {
    enum class Kind { Insert, Update, Delete };
    Kind kind = Kind::Update;
    ObjectID id;
    // Update: the snapshot the context's changes were made on (to detect newer stored values).
    SnapshotRef base;
    // Insert: every stored value; update: the changed ones. By property index; attributes loaded on
    // demand and to-one relations included, to-many relations not.
    std::vector<std::pair<int, PropertyValue>> values;
};

// Membership changes of one many-to-many relation, as (object, member) pairs seen from `relation`.
struct JoinWrite {
    const RelationshipDescription* relation = nullptr;
    ObjectID object;
    ObjectID member;
    bool added = true;
};

struct SaveRequest {
    std::vector<ObjectWrite> writes;
    std::vector<JoinWrite> joins;
    MergePolicy mergePolicy = MergePolicy::Error;
    // Entries added to the store's outbox in the same transaction (see PersistentStore).
    std::vector<QByteArray> outbox;
};

// One entry of a store's outbox: its sequence number (growing, never reused) and its bytes.
struct OutboxEntry {
    std::int64_t sequence = 0;
    QByteArray data;
};

struct SaveResult {
    // The new committed state of every inserted and updated object that was written.
    QHash<ObjectID, SnapshotRef> snapshots;
    // Updates that were not written: the stored object was gone, or the merge policy dropped them.
    // Their committed state (if the object still exists) is in `snapshots` as well.
    QSet<ObjectID> dropped;
};

// A store of objects in one SQLite file.
//
// The schema follows the model (see StoreSchema_p.h) and is brought up to date when the file is
// opened: tables, columns and indexes the model needs are added, nothing is dropped. Every save
// is one transaction, so a crash or power loss leaves the file with all of a save or none of it.
//
// The store keeps the committed state of every object it has read or written (a row cache of
// shared snapshots): objects are decoded once, and contexts on any thread share the values.
// Values are bound to statements as parameters; nothing a user typed is ever part of SQL text.
//
// Thread-safe: calls are serialised on the store's own lock.
class PersistentStore {
public:
    // Removes a store file together with the files SQLite keeps beside it (its rollback journal,
    // write-ahead log and shared-memory index): a log left behind must never meet a new store
    // of the same name. False when one of them remains.
    static bool removeFiles(const QString& path);

    static Result<std::shared_ptr<PersistentStore>> open(const QString& path,
                                                         std::shared_ptr<const ManagedObjectModel> model,
                                                         const StoreOptions& options = {});
    ~PersistentStore();

    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;

    const QString& path() const;
    // The file URL text of the store ("file:///…/database.sqlite").
    QString urlString() const;
    // A UUID made when the file was created; IDs and their URIs carry it.
    const QString& identifier() const;

    // The search index of folded text (for entities whose model names search-indexed attributes):
    // for each (attribute, text folded for [cd]), the primary keys of the saved objects whose
    // attribute contains the text. An error when the entity or attribute has no index.
    Result<QList<QSet<std::int64_t>>> searchIndexMatches(const EntityDescription* entity,
                                                          const QList<std::pair<QString, QString>>& tests);
    // The same keys, each test's in ascending order.
    Result<QList<std::vector<std::int64_t>>> searchIndexKeys(const EntityDescription* entity,
                                                             const QList<std::pair<QString, QString>>& tests);
    // The bytes the entity's index takes in the file.
    std::int64_t searchIndexSize(const EntityDescription* entity);
    // Waits until the store's own thread has nothing left due: the saved texts taken into the
    // search index and, with a write-ahead log, the log copied back into the file. For timing
    // what follows a large set-up without its aftermath.
    void waitForBackgroundWork();
    std::uint32_t tag() const;
    const ManagedObjectModel& model() const;
    std::shared_ptr<const ManagedObjectModel> sharedModel() const;

    // A new primary key for an object of the entity's tree (never handed out twice).
    ObjectID newObjectID(const EntityDescription* entity);

    struct Query {
        const EntityDescription* entity = nullptr;
        bool includesSubentities = true;
        PredicatePtr predicate;  // nothing: every object
        // An order SQL applies when it sorts exactly as memory does (numbers, booleans and
        // dates); rows then come in that order, ties by key.
        QList<SortDescriptor> sortDescriptors;
        // A page of the rows (0: no limit), applied only where SQL applies the whole predicate
        // and order (see Rows::limited).
        qsizetype limit = 0;
        qsizetype offset = 0;
    };
    struct Rows {
        // Primary keys and committed states (the entity is the snapshot's).
        std::vector<std::pair<std::int64_t, SnapshotRef>> rows;
        // Yes when SQL applied the whole predicate; otherwise the rows are a superset.
        bool exact = false;
        // Yes when the limit and offset were applied.
        bool limited = false;
    };
    Result<Rows> fetch(const Query& query);
    // The count, when SQL can apply the whole predicate; nothing otherwise. With `onlyKeys`,
    // only rows of those primary keys are counted.
    Result<std::optional<std::int64_t>> count(const Query& query, const std::vector<std::int64_t>* onlyKeys = nullptr);
    // Grouped aggregates, when SQL can compute them exactly; nothing otherwise.
    Result<std::optional<QList<PropertyDictionary>>> groupedFetch(const Query& query, const QStringList& groupBy,
                                                                 const QList<ExpressionDescription>& aggregates);

    // The committed state of one object (null when it does not exist).
    Result<SnapshotRef> snapshot(const ObjectID& id);
    // The committed value of an attribute loaded on demand.
    Result<Value> onDemandValue(const ObjectID& id, const AttributeDescription* attribute);
    // The committed members of a to-many relation, for one object or many.
    Result<QList<ObjectID>> members(const ObjectID& id, const RelationshipDescription* relation);
    Result<QHash<ObjectID, QList<ObjectID>>> members(const QList<ObjectID>& ids,
                                                     const RelationshipDescription* relation);

    // --- Column reads ----------------------------------------------------------------------
    // Plain values of chosen columns, straight from the file: no committed state is decoded or
    // kept in the row cache, so reading a few columns of many rows costs those columns only.

    // The rows of the query's entity (sub-entities as asked) that the predicate accepts, by
    // primary key: each row's ID and the values of `properties` (attributes, or to-one
    // relations answered as IDs), in that order, as a fetched object would hold them. Nothing
    // when SQL cannot apply the whole predicate; sorts, limits and offsets are not applied.
    struct ColumnQuery {
        const EntityDescription* entity = nullptr;
        bool includesSubentities = true;
        PredicatePtr predicate;
        QList<const PropertyDescription*> properties;
    };
    struct ColumnRows {
        QList<ObjectID> ids;
        // Row by row: the values of row r start at r * width.
        std::vector<PropertyValue> values;
        qsizetype width = 0;
        void append(const ObjectID& id, const PropertyValue* row)
        {
            ids.append(id);
            values.insert(values.end(), row, row + width);
        }
    };
    Result<std::optional<ColumnRows>> columnFetch(const ColumnQuery& query);
    // The same rows handed to `row` one by one as they are read (the values stay valid during
    // the call only), so that nothing of them is kept. False when SQL cannot apply the whole
    // predicate (no row was handed over then).
    using ColumnRowVisitor = std::function<void(const ObjectID& id, const PropertyValue* values)>;
    Result<bool> columnFetch(const ColumnQuery& query, const ColumnRowVisitor& row);
    // Every committed membership of a to-many relation: (owner, member) pairs, for owners of the
    // relation's entity or its sub-entities and members of its destination that exist, in one
    // query (over the join table of a many-to-many relation).
    Result<std::vector<std::pair<ObjectID, ObjectID>>> memberships(const RelationshipDescription* relation);

    Result<SaveResult> save(const SaveRequest& request);

    // The outbox: opaque entries that a save commits together with its objects (a save's
    // `outbox`), kept until they are removed one by one. So whatever must follow a save out of
    // the process (records for other machines) survives a crash right after the commit.
    // Entries come back in the order they were added.
    Result<std::vector<OutboxEntry>> outboxEntries();
    // Removes one entry (its own transaction); removing one that is gone is no error.
    Result<void> removeOutboxEntry(std::int64_t sequence);

    // Rows currently decoded in the row cache (for tests and measurements).
    std::size_t cachedRowCount() const;

private:
    PersistentStore();
    struct Members;
    std::unique_ptr<Members> m;
};

// The stores of one model, and the reading of object URIs back into IDs.
class PersistentStoreCoordinator {
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);

    const ManagedObjectModel& model() const { return *m_model; }
    std::shared_ptr<const ManagedObjectModel> sharedModel() const { return m_model; }

    // Opens (creating when needed) the SQLite store at the path and adds it.
    Result<PersistentStore*> addPersistentStore(const QString& path, const StoreOptions& options = {});
    const QList<std::shared_ptr<PersistentStore>>& persistentStores() const { return m_stores; }

    // The ID named by a URI text, when it names an entity of this model in one of its stores.
    std::optional<ObjectID> managedObjectIDForURIRepresentation(const QString& uri) const;
    PersistentStore* storeForID(const ObjectID& id) const;

private:
    std::shared_ptr<const ManagedObjectModel> m_model;
    QList<std::shared_ptr<PersistentStore>> m_stores;
};
