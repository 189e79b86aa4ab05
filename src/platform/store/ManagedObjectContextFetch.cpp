// Fetching, counting and grouped fetches of contexts.
//
// A fetch asks the level below (the parent context, or the store) for candidates and then applies
// the predicate in memory to what this context sees, adding its own inserted and changed objects.
// The level below gets the predicate only where its answer cannot differ from this context's view:
// when this context has no unsaved changes, or the predicate reads only the fetched objects' own
// properties (changed objects are then re-checked and added here). Otherwise it is asked for every
// object of the entity. The store runs what it can in SQL and says whether that was all of it.

#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/StoreError.h"

#include <QSet>

#include <algorithm>
#include <unordered_set>

// Everything a request can get wrong up front is caught here: no model or store, an unknown entity
// name, or a predicate that does not validate against the entity. Callers return the error as it
// is, so the code after this call may rely on a store being there.
Result<const EntityDescription*> ManagedObjectContextPrivate::entityForRequest(const FetchRequest& request) const
{
    const ManagedObjectModel* m = model();
    if (!m || !store())
        return StoreError::make(StoreError::InvalidRequest, QStringLiteral("The context has no store"));
    const EntityDescription* entity = m->entityNamed(request.entityName);
    if (!entity)
        return StoreError::make(StoreError::InvalidRequest,
                                QStringLiteral("The model has no entity %1").arg(request.entityName));
    if (request.predicate) {
        if (auto r = request.predicate->validate(entity); !r)
            return r.error();
    }
    return entity;
}

// Loads the to-many members of many objects with one read per relationship instead of one per
// object. In a child context it calls itself on the parent, level by level, until a context
// without a parent reads the store. Keys that name no to-many relationship of an object are
// skipped without an error.
void ManagedObjectContextPrivate::prefetchMembers(const QList<ManagedObject*>& objects, const QStringList& keys)
{
    for (const QString& key : keys) {
        // Grouped by description and not by key, because objects of different entities can resolve
        // the same name to different relationships, and each of those needs its own read.
        QHash<const RelationshipDescription*, QList<ManagedObject*>> missing;
        for (ManagedObject* o : objects) {
            const RelationshipDescription* r = o->entity()->relationshipNamed(key);
            // Inserted objects are left out because the level below has no members for them yet,
            // and Gone objects because there is nothing left to load.
            if (!r || !r->isToMany() || (o->m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone)))
                continue;
            // Members already loaded must stay: the insert at the end of this method would replace
            // the whole entry, together with changes made to its current list.
            if (o->m_state && o->m_state->toMany.contains(r->index()))
                continue;
            missing[r].append(o);
        }
        for (auto it = missing.constBegin(); it != missing.constEnd(); ++it) {
            const RelationshipDescription* r = it.key();
            QList<ObjectID> ids;
            for (ManagedObject* o : it.value())
                ids.append(o->m_id);
            QHash<ObjectID, QList<ObjectID>> members;
            if (parent) {
                onParent([&](ManagedObjectContextPrivate& p) {
                    QList<ManagedObject*> theirs;
                    for (const ObjectID& id : ids) {
                        ManagedObject* t = p.registered(id);
                        // An object the parent has not met yet is made without a snapshot, since
                        // only its ID is needed here. A later fetch in that context fills the
                        // snapshot in.
                        if (!t)
                            t = p.makeObject(id, SnapshotRef());
                        theirs.append(t);
                    }
                    // Loading all of them first spares a separate load for each object in the loop
                    // below. That loop still asks toManyState for every object, including those
                    // the prefetch passed over, such as objects inserted in the parent. The
                    // parent's current members, unsaved edits included, become the committed
                    // members here.
                    p.prefetchMembers(theirs, {key});
                    for (ManagedObject* t : theirs)
                        members.insert(t->m_id, p.toManyState(t, r).current.list());
                });
            } else if (PersistentStore* s = store()) {
                auto loaded = s->members(ids, r);
                if (!loaded) {
                    // A prefetch has no way to return an error, so a failed read is logged and
                    // only this relationship is skipped. Its objects get no entry and still count
                    // as not loaded.
                    logWarn(QStringLiteral("Cannot prefetch %1: %2"), key, loaded.error().message);
                    continue;
                }
                members = std::move(loaded.value());
            }
            for (ManagedObject* o : it.value()) {
                ToManyState st;
                // An ID without an entry in the result gives an empty list, so an object with no
                // members is recorded as loaded and empty and is not read again by the next
                // prefetch.
                st.committed = members.value(o->m_id);
                st.current = adjustedMembers(o, r, st.committed);
                // This has to run before the next line, which moves st away.
                noteLoadedMembers(o, r, st);
                state(o).toMany.insert(r->index(), std::move(st));
            }
        }
    }
}

// Returns the matching objects without sorting them, and the page is cut only if the store did it.
// The order, limit and offset are just passed on to the store's query, so the caller must sort,
// and must cut the page itself unless limited comes back true. A child context ignores these three
// and leaves limited false.
Result<QList<ManagedObject*>> ManagedObjectContextPrivate::fetchObjects(const EntityDescription* entity,
                                                                        const PredicatePtr& predicate,
                                                                        bool includesSubentities, bool includesPending,
                                                                        const QStringList& prefetch,
                                                                        const QList<SortDescriptor>& order,
                                                                        qsizetype limit, qsizetype offset,
                                                                        bool* limited)
{
    if (limited)
        *limited = false;
    // Pending changes are processed before hasChanges and the changed set are read, because the
    // choice of what to ask the level below depends on both.
    processPendingChanges(roundOrigin);
    const bool ownChanges = q->hasChanges();
    const bool delegate = predicate && (!ownChanges || !predicate->usesRelationships(entity));
    const PredicatePtr down = delegate ? predicate : PredicatePtr();

    std::vector<std::pair<ObjectID, SnapshotRef>> candidates;
    bool exact = false;
    if (parent) {
        Result<std::vector<std::pair<ObjectID, SnapshotRef>>> served = std::vector<std::pair<ObjectID, SnapshotRef>>();
        // The parent runs its own fetchObjects, which may ask its parent in turn. The lambda
        // writes to a local variable, so it must have finished when onParent returns.
        onParent([&](ManagedObjectContextPrivate& p) { served = p.serveFetch(entity, down, includesSubentities); });
        if (!served)
            return served.error();
        candidates = std::move(served.value());
        // A parent that was given the predicate has applied all of it, in memory where needed, so
        // its answer is exact. The store may have run only a part and reports that itself.
        exact = down != nullptr;
    } else {
        PersistentStore* s = store();
        PersistentStore::Query query{entity, includesSubentities, down, order};
        // Without changes here, the store's rows are the answer: it may cut them to the page.
        if (!ownChanges && (down || !predicate) && (limit > 0 || offset > 0)) {
            query.limit = limit;
            query.offset = offset;
        }
        auto rows = s->fetch(query);
        if (!rows)
            return rows.error();
        // Tells the caller that the offset is already used up. With offset 20 and limit 10 the
        // store returns 10 rows, and skipping 20 again would leave none.
        if (limited && rows->limited)
            *limited = true;
        candidates.reserve(rows->rows.size());
        for (auto& [key, snapshot] : rows->rows) {
            // The ID is built from the row's own entity and not from the requested one, since the
            // rows may belong to sub-entities. The entity is read before the snapshot is moved
            // from.
            const EntityDescription* e = snapshot->entity();
            candidates.emplace_back(ObjectID(e, key, s->tag()), std::move(snapshot));
        }
        exact = down && rows->exact;
    }

    QList<ManagedObject*> objects;
    objects.reserve(static_cast<qsizetype>(candidates.size()));
    for (auto& [id, snapshot] : candidates) {
        // A context keeps one object per ID. A registered object with a snapshot keeps it, so a
        // fetch does not replace values already in use here; the fetched snapshot is taken only by
        // an object that has none.
        ManagedObject* o = registered(id);
        if (!o) {
            o = makeObject(id, std::move(snapshot));
        } else if (!o->m_snapshot && !(o->m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone))) {
            o->m_snapshot = std::move(snapshot);
            // An object already marked Awake gets its snapshot back without a second
            // awakeFromFetch.
            if (!(o->m_flags & ObjectFlag::Awake)) {
                o->m_flags |= ObjectFlag::Awake;
                o->awakeFromFetch();
            }
        }
        // The level below still returns rows whose deletion has not been saved there, so they are
        // dropped here.
        if (o->m_flags & (ObjectFlag::Deleted | ObjectFlag::Gone))
            continue;
        objects.append(o);
    }

    // This context's own new and changed objects of the entity.
    if (includesPending && !changed.empty()) {
        // A changed object may already be among the candidates, and the set keeps it from being
        // listed twice. The others are added unchecked: one may match now although its stored row
        // did not, which the predicate check below decides.
        std::unordered_set<const ManagedObject*> seen(objects.begin(), objects.end());
        for (ManagedObject* o : changed) {
            if (o->m_flags & (ObjectFlag::Deleted | ObjectFlag::Gone))
                continue;
            const bool kind = includesSubentities ? o->entity()->isKindOfEntity(entity) : o->entity() == entity;
            if (kind && !seen.count(o))
                objects.append(o);
        }
    }
    // Only inserted objects are taken out. Changed objects found below stay in the list and are
    // still judged by their values in this context.
    if (!includesPending) {
        QList<ManagedObject*> committed;
        for (ManagedObject* o : objects)
            if (!(o->m_flags & ObjectFlag::Inserted))
                committed.append(o);
        objects = committed;
    }

    // Without a predicate every object left is a match. The prefetch keys are not loaded on this
    // path, which is why executeFetchRequest prefetches on its own.
    if (!predicate)
        return objects;

    // Joins the to-many keys the predicate reads with those the caller wants, so that evaluating
    // object by object finds the members already loaded.
    QStringList keys = predicate->toManyKeys(entity);
    for (const QString& k : prefetch)
        if (!keys.contains(k))
            keys.append(k);
    const bool checkAll = !exact || (ownChanges && predicate->usesRelationships(entity));
    if (checkAll)
        prefetchMembers(objects, keys);

    QList<ManagedObject*> out;
    out.reserve(objects.size());
    for (ManagedObject* o : objects) {
        // After an exact answer only objects changed here can differ from what the level below
        // saw. With 1000 exact rows, 3 of them changed, the predicate is evaluated 3 times and the
        // other 997 are taken as they are.
        const bool check = checkAll || o->hasChanges();
        if (!check) {
            out.append(o);
            continue;
        }
        // One failed evaluation fails the whole fetch, so a caller does not get a partial list.
        auto match = predicate->evaluate(o);
        if (!match)
            return match.error();
        if (match.value())
            out.append(o);
    }
    return out;
}

// The parent's side of a child's fetch. It includes pending changes, because the parent's unsaved
// state is what the child builds on, and hands over IDs with snapshots since each context has its
// own objects.
Result<std::vector<std::pair<ObjectID, SnapshotRef>>> ManagedObjectContextPrivate::serveFetch(
    const EntityDescription* entity, const PredicatePtr& predicate, bool includesSubentities)
{
    auto objects = fetchObjects(entity, predicate, includesSubentities, true, {});
    if (!objects)
        return objects.error();
    std::vector<std::pair<ObjectID, SnapshotRef>> out;
    out.reserve(static_cast<std::size_t>(objects->size()));
    for (ManagedObject* o : objects.value()) {
        // Takes the values as they stand in this context now. An object that yields no snapshot is
        // left out of the answer.
        SnapshotRef s = currentSnapshot(o);
        if (s)
            out.emplace_back(o->m_id, std::move(s));
    }
    return out;
}

Result<QList<ManagedObject*>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request)
{
    auto entity = d->entityForRequest(request);
    if (!entity)
        return entity.error();
    bool limited = false;
    auto objects = d->fetchObjects(entity.value(), request.predicate, request.includesSubentities,
                                   request.includesPendingChanges, request.relationshipKeyPathsForPrefetching,
                                   request.sortDescriptors, request.fetchLimit, request.fetchOffset, &limited);
    if (!objects)
        return objects;
    QList<ManagedObject*> result = std::move(objects.value());
    // fetchObjects prefetches only when it has to check all objects, so the keys are requested
    // again here. Objects loaded there are skipped, which keeps the second call cheap.
    if (!request.relationshipKeyPathsForPrefetching.isEmpty())
        d->prefetchMembers(result, request.relationshipKeyPathsForPrefetching);
    // Sorting must come before the page is cut. It is needed even if the store has sorted, because
    // this context's own objects were appended at the end.
    sortObjects(result, request.sortDescriptors);
    // With 50 matches, offset 20 and limit 10, mid leaves 30 and the resize below leaves 10. An
    // offset past the end gives an empty list, and a limit of 0 means no limit.
    if (request.fetchOffset > 0 && !limited)
        result = result.mid(request.fetchOffset);
    if (request.fetchLimit > 0 && result.size() > request.fetchLimit)
        result.resize(request.fetchLimit);
    return result;
}

Result<QList<ObjectID>> ManagedObjectContext::executeObjectIDFetch(const FetchRequest& request)
{
    auto objects = executeFetchRequest(request);
    if (!objects)
        return objects.error();
    QList<ObjectID> ids;
    ids.reserve(objects->size());
    for (ManagedObject* o : objects.value())
        ids.append(o->objectID());
    return ids;
}

// Example: the store counts 10 matches. Here one matching row was deleted, another was edited so
// that it no longer matches, and one matching object was inserted. The loop raises n to 11, the
// second count finds 2 stored matches among the changed rows, and the result is 9. An empty result
// means this way does not work and the caller must fetch instead.
std::optional<qsizetype> ManagedObjectContextPrivate::countWithOwnChanges(const EntityDescription* entity,
                                                                       const FetchRequest& request)
{
    // The store's count, less the stored rows of this context's changed objects that match,
    // plus those objects that match as they are now: no object is made for the other rows.
    const PredicatePtr& predicate = request.predicate;
    // A change to a related object can alter whether an unchanged row matches, and correcting for
    // the changed objects alone would miss that row.
    if (predicate && predicate->usesRelationships(entity))
        return std::nullopt;
    PersistentStore* s = store();
    const PersistentStore::Query query{entity, request.includesSubentities, predicate, {}};
    const Result<std::optional<std::int64_t>> stored = s->count(query);
    if (!stored || !stored.value())
        return std::nullopt;
    std::int64_t n = *stored.value();
    std::vector<std::int64_t> storedKeys;
    for (const ManagedObject* o : changed) {
        const bool kind = request.includesSubentities ? o->entity()->isKindOfEntity(entity) : o->entity() == entity;
        if (!kind)
            continue;
        // The key is collected before the check for deletion below. A deleted object's row is
        // still part of the store's count and has to be subtracted; an inserted object was never
        // in that count.
        if (!(o->m_flags & ObjectFlag::Inserted))
            storedKeys.push_back(o->m_id.primaryKey());
        if (o->m_flags & (ObjectFlag::Deleted | ObjectFlag::Gone))
            continue;
        if (!predicate) {
            ++n;
            continue;
        }
        const Result<bool> match = predicate->evaluate(o);
        if (!match)
            return std::nullopt;
        if (match.value())
            ++n;
    }
    if (!storedKeys.empty()) {
        // The same query limited to the collected keys. It judges these rows by their stored
        // values, just as the first count did, so exactly their share is taken off.
        const Result<std::optional<std::int64_t>> before = s->count(query, &storedKeys);
        if (!before || !before.value())
            return std::nullopt;
        n -= *before.value();
    }
    return static_cast<qsizetype>(std::max<std::int64_t>(0, n));
}

// Tries the cheap ways first and makes objects only when the store cannot count the request
// itself.
Result<qsizetype> ManagedObjectContext::countForFetchRequest(const FetchRequest& request)
{
    auto entity = d->entityForRequest(request);
    if (!entity)
        return entity.error();
    d->processPendingChanges(d->roundOrigin);
    // The page applies to counts too: 25 matches with offset 20 and limit 10 give 5, and with
    // offset 30 they give 0.
    auto limited = [&](qsizetype n) {
        n = std::max<qsizetype>(0, n - request.fetchOffset);
        return request.fetchLimit > 0 ? std::min<qsizetype>(n, request.fetchLimit) : n;
    };
    if (!d->parent && hasChanges() && request.includesPendingChanges) {
        if (const std::optional<qsizetype> n = d->countWithOwnChanges(entity.value(), request))
            return limited(*n);
    }
    if (!hasChanges() || !request.includesPendingChanges) {
        if (d->parent && !hasChanges()) {
            Result<qsizetype> counted = qsizetype(0);
            // The parent applies offset and limit itself, so its number is returned untouched.
            // Cutting again would turn 50 matches with offset 10 into 30 instead of 40.
            d->onParent([&](ManagedObjectContextPrivate& p) { counted = p.q->countForFetchRequest(request); });
            return counted;
        }
        if (!d->parent) {
            auto counted = d->store()->count(PersistentStore::Query{entity.value(), request.includesSubentities,
                                                                   request.predicate, {}});
            if (!counted)
                return counted.error();
            if (counted.value())
                return limited(static_cast<qsizetype>(*counted.value()));
        }
    }
    // No limit or offset is passed, so the size is the full number of matches and limited can cut
    // it once.
    auto objects = d->fetchObjects(entity.value(), request.predicate, request.includesSubentities,
                                   request.includesPendingChanges, {});
    if (!objects)
        return objects.error();
    return limited(objects->size());
}

namespace {

struct GroupKey {
    QList<PropertyValue> values;
    bool operator==(const GroupKey& o) const { return values == o.values; }
};

// Must agree with operator==, or equal keys would land in separate groups. Both go through the
// values in order, so this holds as long as equal PropertyValues have equal hashes.
size_t qHash(const GroupKey& k, size_t seed = 0)
{
    size_t h = seed;
    for (const PropertyValue& v : k.values)
        h = h * 31 + v.hash();
    return h;
}

// Computes one function over the members of a group. count: counts the values that are not null,
// whatever their type; the others calculate in Decimal, with booleans as 1 and 0. When no value is
// usable, sum: gives 0 while average:, min: and max: give null.
Result<PropertyValue> aggregateOf(const ExpressionDescription& e, const QList<ManagedObject*>& members)
{
    const QStringList path = e.keyPath.split(QLatin1Char('.'));
    if (e.function == QLatin1StringView("count:")) {
        long long n = 0;
        for (ManagedObject* o : members) {
            auto v = storedValueForKeyPath(o, path);
            if (!v)
                return v;
            if (!v->isNull())
                ++n;
        }
        return PropertyValue(Value(n));
    }
    std::optional<::Decimal> acc;
    long long n = 0;
    for (ManagedObject* o : members) {
        auto v = storedValueForKeyPath(o, path);
        if (!v)
            return v;
        const Value& x = v->value();
        std::optional<::Decimal> d;
        if (x.isDecimal())
            d = x.decimalValue();
        else if (x.isInteger())
            d = ::Decimal(x.integerValue());
        else if (x.isBool())
            d = ::Decimal(x.boolValue() ? 1 : 0);
        if (!d)
            continue;
        // Counts only the values that were used, so that average: divides by them and not by the
        // group's size: 4, null and 8 give 12 / 2 = 6.
        ++n;
        if (!acc)
            acc = *d;
        else if (e.function == QLatin1StringView("sum:") || e.function == QLatin1StringView("average:"))
            acc = *acc + *d;
        else if (e.function == QLatin1StringView("min:"))
            acc = std::min(*acc, *d);
        else if (e.function == QLatin1StringView("max:"))
            acc = std::max(*acc, *d);
    }
    if (e.function == QLatin1StringView("sum:"))
        return PropertyValue(Value(acc.value_or(::Decimal())));
    if (e.function == QLatin1StringView("average:"))
        return n ? PropertyValue(Value(*acc / ::Decimal(n))) : PropertyValue();
    if (e.function == QLatin1StringView("min:") || e.function == QLatin1StringView("max:"))
        return acc ? PropertyValue(Value(*acc)) : PropertyValue();
    return StoreError::make(StoreError::InvalidRequest, QStringLiteral("Unknown function %1").arg(e.function));
}

}  // namespace

Result<QList<PropertyDictionary>> ManagedObjectContext::executeDictionaryFetch(const FetchRequest& request)
{
    auto entity = d->entityForRequest(request);
    if (!entity)
        return entity.error();
    d->processPendingChanges(d->roundOrigin);

    if (!request.propertiesToGroupBy.isEmpty() && !hasChanges()) {
        if (d->parent) {
            Result<QList<PropertyDictionary>> rows = QList<PropertyDictionary>();
            d->onParent([&](ManagedObjectContextPrivate& p) { rows = p.q->executeDictionaryFetch(request); });
            return rows;
        }
        auto grouped = d->store()->groupedFetch(PersistentStore::Query{entity.value(), request.includesSubentities,
                                                                      request.predicate, {}},
                                                request.propertiesToGroupBy, request.expressionsToFetch);
        if (!grouped)
            return grouped.error();
        if (grouped.value())
            return *grouped.value();
    }

    // The page counts result rows, which for a grouped request are groups. Cutting the objects
    // first would calculate the aggregates over incomplete groups, so the page is removed here and
    // applied to the rows at the end.
    FetchRequest plain = request;
    plain.fetchLimit = 0;
    plain.fetchOffset = 0;
    if (!request.propertiesToGroupBy.isEmpty())
        plain.sortDescriptors.clear();
    auto objects = executeFetchRequest(plain);
    if (!objects)
        return objects.error();

    QList<PropertyDictionary> rows;
    if (request.propertiesToGroupBy.isEmpty()) {
        QStringList keys = request.propertiesToFetch;
        if (keys.isEmpty())
            for (const PropertyDescription* p : entity.value()->properties())
                if (p->isAttribute())
                    keys.append(p->name());
        for (ManagedObject* o : objects.value()) {
            PropertyDictionary row;
            for (const QString& k : keys) {
                auto v = storedValueForKeyPath(o, k.split(QLatin1Char('.')));
                if (!v)
                    return v.error();
                row.insert(k, v.value());
            }
            rows.append(row);
        }
    } else {
        // QHash has no dependable order, so this list keeps the groups in the order in which their
        // first object appeared.
        QList<GroupKey> order;
        QHash<GroupKey, QList<ManagedObject*>> groups;
        for (ManagedObject* o : objects.value()) {
            GroupKey key;
            for (const QString& k : request.propertiesToGroupBy) {
                auto v = storedValueForKeyPath(o, k.split(QLatin1Char('.')));
                if (!v)
                    return v.error();
                key.values.append(v.value());
            }
            auto it = groups.find(key);
            if (it == groups.end()) {
                order.append(key);
                it = groups.insert(key, {});
            }
            it->append(o);
        }
        for (const GroupKey& key : order) {
            PropertyDictionary row;
            // The key's values were appended in the order of propertiesToGroupBy, so the same
            // index fits both lists.
            for (qsizetype i = 0; i < request.propertiesToGroupBy.size(); ++i)
                row.insert(request.propertiesToGroupBy[i], key.values[i]);
            for (const ExpressionDescription& e : request.expressionsToFetch) {
                auto v = aggregateOf(e, groups.value(key));
                if (!v)
                    return v.error();
                row.insert(e.name, v.value());
            }
            rows.append(row);
        }
    }
    if (request.fetchOffset > 0)
        rows = rows.mid(request.fetchOffset);
    if (request.fetchLimit > 0 && rows.size() > request.fetchLimit)
        rows.resize(request.fetchLimit);
    return rows;
}

Result<PersistentStore::ColumnRows> ManagedObjectContext::executeColumnFetch(const FetchRequest& request)
{
    PersistentStore::ColumnRows out;
    // The visitor hands over a bare pointer to the values, so the width has to be set before the
    // first row is appended.
    out.width = request.propertiesToFetch.size();
    auto read = executeColumnFetch(request, [&out](const ObjectID& id, const PropertyValue* values) { out.append(id, values); });
    if (!read)
        return read.error();
    return out;
}

// Calls the visitor once per row. An error can come after some rows were already delivered, so a
// caller must not take the rows seen so far as complete unless the result is a success.
Result<void> ManagedObjectContext::executeColumnFetch(const FetchRequest& request,
                                                      const PersistentStore::ColumnRowVisitor& row)
{
    auto entity = d->entityForRequest(request);
    if (!entity)
        return entity.error();
    const EntityDescription* e = entity.value();
    d->processPendingChanges(d->roundOrigin);

    // Plain names of attributes and to-one relations are columns of the entity's table.
    QList<const PropertyDescription*> properties;
    bool columns = true;
    for (const QString& key : request.propertiesToFetch) {
        const PropertyDescription* p = e->propertyNamed(key);
        // A single key that is not a column, such as a to-many relation, sends the whole request
        // through objects.
        if (!p || (p->isRelationship() && p->asRelationship()->isToMany())) {
            columns = false;
            break;
        }
        properties.append(p);
    }
    // The column query has no room for sorting, paging or grouping, and the store does not know
    // the unsaved changes of this context or of a parent. Any of these rules out the direct way.
    const bool direct = columns && !d->parent && !hasChanges() && request.sortDescriptors.isEmpty() &&
                        request.fetchLimit == 0 && request.fetchOffset == 0 && request.propertiesToGroupBy.isEmpty();
    if (direct) {
        PersistentStore::ColumnQuery query{e, request.includesSubentities, request.predicate, properties};
        auto read = d->store()->columnFetch(query, row);
        if (!read)
            return read.error();
        // False means the store did not take the query. It must not have visited any row in that
        // case, since the code below delivers all of them.
        if (read.value())
            return Result<void>::success();
    }

    FetchRequest plain = request;
    plain.propertiesToGroupBy.clear();
    auto objects = executeFetchRequest(plain);
    if (!objects)
        return objects.error();
    QList<ManagedObject*> found = std::move(objects.value());
    // Without a requested order the rows go out by primary key, so changed objects appended last
    // by the fetch do not end up behind the rest.
    if (request.sortDescriptors.isEmpty())
        std::stable_sort(found.begin(), found.end(), [](const ManagedObject* a, const ManagedObject* b) {
            return a->objectID().primaryKey() < b->objectID().primaryKey();
        });
    QList<QStringList> paths;
    for (const QString& key : request.propertiesToFetch)
        paths.append(key.split(QLatin1Char('.')));
    // One buffer serves all rows, and every slot is overwritten for each object. The pointer given
    // to the visitor is valid only during the call, so a visitor has to copy what it keeps.
    std::vector<PropertyValue> values(static_cast<std::size_t>(paths.size()));
    for (ManagedObject* o : std::as_const(found)) {
        for (qsizetype i = 0; i < paths.size(); ++i) {
            auto v = storedValueForKeyPath(o, paths.at(i));
            if (!v)
                return v.error();
            values[std::size_t(i)] = std::move(v.value());
        }
        row(o->objectID(), values.data());
    }
    return Result<void>::success();
}

// Returns pairs of owner and member. An owner without members does not appear at all.
Result<std::vector<std::pair<ObjectID, ObjectID>>> ManagedObjectContext::executeMembershipFetch(
    const QString& entityName, const QString& relationship)
{
    const FetchRequest request = FetchRequest::fetchRequestWithEntityName(entityName);
    auto entity = d->entityForRequest(request);
    if (!entity)
        return entity.error();
    const RelationshipDescription* relation = entity.value()->relationshipNamed(relationship);
    if (!relation || !relation->isToMany())
        return StoreError::make(StoreError::InvalidRequest,
                                QStringLiteral("%1 has no to-many relation %2").arg(entityName, relationship));
    d->processPendingChanges(d->roundOrigin);
    if (!d->parent && !hasChanges()) {
        auto pairs = d->store()->memberships(relation);
        if (!pairs)
            return pairs.error();
        // The relation may be declared on a super-entity: only owners of this entity count.
        if (relation->entity() != entity.value())
            std::erase_if(pairs.value(), [&](const std::pair<ObjectID, ObjectID>& p) {
                return !p.first.entity()->isKindOfEntity(entity.value());
            });
        return pairs;
    }

    FetchRequest owners = request;
    // Loads the members of all owners together, so that the loop below does not have to read them
    // owner by owner.
    owners.relationshipKeyPathsForPrefetching = {relationship};
    auto objects = executeFetchRequest(owners);
    if (!objects)
        return objects.error();
    std::vector<std::pair<ObjectID, ObjectID>> out;
    for (ManagedObject* o : objects.value())
        for (const ObjectID& member : o->primitiveValueForKey(relationship).objectIDs())
            out.emplace_back(o->objectID(), member);
    return out;
}
