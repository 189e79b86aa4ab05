/*
 * Holds the objects of one context and their values. A read takes the context's own change if
 * there is one, else the committed value, fetched on first use from the parent context or, without
 * a parent, from the store. A write goes through setValue() or changeMembers(), which save the
 * previous value in the round's event record, put the new one in the object's state, track the
 * object and then bring the inverse relation into step. processPendingChanges() turns the
 * collected records into one undo action and one notification per pass, leaving out keys that
 * ended where they began. Undo replays its records through the same setters, so undoing is
 * recorded and reported like any other edit. Parent contexts are read on their own queue, and the
 * caller waits for the answer.
 */
#include "platform/store/ManagedObjectContext.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/StoreError.h"
#include "platform/store/UndoManager.h"

#include <QSet>

#include <algorithm>

// Contexts and their objects: identity, values, change tracking, rounds of change processing and
// undo. Fetching and saving live in ManagedObjectContextFetch.cpp and ManagedObjectContextSave.cpp.
//
// Invariants:
// (1) An object is in `objects` for as long as its context lives; pointers handed out stay valid.
// (2) An object with unsaved changes is in `changed` exactly once (flag Tracked).
// (3) An inserted object has no snapshot; every value it has is in its state's changes.
// (4) A to-many state's `current` is the committed members adjusted by this context's changes of
//     the inverse relation, maintained on every change from the moment it is loaded.
// (5) Every observed change records the value before the round's first change of that key.

namespace {

// The notification carries a bare pointer to a change that lives on the stack of the round that
// posts it. The result is therefore usable only while the notification is being handled; a handler
// that works later has to copy what it needs. A missing or differently typed entry gives nullptr.
const ObjectsDidChange* payloadFrom(const Notification& n)
{
    const QVariant v = n.userInfo.value(ContextNotification::changesKey);
    return v.canConvert<const ObjectsDidChange*>() ? v.value<const ObjectsDidChange*>() : nullptr;
}

}  // namespace

const ObjectsDidChange* ObjectsDidChange::from(const Notification& notification)
{
    // Both kinds of notification keep their payload under the same changesKey, so the name is
    // checked first to tell them apart.
    if (notification.name != ContextNotification::objectsDidChange)
        return nullptr;
    return payloadFrom(notification);
}

const ContextDidSave* ContextDidSave::from(const Notification& notification)
{
    if (notification.name != ContextNotification::didSave)
        return nullptr;
    const QVariant v = notification.userInfo.value(ContextNotification::changesKey);
    return v.canConvert<const ContextDidSave*>() ? v.value<const ContextDidSave*>() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Construction

ManagedObjectContextPrivate::ManagedObjectContextPrivate(ManagedObjectContext* q,
                                                         ManagedObjectContext::ConcurrencyType type)
    : q(q),
      type(type),
      queue(type == ManagedObjectContext::ConcurrencyType::MainQueue ? DispatchQueue::main()
                                                                      : DispatchQueue(QStringLiteral("ObjectContext")))
{
}

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type)
    : d(std::make_unique<ManagedObjectContextPrivate>(this, type))
{
}

// A context has to be owned by a shared_ptr. perform(), scheduleProcessing() and registerUndo()
// take weak_from_this(), which is empty for an object that no shared_ptr owns; their deferred work
// would then silently do nothing.
std::shared_ptr<ManagedObjectContext> ManagedObjectContext::create(ConcurrencyType type)
{
    return std::shared_ptr<ManagedObjectContext>(new ManagedObjectContext(type));
}

ManagedObjectContext::~ManagedObjectContext()
{
    // The undo manager is shared and can outlive the context. Its actions hold the context weakly,
    // so the leftovers would be dead steps that undo nothing.
    if (d->undoManager)
        d->undoManager->removeAllActionsWithTarget(this);
}

ManagedObjectContext::ConcurrencyType ManagedObjectContext::concurrencyType() const { return d->type; }
DispatchQueue ManagedObjectContext::queue() const { return d->queue; }

// The block runs even if the context has been destroyed in the meantime, because the weak
// reference guards just the processing after it. A block that uses the context must keep it alive
// itself. The round is closed right after the block, so its edits are reported together.
void ManagedObjectContext::perform(std::function<void()> block)
{
    std::weak_ptr<ManagedObjectContext> weak = weak_from_this();
    d->queue.async([weak, block = std::move(block)] {
        block();
        if (auto self = weak.lock())
            self->processPendingChanges();
    });
}

// Capturing `this` and the block by reference works because the call waits for the queue. The
// round is closed before it returns, so the observers have already heard of the block's edits when
// the caller goes on.
void ManagedObjectContext::performAndWait(const std::function<void()>& block)
{
    d->queue.sync([this, &block] {
        block();
        processPendingChanges();
    });
}

QString ManagedObjectContext::name() const { return d->name; }
void ManagedObjectContext::setName(const QString& name) { d->name = name; }

void ManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator)
{
    d->coordinator = std::move(coordinator);
}

std::shared_ptr<PersistentStoreCoordinator> ManagedObjectContext::persistentStoreCoordinator() const
{
    // A coordinator of its own wins; otherwise the chain of parents is climbed until one has it. A
    // child context thus finds its model, and the store that hands out new object IDs, through its
    // topmost ancestor.
    if (d->coordinator)
        return d->coordinator;
    return d->parent ? d->parent->persistentStoreCoordinator() : nullptr;
}

void ManagedObjectContext::setParentContext(std::shared_ptr<ManagedObjectContext> parent) { d->parent = std::move(parent); }
std::shared_ptr<ManagedObjectContext> ManagedObjectContext::parentContext() const { return d->parent; }

void ManagedObjectContext::setUndoManager(std::shared_ptr<UndoManager> undoManager)
{
    // Actions registered for this context leave the old manager before it is replaced. Passing the
    // manager already in use also clears this context's actions from it.
    if (d->undoManager)
        d->undoManager->removeAllActionsWithTarget(this);
    d->undoManager = std::move(undoManager);
}

UndoManager* ManagedObjectContext::undoManager() const { return d->undoManager.get(); }
std::shared_ptr<UndoManager> ManagedObjectContext::sharedUndoManager() const { return d->undoManager; }
void ManagedObjectContext::setMergePolicy(MergePolicy policy) { d->mergePolicy = policy; }
MergePolicy ManagedObjectContext::mergePolicy() const { return d->mergePolicy; }

void ManagedObjectContext::setNotificationCenter(NotificationCenter* center)
{
    d->center = center;
    // Remembers that a center was chosen, even a null one. post() uses the default center while
    // none was ever set, and posts to no center at all after an explicit nullptr.
    d->centerSet = true;
}

ManagedObjectContext::ObserverToken ManagedObjectContext::addObjectsDidChangeObserver(
    std::function<void(const ObjectsDidChange&)> observer)
{
    const auto token = d->nextToken++;
    d->changeObservers.emplace_back(token, std::move(observer));
    return token;
}

ManagedObjectContext::ObserverToken ManagedObjectContext::addWillSaveObserver(
    std::function<void(ManagedObjectContext*)> observer)
{
    const auto token = d->nextToken++;
    d->willSaveObservers.emplace_back(token, std::move(observer));
    return token;
}

ManagedObjectContext::ObserverToken ManagedObjectContext::addDidSaveObserver(
    std::function<void(const ContextDidSave&)> observer)
{
    const auto token = d->nextToken++;
    d->didSaveObservers.emplace_back(token, std::move(observer));
    return token;
}

// Tokens of all three observer kinds come from the one counter `nextToken`, so a token is in at
// most one of the lists and can be looked for in each without knowing its kind. An unknown token
// changes nothing.
void ManagedObjectContext::removeObserver(ObserverToken token)
{
    auto drop = [token](auto& list) {
        list.erase(std::remove_if(list.begin(), list.end(), [token](const auto& e) { return e.first == token; }),
                   list.end());
    };
    drop(d->changeObservers);
    drop(d->willSaveObservers);
    drop(d->didSaveObservers);
}

// ---------------------------------------------------------------------------------------------
// Store access

PersistentStore* ManagedObjectContextPrivate::store() const
{
    auto coordinator = q->persistentStoreCoordinator();
    // Only the coordinator's first store is used. Without one the answer is null, which the
    // loading code treats as nothing to load and insertNewObject() as a reason to refuse.
    if (!coordinator || coordinator->persistentStores().isEmpty())
        return nullptr;
    return coordinator->persistentStores().first().get();
}

const ManagedObjectModel* ManagedObjectContextPrivate::model() const
{
    auto coordinator = q->persistentStoreCoordinator();
    return coordinator ? &coordinator->model() : nullptr;
}

// Runs the block on the parent's queue and waits, so blocks may capture the caller's locals by
// reference and fill them in. `parent` must be set. A parent that has to ask its own parent makes
// the same hop again, one level further up.
void ManagedObjectContextPrivate::onParent(const std::function<void(ManagedObjectContextPrivate&)>& block) const
{
    ManagedObjectContextPrivate& p = *parent->d;
    parent->d->queue.sync([&] { block(p); });
}

// ---------------------------------------------------------------------------------------------
// Objects

ManagedObject* ManagedObjectContextPrivate::registered(const ObjectID& id) const
{
    const auto it = objects.find(id);
    return it == objects.end() ? nullptr : it->second.get();
}

// Makes and registers the object for an ID that is not registered yet; callers check with
// registered() or use a fresh ID, since a second object for the same ID would not be stored and
// the returned pointer would dangle. Without a snapshot the object is a fault, or is about to
// become an inserted object. With one, it is registered and marked Awake before awakeFromFetch()
// runs, so the hook can already look itself up and read its values.
ManagedObject* ManagedObjectContextPrivate::makeObject(const ObjectID& id, SnapshotRef snapshot)
{
    std::unique_ptr<ManagedObject> object = id.entity()->makeObject();
    object->m_id = id;
    object->m_context = q;
    object->m_snapshot = std::move(snapshot);
    ManagedObject* raw = object.get();
    objects.emplace(id, std::move(object));
    ++entityCounts[id.entity()];
    if (raw->m_snapshot) {
        raw->m_flags |= ObjectFlag::Awake;
        raw->awakeFromFetch();
    }
    return raw;
}

// Makes sure the object's committed values are loaded and tells whether the object exists. An
// inserted object answers true although it has no snapshot, so code that goes on to use m_snapshot
// must rule out Inserted first.
bool ManagedObjectContextPrivate::fireFault(ManagedObject* object)
{
    if (object->m_snapshot || (object->m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone)))
        return !(object->m_flags & ObjectFlag::Gone);
    SnapshotRef snapshot;
    if (parent) {
        onParent([&](ManagedObjectContextPrivate& p) {
            ManagedObject* theirs = p.registered(object->m_id);
            // The parent may not know the object yet. It then gets a fault of its own, which loads
            // in turn from the parent's parent or the store.
            if (!theirs)
                theirs = p.makeObject(object->m_id, SnapshotRef());
            // The child's committed values are the parent's current ones, unsaved edits included.
            // An object that the parent has deleted but not yet saved counts as missing here.
            if (p.fireFault(theirs) && !(theirs->m_flags & ObjectFlag::Deleted))
                snapshot = p.currentSnapshot(theirs);
        });
    } else if (PersistentStore* s = store()) {
        auto loaded = s->snapshot(object->m_id);
        if (loaded)
            snapshot = loaded.value();
        else
            logWarn(QStringLiteral("Cannot load %1: %2"), object->objectURI(), loaded.error().message);
    }
    // Gone is remembered, so later calls answer from the flag and do not ask the parent or the
    // store again.
    if (!snapshot) {
        object->m_flags |= ObjectFlag::Gone;
        return false;
    }
    object->m_snapshot = std::move(snapshot);
    // The snapshot is already in place, so reads from the hook do not start another load. The flag
    // outlives a refresh: an object that turns into a fault again and is reloaded does not get
    // awakeFromFetch() a second time.
    if (!(object->m_flags & ObjectFlag::Awake)) {
        object->m_flags |= ObjectFlag::Awake;
        object->awakeFromFetch();
    }
    return true;
}

ObjectState& ManagedObjectContextPrivate::state(ManagedObject* object)
{
    if (!object->m_state)
        object->m_state = std::make_unique<ObjectState>();
    return *object->m_state;
}

void ManagedObjectContextPrivate::track(ManagedObject* object)
{
    // The flag replaces a search through `changed`. Whoever takes an object off that list must
    // clear the flag as well, or its next change would not be tracked.
    if (object->m_flags & ObjectFlag::Tracked)
        return;
    object->m_flags |= ObjectFlag::Tracked;
    changed.push_back(object);
}

// Only a main-queue context schedules its own rounds; the other kind gets them from perform(),
// performAndWait() or an explicit processPendingChanges(). The flag folds many edits into one
// queued call: a hundred sets in a row queue a single block. It is cleared before processing, so
// an edit made while the round runs can queue another.
void ManagedObjectContextPrivate::scheduleProcessing()
{
    if (type != ManagedObjectContext::ConcurrencyType::MainQueue || processingScheduled)
        return;
    processingScheduled = true;
    std::weak_ptr<ManagedObjectContext> weak = q->weak_from_this();
    queue.async([weak] {
        if (auto self = weak.lock()) {
            self->d->processingScheduled = false;
            self->processPendingChanges();
        }
    });
}

ManagedObject* ManagedObjectContext::insertNewObject(const QString& entityName)
{
    const ManagedObjectModel* model = d->model();
    const EntityDescription* entity = model ? model->entityNamed(entityName) : nullptr;
    if (!entity) {
        logWarn(QStringLiteral("Cannot insert an object of the unknown entity %1"), entityName);
        return nullptr;
    }
    return insertNewObject(entity);
}

ManagedObject* ManagedObjectContext::insertNewObject(const EntityDescription* entity)
{
    PersistentStore* store = d->store();
    // The entity must be the very object held by this context's model; one of the same name from
    // another model instance is refused.
    if (!store || !entity || entity->isAbstract() || entity->model() != d->model()) {
        logWarn(QStringLiteral("Cannot insert an object of entity %1"), entity ? entity->name() : QString());
        return nullptr;
    }
    ManagedObject* object = d->makeObject(store->newObjectID(entity), SnapshotRef());
    // Set after makeObject(), which was given no snapshot and so has not called awakeFromFetch().
    // Awake is set here to keep that hook from running later for an object that began with
    // awakeFromInsert().
    object->m_flags |= ObjectFlag::Inserted | ObjectFlag::Awake;
    ObjectState& st = d->state(object);
    // A new object keeps every value it is given among its changes: room for all of them at
    // once, so filling it in never moves them.
    std::size_t room = 0;
    // To-many relations are kept apart from the changes and need no room there. An entity with
    // five attributes, one to-one and two to-many relations reserves six places.
    for (const PropertyDescription* p : entity->properties())
        if (const RelationshipDescription* r = p->asRelationship(); !r || !r->isToMany())
            ++room;
    st.changes.reserve(room);
    // Defaults go straight into the changes without a previous value being recorded, as the event
    // record below marks the whole object as new.
    for (const PropertyDescription* p : entity->properties())
        if (const AttributeDescription* a = p->asAttribute(); a && !a->defaultValue().isNull())
            st.putChange(a->index(), PropertyValue(a->defaultValue()));
    d->track(object);
    d->eventRecord(object).inserted = true;
    d->scheduleProcessing();
    // Comes last, when the object is tracked and its record says inserted. Values set in the hook
    // then belong to the insertion and are not recorded as separate updates.
    object->awakeFromInsert();
    return object;
}

// Does not load anything: an ID that the store does not have still yields a fault, and its absence
// shows when a value is first read. Repeated calls give the same pointer, also for an object that
// is Deleted or Gone by now. Null comes back for a null ID, or for an unregistered one of another
// model.
ManagedObject* ManagedObjectContext::objectWithID(const ObjectID& id)
{
    if (id.isNull())
        return nullptr;
    if (ManagedObject* o = d->registered(id))
        return o;
    if (id.entity()->model() != d->model())
        return nullptr;
    return d->makeObject(id, SnapshotRef());
}

// Unlike objectWithID(), this forces the load to prove that the object exists. Inserted and
// already loaded objects pass without asking the store.
Result<ManagedObject*> ManagedObjectContext::existingObjectWithID(const ObjectID& id)
{
    ManagedObject* o = objectWithID(id);
    if (!o || !d->fireFault(o))
        return StoreError::make(StoreError::NotFound,
                                QStringLiteral("No object for %1").arg(id.isNull() ? QStringLiteral("nil") : id.uriRepresentation()));
    return o;
}

ManagedObject* ManagedObjectContext::objectRegisteredForID(const ObjectID& id) const { return d->registered(id); }

QList<ManagedObject*> ManagedObjectContext::registeredObjects() const
{
    QList<ManagedObject*> out;
    // Faults are listed too. Gone objects stay in the map to keep old pointers valid, so they are
    // filtered out here.
    for (const auto& [id, o] : d->objects)
        if (!(o->m_flags & ObjectFlag::Gone))
            out.append(o.get());
    return out;
}

QList<ManagedObject*> ManagedObjectContext::insertedObjects() const
{
    QList<ManagedObject*> out;
    for (ManagedObject* o : d->changed)
        if (o->m_flags & ObjectFlag::Inserted)
            out.append(o);
    return out;
}

QList<ManagedObject*> ManagedObjectContext::updatedObjects() const
{
    QList<ManagedObject*> out;
    for (ManagedObject* o : d->changed)
        if (o->isUpdated())
            out.append(o);
    return out;
}

QList<ManagedObject*> ManagedObjectContext::deletedObjects() const
{
    QList<ManagedObject*> out;
    for (ManagedObject* o : d->changed)
        if (o->m_flags & ObjectFlag::Deleted)
            out.append(o);
    return out;
}

bool ManagedObjectContext::hasChanges() const
{
    // Being tracked is not proof of a change: setValue() also tracks an object whose value went
    // back to the committed one and whose change entry was dropped. So the objects are asked one
    // by one.
    for (ManagedObject* o : d->changed)
        if (o->hasChanges())
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Values

PropertyValue ManagedObjectContextPrivate::committedValue(ManagedObject* object, const PropertyDescription* property)
{
    if (object->m_flags & ObjectFlag::Inserted)
        return PropertyValue();
    // The cache for these values lives in the object's state, which is created for it if needed. A
    // non-null m_state therefore does not mean that the object has changes.
    if (const AttributeDescription* a = property->asAttribute(); a && a->isLoadedOnDemand()) {
        ObjectState& st = state(object);
        const auto it = st.onDemand.constFind(a->index());
        if (it != st.onDemand.constEnd())
            return PropertyValue(*it);
        if (object->m_flags & ObjectFlag::Gone)
            return PropertyValue();
        Value v;
        if (parent) {
            onParent([&](ManagedObjectContextPrivate& p) {
                ManagedObject* theirs = p.registered(object->m_id);
                if (!theirs)
                    theirs = p.makeObject(object->m_id, SnapshotRef());
                // The parent's current value is taken, so an unsaved edit made there is what this
                // context sees as committed.
                v = p.currentValue(theirs, a).value();
            });
        } else if (PersistentStore* s = store()) {
            auto loaded = s->onDemandValue(object->m_id, a);
            if (loaded)
                v = loaded.value();
            else
                logWarn(QStringLiteral("Cannot load %1 of %2: %3"), a->name(), object->objectURI(), loaded.error().message);
        }
        // Null is cached like any other result, so an empty attribute is read once and not on
        // every access. The entry stays until the state is dropped or refreshObject() clears it.
        st.onDemand.insert(a->index(), v);
        return PropertyValue(v);
    }
    if (const RelationshipDescription* r = property->asRelationship(); r && r->isToMany())
        return PropertyValue(toManyState(object, r).committed.list());
    if (!fireFault(object))
        return PropertyValue();
    return object->m_snapshot->propertyValue(property->index());
}

// Looks at this context's own change first and at the committed value last. A change that holds
// null still counts as a change: with "a" committed and null set, findChange() returns a pointer
// to the null, and the answer is null and not "a".
PropertyValue ManagedObjectContextPrivate::currentValue(ManagedObject* object, const PropertyDescription* property)
{
    if (const RelationshipDescription* r = property->asRelationship(); r && r->isToMany())
        return PropertyValue(toManyState(object, r).current.list());
    if (object->m_state)
        if (PropertyValue* v = object->m_state->findChange(property->index()))
            return *v;
    return committedValue(object, property);
}

// Gives the members of a to-many relation, loading them on first use. The returned reference
// points into the object's state, so it must not be kept across calls that may load or drop
// relations of that object.
ToManyState& ManagedObjectContextPrivate::toManyState(ManagedObject* object, const RelationshipDescription* relation)
{
    ObjectState& st = state(object);
    auto it = st.toMany.find(relation->index());
    if (it != st.toMany.end())
        return *it;
    QList<ObjectID> committed;
    // Inserted objects have nothing committed and Gone ones nothing left to load, so both start
    // from an empty list.
    if (!(object->m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone))) {
        if (parent) {
            onParent([&](ManagedObjectContextPrivate& p) {
                ManagedObject* theirs = p.registered(object->m_id);
                if (!theirs)
                    theirs = p.makeObject(object->m_id, SnapshotRef());
                committed = p.toManyState(theirs, relation).current.list();
            });
        } else if (PersistentStore* s = store()) {
            auto loaded = s->members(object->m_id, relation);
            if (loaded)
                committed = loaded.value();
            else
                logWarn(QStringLiteral("Cannot load %1 of %2: %3"), relation->name(), object->objectURI(), loaded.error().message);
        }
    }
    ToManyState fresh;
    // Changes made before the list was loaded are applied now. If the store has A and B, and this
    // context has since pointed B elsewhere and C here, `committed` is A, B and `current` is A, C.
    // The adjusting has to come before the next line, which moves `committed` away.
    fresh.current = adjustedMembers(object, relation, committed);
    fresh.committed = std::move(committed);
    noteLoadedMembers(object, relation, fresh);
    return *st.toMany.insert(relation->index(), std::move(fresh));
}

MemberList ManagedObjectContextPrivate::adjustedMembers(ManagedObject* object, const RelationshipDescription* relation,
                                                        const QList<ObjectID>& committed)
{
    MemberList current = committed;
    // The flags are tested as well because revive() and refreshObject() can bring an object back
    // without taking it off deletedSinceSave; such an object remains a member.
    for (ManagedObject* other : deletedSinceSave)
        if ((other->m_flags & (ObjectFlag::Deleted | ObjectFlag::Gone)) &&
            other->entity()->isKindOfEntity(relation->destinationEntity()))
            current.removeAll(other->m_id);
    // Without an inverse, no change on another object can say anything about these members, so the
    // committed list less the deleted objects is the answer.
    const RelationshipDescription* inverse = relation->inverseRelationship();
    if (!inverse)
        return current;
    const auto changes = relationChanges.find(inverse);
    if (changes == relationChanges.end())
        return current;
    // Only objects that name this one in their changes, or are committed members, can change its
    // members: when those are fewer than the changed objects, only they are looked at (in the
    // order of their changes).
    const ChangedByRelation& c = changes->second;
    const auto named = c.byTarget.find(object->m_id);
    const std::size_t namedCount = named == c.byTarget.end() ? 0 : named->second.size();
    std::vector<ManagedObject*> candidates;
    // With two objects naming this one, three committed members and a thousand changed objects, 5
    // < 1000 holds and at most five candidates are examined.
    if (namedCount + static_cast<std::size_t>(committed.size()) < c.objects.size()) {
        std::vector<std::size_t> places;
        auto consider = [&](const ManagedObject* o) {
            if (const auto p = c.present.find(o); p != c.present.end())
                places.push_back(p->second);
        };
        if (namedCount)
            for (const ManagedObject* o : named->second)
                consider(o);
        for (const ObjectID& id : committed)
            if (const ManagedObject* o = registered(id))
                consider(o);
        // The places are positions in c.objects, so sorting them gives the order a full scan would
        // have; both branches then append new members in the same order. Dropping repeats is
        // needed because an object can be a committed member and also name this one.
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        candidates.reserve(places.size());
        for (std::size_t p : places)
            candidates.push_back(c.objects[p]);
    } else {
        candidates = c.objects;
    }
    for (ManagedObject* other : candidates) {
        if (!other->m_state || (other->m_flags & (ObjectFlag::Deleted | ObjectFlag::Gone)) ||
            !other->entity()->isKindOfEntity(relation->destinationEntity()))
            continue;
        const bool member = current.contains(other->m_id);
        if (!inverse->isToMany()) {
            const PropertyValue* v = other->m_state->findChange(inverse->index());
            // No change entry means that the object still points where it was committed to point,
            // which the loaded list already reflects. An entry holding null or another owner takes
            // it out of the list.
            if (!v)
                continue;
            const bool points = v->objectID() == object->m_id;
            if (points && !member)
                current.append(other->m_id);
            else if (!points && member)
                current.removeAll(other->m_id);
        } else {
            const auto it = other->m_state->toMany.constFind(inverse->index());
            if (it == other->m_state->toMany.constEnd())
                continue;
            // For many-to-many, only a net difference on the other side counts. An object that was
            // linked before and still is leaves the list as it is, and the `member` test keeps a
            // link from being added twice.
            const bool now = it->current.contains(object->m_id);
            const bool before = it->committed.contains(object->m_id);
            if (now && !before && !member)
                current.append(other->m_id);
            else if (!now && before && member)
                current.removeAll(other->m_id);
        }
    }
    return current;
}

// The object's single values as this context sees them, packed for a child context. A clean object
// hands out its own snapshot, shared and not rebuilt. To-many members are not part of it; a child
// asks toManyState() for those.
SnapshotRef ManagedObjectContextPrivate::currentSnapshot(ManagedObject* object)
{
    const bool inserted = object->m_flags & ObjectFlag::Inserted;
    if (!inserted && !fireFault(object))
        return SnapshotRef();
    const bool clean = !object->m_state || object->m_state->changes.empty();
    if (!inserted && clean)
        return object->m_snapshot;
    // Values are placed by property index, and an inserted object starts with one null per
    // property. m_state can be used below without a check: inserted objects are given one when
    // they are made or revived, and any other object gets this far only with changes in it.
    std::vector<PropertyValue> values = inserted ? std::vector<PropertyValue>(object->entity()->properties().size())
                                                 : object->m_snapshot->toValues();
    for (const auto& [index, value] : object->m_state->changes)
        values[index] = value;
    return Snapshot::fromValues(object->entity(), object->m_id.storeTag(), 0, values);
}

// Checks a value against its property and returns the form to be stored. Callers must go on with
// the result and not with their argument, because an attribute value may be converted and a member
// list loses its duplicates.
Result<PropertyValue> ManagedObjectContextPrivate::checkedValue(const PropertyDescription* property,
                                                               const PropertyValue& value) const
{
    auto wrongKind = [&] {
        return StoreError::make(StoreError::Validation, QStringLiteral("The value %1 does not fit %2.%3")
                                                            .arg(value.description(), property->entity()->name(),
                                                                 property->name()));
    };
    if (const AttributeDescription* a = property->asAttribute()) {
        if (!value.isValue() && !value.isNull())
            return wrongKind();
        Value converted;
        if (!a->accepts(value.value(), &converted))
            return wrongKind();
        return PropertyValue(converted);
    }
    const RelationshipDescription* r = property->asRelationship();
    auto fits = [&](const ObjectID& id) {
        return !id.isNull() && id.entity()->isKindOfEntity(r->destinationEntity());
    };
    if (!r->isToMany()) {
        if (value.isNull())
            return PropertyValue();
        // Objects of a subentity of the destination fit as well. A null ID wrapped as an object ID
        // is refused; clearing the relation takes a null value.
        if (!value.isObjectID() || !fits(value.objectID()))
            return wrongKind();
        return value;
    }
    if (value.isNull())
        return PropertyValue(QList<ObjectID>());
    if (!value.isList())
        return wrongKind();
    QList<ObjectID> ids;
    // One member that does not fit refuses the whole list. Repeated IDs keep their first place: A,
    // B, A becomes A, B.
    for (const PropertyValue& e : value.list()) {
        if (!e.isObjectID() || !fits(e.objectID()))
            return wrongKind();
        if (!ids.contains(e.objectID()))
            ids.append(e.objectID());
    }
    return PropertyValue(ids);
}

// Finds or starts the object's record for this round. `eventOrder` keeps the order in which
// objects first changed, and each object in `event` is in it once; code that removes an object
// from one must remove it from the other.
ManagedObjectContextPrivate::EventRecord& ManagedObjectContextPrivate::eventRecord(ManagedObject* object)
{
    auto it = event.find(object);
    if (it == event.end()) {
        eventOrder.push_back(object);
        it = event.emplace(object, EventRecord{}).first;
    }
    return it->second;
}

void ManagedObjectContextPrivate::recordPrevious(ManagedObject* object, int index, const PropertyValue& previous)
{
    EventRecord& rec = eventRecord(object);
    if (rec.inserted)
        return;  // new in this round: every key it has counts as changed
    // Setting "a" to "b" and then to "c" keeps "a" as the previous value. setAgain tells the round
    // to compare, since the second set may have led back to "a".
    if (!rec.previous.contains(index))
        rec.previous.insert(index, previous);
    else
        rec.setAgain = true;
    scheduleProcessing();
}

// The one way in for single values, and the checked way in for whole member lists.
// `maintainInverse` is false when the call itself comes from updating the other side, which keeps
// two linked objects from updating each other without end. Setting the value that is already there
// succeeds without recording or tracking anything.
Result<void> ManagedObjectContextPrivate::setValue(ManagedObject* object, const PropertyDescription* property,
                                                   const PropertyValue& value, bool observed, bool maintainInverse)
{
    if (object->m_flags & ObjectFlag::Gone)
        return StoreError::make(StoreError::Validation,
                                QStringLiteral("%1 no longer exists").arg(object->objectURI()));
    auto checked = checkedValue(property, value);
    if (!checked)
        return checked.error();
    if (!observed) {
        // Silent sets leave no previous value behind, so the next round can no longer trust that a
        // recorded key still differs from its old value and compares them all. This is noted even
        // if the set turns out to change nothing.
        unobservedSetsInRound = true;
        ++unannouncedChanges;
    }
    if (const RelationshipDescription* r = property->asRelationship(); r && r->isToMany()) {
        setToMany(object, r, checked->objectIDs(), observed, maintainInverse);
        return Result<void>::success();
    }
    const PropertyValue previous = currentValue(object, property);
    if (previous == checked.value())
        return Result<void>::success();
    // Asked a second time because reading the previous value may have fired the fault and found
    // that the object does not exist, as with an ID the store does not know.
    if (object->m_flags & ObjectFlag::Gone)
        return StoreError::make(StoreError::NotFound, QStringLiteral("%1 does not exist").arg(object->objectURI()));
    if (observed)
        recordPrevious(object, property->index(), previous);
    ObjectState& st = state(object);
    const bool inserted = object->m_flags & ObjectFlag::Inserted;
    // Going back to the committed value removes the entry: "a" to "b" to "a" leaves nothing to
    // save for this key. An inserted object has no committed value to fall back on, so it keeps an
    // entry even for null.
    if (!inserted && committedValue(object, property) == checked.value())
        st.removeChange(property->index());
    else
        st.putChange(property->index(), checked.value());
    track(object);
    if (const RelationshipDescription* rel = property->asRelationship()) {
        noteRelationChange(object, rel);
        noteTarget(object, rel, checked->objectID());
    }

    const RelationshipDescription* r = property->asRelationship();
    if (!r || !maintainInverse || !r->inverseRelationship())
        return Result<void>::success();
    const RelationshipDescription* inverse = r->inverseRelationship();
    const ObjectID before = previous.objectID();
    const ObjectID after = checked->objectID();
    // Moving an object from owner A to owner B takes it out of A's members and adds it to B's.
    // Either ID may be null, when the object had no owner or loses the one it had.
    if (inverse->isToMany()) {
        if (!before.isNull())
            insertIntoOwnerSet(before, inverse, object, false);
        if (!after.isNull())
            insertIntoOwnerSet(after, inverse, object, true);
        return Result<void>::success();
    }
    // One-to-one: the old partner lets go, the new partner's old partner loses it.
    if (!before.isNull())
        if (ManagedObject* old = q->objectWithID(before); old && currentValue(old, inverse).objectID() == object->m_id)
            static_cast<void>(setValue(old, inverse, PropertyValue(), observed, false));
    // Suppose X is given partner P, who is still paired with Y. Y's side is cleared first, then P
    // is pointed at X; X itself was set above. These sets do not maintain the inverse, because
    // each side is handled here explicitly.
    if (!after.isNull()) {
        ManagedObject* partner = q->objectWithID(after);
        const ObjectID partnersOld = currentValue(partner, inverse).objectID();
        if (!partnersOld.isNull() && partnersOld != object->m_id)
            if (ManagedObject* o = q->objectWithID(partnersOld))
                static_cast<void>(setValue(o, r, PropertyValue(), observed, false));
        static_cast<void>(setValue(partner, inverse, PropertyValue(object->m_id), observed, false));
    }
    return Result<void>::success();
}

// Adds or removes one member in the owner's loaded list when the change was made from the member's
// side. It does not touch the member itself. A list that already has the wanted state is left
// alone, so a link that both sides report is entered once.
void ManagedObjectContextPrivate::insertIntoOwnerSet(const ObjectID& owner, const RelationshipDescription* relation,
                                                     ManagedObject* member, bool add)
{
    ManagedObject* o = registered(owner);
    if (!o || !o->m_state)
        return;  // not loaded: its members are worked out from the changes when it is read
    auto it = o->m_state->toMany.find(relation->index());
    if (it == o->m_state->toMany.end())
        return;
    const bool present = it->current.contains(member->m_id);
    if (present == add)
        return;
    // Has to come before the list is changed below, since the previous members are copied from
    // that same list.
    recordPreviousMembers(o, relation->index(), it->current);
    if (add)
        it->current.append(member->m_id);
    else
        it->current.removeAll(member->m_id);
    it->touch(member->m_id);
    track(o);
    noteRelationChange(o, relation);
    noteTarget(o, relation, member->m_id);
}

void ManagedObjectContextPrivate::recordPreviousMembers(ManagedObject* object, int index, const MemberList& previous)
{
    EventRecord& rec = eventRecord(object);
    if (rec.inserted)
        return;
    // Tested here, ahead of recordPrevious(), so that the member list is not copied into a value
    // that would be thrown away. Adding many members one at a time copies the list for the first
    // one only.
    if (rec.previous.contains(index)) {
        rec.setAgain = true;
        scheduleProcessing();
        return;
    }
    recordPrevious(object, index, PropertyValue(previous.list()));
}

void ManagedObjectContextPrivate::setToMany(ManagedObject* object, const RelationshipDescription* relation,
                                            const QList<ObjectID>& members, bool observed, bool maintainInverse)
{
    const MemberList& current = toManyState(object, relation).current;
    const QSet<ObjectID> after(members.begin(), members.end());
    // Compared as sets, so the same members in another order are no change and the stored order
    // stays.
    if (current.set() == after)
        return;
    // Members that stay keep their order; new ones go to the end.
    QList<ObjectID> removed;
    for (const ObjectID& id : current)
        if (!after.contains(id))
            removed.append(id);
    // The full new list is passed as the additions; changeMembers() skips those already present.
    // With A, B, C stored and C, D set, A and B are removed, C stays and D is appended, giving C,
    // D.
    changeMembers(object, relation, members, removed, observed, maintainInverse);
}

// Adds or removes a single member without building and checking the whole list. Adding one that is
// present or removing one that is absent succeeds at once.
Result<void> ManagedObjectContextPrivate::changeMember(ManagedObject* object, const RelationshipDescription* relation,
                                                       const ObjectID& member, bool add)
{
    if (toManyState(object, relation).current.contains(member) == add)
        return Result<void>::success();
    const bool fits = !member.isNull() && member.entity()->isKindOfEntity(relation->destinationEntity());
    if ((object->m_flags & ObjectFlag::Gone) || (add && !fits)) {
        // Refused: the whole list tells why.
        QList<ObjectID> members = toManyState(object, relation).current.list();
        if (add)
            members.append(member);
        else
            members.removeAll(member);
        return setValue(object, relation, PropertyValue(members), true);
    }
    changeMembers(object, relation, add ? QList<ObjectID>{member} : QList<ObjectID>(),
                  add ? QList<ObjectID>() : QList<ObjectID>{member}, true, true);
    return Result<void>::success();
}

// Applies additions and removals to one to-many list, first on this side and then, if asked, on
// the members' side. IDs that would change nothing are filtered out first, and if none remain no
// record is made and the object is not tracked.
void ManagedObjectContextPrivate::changeMembers(ManagedObject* object, const RelationshipDescription* relation,
                                                const QList<ObjectID>& added, const QList<ObjectID>& removed,
                                                bool observed, bool maintainInverse)
{
    QList<ObjectID> joined, left;
    {
        const MemberList& current = toManyState(object, relation).current;
        QSet<ObjectID> seen;
        // Repeats can occur only in a list of more than one ID, so a single addition or removal
        // does without the `seen` set.
        for (const ObjectID& id : added)
            if (!current.contains(id) && (added.size() == 1 || !seen.contains(id))) {
                if (added.size() > 1)
                    seen.insert(id);
                joined.append(id);
            }
        seen.clear();
        for (const ObjectID& id : removed)
            if (current.contains(id) && (removed.size() == 1 || !seen.contains(id))) {
                if (removed.size() > 1)
                    seen.insert(id);
                left.append(id);
            }
        if (joined.isEmpty() && left.isEmpty())
            return;
        if (observed)
            recordPreviousMembers(object, relation->index(), current);
    }
    // toManyState() above has made sure that this entry exists. Without that call, operator[]
    // would create an empty one and the committed members would be lost.
    ToManyState& members = state(object).toMany[relation->index()];
    for (const ObjectID& id : left) {
        members.current.removeAll(id);
        members.touch(id);
    }
    for (const ObjectID& id : joined) {
        members.current.append(id);
        members.touch(id);
    }
    track(object);
    noteRelationChange(object, relation);
    for (const ObjectID& id : joined)
        noteTarget(object, relation, id);
    for (const ObjectID& id : left)
        noteTarget(object, relation, id);
    if (!maintainInverse || !relation->inverseRelationship())
        return;
    const RelationshipDescription* inverse = relation->inverseRelationship();
    for (const ObjectID& id : joined) {
        ManagedObject* m = q->objectWithID(id);
        if (!m)
            continue;
        if (inverse->isToMany()) {
            insertIntoOwnerSet(id, inverse, object, true);
            continue;
        }
        // When a member belonging to list L1 is added to list L2, it leaves L1's loaded members
        // and its to-one value then becomes L2. L2's own list is already done, so setValue() is
        // told not to maintain the inverse.
        const ObjectID oldOwner = currentValue(m, inverse).objectID();
        if (oldOwner == object->m_id)
            continue;
        if (!oldOwner.isNull())
            insertIntoOwnerSet(oldOwner, relation, m, false);
        static_cast<void>(setValue(m, inverse, PropertyValue(object->m_id), observed, false));
    }
    for (const ObjectID& id : left) {
        ManagedObject* m = q->objectWithID(id);
        if (!m)
            continue;
        if (inverse->isToMany()) {
            insertIntoOwnerSet(id, inverse, object, false);
            continue;
        }
        // Cleared only if it still points here; a member that has another owner by now keeps it.
        if (currentValue(m, inverse).objectID() == object->m_id)
            static_cast<void>(setValue(m, inverse, PropertyValue(), observed, false));
    }
}

// ---------------------------------------------------------------------------------------------
// Deleting

std::vector<std::pair<int, PropertyValue>> ManagedObjectContextPrivate::fullState(ManagedObject* object)
{
    // Collects what undo needs to bring the object back: each value that is not null and each
    // member list that is not empty. It reads every property, so it also loads attributes that are
    // otherwise read on demand and all to-many relations.
    std::vector<std::pair<int, PropertyValue>> values;
    for (const PropertyDescription* p : object->entity()->properties()) {
        PropertyValue v = currentValue(object, p);
        if (const RelationshipDescription* r = p->asRelationship(); r && r->isToMany()) {
            if (!v.list().isEmpty())
                values.emplace_back(p->index(), v);
        } else if (!v.isNull()) {
            values.emplace_back(p->index(), v);
        }
    }
    return values;
}

Result<void> ManagedObjectContextPrivate::deleteObject(ManagedObject* object)
{
    if (!object || object->m_context != q)
        return StoreError::make(StoreError::InvalidRequest, QStringLiteral("The object does not belong to this context"));
    // An object already deleted succeeds at once. This also ends cascades that run in a circle: if
    // A cascades to B and B back to A, the second visit to A finds the flag set below and returns.
    if (object->m_flags & (ObjectFlag::Deleted | ObjectFlag::Gone))
        return Result<void>::success();
    if (!(object->m_flags & ObjectFlag::Inserted) && !fireFault(object))
        return Result<void>::success();
    const EntityDescription* entity = object->entity();

    // All Deny relations are checked before anything is changed, so a refusal leaves the object
    // and its relations as they were.
    for (const PropertyDescription* p : entity->properties()) {
        const RelationshipDescription* r = p->asRelationship();
        if (!r || r->deleteRule() != DeleteRule::Deny)
            continue;
        const PropertyValue v = currentValue(object, r);
        if (r->isToMany() ? !v.list().isEmpty() : !v.isNull())
            return StoreError::make(StoreError::Validation,
                                    QStringLiteral("%1 cannot be deleted while its %2 has objects")
                                        .arg(object->objectURI(), r->name()));
    }

    // Taken before the flags change and the links are cut, or the saved state would lack them.
    // `rec` is used again at the end, after nested calls have added records for other objects, so
    // `event` must be a container whose references survive insertion.
    EventRecord& rec = eventRecord(object);
    rec.deletedState = fullState(object);
    scheduleProcessing();

    const bool wasInserted = object->m_flags & ObjectFlag::Inserted;
    // An inserted object was never stored, so it is Gone right away; any other stays Deleted until
    // the deletion is saved. Its relations can still be read below, since the to-one values remain
    // in the object's state or snapshot and fullState() has already loaded the to-many lists.
    object->m_flags |= wasInserted ? ObjectFlag::Gone : ObjectFlag::Deleted;
    object->m_flags &= static_cast<std::uint8_t>(~ObjectFlag::Inserted);
    track(object);
    deletedSinceSave.push_back(object);

    for (const PropertyDescription* p : entity->properties()) {
        const RelationshipDescription* r = p->asRelationship();
        if (!r)
            continue;
        const RelationshipDescription* inverse = r->inverseRelationship();
        const PropertyValue v = currentValue(object, r);
        // The targets are copied because deleting or unlinking one can change this object's own
        // relation while the loop runs.
        const QList<ObjectID> targets = r->isToMany() ? v.objectIDs()
                                                      : (v.isNull() ? QList<ObjectID>() : QList<ObjectID>{v.objectID()});
        for (const ObjectID& id : targets) {
            ManagedObject* target = q->objectWithID(id);
            if (!target)
                continue;
            switch (r->deleteRule()) {
            case DeleteRule::Cascade:
                static_cast<void>(deleteObject(target));
                break;
            case DeleteRule::Nullify:
            case DeleteRule::Deny:
                if (!inverse)
                    break;
                // With a to-many inverse the object leaves the target's list if that list is
                // loaded. With a to-one inverse the target is cleared only if it still points at
                // this object.
                if (inverse->isToMany())
                    insertIntoOwnerSet(id, inverse, object, false);
                else if (currentValue(target, inverse).objectID() == object->m_id)
                    static_cast<void>(setValue(target, inverse, PropertyValue(), true, false));
                break;
            case DeleteRule::NoAction:
                break;
            }
        }
    }

    // Links to it from relations without inverse, among the objects of this context.
    for (const EntityDescription* source : model()->entities()) {
        for (const PropertyDescription* p : source->properties()) {
            const RelationshipDescription* r = p->asRelationship();
            // Each relation is handled only under the entity it reports as its own, so one listed
            // by several entities is not scanned twice. The isKindOfEntity() test further down
            // brings in the objects of subentities.
            if (!r || p->entity() != source || r->isToMany() || r->inverseRelationship() ||
                !entity->isKindOfEntity(r->destinationEntity()))
                continue;
            bool holdsSources = false;
            // Going through all objects is costly, so it is skipped when none of the source entity
            // or the entities below it are counted in this context.
            for (const EntityDescription* e : source->entityTree())
                holdsSources = holdsSources || entityCounts[e] > 0;
            if (!holdsSources)
                continue;
            for (const auto& [id, o] : objects) {
                ManagedObject* other = o.get();
                // Objects with neither snapshot nor state are untouched faults. They are passed
                // over, since reading the relation would load each of them from the store.
                if (other == object || !other->entity()->isKindOfEntity(source) ||
                    (other->m_flags & ObjectFlag::Gone) || (!other->m_snapshot && !other->m_state))
                    continue;
                if (currentValue(other, r).objectID() == object->m_id)
                    static_cast<void>(setValue(other, r, PropertyValue(), true, false));
            }
        }
    }

    // Both conditions matter. An object inserted in an earlier round and never saved has already
    // been announced, so its deletion must be reported too. Erasing the record ends the life of
    // `rec`, which is not used after that.
    if (wasInserted && rec.inserted) {
        // Inserted and deleted within one round: nothing to report or undo.
        event.erase(object);
        eventOrder.erase(std::remove(eventOrder.begin(), eventOrder.end(), object), eventOrder.end());
    } else {
        rec.deleted = true;
    }
    return Result<void>::success();
}

Result<void> ManagedObjectContext::deleteObject(ManagedObject* object) { return d->deleteObject(object); }

// ---------------------------------------------------------------------------------------------
// Rounds

void ManagedObjectContext::processPendingChanges() { d->processPendingChanges(d->roundOrigin); }

void ManagedObjectContextPrivate::post(const ObjectsDidChange& change)
{
    ++postingDepth;
    // A copy, because an observer may add or remove observers while it is being called. One
    // removed during delivery can still be called for this change; one added hears of the next.
    auto observers = changeObservers;
    for (const auto& [token, observer] : observers)
        observer(change);
    --postingDepth;
    NotificationCenter* c = centerSet ? center : &NotificationCenter::defaultCenter();
    if (!c)
        return;
    ++postingDepth;
    QVariantMap info;
    info.insert(ContextNotification::insertedKey, QVariant::fromValue(change.inserted));
    info.insert(ContextNotification::updatedKey, QVariant::fromValue(change.updated));
    info.insert(ContextNotification::deletedKey, QVariant::fromValue(change.deleted));
    info.insert(ContextNotification::refreshedKey, QVariant::fromValue(change.refreshed));
    info.insert(ContextNotification::invalidatedKey, QVariant::fromValue(change.invalidated));
    info.insert(ContextNotification::originKey, static_cast<int>(change.origin));
    info.insert(ContextNotification::changesKey, QVariant::fromValue(&change));
    c->post(ContextNotification::objectsDidChange, q, info);
    --postingDepth;
}

void ManagedObjectContextPrivate::processPendingChanges(ChangeOrigin origin)
{
    // An observer that asks for processing during delivery returns here at once. Its edits are
    // gathered in fresh records, and the running loop picks them up in its next pass.
    if (processingDepth > 0)
        return;
    ++processingDepth;
    // The limit stops observers that answer each change with another one. After sixteen passes,
    // whatever is left stays recorded for the next call.
    for (int pass = 0; pass < 16 && (!eventOrder.empty() || !refreshed.empty()); ++pass) {
        auto records = std::move(event);
        auto order = std::move(eventOrder);
        auto refreshedNow = std::move(refreshed);
        // A container that was moved from is valid but its content is not specified, so each is
        // cleared explicitly before new edits go into it.
        event.clear();
        eventOrder.clear();
        refreshed.clear();
        // A key set once, through an observed change that is still the object's own value,
        // differs from its previous value (the set compared them); one set again, or touched by
        // an unobserved set, is compared here.
        const bool compareAll = std::exchange(unobservedSetsInRound, false);
        const bool undoable = undoManager && undoManager->isUndoRegistrationEnabled();

        ObjectsDidChange change;
        change.context = q;
        change.origin = origin;
        std::vector<UndoRecord> undo;
        if (undoable)
            undo.reserve(order.size());
        std::vector<int> same;
        for (ManagedObject* object : order) {
            EventRecord& rec = records[object];
            // Deletion outranks whatever else happened in the round: an object updated and then
            // deleted is reported as deleted alone. Undo records hold the opposite step: Revive
            // for a deletion, Remove for an insertion, Restore with the old values for an update.
            if (rec.deleted) {
                change.deleted.append(object);
                if (undoable)
                    undo.push_back(UndoRecord{UndoRecord::Kind::Revive, object->m_id, std::move(rec.deletedState)});
                rec.delivered = true;
                continue;
            }
            if (object->m_flags & ObjectFlag::Gone)
                continue;
            if (rec.inserted || rec.revived) {
                change.inserted.append(object);
                if (undoable)
                    undo.push_back(UndoRecord{UndoRecord::Kind::Remove, object->m_id, {}});
                rec.delivered = true;
                continue;
            }
            const EntityDescription* entity = object->entity();
            const bool compare = compareAll || rec.setAgain || !object->m_state;
            UndoRecord restore{UndoRecord::Kind::Restore, object->m_id, {}};
            same.clear();
            for (auto it = rec.previous.constBegin(); it != rec.previous.constEnd(); ++it) {
                const PropertyDescription* p = entity->properties()[it.key()];
                const RelationshipDescription* r = p->asRelationship();
                if (compare || (r && r->isToMany()) || !object->m_state->findChange(it.key())) {
                    const PropertyValue now = currentValue(object, p);
                    bool unchanged = now == it.value();
                    // Members in a different order count as unchanged. Removing A from A, B and
                    // adding it again gives B, A, which is neither reported nor offered for undo.
                    if (!unchanged && now.isList() && it.value().isList()) {
                        const QList<ObjectID> a = now.objectIDs();
                        const QList<ObjectID> b = it.value().objectIDs();
                        unchanged = QSet<ObjectID>(a.begin(), a.end()) == QSet<ObjectID>(b.begin(), b.end());
                    }
                    if (unchanged) {
                        // Gathered now and removed after the loop, because removing from the
                        // record here would disturb the iteration over it.
                        same.push_back(it.key());
                        continue;
                    }
                }
                if (undoable)
                    restore.values.emplace_back(it.key(), it.value());
            }
            // Only the keys that changed are reported.
            for (int index : same)
                rec.previous.remove(index);
            // Nothing differs in the end, so the object is left out of both the notification and
            // the undo action.
            if (rec.previous.isEmpty())
                continue;
            change.updated.append(object);
            if (undoable)
                undo.push_back(std::move(restore));
            rec.delivered = true;
        }
        for (ManagedObject* object : refreshedNow)
            if (!change.refreshed.contains(object))
                change.refreshed.append(object);

        const bool anything = !change.inserted.isEmpty() || !change.updated.isEmpty() || !change.deleted.isEmpty() ||
                              !change.refreshed.isEmpty();
        // Registered before the observers run. Edits they make are handled in the next pass and so
        // are registered after the changes they respond to.
        if (!undo.empty())
            registerUndo(std::move(undo));
        if (anything) {
            // Keeps this pass's records within reach while observers run, since `event` no longer
            // holds them. The earlier pointer is put back afterwards because `records` ends with
            // the pass.
            const auto* outer = std::exchange(deliveringRecords, &records);
            post(change);
            deliveringRecords = outer;
        }
    }
    --processingDepth;
}

// Reads a date as milliseconds without building a value and without loading anything. No result
// can mean a null date, but also a fault, another type or an attribute read on demand, so the
// caller cannot take it as proof of null.
std::optional<qint64> ManagedObjectContextPrivate::currentDateInstant(const ManagedObject* object,
                                                                     const AttributeDescription* attribute)
{
    if (attribute->type() != AttributeType::Date)
        return std::nullopt;
    const int index = attribute->index();
    // A change of this context settles the answer even when it holds null; falling through to the
    // snapshot would bring back the overwritten date.
    if (object->m_state)
        if (const PropertyValue* v = object->m_state->findChange(index))
            return v->isValue() && v->value().isDate() ? std::optional<qint64>(v->value().dateValue().toMSecsSinceEpoch())
                                                       : std::nullopt;
    if ((object->m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone)) || !object->m_snapshot ||
        attribute->isLoadedOnDemand())
        return std::nullopt;
    const Snapshot& snapshot = *object->m_snapshot;
    if (!snapshot.hasSlot(index) || snapshot.isNull(index))
        return std::nullopt;
    // Dates are kept as milliseconds since the epoch (what the date read from them answers).
    return snapshot.integer(index);
}

// ---------------------------------------------------------------------------------------------
// Undo

void ManagedObjectContextPrivate::registerUndo(std::vector<UndoRecord> records)
{
    if (!undoManager || !undoManager->isUndoRegistrationEnabled())
        return;
    // The action holds the context weakly, so the undo manager does not keep it alive. The records
    // sit behind a shared pointer, so copying the action does not copy them.
    std::weak_ptr<ManagedObjectContext> weak = q->weak_from_this();
    auto shared = std::make_shared<std::vector<UndoRecord>>(std::move(records));
    undoManager->registerUndo(q, [weak, shared] {
        if (auto self = weak.lock())
            self->d->applyUndo(*shared);
    });
}

void ManagedObjectContextPrivate::applyUndo(const std::vector<UndoRecord>& records)
{
    // Objects come back first, so restored relations find them; removals come last.
    for (const UndoRecord& r : records)
        if (r.kind == UndoRecord::Kind::Revive)
            revive(r.id, r.values);
    for (const UndoRecord& r : records) {
        if (r.kind != UndoRecord::Kind::Restore)
            continue;
        ManagedObject* object = q->objectWithID(r.id);
        if (!object)
            continue;
        // Set as observed changes, so the values being replaced are recorded in turn. Undoing "a"
        // to "b" sets "a" again and records "b" as previous.
        for (const auto& [index, value] : r.values)
            static_cast<void>(setValue(object, object->entity()->properties()[index], value, true));
    }
    for (const UndoRecord& r : records)
        if (r.kind == UndoRecord::Kind::Remove)
            if (ManagedObject* object = registered(r.id))
                static_cast<void>(deleteObject(object));
    // Closes the round within the undo call, so what the undo changed is registered with the undo
    // manager now and not in some later round together with unrelated edits.
    processPendingChanges(ChangeOrigin::Local);
}

void ManagedObjectContextPrivate::revive(const ObjectID& id, const std::vector<std::pair<int, PropertyValue>>& values)
{
    ManagedObject* object = registered(id);
    // The deletion has not been saved yet, so the object still has its snapshot and clearing the
    // flag brings most of it back. Setting the values again restores the links that the deletion
    // cut; those that did not change are skipped by setValue().
    if (object && (object->m_flags & ObjectFlag::Deleted)) {
        object->m_flags &= static_cast<std::uint8_t>(~ObjectFlag::Deleted);
        eventRecord(object).revived = true;
        for (const auto& [index, value] : values)
            static_cast<void>(setValue(object, object->entity()->properties()[index], value, true));
        scheduleProcessing();
        return;
    }
    if (!object)
        object = makeObject(id, SnapshotRef());
    // There is no pending deletion to take back, so the object returns as a new one under its old
    // ID. Tracked is kept, as the object may still be in `changed` and must not be added twice;
    // all other flags, Gone among them, are dropped.
    object->m_flags = static_cast<std::uint8_t>((object->m_flags & ObjectFlag::Tracked) | ObjectFlag::Inserted |
                                                ObjectFlag::Awake);
    object->m_snapshot = SnapshotRef();
    object->m_state = std::make_unique<ObjectState>();
    track(object);
    eventRecord(object).inserted = true;
    scheduleProcessing();
    // Attributes are put in place directly and first. Relations then go through setValue(), which
    // also updates the objects at the other end. As the record already says inserted, no previous
    // values are kept for this object.
    for (const auto& [index, value] : values) {
        const PropertyDescription* p = object->entity()->properties()[index];
        if (p->isAttribute())
            object->m_state->putChange(index, value);
    }
    for (const auto& [index, value] : values) {
        const PropertyDescription* p = object->entity()->properties()[index];
        if (p->isRelationship())
            static_cast<void>(setValue(object, p, value, true));
    }
}

// ---------------------------------------------------------------------------------------------
// Refreshing and rolling back

void ManagedObjectContext::refreshObject(ManagedObject* object, bool mergeChanges)
{
    // An inserted object has no committed state to return to; dropping its changes would lose its
    // values.
    if (!object || object->m_context != this || (object->m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone)))
        return;
    // Without merging, the object becomes a fault again and its edits are discarded. Its state,
    // its event record and its place in `changed` go together, so that no later round reports
    // edits that no longer exist.
    if (!mergeChanges) {
        object->m_state.reset();
        object->m_flags &= static_cast<std::uint8_t>(~ObjectFlag::Deleted);
        object->m_snapshot = SnapshotRef();
        d->event.erase(object);
        d->eventOrder.erase(std::remove(d->eventOrder.begin(), d->eventOrder.end(), object), d->eventOrder.end());
        if (object->m_flags & ObjectFlag::Tracked) {
            object->m_flags &= static_cast<std::uint8_t>(~ObjectFlag::Tracked);
            d->changed.erase(std::remove(d->changed.begin(), d->changed.end(), object), d->changed.end());
        }
    } else {
        // The snapshot has to be dropped first, because fireFault() returns at once for an object
        // that has one. The changes are kept apart and so lie over the newly loaded values.
        object->m_snapshot = SnapshotRef();
        d->fireFault(object);
        if (object->m_state) {
            object->m_state->onDemand.clear();
            for (auto it = object->m_state->toMany.begin(); it != object->m_state->toMany.end();) {
                // Member lists without changes are dropped and loaded anew when next read. Lists
                // with changes are kept whole, as dropping one would lose them.
                if (!it->differs())
                    it = object->m_state->toMany.erase(it);
                else
                    ++it;
            }
        }
    }
    d->refreshed.push_back(object);
    d->scheduleProcessing();
}

void ManagedObjectContext::refreshAllObjects()
{
    // Collected first because refreshing loads objects and may run their hooks, which can add to
    // `objects` while it is being walked. Faults are left out, as they have nothing loaded that
    // could be out of date.
    std::vector<ManagedObject*> all;
    for (const auto& [id, o] : d->objects)
        if (!(o->m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone)) && o->m_snapshot)
            all.push_back(o.get());
    for (ManagedObject* o : all)
        refreshObject(o, true);
}

// Returns to the committed state without reporting it: the pending records are thrown away and no
// round is scheduled. Undo actions go as well, since they describe edits that no longer exist.
void ManagedObjectContext::rollback()
{
    for (ManagedObject* object : d->changed) {
        object->m_flags &= static_cast<std::uint8_t>(~ObjectFlag::Tracked);
        if (object->m_flags & ObjectFlag::Inserted) {
            // Assigned and not added, so every other flag is cleared. The object itself stays
            // registered, and pointers to it remain valid.
            object->m_flags = ObjectFlag::Gone;
            object->m_state.reset();
            continue;
        }
        object->m_flags &= static_cast<std::uint8_t>(~ObjectFlag::Deleted);
        if (object->m_state) {
            object->m_state->changes.clear();
            for (auto& st : object->m_state->toMany)
                st.revert();
        }
    }
    d->changed.clear();
    d->relationChanges.clear();
    d->deletedSinceSave.clear();
    d->event.clear();
    d->eventOrder.clear();
    d->outbox.clear();
    if (d->undoManager)
        d->undoManager->removeAllActions();
}

void ManagedObjectContext::addToOutbox(QByteArray entry)
{
    // Entries wait beside the unsaved changes, and rollback() discards them together with those
    // changes.
    d->outbox.push_back(std::move(entry));
}

qsizetype ManagedObjectContext::pendingOutboxCount() const
{
    return static_cast<qsizetype>(d->outbox.size());
}

void ManagedObjectContext::setChildMergeFilter(ChildMergeFilter filter)
{
    d->childMergeFilter = std::move(filter);
}
