// Saving contexts: to the store (one transaction) or into the parent context.

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/StoreError.h"

#include <QSet>

#include <set>
#include <tuple>

std::vector<std::pair<int, PropertyValue>> ManagedObjectContextPrivate::changedValuesToWrite(ManagedObject* object,
                                                                                              bool inserted)
{
    std::vector<std::pair<int, PropertyValue>> values;
    if (!object->m_state)
        return values;
    for (const auto& [index, value] : object->m_state->changes) {
        const PropertyDescription* p = object->entity()->properties()[index];
        if (inserted) {
            if (!value.isNull())
                values.emplace_back(index, value);
            continue;
        }
        if (!(committedValue(object, p) == value))
            values.emplace_back(index, value);
    }
    return values;
}

Result<void> ManagedObjectContext::save(ChangeOrigin origin)
{
    d->processPendingChanges(d->roundOrigin);
    if (!hasChanges() && d->outbox.empty())
        return Result<void>::success();
    auto willSave = d->willSaveObservers;
    for (const auto& [token, observer] : willSave)
        observer(this);
    if (NotificationCenter* c = d->centerSet ? d->center : &NotificationCenter::defaultCenter())
        c->post(ContextNotification::willSave, this);
    d->processPendingChanges(d->roundOrigin);
    return d->parent ? d->saveToParent(origin) : d->saveToStore(origin);
}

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
    for (ManagedObject* o : changed) {
        o->m_flags &= static_cast<std::uint8_t>(~ObjectFlag::Tracked);
        if (o->m_flags & (ObjectFlag::Deleted | ObjectFlag::Gone)) {
            if (o->m_flags & ObjectFlag::Deleted)
                saved.deleted.append(o->m_id);
            o->m_flags = static_cast<std::uint8_t>(ObjectFlag::Gone | ObjectFlag::Awake);
            o->m_snapshot = SnapshotRef();
            o->m_state.reset();
            continue;
        }
        const bool wasInserted = o->m_flags & ObjectFlag::Inserted;
        const SnapshotRef snapshot = snapshots.value(o->m_id);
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
        for (const PropertyDescription* property : o->entity()->properties()) {
            const AttributeDescription* a = property->asAttribute();
            if (!a || !a->isLoadedOnDemand())
                continue;
            Value v;  // a new object's value that was never set
            if (const PropertyValue* change = st.findChange(a->index()))
                v = change->value();
            else if (const auto loaded = st.onDemand.constFind(a->index()); loaded != st.onDemand.constEnd())
                v = *loaded;
            else if (!wasInserted)
                continue;  // never read here
            if (v.isNull() || (v.isString() && v.stringValue().isEmpty()) || (v.isData() && v.dataValue().isEmpty()))
                emptyOnDemand.emplace_back(a->index(), v);
        }
        st.changes.clear();
        st.onDemand.clear();
        for (const auto& [index, v] : emptyOnDemand)
            st.onDemand.insert(index, v);
        for (auto& members : st.toMany)
            members.commit();
    }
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
        info.insert(ContextNotification::changesKey, QVariant::fromValue(static_cast<const ContextDidSave*>(&saved)));
        c->post(ContextNotification::didSave, q, info);
    }
}

Result<void> ManagedObjectContextPrivate::saveToStore(ChangeOrigin origin)
{
    PersistentStore* s = store();
    if (!s)
        return StoreError::make(StoreError::InvalidRequest, QStringLiteral("The context has no store"));
    SaveRequest request;
    request.mergePolicy = mergePolicy;
    std::set<std::tuple<const RelationshipDescription*, ObjectID, ObjectID, bool>> joins;
    auto addJoin = [&](const RelationshipDescription* r, const ObjectID& object, const ObjectID& member, bool added) {
        // One row per pair, whichever side recorded it.
        const RelationshipDescription* inverse = r->inverseRelationship();
        if (inverse && inverse->entity()->name() + QLatin1Char('.') + inverse->name() <
                           r->entity()->name() + QLatin1Char('.') + r->name())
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
        if (!inserted && !o->hasChanges())
            continue;
        w.kind = inserted ? ObjectWrite::Kind::Insert : ObjectWrite::Kind::Update;
        w.base = o->m_snapshot;
        w.values = changedValuesToWrite(o, inserted);
        if (o->m_state) {
            for (auto it = o->m_state->toMany.constBegin(); it != o->m_state->toMany.constEnd(); ++it) {
                const RelationshipDescription* r = o->entity()->properties()[it.key()]->asRelationship();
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
        request.joins.push_back(JoinWrite{r, object, member, added});
    }

    request.outbox = outbox;
    auto result = s->save(request);
    if (!result)
        return result.error();
    outbox.erase(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(request.outbox.size()));
    adoptSaved(result->snapshots, result->dropped, origin);
    return Result<void>::success();
}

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
                ChildChange::Members m{it.key(), {}, {}};
                it->forEachDifference([&m](const ObjectID& id) { m.added.append(id); },
                                      [&m](const ObjectID& id) { m.removed.append(id); });
                if (!m.added.isEmpty() || !m.removed.isEmpty())
                    c.toMany.push_back(std::move(m));
            }
        }
        changes.push_back(std::move(c));
    }

    Result<QHash<ObjectID, SnapshotRef>> merged = QHash<ObjectID, SnapshotRef>();
    std::vector<QByteArray> entries = outbox;
    onParent([&](ManagedObjectContextPrivate& p) {
        merged = p.mergeFromChild(changes, origin);
        if (merged)
            p.outbox.insert(p.outbox.end(), entries.begin(), entries.end());
    });
    if (!merged)
        return merged.error();
    outbox.erase(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(entries.size()));
    adoptSaved(merged.value(), {}, origin);
    return Result<void>::success();
}

Result<QHash<ObjectID, SnapshotRef>> ManagedObjectContextPrivate::mergeFromChild(const std::vector<ChildChange>& changes,
                                                                                  ChangeOrigin origin)
{
    // The parent's own pending changes are a round of their own.
    processPendingChanges(roundOrigin);
    const ChangeOrigin outer = roundOrigin;
    roundOrigin = origin;

    QHash<ObjectID, SnapshotRef> out;
    std::vector<std::pair<ManagedObject*, const ChildChange*>> touched;

    // New objects first, so relations between them and to them resolve.
    for (const ChildChange& c : changes) {
        if (c.kind != ChildChange::Kind::Insert)
            continue;
        ManagedObject* o = registered(c.id);
        if (!o)
            o = makeObject(c.id, SnapshotRef());
        o->m_flags = static_cast<std::uint8_t>((o->m_flags & ObjectFlag::Tracked) | ObjectFlag::Inserted |
                                               ObjectFlag::Awake);
        o->m_snapshot = SnapshotRef();
        o->m_state = std::make_unique<ObjectState>();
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
        ManagedObject* o = c.kind == ChildChange::Kind::Insert ? registered(c.id) : q->objectWithID(c.id);
        if (!o)
            continue;
        if (c.kind == ChildChange::Kind::Update) {
            if (!fireFault(o))
                continue;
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
            QList<ObjectID> removed;
            for (const ObjectID& id : m.removed)
                if (!added.contains(id))
                    removed.append(id);
            changeMembers(o, r, m.added, removed, true, true);
        }
    }
    for (const ChildChange& c : changes) {
        if (c.kind != ChildChange::Kind::Delete)
            continue;
        if (ManagedObject* o = q->objectWithID(c.id))
            static_cast<void>(deleteObject(o));
    }

    processPendingChanges(origin);
    roundOrigin = outer;
    for (const auto& [o, c] : touched) {
        if (o->m_flags & (ObjectFlag::Gone | ObjectFlag::Deleted))
            continue;
        if (SnapshotRef s = currentSnapshot(o))
            out.insert(o->m_id, s);
    }
    return out;
}

