#pragma once

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"
#include "platform/store/ChangeNotifications.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/KeyObservation.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/MergePolicy.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/Predicate.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class NotificationCenter;
class QBPrivateManagedObjectContext;
class UndoManager;
struct ManagedObjectContextPrivate;

// A scratch pad of objects over a store or over a parent context.
//
// A context with a coordinator reads from and saves to its store; a context with a parent reads
// through the parent (seeing the parent's unsaved changes) and saves into it. A main-queue context
// belongs to the main thread; a private-queue context to whoever made it, who works with it on one
// thread at a time (perform() and performAndWait() run blocks on its own serial queue).
//
// Changes are collected and processed in rounds: at the end of each main-queue event, before each
// fetch and save, and when processPendingChanges() is called. Each round posts one
// objects-did-change notification (to observers added here and as
// "NSManagedObjectContextObjectsDidChangeNotification" through the notification centre) and
// registers one undo action covering the round. A child's save into its parent makes a round of
// the parent with the save's origin, so changes that arrive from child saves are notified (and
// undoable) in the parent like its own.
//
// Merge policy: a save to the store writes only the properties that changed, so with
// MergeByPropertyObjectTrump a value changed in memory wins over a newer stored one while other
// stored values stay; with Error (the default) a save that meets newer stored values fails and
// keeps every change. A child's save into its parent applies the child's changed properties (and
// its additions to and removals from to-many relations) over the parent's, leaving the parent's
// other changes alone.
class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    enum class ConcurrencyType { MainQueue, PrivateQueue };

    static std::shared_ptr<ManagedObjectContext> create(ConcurrencyType type);
    virtual ~ManagedObjectContext();

    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    ConcurrencyType concurrencyType() const;
    DispatchQueue queue() const;
    // Runs the block on the context's queue (asynchronously / and waits for it), then processes
    // the changes it made.
    void perform(std::function<void()> block);
    void performAndWait(const std::function<void()>& block);

    QString name() const;
    void setName(const QString& name);

    void setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    // The context's own coordinator, or the one of its topmost ancestor.
    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator() const;
    void setParentContext(std::shared_ptr<ManagedObjectContext> parent);
    std::shared_ptr<ManagedObjectContext> parentContext() const;

    void setUndoManager(std::shared_ptr<UndoManager> undoManager);
    UndoManager* undoManager() const;
    std::shared_ptr<UndoManager> sharedUndoManager() const;

    void setMergePolicy(MergePolicy policy);
    MergePolicy mergePolicy() const;

    // Where notifications are posted (the default centre unless set; nullptr posts none).
    void setNotificationCenter(NotificationCenter* center);

    // --- Objects ---------------------------------------------------------------------------

    // A new object of the entity, inserted; nothing for an unknown or abstract entity or a
    // context without store.
    ManagedObject* insertNewObject(const QString& entityName);
    ManagedObject* insertNewObject(const EntityDescription* entity);
    template <typename T>
    T* insertNewObject()
    {
        return dynamic_cast<T*>(insertNewObject(T::entityName()));
    }

    // Marks the object deleted (its relations are settled by their delete rules now); the next
    // save removes it. Fails when a Deny rule refuses.
    Result<void> deleteObject(ManagedObject* object);

    // The context's object for the ID: registered already, or a fault made now (which fails to
    // load when no such object exists).
    ManagedObject* objectWithID(const ObjectID& id);
    // The object for the ID when it exists (loaded), else NotFound.
    Result<ManagedObject*> existingObjectWithID(const ObjectID& id);
    ManagedObject* objectRegisteredForID(const ObjectID& id) const;

    QList<ManagedObject*> registeredObjects() const;
    QList<ManagedObject*> insertedObjects() const;
    QList<ManagedObject*> updatedObjects() const;
    QList<ManagedObject*> deletedObjects() const;
    bool hasChanges() const;

    // --- Fetching ------------------------------------------------------------------------

    Result<QList<ManagedObject*>> executeFetchRequest(const FetchRequest& request);
    Result<QList<ObjectID>> executeObjectIDFetch(const FetchRequest& request);
    Result<qsizetype> countForFetchRequest(const FetchRequest& request);
    // Dictionary results: grouped aggregates, or the fetched properties of each object.
    Result<QList<PropertyDictionary>> executeDictionaryFetch(const FetchRequest& request);
    // Column reads: the values of the request's propertiesToFetch (attributes, or to-one
    // relations answered as IDs) of every object it matches, with each object's ID, as plain
    // rows; no object is registered. Rows come by primary key unless the request sorts them.
    // A context without parent and without unsaved changes reads the rows the store holds now,
    // straight from the file, when SQL applies the whole predicate and the request neither sorts
    // nor pages; otherwise (key paths, to-many keys, unsaved changes, a parent) the objects are
    // fetched and their values read, so both ways answer alike.
    Result<PersistentStore::ColumnRows> executeColumnFetch(const FetchRequest& request);
    // The same rows handed to `row` one by one (values valid during the call only).
    Result<void> executeColumnFetch(const FetchRequest& request, const PersistentStore::ColumnRowVisitor& row);
    // The memberships of a to-many relation of the entity: one (owner, member) pair per member of
    // each object of the entity (sub-entities included). A context without parent and without
    // unsaved changes reads them in one query of the store; otherwise from the fetched objects.
    Result<std::vector<std::pair<ObjectID, ObjectID>>> executeMembershipFetch(const QString& entityName,
                                                                             const QString& relationship);

    // --- Saving --------------------------------------------------------------------------

    // Saves the changes: into the parent when there is one, else to the store. On failure every
    // change stays in the context. The origin reaches the parent's notification of these changes.
    Result<void> save(ChangeOrigin origin = ChangeOrigin::Local);
    // Runs a round of change processing now (notification and undo registration).
    void processPendingChanges();
    // Drops every unsaved change.
    void rollback();
    // Adds an entry to the store's outbox (PersistentStore::outboxEntries()) with the next save
    // that reaches the store, in the same transaction as the objects it saves; a save with
    // entries and no changed object still commits them. A child hands its entries to its parent
    // with its save. rollback() drops them.
    void addToOutbox(QByteArray entry);
    qsizetype pendingOutboxCount() const;
    // Asked while a child's save is merged into this context (on this context's thread, after
    // its own pending changes were processed), for each object the child updated, with the
    // save's origin and the child's changed values by property index: it may drop or change
    // them, so that what changed here meanwhile is weighed against what arrives. Nothing: every
    // value is taken.
    using ChildMergeFilter =
        std::function<void(ChangeOrigin origin, ManagedObject& object, std::vector<std::pair<int, PropertyValue>>& values)>;
    void setChildMergeFilter(ChildMergeFilter filter);
    // Turns the object back into a fault (dropping its changes), or with mergeChanges loads its
    // newest committed state and keeps its changes on top. Reported as refreshed.
    void refreshObject(ManagedObject* object, bool mergeChanges);
    void refreshAllObjects();

    // --- Observers -----------------------------------------------------------------------

    using ObserverToken = std::uint64_t;
    ObserverToken addObjectsDidChangeObserver(std::function<void(const ObjectsDidChange&)> observer);
    ObserverToken addWillSaveObserver(std::function<void(ManagedObjectContext*)> observer);
    ObserverToken addDidSaveObserver(std::function<void(const ContextDidSave&)> observer);
    void removeObserver(ObserverToken token);

    // Tells `changed`, in the event-loop turn of the change, when the value of the object's key
    // may have changed in this context: set, undone or redone, merged from a child's save (a
    // remote one too), refreshed, the object deleted or brought back. A key the object works out
    // from others is told when one of those changes (ManagedObject::keyPathsForValuesAffectingValueForKey,
    // through relations too). The key may be a key path through to-one and to-many relations
    // ("owner.name"): a change of a relation on the way tells, and from then on the objects it
    // leads to are watched. One round of changes tells each observer once. Observing stops when
    // the handle goes; an object of another context gives an inactive handle.
    [[nodiscard]] KeyObservation observeKey(ManagedObject* object, const QString& key, std::function<void()> changed);

    // --- The application's context helpers ---------------------------------------------

    // Every object of the entity (sub-entities included) matching the predicate (all without one);
    // nothing on error, which is logged.
    std::optional<QList<ManagedObject*>> qzFetch(const QString& entityName, PredicatePtr predicate = {});
    // A fetch request for the entity, configured by the block, run; errors as above.
    std::optional<QList<ManagedObject*>> qzFetchSetupBlock(const QString& entityName,
                                                           const std::function<void(FetchRequest&)>& setup);
    // The number of objects of the entity itself (sub-entities not counted) matching the predicate;
    // 0 on error, which is logged.
    qsizetype qzCount(const QString& entityName, PredicatePtr predicate = {});
    // Saves when there are changes; logs every detailed error and answers false on failure.
    bool qzSaveAndHandleError(ChangeOrigin origin = ChangeOrigin::Local);
    // Logs the error's details.
    static void qb_handleError(const Error* error);
    // A new private-queue child of this context, without undo manager.
    std::shared_ptr<QBPrivateManagedObjectContext> qzPrivateMOC();
    // The existing objects for URI texts (Value strings) and IDs, mixed; the rest is left out.
    QList<ManagedObject*> qzObjectsWithIDs(const QList<PropertyValue>& urisOrIDs);
    void qzDeleteObjects(const QList<ManagedObject*>& objects);
    void qzDeleteObject(ManagedObject* object);
    PersistentStore* firstPersistentStore() const;
    // The identity of the context's store: its URL text (a child answers its parent's); empty
    // without store.
    QString databaseURLString() const;
    // The envelope of exchanged JSON: creator, creatorVersion, apiVersion "1.0", type "billvane"
    // and id (the databaseURLString); missing values are left out.
    Value::Dictionary apiEnvelope() const;

protected:
    explicit ManagedObjectContext(ConcurrencyType type);

private:
    friend struct ManagedObjectContextPrivate;
    friend class ManagedObject;
    std::unique_ptr<ManagedObjectContextPrivate> d;
};
