#pragma once

// Private state of contexts and their objects.

#include "platform/foundation/DispatchQueue.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <chrono>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class AttributeDescription;
class NotificationCenter;
struct KeyObserverRegistry;

// The members of a to-many relation in their order. A relation of a few members is walked; one
// of more is indexed, so that asking whether an object is a member, and adding one, cost the same
// however many members there are.
class MemberList {
public:
    MemberList() = default;
    MemberList(const QList<ObjectID>& ids) : m_ids(ids) { index(); }
    MemberList& operator=(const QList<ObjectID>& ids)
    {
        m_ids = ids;
        m_set.clear();
        m_indexed = false;
        index();
        return *this;
    }

    const QList<ObjectID>& list() const { return m_ids; }
    operator const QList<ObjectID>&() const { return m_ids; }
    // The members, whatever their order.
    QSet<ObjectID> set() const { return m_indexed ? m_set : QSet<ObjectID>(m_ids.begin(), m_ids.end()); }
    bool contains(const ObjectID& id) const { return m_indexed ? m_set.contains(id) : m_ids.contains(id); }
    qsizetype size() const { return m_ids.size(); }
    bool isEmpty() const { return m_ids.isEmpty(); }
    QList<ObjectID>::const_iterator begin() const { return m_ids.cbegin(); }
    QList<ObjectID>::const_iterator end() const { return m_ids.cend(); }

    // Adds the object at the end unless it is a member already.
    void append(const ObjectID& id)
    {
        if (contains(id))
            return;
        m_ids.append(id);
        if (m_indexed)
            m_set.insert(id);
        else
            index();
    }
    // Removes the object; the list is walked only when it is a member.
    bool removeAll(const ObjectID& id)
    {
        if (m_indexed && !m_set.remove(id))
            return false;
        return m_ids.removeAll(id) > 0;
    }
    // The same members, whatever their order.
    bool sameMembers(const MemberList& other) const { return set() == other.set(); }
    friend bool operator==(const MemberList& a, const MemberList& b) { return a.m_ids == b.m_ids; }

private:
    static constexpr qsizetype walked = 8;
    void index()
    {
        if (m_indexed || m_ids.size() <= walked)
            return;
        m_set = QSet<ObjectID>(m_ids.begin(), m_ids.end());
        m_indexed = true;
    }
    QList<ObjectID> m_ids;
    QSet<ObjectID> m_set;
    bool m_indexed = false;
};

// The members of a loaded to-many relation: as committed (in the store or the parent) and as
// this context sees them now. The members that joined or left since the committed ones were set
// are noted as they change, so what a save writes, whether the relation changed, and taking the
// saved state cost the size of the change, not of the relation.
struct ToManyState {
    MemberList committed;
    MemberList current;

    // Notes a member that joined or left `current`.
    void touch(const ObjectID& id) { m_touched.append(id); }
    // After `current` or `committed` was set whole: notes every difference.
    void touchDifferences()
    {
        clearTouched();
        for (const ObjectID& id : current)
            if (!committed.contains(id))
                touch(id);
        for (const ObjectID& id : committed)
            if (!current.contains(id))
                touch(id);
    }
    bool differs() const
    {
        for (const ObjectID& id : m_touched)
            if (current.contains(id) != committed.contains(id))
                return true;
        return false;
    }
    // The members `current` holds beyond `committed` (in the order they were noted), and those it
    // lacks.
    template <typename Added, typename Removed>
    void forEachDifference(Added&& added, Removed&& removed) const
    {
        for (const ObjectID& id : m_touched) {
            const bool now = current.contains(id);
            if (now != committed.contains(id))
                now ? added(id) : removed(id);
        }
    }
    // The current members become the committed ones.
    void commit()
    {
        forEachDifference([this](const ObjectID& id) { committed.append(id); },
                          [this](const ObjectID& id) { committed.removeAll(id); });
        clearTouched();
    }
    // The committed members become the current ones again.
    void revert()
    {
        current = committed;
        clearTouched();
    }

private:
    void clearTouched() { m_touched = QList<ObjectID>(); }
    MemberList m_touched;  // each member noted once, in the order noted
};

// A few values by property index, with the part of QHash's interface the context uses. An object
// holds a handful at most, which a short list finds faster than a hash and in a fraction of its
// memory (a hash's first bucket block alone takes kilobytes). Each value lives on its own, so a
// reference to one stays good while others are added or erased, as it would in the hash.
template <typename T>
class PropertyIndexMap {
    using Entries = std::vector<std::pair<int, std::unique_ptr<T>>>;

    template <typename Base, typename Value>
    class Iterator {
    public:
        Iterator() = default;
        explicit Iterator(Base it) : m_it(it) {}
        int key() const { return m_it->first; }
        Value& value() const { return *m_it->second; }
        Value& operator*() const { return *m_it->second; }
        Value* operator->() const { return m_it->second.get(); }
        Iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_it == other.m_it; }
        bool operator!=(const Iterator& other) const { return m_it != other.m_it; }
        Base base() const { return m_it; }

    private:
        Base m_it{};
    };

public:
    using iterator = Iterator<typename Entries::iterator, T>;
    using const_iterator = Iterator<typename Entries::const_iterator, const T>;

    iterator begin() { return iterator(m_entries.begin()); }
    iterator end() { return iterator(m_entries.end()); }
    const_iterator begin() const { return const_iterator(m_entries.cbegin()); }
    const_iterator end() const { return const_iterator(m_entries.cend()); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }

    iterator find(int index)
    {
        auto it = m_entries.begin();
        while (it != m_entries.end() && it->first != index)
            ++it;
        return iterator(it);
    }
    const_iterator find(int index) const
    {
        auto it = m_entries.cbegin();
        while (it != m_entries.cend() && it->first != index)
            ++it;
        return const_iterator(it);
    }
    const_iterator constFind(int index) const { return find(index); }
    bool contains(int index) const { return find(index) != end(); }
    T value(int index) const
    {
        const auto it = find(index);
        return it == end() ? T() : *it;
    }
    // The value under `index`, made empty when there is none.
    T& operator[](int index)
    {
        const auto it = find(index);
        if (it != end())
            return *it;
        m_entries.emplace_back(index, std::make_unique<T>());
        return *m_entries.back().second;
    }
    iterator insert(int index, T value)
    {
        auto it = find(index);
        if (it != end()) {
            *it = std::move(value);
            return it;
        }
        m_entries.emplace_back(index, std::make_unique<T>(std::move(value)));
        return iterator(std::prev(m_entries.end()));
    }
    iterator erase(iterator it) { return iterator(m_entries.erase(it.base())); }
    void clear() { m_entries.clear(); }
    bool isEmpty() const { return m_entries.empty(); }
    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }

private:
    Entries m_entries;
};

// What an object holds beyond its committed snapshot; made on first need.
struct ObjectState {
    // Current values of attributes (on-demand ones included) and to-one relations that differ from
    // the committed ones, by property index. An inserted object keeps all its values here.
    std::vector<std::pair<int, PropertyValue>> changes;
    // Committed values of on-demand attributes once read.
    PropertyIndexMap<Value> onDemand;
    // To-many relations once read.
    PropertyIndexMap<ToManyState> toMany;

    PropertyValue* findChange(int index)
    {
        for (auto& [i, v] : changes)
            if (i == index)
                return &v;
        return nullptr;
    }
    void putChange(int index, const PropertyValue& value)
    {
        if (PropertyValue* v = findChange(index)) {
            *v = value;
            return;
        }
        // Objects seldom change only one value: room for a few at once.
        if (changes.capacity() == 0)
            changes.reserve(8);
        changes.emplace_back(index, value);
    }
    void removeChange(int index)
    {
        for (auto it = changes.begin(); it != changes.end(); ++it)
            if (it->first == index) {
                changes.erase(it);
                return;
            }
    }
};

namespace ObjectFlag {
enum : std::uint8_t {
    Inserted = 1,  // new in this context, not yet saved
    Deleted = 2,   // to be deleted by the next save
    Gone = 4,      // no longer exists (deleted and saved, inserted then deleted, or never existed)
    Tracked = 8,   // listed among the context's changed objects
    Awake = 16,    // awakeFromFetch / awakeFromInsert has run
};
}

// One undoable step of a round: how to take a change back.
struct UndoRecord {
    enum class Kind { Remove, Revive, Restore };
    Kind kind = Kind::Restore;
    ObjectID id;
    std::vector<std::pair<int, PropertyValue>> values;
};

// An object's part of a child's save into its parent.
struct ChildChange {
    enum class Kind { Insert, Update, Delete };
    Kind kind = Kind::Update;
    ObjectID id;
    std::vector<std::pair<int, PropertyValue>> values;
    struct Members {
        int relation;
        QList<ObjectID> added;
        QList<ObjectID> removed;
    };
    std::vector<Members> toMany;
};

// What one save to the store wrote, kept (when the context is asked to) so that another context
// over the same store takes the save in without reading anything back: each object's new
// committed state, the previous values of what changed, and the to-many relations (by owner)
// whose members changed, directly or through the inverse side of a to-one.
struct RelationKeyHash {
    std::size_t operator()(const std::pair<ObjectID, const RelationshipDescription*>& key) const
    {
        return std::hash<ObjectID>()(key.first) ^ (std::hash<const void*>()(key.second) << 1);
    }
};

struct SavedChanges {
    struct Object {
        enum class Kind { Insert, Update, Delete };
        Kind kind = Kind::Update;
        ObjectID id;
        SnapshotRef snapshot;  // nothing for a deletion
        // An update's changed properties with their committed values before the save.
        std::vector<std::pair<int, PropertyValue>> previous;
    };
    std::vector<Object> objects;
    std::vector<std::pair<ObjectID, const RelationshipDescription*>> relations;
};

struct ManagedObjectContextPrivate {
    explicit ManagedObjectContextPrivate(ManagedObjectContext* q, ManagedObjectContext::ConcurrencyType type);

    ManagedObjectContext* q;
    ManagedObjectContext::ConcurrencyType type;
    DispatchQueue queue;
    QString name;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::shared_ptr<ManagedObjectContext> parent;
    std::shared_ptr<UndoManager> undoManager;
    MergePolicy mergePolicy = MergePolicy::Error;
    NotificationCenter* center = nullptr;
    bool centerSet = false;

    std::unordered_map<ObjectID, std::unique_ptr<ManagedObject>> objects;
    // Registered objects per entity (to skip scans for entities this context holds none of).
    std::unordered_map<const EntityDescription*, int> entityCounts;
    // Objects with unsaved changes (inserted, updated or deleted), in the order of their first change.
    std::vector<ManagedObject*> changed;
    // The same, indexed for working out to-many members: objects with an unsaved change of each
    // relation, and the deleted ones.
    struct ChangedByRelation {
        std::vector<ManagedObject*> objects;
        // Each object's place in objects.
        std::unordered_map<const ManagedObject*, std::size_t> present;
        // By target: the objects whose unsaved value of the relation named it, or whose members it
        // joined or left (it may be there more than once, or no longer be so).
        std::unordered_map<ObjectID, std::vector<ManagedObject*>> byTarget;
    };
    std::unordered_map<const RelationshipDescription*, ChangedByRelation> relationChanges;
    std::vector<ManagedObject*> deletedSinceSave;
    // Outbox entries that the next save to the store commits.
    std::vector<QByteArray> outbox;
    ManagedObjectContext::ChildMergeFilter childMergeFilter;
    // Whether saves to the store keep what they wrote in lastSaved (for mergeSaved()).
    bool keepsSavedChanges = false;
    std::shared_ptr<SavedChanges> lastSaved;
    void noteRelationChange(ManagedObject* object, const RelationshipDescription* relation)
    {
        ChangedByRelation& c = relationChanges[relation];
        if (c.present.emplace(object, c.objects.size()).second)
            c.objects.push_back(object);
    }
    void noteTarget(ManagedObject* object, const RelationshipDescription* relation, const ObjectID& target)
    {
        if (!target.isNull())
            relationChanges[relation].byTarget[target].push_back(object);
    }
    // The members that a relation's loaded state holds beyond or short of its committed ones.
    // Also notes them in the state, which was just set whole.
    void noteLoadedMembers(ManagedObject* object, const RelationshipDescription* relation, ToManyState& st)
    {
        st.touchDifferences();
        st.forEachDifference([&](const ObjectID& id) { noteTarget(object, relation, id); },
                             [&](const ObjectID& id) { noteTarget(object, relation, id); });
    }

    // The current round of change processing.
    struct EventRecord {
        QHash<int, PropertyValue> previous;
        bool inserted = false;
        bool deleted = false;
        bool revived = false;
        std::vector<std::pair<int, PropertyValue>> deletedState;
        // A key was recorded again in this round (its value may have come back to the previous).
        bool setAgain = false;
        // Part of the notification being delivered; `previous` then holds only the keys reported.
        bool delivered = false;
    };
    std::unordered_map<ManagedObject*, EventRecord> event;
    std::vector<ManagedObject*> eventOrder;
    std::vector<ManagedObject*> refreshed;
    bool processingScheduled = false;
    int processingDepth = 0;
    ChangeOrigin roundOrigin = ChangeOrigin::Local;
    // The changed values being delivered with the current notification; inserted objects list
    // every key with a value, worked out when asked.
    struct Delivered {
        QHash<QString, PropertyValue> keys;
        bool allKeys = false;
    };
    std::unordered_map<const ManagedObject*, Delivered> delivering;
    // The records of the round being delivered, which answer for the objects `delivering` does
    // not hold (those marked delivered), so a round builds no changed-values table for an object
    // nobody asks about.
    const std::unordered_map<ManagedObject*, EventRecord>* deliveringRecords = nullptr;
    // Values set without being observed since the last round began: its changed keys are then
    // all compared with their previous values (one set once otherwise differs from its previous).
    bool unobservedSetsInRound = false;
    // Values set without being observed, counted (no round announces them).
    std::uint64_t unannouncedChanges = 0;
    // Observers being told of a round (nested deliveries counted).
    int postingDepth = 0;

    std::uint64_t nextToken = 1;
    std::vector<std::pair<std::uint64_t, std::function<void(const ObjectsDidChange&)>>> changeObservers;
    std::vector<std::pair<std::uint64_t, std::function<void(ManagedObjectContext*)>>> willSaveObservers;
    std::vector<std::pair<std::uint64_t, std::function<void(const ContextDidSave&)>>> didSaveObservers;
    // Observers of single keys of single objects (observeKey()); made on first use.
    std::shared_ptr<KeyObserverRegistry> keyObservers;

    // --- store access -------------------------------------------------------------------
    PersistentStore* store() const;
    const ManagedObjectModel* model() const;

    // --- objects ------------------------------------------------------------------------
    ManagedObject* registered(const ObjectID& id) const;
    ManagedObject* makeObject(const ObjectID& id, SnapshotRef snapshot);
    // Loads a fault's committed state; false when the object does not exist (it is then Gone).
    bool fireFault(ManagedObject* object);
    ObjectState& state(ManagedObject* object);
    void track(ManagedObject* object);
    void scheduleProcessing();

    PropertyValue currentValue(ManagedObject* object, const PropertyDescription* property);
    PropertyValue committedValue(ManagedObject* object, const PropertyDescription* property);
    ToManyState& toManyState(ManagedObject* object, const RelationshipDescription* relation);
    MemberList adjustedMembers(ManagedObject* object, const RelationshipDescription* relation,
                               const QList<ObjectID>& committed);
    // The object's whole current state as a snapshot (shared when it has no changes).
    SnapshotRef currentSnapshot(ManagedObject* object);

    Result<PropertyValue> checkedValue(const PropertyDescription* property, const PropertyValue& value) const;
    Result<void> setValue(ManagedObject* object, const PropertyDescription* property, const PropertyValue& value,
                          bool observed, bool maintainInverse = true);
    void setToMany(ManagedObject* object, const RelationshipDescription* relation, const QList<ObjectID>& members,
                   bool observed, bool maintainInverse);
    // One member joins or leaves a to-many relation, observed, as setting the members with it
    // added or removed does, without copying the others.
    Result<void> changeMember(ManagedObject* object, const RelationshipDescription* relation, const ObjectID& member,
                              bool add);
    void recordPrevious(ManagedObject* object, int index, const PropertyValue& previous);
    // The same for a to-many relation, whose previous members are copied only when the round
    // does not hold them yet.
    void recordPreviousMembers(ManagedObject* object, int index, const MemberList& previous);
    // Adds and removes members of a loaded to-many relation (added ones go to the end, in their
    // order), keeping the inverse side in step when asked.
    void changeMembers(ManagedObject* object, const RelationshipDescription* relation, const QList<ObjectID>& added,
                       const QList<ObjectID>& removed, bool observed, bool maintainInverse);
    EventRecord& eventRecord(ManagedObject* object);
    void insertIntoOwnerSet(const ObjectID& owner, const RelationshipDescription* relation, ManagedObject* member,
                            bool add);

    Result<void> deleteObject(ManagedObject* object);
    std::vector<std::pair<int, PropertyValue>> fullState(ManagedObject* object);

    // --- rounds -------------------------------------------------------------------------
    void processPendingChanges(ChangeOrigin origin);
    void registerUndo(std::vector<UndoRecord> records);
    void applyUndo(const std::vector<UndoRecord>& records);
    void revive(const ObjectID& id, const std::vector<std::pair<int, PropertyValue>>& values);
    void post(const ObjectsDidChange& change);

    // --- fetching -----------------------------------------------------------------------
    Result<QList<ManagedObject*>> fetchObjects(const EntityDescription* entity, const PredicatePtr& predicate,
                                               bool includesSubentities, bool includesPending,
                                               const QStringList& prefetch, const QList<SortDescriptor>& order = {},
                                               qsizetype limit = 0, qsizetype offset = 0, bool* limited = nullptr);
    // The count of a root context with changes, from the store and the changed objects alone;
    // nothing when the store cannot count the predicate.
    std::optional<qsizetype> countWithOwnChanges(const EntityDescription* entity, const FetchRequest& request);
    Result<std::vector<std::pair<ObjectID, SnapshotRef>>> serveFetch(const EntityDescription* entity,
                                                                     const PredicatePtr& predicate,
                                                                     bool includesSubentities);
    void prefetchMembers(const QList<ManagedObject*>& objects, const QStringList& keys);
    Result<const EntityDescription*> entityForRequest(const FetchRequest& request) const;

    // --- saving -------------------------------------------------------------------------
    Result<void> saveToStore(ChangeOrigin origin);
    Result<void> saveToParent(ChangeOrigin origin);
    Result<QHash<ObjectID, SnapshotRef>> mergeFromChild(const std::vector<ChildChange>& changes, ChangeOrigin origin);
    void adoptSaved(const QHash<ObjectID, SnapshotRef>& snapshots, const QSet<ObjectID>& dropped, ChangeOrigin origin);
    std::vector<std::pair<int, PropertyValue>> changedValuesToWrite(ManagedObject* object, bool inserted);
    // Takes in, on the target's own thread, what a save of another context over the same store
    // wrote: registered objects take their new committed state (their own unsaved changes stay
    // on top), new objects are registered, deleted ones are gone, loaded to-many relations the
    // save changed are read again. One round of the target reports it with the origin (no undo).
    std::shared_ptr<SavedChanges> savedChanges(const SaveRequest& request, const SaveResult& result);
    static void keepSavedChanges(ManagedObjectContext& context) { context.d->keepsSavedChanges = true; }
    static std::shared_ptr<SavedChanges> takeSaved(ManagedObjectContext& context)
    {
        return std::exchange(context.d->lastSaved, nullptr);
    }
    // Objects are taken from `from` on, until `until` has passed (checked every few dozen); the
    // relations come with the last object. Answers where the next slice begins (the object
    // count when all is in).
    // The count of changes no round announces, and whether a round waits or is being delivered:
    // while the count stays the same and no round waits, an observer that took in every round has
    // seen every change of the context's objects.
    static std::uint64_t unannouncedCount(const ManagedObjectContext& context) { return context.d->unannouncedChanges; }
    static bool roundPending(const ManagedObjectContext& context)
    {
        const ManagedObjectContextPrivate& d = *context.d;
        return !d.eventOrder.empty() || !d.refreshed.empty() || d.postingDepth > 0;
    }
    // The instant of a date attribute's current value, read without copying it (nor building it
    // from the committed values): nothing when it is no date (null, or another kind) or the
    // object's committed values are not at hand (not loaded, loaded on demand).
    static std::optional<qint64> currentDateInstant(const ManagedObject* object, const AttributeDescription* attribute);
    static std::size_t mergeSaved(ManagedObjectContext& target, const SavedChanges& saved, ChangeOrigin origin,
                                  std::size_t from, std::chrono::steady_clock::time_point until);
    std::size_t mergeSaved(const SavedChanges& saved, ChangeOrigin origin, std::size_t from,
                           std::chrono::steady_clock::time_point until);

    // Runs the block on the parent's queue and waits.
    void onParent(const std::function<void(ManagedObjectContextPrivate&)>& block) const;
};

// The value at a key path as predicates, sorts and groupings read it: stored values for
// modelled properties, computed keys through computedValueForKey(), "@count" and friends on
// collections, "length" on texts. An error names a key the object does not have.
Result<PropertyValue> storedValueForKeyPath(const ManagedObject* object, const QStringList& path, int from = 0);
