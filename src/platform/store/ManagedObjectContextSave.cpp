// Saving contexts: to the store (one transaction) or into the parent context.

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/StoreError.h"

#include <QSet>

#include <chrono>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <tuple>

// Carries a context's changed objects one level up. save() settles pending changes, tells the
// will-save observers and settles again, then goes through saveToStore, which builds one
// SaveRequest, or saveToParent, which builds ChildChange records for the parent's mergeFromChild.
// Both end in adoptSaved, which makes the returned snapshots the committed state and empties the
// change lists; after an error it is not reached, so the changes stay pending. When asked to,
// saveToStore also keeps a record from savedChanges, which mergeSaved takes into another context
// over the same store, slice by slice.
std::vector<std::pair<int, PropertyValue>> ManagedObjectContextPrivate::changedValuesToWrite(ManagedObject* object,
                                                                                              bool inserted)
{
    std::vector<std::pair<int, PropertyValue>> values;
    if (!object->m_state)
        return values;
    values.reserve(object->m_state->changes.size());
    for (const auto& [index, value] : object->m_state->changes) {
        const PropertyDescription* p = object->entity()->properties()[index];
        if (inserted) {
            // A new object has no committed value to replace, so a null is left out. An update has
            // to keep a null, since there it clears a value.
            if (!value.isNull())
                values.emplace_back(index, value);
            continue;
        }
        // A value set and then set back, such as A to B to A, equals the committed one and is not
        // written.
        if (!(committedValue(object, p) == value))
            values.emplace_back(index, value);
    }
    return values;
}

Result<void> ManagedObjectContext::save(ChangeOrigin origin)
{
    // Settled first so that hasChanges() answers for a finished round. Waiting outbox entries are
    // enough to go on even when no object has changed.
    d->processPendingChanges(d->roundOrigin);
    if (!hasChanges() && d->outbox.empty())
        return Result<void>::success();
    // A copy is walked, so an observer may add or remove observers without upsetting the loop.
    auto willSave = d->willSaveObservers;
    for (const auto& [token, observer] : willSave)
        observer(this);
    // The default center serves a context that was given none; a center set to null means that
    // nothing is posted.
    if (NotificationCenter* c = d->centerSet ? d->center : &NotificationCenter::defaultCenter())
        c->post(ContextNotification::willSave, this);
    // Edits the observers made just now are settled here, so they go out with this same save.
    d->processPendingChanges(d->roundOrigin);
    return d->parent ? d->saveToParent(origin) : d->saveToStore(origin);
}

// Must run only after the store or the parent has accepted the changes, because the pending ones
// are thrown away here. Observers are told last, when the objects already hold their saved state.
void ManagedObjectContextPrivate::adoptSaved(const QHash<ObjectID, SnapshotRef>& snapshots,
                                             const QSet<ObjectID>& dropped, ChangeOrigin origin)
{
    ContextDidSave saved;
    saved.context = q;
    saved.origin = origin;
    if (parent) {
        // The parent knows a new object from this save alone, so its to-many relations are what
        // this context holds now; kept, they need not be asked for again. Worked out before any
        // object takes its saved state, while the changes of both sides are still pending.
        for (ManagedObject* o : changed) {
            if (!(o->m_flags & ObjectFlag::Inserted) || (o->m_flags & (ObjectFlag::Deleted | ObjectFlag::Gone)) ||
                !snapshots.contains(o->m_id))
                continue;
            for (const PropertyDescription* property : o->entity()->properties())
                if (const RelationshipDescription* r = property->asRelationship(); r && r->isToMany())
                    static_cast<void>(toManyState(o, r));
        }
    }
    // The attributes loaded on demand, per entity (looked up once a save, not once an object).
    std::unordered_map<const EntityDescription*, std::vector<const AttributeDescription*>> onDemandByEntity;
    auto onDemandOf = [&](const EntityDescription* entity) -> const std::vector<const AttributeDescription*>& {
        auto [it, fresh] = onDemandByEntity.try_emplace(entity);
        if (fresh)
            for (const PropertyDescription* property : entity->properties())
                if (const AttributeDescription* a = property->asAttribute(); a && a->isLoadedOnDemand())
                    it->second.push_back(a);
        return it->second;
    };
    saved.updated.reserve(static_cast<qsizetype>(changed.size()));
    for (ManagedObject* o : changed) {
        // Tracked stands for a place in `changed`, which is emptied below, so it is taken off
        // every object in the list.
        o->m_flags &= static_cast<std::uint8_t>(~ObjectFlag::Tracked);
        if (o->m_flags & (ObjectFlag::Deleted | ObjectFlag::Gone)) {
            // An object that is Gone without being Deleted, such as one inserted and deleted
            // between two saves, is cleaned up but not reported.
            if (o->m_flags & ObjectFlag::Deleted)
                saved.deleted.append(o->m_id);
            o->m_flags = static_cast<std::uint8_t>(ObjectFlag::Gone | ObjectFlag::Awake);
            o->m_snapshot = SnapshotRef();
            o->m_state.reset();
            continue;
        }
        const bool wasInserted = o->m_flags & ObjectFlag::Inserted;
        const SnapshotRef snapshot = snapshots.value(o->m_id);
        // An object without a snapshot was not written, for instance because hasChanges() was
        // false for it. It keeps its state unless the save reports it as dropped.
        if (!snapshot) {
            if (dropped.contains(o->m_id)) {
                // The stored object is gone: so is ours.
                o->m_flags = static_cast<std::uint8_t>(ObjectFlag::Gone | ObjectFlag::Awake);
                o->m_snapshot = SnapshotRef();
                o->m_state.reset();
            }
            continue;
        }
        (wasInserted ? saved.inserted : saved.updated).append(o->m_id);
        o->m_flags &= static_cast<std::uint8_t>(~ObjectFlag::Inserted);
        o->m_snapshot = snapshot;
        if (!o->m_state)
            continue;
        ObjectState& st = *o->m_state;
        // Values loaded on demand are read again when next asked for, so saved texts do not stay
        // in memory. An empty one is kept: it costs nothing, and asking again would.
        std::vector<std::pair<int, Value>> emptyOnDemand;
        for (const AttributeDescription* a : onDemandOf(o->entity())) {
            Value v;  // a new object's value that was never set
            // The unsaved change comes before the value read earlier, since the change is what was
            // just saved.
            if (const PropertyValue* change = st.findChange(a->index()))
                v = change->value();
            else if (const auto loaded = st.onDemand.constFind(a->index()); loaded != st.onDemand.constEnd())
                v = *loaded;
            else if (!wasInserted)
                continue;  // never read here
            if (v.isNull() || (v.isString() && v.stringValue().isEmpty()) || (v.isData() && v.dataValue().isEmpty()))
                emptyOnDemand.emplace_back(a->index(), v);
        }
        // The empty values had to be gathered before this point, because they are read from the
        // two containers cleared here.
        st.changes.clear();
        if (!st.onDemand.isEmpty())
            st.onDemand.clear();
        for (const auto& [index, v] : emptyOnDemand)
            st.onDemand.insert(index, v);
        // Loaded members stay loaded: commit() moves just the noted differences into the committed
        // list, after which differs() is false.
        for (auto& members : st.toMany)
            members.commit();
    }
    // Emptied before the observers run, so that edits an observer makes start a new change list
    // and are not wiped with the old one.
    changed.clear();
    relationChanges.clear();
    deletedSinceSave.clear();
    auto observers = didSaveObservers;
    for (const auto& [token, observer] : observers)
        observer(saved);
    if (NotificationCenter* c = centerSet ? center : &NotificationCenter::defaultCenter()) {
        QVariantMap info;
        info.insert(ContextNotification::insertedKey, QVariant::fromValue(saved.inserted));
        info.insert(ContextNotification::updatedKey, QVariant::fromValue(saved.updated));
        info.insert(ContextNotification::deletedKey, QVariant::fromValue(saved.deleted));
        info.insert(ContextNotification::originKey, static_cast<int>(origin));
        // The pointer leads to a local of this function, so a receiver that needs the details
        // later has to copy them.
        info.insert(ContextNotification::changesKey, QVariant::fromValue(static_cast<const ContextDidSave*>(&saved)));
        c->post(ContextNotification::didSave, q, info);
    }
}

// Has to run before adoptSaved, which drops the snapshots that deleted objects are read from
// below. The result speaks of objects by ID and snapshot only, so another context can use it
// without touching this one's objects.
std::shared_ptr<SavedChanges> ManagedObjectContextPrivate::savedChanges(const SaveRequest& request,
                                                                        const SaveResult& result)
{
    auto saved = std::make_shared<SavedChanges>();
    saved->objects.reserve(request.writes.size());
    std::unordered_set<std::pair<ObjectID, const RelationshipDescription*>, RelationKeyHash> seen;
    // Each pair of owner and relation is listed once, however many of its members moved. A null
    // owner or a relation that is not to-many is ignored.
    auto touch = [&](const ObjectID& owner, const RelationshipDescription* relation) {
        if (!owner.isNull() && relation && relation->isToMany() && seen.emplace(owner, relation).second)
            saved->relations.emplace_back(owner, relation);
    };
    // The to-many side of a to-one that pointed at `target`.
    auto touchInverse = [&](const PropertyDescription* property, const PropertyValue& target) {
        // A member moved from owner A to owner B changes two to-many lists, which is why an update
        // calls this with both the old and the new target.
        const RelationshipDescription* r = property->asRelationship();
        if (r && !r->isToMany() && target.isObjectID())
            touch(target.objectID(), r->inverseRelationship());
    };
    for (const ObjectWrite& w : request.writes) {
        const auto& properties = w.id.entity()->properties();
        SavedChanges::Object o;
        o.id = w.id;
        switch (w.kind) {
        case ObjectWrite::Kind::Delete: {
            o.kind = SavedChanges::Object::Kind::Delete;
            // A delete carries no values, so the owners it leaves are found in the object's last
            // committed snapshot. An object that is not registered or has no snapshot touches
            // none.
            if (ManagedObject* gone = registered(w.id); gone && gone->m_snapshot)
                for (const PropertyDescription* p : properties)
                    if (p->asRelationship() && gone->m_snapshot->hasSlot(p->index()))
                        touchInverse(p, gone->m_snapshot->propertyValue(p->index()));
            break;
        }
        case ObjectWrite::Kind::Insert:
            o.kind = SavedChanges::Object::Kind::Insert;
            o.snapshot = result.snapshots.value(w.id);
            for (const auto& [index, value] : w.values)
                touchInverse(properties[index], value);
            break;
        case ObjectWrite::Kind::Update:
            o.kind = SavedChanges::Object::Kind::Update;
            o.snapshot = result.snapshots.value(w.id);
            // A dropped update wrote nothing, so neither previous values nor relations are noted
            // for it.
            if (result.dropped.contains(w.id))
                break;
            o.previous.reserve(w.values.size());
            for (const auto& [index, value] : w.values) {
                // A property for which the base snapshot has no slot is recorded with a null
                // previous value.
                const PropertyValue before =
                    w.base && w.base->hasSlot(index) ? w.base->propertyValue(index) : PropertyValue();
                touchInverse(properties[index], before);
                touchInverse(properties[index], value);
                o.previous.emplace_back(index, before);
            }
            break;
        }
        if (o.kind != SavedChanges::Object::Kind::Delete && !o.snapshot)
            continue;
        saved->objects.push_back(std::move(o));
    }
    // A many-to-many pair touches both ends, since each side has a member list of its own.
    for (const JoinWrite& j : request.joins) {
        touch(j.object, j.relation);
        touch(j.member, j.relation->inverseRelationship());
    }
    return saved;
}

// The whole request is built before the store is asked. The outbox, the change list and the
// objects are altered only once the store has answered with success, so a failed save can be tried
// again.
Result<void> ManagedObjectContextPrivate::saveToStore(ChangeOrigin origin)
{
    PersistentStore* s = store();
    if (!s)
        return StoreError::make(StoreError::InvalidRequest, QStringLiteral("The context has no store"));
    SaveRequest request;
    request.mergePolicy = mergePolicy;
    // A set, because both ends of a many-to-many pair may have recorded the same change. Relations
    // are ordered by address, so the order of the rows across relations can differ between runs.
    std::set<std::tuple<const RelationshipDescription*, ObjectID, ObjectID, bool>> joins;
    // Whether a relation's pairs are named from its inverse's side, worked out once a relation.
    std::unordered_map<const RelationshipDescription*, bool> namedByInverse;
    auto addJoin = [&](const RelationshipDescription* r, const ObjectID& object, const ObjectID& member, bool added) {
        // One row per pair, whichever side recorded it.
        const RelationshipDescription* inverse = r->inverseRelationship();
        // The side whose "Entity.relation" name sorts first gives its name to the pair. With
        // Item.tags and Tag.items, a member i noted on tag t under Tag.items is stored as
        // (Item.tags, i, t), the same key that the item's side produces, so the set keeps one.
        auto [side, fresh] = namedByInverse.try_emplace(r, false);
        if (fresh)
            side->second = inverse && inverse->entity()->name() + QLatin1Char('.') + inverse->name() <
                                          r->entity()->name() + QLatin1Char('.') + r->name();
        if (side->second)
            joins.emplace(inverse, member, object, added);
        else
            joins.emplace(r, object, member, added);
    };

    for (ManagedObject* o : changed) {
        if (o->m_flags & ObjectFlag::Gone)
            continue;
        ObjectWrite w;
        w.id = o->m_id;
        if (o->m_flags & ObjectFlag::Deleted) {
            w.kind = ObjectWrite::Kind::Delete;
            request.writes.push_back(std::move(w));
            continue;
        }
        const bool inserted = o->m_flags & ObjectFlag::Inserted;
        // An object whose edits came to nothing is skipped, but an inserted one is written even
        // without values, since it still has to come into being.
        if (!inserted && !o->hasChanges())
            continue;
        w.kind = inserted ? ObjectWrite::Kind::Insert : ObjectWrite::Kind::Update;
        // Besides going to the store, the base is where savedChanges later finds the previous
        // values.
        w.base = o->m_snapshot;
        w.values = changedValuesToWrite(o, inserted);
        if (o->m_state) {
            for (auto it = o->m_state->toMany.constBegin(); it != o->m_state->toMany.constEnd(); ++it) {
                const RelationshipDescription* r = o->entity()->properties()[it.key()]->asRelationship();
                // Only many-to-many members become join rows; a one-to-many change is written as
                // the to-one value of the member itself.
                if (!r->isManyToMany())
                    continue;
                it->forEachDifference([&](const ObjectID& id) { addJoin(r, o->m_id, id, true); },
                                      [&](const ObjectID& id) { addJoin(r, o->m_id, id, false); });
            }
        }
        request.writes.push_back(std::move(w));
    }
    for (const auto& [r, object, member, added] : joins) {
        // A pair with a deleted or never-saved partner needs no row.
        ManagedObject* a = registered(object);
        ManagedObject* b = registered(member);
        if ((a && (a->m_flags & (ObjectFlag::Gone | ObjectFlag::Deleted))) ||
            (b && (b->m_flags & (ObjectFlag::Gone | ObjectFlag::Deleted))))
            continue;
        // A partner that this context has not registered does not stop the row: only one known
        // here as deleted or gone does.
        request.joins.push_back(JoinWrite{r, object, member, added});
    }

    request.outbox = outbox;
    auto result = s->save(request);
    if (!result)
        return result.error();
    // Removes as many entries from the front as the request carried, so that any appended during
    // the save wait for the next one.
    outbox.erase(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(request.outbox.size()));
    if (keepsSavedChanges)
        lastSaved = savedChanges(request, *result);
    adoptSaved(result->snapshots, result->dropped, origin);
    return Result<void>::success();
}

// The changes become unsaved changes of the parent. They reach the store only when the parent, or
// the root above it, saves.
Result<void> ManagedObjectContextPrivate::saveToParent(ChangeOrigin origin)
{
    std::vector<ChildChange> changes;
    for (ManagedObject* o : changed) {
        if (o->m_flags & ObjectFlag::Gone)
            continue;
        ChildChange c;
        c.id = o->m_id;
        if (o->m_flags & ObjectFlag::Deleted) {
            c.kind = ChildChange::Kind::Delete;
            changes.push_back(std::move(c));
            continue;
        }
        const bool inserted = o->m_flags & ObjectFlag::Inserted;
        if (!inserted && !o->hasChanges())
            continue;
        c.kind = inserted ? ChildChange::Kind::Insert : ChildChange::Kind::Update;
        c.values = changedValuesToWrite(o, inserted);
        if (o->m_state) {
            for (auto it = o->m_state->toMany.constBegin(); it != o->m_state->toMany.constEnd(); ++it) {
                const RelationshipDescription* r = o->entity()->properties()[it.key()]->asRelationship();
                if (!r->isManyToMany())
                    continue;  // the other side's to-one carries the change
                // Members travel as differences and not as a whole list, so the parent's own
                // unsaved changes to the same relation survive the merge.
                ChildChange::Members m{it.key(), {}, {}};
                it->forEachDifference([&m](const ObjectID& id) { m.added.append(id); },
                                      [&m](const ObjectID& id) { m.removed.append(id); });
                if (!m.added.isEmpty() || !m.removed.isEmpty())
                    c.toMany.push_back(std::move(m));
            }
        }
        changes.push_back(std::move(c));
    }

    // The block below fills this local by reference, which works because onParent returns only
    // after the block has run.
    Result<QHash<ObjectID, SnapshotRef>> merged = QHash<ObjectID, SnapshotRef>();
    std::vector<QByteArray> entries = outbox;
    onParent([&](ManagedObjectContextPrivate& p) {
        merged = p.mergeFromChild(changes, origin);
        // Outbox entries move up only when the merge succeeded, and then wait in the parent for
        // its own save.
        if (merged)
            p.outbox.insert(p.outbox.end(), entries.begin(), entries.end());
    });
    if (!merged)
        return merged.error();
    outbox.erase(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(entries.size()));
    adoptSaved(merged.value(), {}, origin);
    return Result<void>::success();
}

// Replays the child's changes here in three passes: inserts with their attributes, then updates
// and all relations, then deletions. The answer holds this context's current state of the inserted
// and updated objects, which the child takes as its committed state.
Result<QHash<ObjectID, SnapshotRef>> ManagedObjectContextPrivate::mergeFromChild(const std::vector<ChildChange>& changes,
                                                                                  ChangeOrigin origin)
{
    // The parent's own pending changes are a round of their own.
    processPendingChanges(roundOrigin);
    // Put back after the merge, so that later edits in this context are not reported with the
    // child's origin.
    const ChangeOrigin outer = roundOrigin;
    roundOrigin = origin;

    QHash<ObjectID, SnapshotRef> out;
    std::vector<std::pair<ManagedObject*, const ChildChange*>> touched;

    // New objects first, so relations between them and to them resolve.
    for (const ChildChange& c : changes) {
        if (c.kind != ChildChange::Kind::Insert)
            continue;
        // This context may already hold an object under the ID. It is then reset to a new one, and
        // only Tracked survives, as it tells whether the object is in `changed` already.
        ManagedObject* o = registered(c.id);
        if (!o)
            o = makeObject(c.id, SnapshotRef());
        o->m_flags = static_cast<std::uint8_t>((o->m_flags & ObjectFlag::Tracked) | ObjectFlag::Inserted |
                                               ObjectFlag::Awake);
        o->m_snapshot = SnapshotRef();
        o->m_state = std::make_unique<ObjectState>();
        // Relations wait for the next pass, when every new object is registered. The attributes
        // need no record of previous values, since the object is reported as inserted.
        for (const auto& [index, value] : c.values)
            if (o->entity()->properties()[index]->isAttribute())
                o->m_state->putChange(index, value);
        track(o);
        eventRecord(o).inserted = true;
        touched.emplace_back(o, &c);
    }
    for (const ChildChange& c : changes) {
        if (c.kind == ChildChange::Kind::Delete)
            continue;
        // An update may concern an object this context does not hold yet; objectWithID supplies it
        // and fireFault loads its committed state.
        ManagedObject* o = c.kind == ChildChange::Kind::Insert ? registered(c.id) : q->objectWithID(c.id);
        if (!o)
            continue;
        if (c.kind == ChildChange::Kind::Update) {
            // An object that no longer exists takes no update and gets no snapshot in the answer.
            if (!fireFault(o))
                continue;
            // A copy, because the filter may remove or alter values while the child's record is
            // const.
            std::vector<std::pair<int, PropertyValue>> values = c.values;
            if (childMergeFilter)
                childMergeFilter(origin, *o, values);
            for (const auto& [index, value] : values)
                static_cast<void>(setValue(o, o->entity()->properties()[index], value, true));
            touched.emplace_back(o, &c);
        } else {
            for (const auto& [index, value] : c.values)
                if (o->entity()->properties()[index]->isRelationship())
                    static_cast<void>(setValue(o, o->entity()->properties()[index], value, true));
        }
        for (const ChildChange::Members& m : c.toMany) {
            const RelationshipDescription* r = o->entity()->properties()[m.relation]->asRelationship();
            // A member both removed and added stays.
            const QSet<ObjectID> added(m.added.begin(), m.added.end());
            // With A added and both A and B removed, only B ends up in this list.
            QList<ObjectID> removed;
            for (const ObjectID& id : m.removed)
                if (!added.contains(id))
                    removed.append(id);
            changeMembers(o, r, m.added, removed, true, true);
        }
    }
    // Deletions come last, so deleteObject meets the relations as the child left them, with
    // members already moved to other owners.
    for (const ChildChange& c : changes) {
        if (c.kind != ChildChange::Kind::Delete)
            continue;
        if (ManagedObject* o = q->objectWithID(c.id))
            static_cast<void>(deleteObject(o));
    }

    // The merge is closed as one round under the child's origin before the snapshots for the
    // answer are taken.
    processPendingChanges(origin);
    roundOrigin = outer;
    for (const auto& [o, c] : touched) {
        // A deletion above may have taken an object that was inserted or updated earlier in the
        // merge; it has no state to hand back.
        if (o->m_flags & (ObjectFlag::Gone | ObjectFlag::Deleted))
            continue;
        if (SnapshotRef s = currentSnapshot(o))
            out.insert(o->m_id, s);
    }
    return out;
}


std::size_t ManagedObjectContextPrivate::mergeSaved(ManagedObjectContext& target, const SavedChanges& saved,
                                                   ChangeOrigin origin, std::size_t from,
                                                   std::chrono::steady_clock::time_point until)
{
    return target.d->mergeSaved(saved, origin, from, until);
}

// Each call is a round of its own for the observers. Between slices the objects taken in already
// stand at their new state, while loaded to-many lists may still show the old members.
std::size_t ManagedObjectContextPrivate::mergeSaved(const SavedChanges& saved, ChangeOrigin origin, std::size_t from,
                                                   std::chrono::steady_clock::time_point until)
{
    // The context's own pending changes are a round of their own.
    processPendingChanges(roundOrigin);

    ObjectsDidChange change;
    change.context = q;
    change.origin = origin;
    // Keys told per updated object, in the order the objects came.
    std::unordered_map<ManagedObject*, QHash<QString, PropertyValue>> updatedKeys;
    std::vector<ManagedObject*> updatedOrder;
    QSet<ManagedObject*> insertedHere;
    auto noteUpdated = [&](ManagedObject* o, const QString& key, const PropertyValue& previous) {
        auto [it, fresh] = updatedKeys.try_emplace(o);
        if (fresh)
            updatedOrder.push_back(o);
        // The first previous value stays, so a key noted twice is reported with its value from
        // before the round.
        if (!it->second.contains(key))
            it->second.insert(key, previous);
    };
    // A registered object takes the state the save committed; what it holds unsaved stays on top.
    auto adopt = [&](ManagedObject* o, const SnapshotRef& snapshot) {
        o->m_snapshot = snapshot;
        // The snapshot arrives here without fireFault, so an object that has not been awakened yet
        // is awakened now.
        if (!(o->m_flags & ObjectFlag::Awake)) {
            o->m_flags |= ObjectFlag::Awake;
            o->awakeFromFetch();
        }
        // On-demand values read earlier may be the ones the save replaced, so they are forgotten
        // and read again when asked for.
        if (o->m_state)
            o->m_state->onDemand.clear();
    };

    std::size_t next = from;
    for (; next < saved.objects.size(); ++next) {
        // The clock is read once in 64 objects and never before the first, so every call gets
        // ahead. With 200 objects, `from` at 0 and the time already up, the call takes 64 and
        // answers 64.
        if (next > from && (next - from) % 64 == 0 && std::chrono::steady_clock::now() >= until)
            break;
        const SavedChanges::Object& s = saved.objects[next];
        ManagedObject* o = registered(s.id);
        switch (s.kind) {
        case SavedChanges::Object::Kind::Insert:
            if (!o) {
                o = makeObject(s.id, s.snapshot);
            } else {
                // An object still unsaved here, or already gone, keeps its own state and is left
                // out of the report.
                if (o->m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone))
                    continue;
                adopt(o, s.snapshot);
            }
            change.inserted.append(o);
            insertedHere.insert(o);
            break;
        case SavedChanges::Object::Kind::Update: {
            // An object nobody here holds is registered as well: observers of the context's
            // changes are told of every object the save changed, as after a child's save.
            if (!o) {
                o = makeObject(s.id, s.snapshot);
            } else if (o->m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone)) {
                continue;
            } else {
                adopt(o, s.snapshot);
                if (o->m_state && !o->m_state->changes.empty() && s.snapshot) {
                    // Edits made here meanwhile are weighed against what the save wrote, as with a
                    // child's save: a value the filter keeps replaces the unsaved one here, one it
                    // drops leaves the edit standing over the new committed state.
                    std::vector<std::pair<int, PropertyValue>> values;
                    // Only properties the save changed and the snapshot holds are weighed; unsaved
                    // edits to others are not touched.
                    for (const auto& [index, previous] : s.previous)
                        if (s.snapshot->hasSlot(index))
                            values.emplace_back(index, s.snapshot->propertyValue(index));
                    if (childMergeFilter)
                        childMergeFilter(origin, *o, values);
                    // The edit is removed, not overwritten, because adopt() has already put the
                    // saved value beneath it. Suppose the save turned A into B and this context
                    // holds an unsaved C: a kept value drops C and shows B, a filtered one leaves
                    // C to be saved over B. Without a filter the saved value wins.
                    for (const auto& [index, value] : values)
                        if (o->m_state->findChange(index))
                            o->m_state->removeChange(index);
                }
            }
            const auto& properties = o->entity()->properties();
            for (const auto& [index, previous] : s.previous)
                noteUpdated(o, properties[index]->name(), previous);
            break;
        }
        case SavedChanges::Object::Kind::Delete: {
            // Unlike an insert or update, the deletion of an object not held here is passed over
            // and not reported.
            if (!o || (o->m_flags & ObjectFlag::Gone))
                continue;
            // Relations here that held it are read again.
            if (o->m_snapshot)
                for (const PropertyDescription* p : o->entity()->properties())
                    if (const RelationshipDescription* r = p->asRelationship();
                        r && !r->isToMany() && r->inverseRelationship() && o->m_snapshot->hasSlot(p->index()))
                        if (ManagedObject* owner = registered(o->m_snapshot->toOne(p->index())))
                            if (owner->m_state && owner->m_state->toMany.contains(r->inverseRelationship()->index()))
                                noteUpdated(owner, r->inverseRelationship()->name(),
                                            PropertyValue(owner->m_state->toMany.value(r->inverseRelationship()->index())
                                                              .current.list()));
            // Deleted while the round is told (its values readable, as for a deletion here), gone
            // after it.
            o->m_flags |= ObjectFlag::Deleted;
            change.deleted.append(o);
            break;
        }
        }
    }

    // Loaded to-many relations the save changed: those without unsaved changes here are read
    // again when next asked for; the others take the stored members with their own changes on top.
    const bool last = next == saved.objects.size();
    for (const auto& [owner, relation] : saved.relations) {
        // Done only in the last slice, when all objects of the record have been taken in.
        if (!last)
            break;
        ManagedObject* o = registered(owner);
        if (!o || !o->m_state || (o->m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone)))
            continue;
        const auto it = o->m_state->toMany.find(relation->index());
        if (it == o->m_state->toMany.end())
            continue;
        // Taken before the state is erased or replaced below, because observers are told it as the
        // previous value.
        const PropertyValue previous(it->current.list());
        if (!it->differs()) {
            o->m_state->toMany.erase(it);
        } else if (PersistentStore* s = store()) {
            QList<ObjectID> added;
            QList<ObjectID> removed;
            it->forEachDifference([&](const ObjectID& id) { added.append(id); },
                                  [&](const ObjectID& id) { removed.append(id); });
            // When the store cannot answer, the loaded members stay as they were. Otherwise, with
            // A and B committed here, C added and A removed unsaved, and A, B and D now stored,
            // the committed list becomes A, B, D and the current one B, D, C.
            if (auto stored = s->members(owner, relation)) {
                ToManyState fresh;
                fresh.committed = stored.value();
                MemberList current = fresh.committed;
                for (const ObjectID& id : added)
                    current.append(id);
                for (const ObjectID& id : removed)
                    current.removeAll(id);
                fresh.current = std::move(current);
                // Both lists were set whole, so the differences have to be noted anew; without
                // this differs() would be false and the unsaved members would not be written by
                // the next save.
                fresh.touchDifferences();
                *it = std::move(fresh);
            }
        }
        // An object new in this round is reported with all its keys, so none is listed singly.
        if (!insertedHere.contains(o))
            noteUpdated(o, relation->name(), previous);
    }

    for (ManagedObject* o : updatedOrder) {
        // An object updated and deleted in the same slice is reported as deleted only.
        if (o->m_flags & (ObjectFlag::Gone | ObjectFlag::Deleted))
            continue;
        change.updated.append(o);
        delivering.emplace(o, Delivered{std::move(updatedKeys[o]), false});
    }
    for (ManagedObject* o : change.inserted)
        delivering.emplace(o, Delivered{{}, true});
    for (ManagedObject* o : change.deleted)
        delivering.emplace(o, Delivered{{}, false});
    if (!change.inserted.isEmpty() || !change.updated.isEmpty() || !change.deleted.isEmpty())
        post(change);
    delivering.clear();
    for (ManagedObject* o : change.deleted) {
        // The deleted objects lose their values only now that the observers have been told.
        // Tracked is kept, since one with unsaved changes is still listed in `changed` until the
        // next save.
        o->m_flags = static_cast<std::uint8_t>((o->m_flags & ObjectFlag::Tracked) | ObjectFlag::Gone | ObjectFlag::Awake);
        o->m_snapshot = SnapshotRef();
        o->m_state.reset();
    }
    return next;
}
