/*
 * Keeps a live, sorted and filtered list of one entity's objects in a context and emits signals
 * around its changes. m_content holds the loaded objects in sort order, ties broken by object ID;
 * m_arranged is the part of it that passes the filter, in the same order. Loading fetches without
 * filter or sort, so a new filter or order needs no second fetch. Change notices arrive in
 * contextChanged, which places a few objects one by one or merges many in a batch. Answers,
 * columns and first sort keys are kept by content row, so they must be dropped or moved along when
 * rows shift.
 */
#include "platform/store/ObservableSortedList.h"

#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/IndexedFilter.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/ManagedObjectModel.h"

#include <algorithm>
#include <functional>

// Sets up filter, order and observer but fetches nothing; arrayControllerWithMOC follows it with
// forceLoad.
ObservableSortedList::ObservableSortedList(std::shared_ptr<ManagedObjectContext> context, const QString& entityName,
                                           PredicatePtr filterPredicate, QList<SortDescriptor> sortDescriptors,
                                           QObject* parent)
    : QObject(parent),
      m_context(std::move(context)),
      m_entityName(entityName),
      m_sort(std::move(sortDescriptors))
{
    if (auto coordinator = m_context ? m_context->persistentStoreCoordinator() : nullptr)
        m_entity = coordinator->model().entityNamed(entityName);
    // A filter that fails validation is dropped without an error, so the list starts out
    // unfiltered; setFilterPredicate hands the error back instead. With no entity to check
    // against, the filter is taken as it is.
    if (filterPredicate && (!m_entity || filterPredicate->validate(m_entity).ok()))
        m_filter = std::move(filterPredicate);
    // Needs m_entity, m_sort and m_filter in place, and comes before the observer is added because
    // contextChanged reads the sort paths and related entities worked out here.
    noteDependencies();
    if (m_context)
        m_token = m_context->addObjectsDidChangeObserver([this](const ObjectsDidChange& c) { contextChanged(c); });
}

ObservableSortedList::~ObservableSortedList()
{
    // The observer's lambda holds a bare this, so it has to be taken off before the list goes; the
    // shared context may live on.
    if (m_context)
        m_context->removeObserver(m_token);
}

std::unique_ptr<ObservableSortedList> ObservableSortedList::arrayControllerWithMOC(
    std::shared_ptr<ManagedObjectContext> context, const QString& entityName, PredicatePtr filterPredicate,
    QList<SortDescriptor> sortDescriptors)
{
    auto list = std::make_unique<ObservableSortedList>(std::move(context), entityName, std::move(filterPredicate),
                                                       std::move(sortDescriptors));
    list->forceLoad();
    return list;
}

// Rebuilds the list from a fresh fetch in a fixed order: content, sort, served filter,
// arrangement. A failed fetch is logged and leaves the list empty, and reset is still emitted so
// that aboutToReset has its counterpart.
void ObservableSortedList::forceLoad()
{
    emit aboutToReset();
    // Read before the fetch and stored at the end: if the context counts another change in
    // between, say from 7 to 8, m_placedAt stays at 7 and rearrangeObjects does not take the list
    // as settled.
    const std::uint64_t unannounced = m_context ? ManagedObjectContextPrivate::unannouncedCount(*m_context) : 0;
    dropKeptAnswers();
    m_content.clear();
    m_inContent.clear();
    if (m_context) {
        // Sorted here, in the list's own total order: the store's would be thrown away.
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(m_entityName);
        auto fetched = m_context->executeFetchRequest(request);
        if (fetched) {
            m_content = fetched.value();
            m_inContent.reserve(m_content.size());
            for (ManagedObject* o : m_content)
                m_inContent.insert(o);
        } else {
            logWarn(QStringLiteral("Cannot load the %1 list: %2"), m_entityName, fetched.error().message);
        }
    }
    sortContent();
    serveFilter();
    arrange();
    m_placedAt = unannounced;
    emit reset();
}

// Swaps the filter without fetching or sorting, since the content also holds the objects that fail
// it. An invalid predicate returns its error before any signal or change, so the old filter stays
// in force. A null predicate shows the whole content.
Result<void> ObservableSortedList::setFilterPredicate(PredicatePtr predicate)
{
    if (predicate && m_entity) {
        if (auto valid = predicate->validate(m_entity); !valid)
            return valid;
    }
    emit aboutToReset();
    m_filter = std::move(predicate);
    // Only the answers of tests the new filter still has are kept.
    QSet<QString> parts;
    if (m_filter)
        for (const PredicatePtr& part :
             m_filter->kind() == Predicate::Kind::And ? m_filter->subpredicates() : QList<PredicatePtr>{m_filter})
            parts.insert(part->description());
    // Answers are filed under their test's description. Going from "A and B" to "A and C" keeps
    // A's answers, drops B's and leaves C to be worked out.
    m_cachedTests.removeIf([&](const auto& test) { return !parts.contains(test.first); });
    noteDependencies();
    serveFilter();
    arrange();
    emit reset();
    return Result<void>::success();
}

void ObservableSortedList::setSortDescriptors(QList<SortDescriptor> descriptors)
{
    emit aboutToReset();
    const std::uint64_t unannounced = m_context ? ManagedObjectContextPrivate::unannouncedCount(*m_context) : 0;
    m_sort = std::move(descriptors);
    // The sort paths must be rebuilt before sortContent, which reads its keys through them, and
    // arrange must follow the sort because it takes its order from the content.
    noteDependencies();
    sortContent();
    arrange();
    m_placedAt = unannounced;
    emit reset();
}

// Brings the list up to date at the caller's request. A full pass is needed when the order or
// filter reads computed keys or blocks, or when related objects have changed; otherwise the
// unsaved objects of the content are put in place through the same path as a change notice.
void ObservableSortedList::rearrangeObjects()
{
    if (m_readsUnseen || m_relatedChanged) {
        rearrangeAllObjects();
        return;
    }
    // Every change announced so far was put in place as it came; objects with unsaved changes may
    // have changed again since, so they are put in place once more, unless the context has told
    // every change since the list last did so.
    emit aboutToReset();
    const std::uint64_t unannounced = m_context ? ManagedObjectContextPrivate::unannouncedCount(*m_context) : 0;
    // Settled means that the count of unannounced changes is the one seen at the last placing and
    // that no round is waiting. With m_placedAt at 5, a count of 5 skips the step below and a
    // count of 6 does not.
    const bool settled = m_context && m_placedAt == unannounced && !ManagedObjectContextPrivate::roundPending(*m_context);
    if (m_context && !settled && m_context->hasChanges()) {
        // A notice made up here lists inserted objects as updated too: they are in the content
        // already, and contextChanged passes over inserted objects it already holds.
        ObjectsDidChange unsaved;
        unsaved.context = m_context.get();
        for (const QList<ManagedObject*>& objects : {m_context->insertedObjects(), m_context->updatedObjects()})
            for (ManagedObject* o : objects)
                if (m_inContent.contains(o))
                    unsaved.updated.append(o);
        if (!unsaved.updated.isEmpty())
            contextChanged(unsaved);
    }
    m_placedAt = unannounced;
    emit reset();
}

// Sorts and filters the whole content again without a fetch. serveFilter has to run before
// arrange, which evaluates the served filter and clears m_relatedChanged at its end.
void ObservableSortedList::rearrangeAllObjects()
{
    emit aboutToReset();
    const std::uint64_t unannounced = m_context ? ManagedObjectContextPrivate::unannouncedCount(*m_context) : 0;
    if (m_relatedChanged) {
        // The related objects the served filter matched may have changed.
        serveFilter();
    }
    sortContent();
    arrange();
    m_placedAt = unannounced;
    emit reset();
}

// Works out what the order and filter read beyond an object's own stored values, which decides how
// far change notices alone can keep the list right. Computed keys and blocks set m_readsUnseen;
// entities reached through relationships go into m_relatedEntities. It has to run again when
// m_sort or m_filter changes.
void ObservableSortedList::noteDependencies()
{
    m_sortPaths.clear();
    m_storedDates.clear();
    for (const SortDescriptor& d : m_sort)
        m_sortPaths.push_back(d.keyPath().split(QLatin1Char('.')));
    // True when the first sort key is a Date attribute of the list's own entity; m_firstKeys then
    // holds one entry per content row. storedDate reads m_sortPaths and m_storedDates, so both are
    // renewed before this call.
    const bool hinted = m_entity && !m_sortPaths.empty() && storedDate(m_entity, 0);
    if (hinted != m_hinted)
        m_firstKeys.clear();  // set by the sort that follows
    m_hinted = hinted;
    m_relatedEntities.clear();
    m_readsUnseen = false;
    m_relatedChanged = false;
    if (!m_entity)
        return;
    // Walks one key path through the model, starting at the list's entity. In "owner.name" a plain
    // key follows the relationship, so the destination entity is noted; in "items.@count" nothing
    // but an aggregate follows, so it is not.
    const auto follow = [&](const QStringList& path) {
        const EntityDescription* e = m_entity;
        for (const QString& key : path) {
            if (key.startsWith(QLatin1Char('@')))
                continue;  // an aggregate of the collection reached so far
            if (!e)
                return;  // a step into a value (a text's length, a dictionary key)
            const PropertyDescription* p = e->propertyNamed(key);
            if (!p) {
                m_readsUnseen = true;  // a computed key
                return;
            }
            const RelationshipDescription* r = p->asRelationship();
            if (!r) {
                e = nullptr;
                continue;
            }
            e = r->destinationEntity();
            // Its members' identities change with the object itself; a step further reads them.
            const qsizetype at = &key - path.constData();
            const bool further = std::any_of(path.cbegin() + at + 1, path.cend(),
                                             [](const QString& k) { return !k.startsWith(QLatin1Char('@')); });
            if (e && further)
                m_relatedEntities.insert(e);
        }
    };
    for (const QStringList& path : m_sortPaths)
        follow(path);
    // Goes down through And, Or and Not to the comparisons and follows the key paths on both sides
    // and among their elements. A block cannot be looked into, so it counts as reading something
    // that no notice tells of.
    const std::function<void(const Predicate&)> walk = [&](const Predicate& p) {
        switch (p.kind()) {
        case Predicate::Kind::And:
        case Predicate::Kind::Or:
        case Predicate::Kind::Not:
            for (const PredicatePtr& sub : p.subpredicates())
                walk(*sub);
            return;
        case Predicate::Kind::Block:
            m_readsUnseen = true;
            return;
        case Predicate::Kind::Comparison:
            for (const Expression* x : {&p.leftExpression(), &p.rightExpression()}) {
                if (x->kind() == Expression::Kind::KeyPath)
                    follow(x->keyPathComponents());
                for (const Expression& element : x->elements())
                    if (element.kind() == Expression::Kind::KeyPath)
                        follow(element.keyPathComponents());
            }
            return;
        case Predicate::Kind::True:
        case Predicate::Kind::False:
        case Predicate::Kind::Invalid:
            return;
        }
    };
    if (m_filter)
        walk(*m_filter);
}

// Whether a change to this object may alter where other objects stand. It goes by entity alone,
// sub-entities included, and does not check that a listed object really refers to this one.
bool ObservableSortedList::readsRelated(const ManagedObject* object) const
{
    const EntityDescription* entity = object->entity();
    if (!entity || m_relatedEntities.isEmpty())
        return false;
    for (const EntityDescription* e : m_relatedEntities)
        if (entity->isKindOfEntity(e))
            return true;
    return false;
}

// Decides whether a newly inserted object joins the content. Sub-entities of the list's entity
// count as well; with no entity nothing belongs.
bool ObservableSortedList::belongs(const ManagedObject* object) const
{
    return m_entity && object->entity()->isKindOfEntity(m_entity) && !object->isDeleted();
}

// Asks IndexedFilter for served forms of the filter, from a clean slate, so m_servedFilter stays
// null when there is none. An And is served part by part: for "A and B" with only A served,
// m_servedParts holds {A, servedA} and {B, null}, and m_servedFilter becomes "servedA and B".
void ObservableSortedList::serveFilter()
{
    m_changedSinceServed.clear();
    m_servedParts.clear();
    m_servedFilter.reset();
    if (!m_filter || !m_context || !m_entity)
        return;
    // The store answers for saved values: objects with unsaved changes now keep being tested
    // themselves, also once those changes are saved.
    for (const QList<ManagedObject*>& objects : {m_context->insertedObjects(), m_context->updatedObjects()})
        for (const ManagedObject* o : objects)
            m_changedSinceServed.insert(o);
    if (m_filter->kind() != Predicate::Kind::And) {
        m_servedFilter = IndexedFilter::servedPredicate(m_filter, m_entity, *m_context);
        return;
    }
    bool anyServed = false;
    QList<PredicatePtr> parts;
    for (const PredicatePtr& part : m_filter->subpredicates()) {
        PredicatePtr served = IndexedFilter::servedPredicate(part, m_entity, *m_context);
        anyServed = anyServed || served;
        m_servedParts.append({part, served});
        parts.append(served ? served : part);
    }
    // With no part served, m_servedParts is emptied too, which tells arrange to split the And by
    // itself.
    if (anyServed)
        m_servedFilter = Predicate::andPredicate(parts);
    else
        m_servedParts.clear();
}

// Tests a single object, outside the row by row pass of arrange. An object with unsaved changes,
// or changed since the filter was served, goes through the original filter because the served one
// answers for saved values. A failed evaluation counts as not passing.
bool ObservableSortedList::passes(const ManagedObject* object) const
{
    if (!m_filter)
        return true;
    const bool served = m_servedFilter && !object->hasChanges() && !m_changedSinceServed.contains(object);
    auto r = (served ? m_servedFilter : m_filter)->evaluate(object);
    return r && r.value();
}

// Rebuilds m_arranged by walking m_content, so both share one order, which contextChangedInBatch
// relies on. It emits nothing itself; its callers put their signals around it.
void ObservableSortedList::arrange()
{
    m_arranged.clear();
    if (!m_filter) {
        m_arranged = m_content;
    } else if (m_context && !m_context->hasChanges() && (!m_servedFilter || m_changedSinceServed.isEmpty())) {
        // Nothing unsaved: every object is answered by the served filter, with the answers kept
        // for its plain parts, then its served parts (which test identities), then the rest.
        QList<std::pair<PredicatePtr, PredicatePtr>> parts = m_servedParts;
        // Three cases: the parts noted by serveFilter, an And with nothing served that is split
        // here, or a single test together with its served form, if it has one.
        if (parts.isEmpty() && m_filter->kind() == Predicate::Kind::And && !m_servedFilter) {
            for (const PredicatePtr& part : m_filter->subpredicates())
                parts.append({part, PredicatePtr()});
        } else if (parts.isEmpty()) {
            parts.append({m_filter, m_servedFilter});
        }
        QList<PredicatePtr> plain;
        QList<PredicatePtr> served;
        QList<PredicatePtr> rest;
        for (const auto& [part, servedPart] : std::as_const(parts)) {
            if (servedPart)
                served.append(servedPart);
            else if (part->kind() == Predicate::Kind::Comparison && !part->usesRelationships(m_entity))
                plain.append(part);
            else
                rest.append(part);
        }
        // The returned references are not taken yet: working out a further answer appends to
        // m_cachedTests, which can move the entries already there and leave earlier pointers
        // dangling.
        for (const PredicatePtr& part : std::as_const(plain))
            cachedTest(part);
        std::vector<const std::vector<char>*> kept;  // taken once the kept answers stand still
        for (const PredicatePtr& part : std::as_const(plain))
            kept.push_back(&cachedTest(part));
        const QList<PredicatePtr> tests = served + rest;
        // The served tests read the objects' own values and keys from kept columns. These stand
        // for the saved values only while the list has heard of every change: not while a round
        // waits (a refreshed object), nor after changes no round tells.
        const std::uint64_t unannounced = ManagedObjectContextPrivate::unannouncedCount(*m_context);
        if (m_columnsAt != unannounced) {
            m_cachedColumns.clear();
            m_cachedKeys.clear();
            m_columnsAt = unannounced;
        }
        // Lends the served tests the content's values as arrays indexed by content row. An array
        // is built on first request by one walk over m_content and stays in the list for later
        // passes. Built with a null list it answers null throughout, which switches the columns
        // off while a round is pending.
        class Columns : public IndexedFilter::RowValues {
        public:
            explicit Columns(ObservableSortedList* list) : m_list(list) {}
            const std::vector<PropertyValue>* column(const PropertyDescription* attribute) override
            {
                if (!m_list)
                    return nullptr;
                auto& columns = m_list->m_cachedColumns;
                for (const auto& [kept, values] : columns)
                    if (kept == attribute)
                        return &values;
                std::vector<PropertyValue> values;
                values.reserve(std::size_t(m_list->m_content.size()));
                for (const ManagedObject* o : std::as_const(m_list->m_content))
                    values.push_back(o->primitiveValue(attribute));
                columns.emplace_back(attribute, std::move(values));
                return &columns.back().second;
            }
            const std::vector<std::int64_t>* primaryKeys() override
            {
                if (!m_list)
                    return nullptr;
                std::vector<std::int64_t>& keys = m_list->m_cachedKeys;
                // Empty keys mean that they have not been read yet, except when the content is
                // empty too, where the empty array is already the right answer.
                if (keys.empty() && !m_list->m_content.isEmpty()) {
                    keys.reserve(std::size_t(m_list->m_content.size()));
                    for (const ManagedObject* o : std::as_const(m_list->m_content))
                        keys.push_back(o->objectID().primaryKey());
                }
                return &keys;
            }

        private:
            ObservableSortedList* m_list;
        } columns(ManagedObjectContextPrivate::roundPending(*m_context) ? nullptr : this);
        // The scope spans the whole loop, and row and object are set before the tests run, so that
        // an array entry is read for the object being evaluated.
        const IndexedFilter::RowValuesScope scope(&columns);
        for (qsizetype i = 0; i < m_content.size(); ++i) {
            ManagedObject* o = m_content[i];
            columns.row = i;
            columns.object = o;
            bool pass = true;
            for (const std::vector<char>* answers : kept)
                if (!(*answers)[std::size_t(i)]) {
                    pass = false;
                    break;
                }
            for (qsizetype t = 0; pass && t < tests.size(); ++t) {
                auto r = tests[t]->evaluate(o);
                pass = r && r.value();
            }
            if (pass)
                m_arranged.append(o);
        }
    } else {
        for (ManagedObject* o : std::as_const(m_content))
            if (passes(o))
                m_arranged.append(o);
    }
    m_relatedChanged = false;
}

// Evaluates one test for the whole content, 1 or 0 per content row, and keeps the result so that a
// later filter with the same test can reuse it. A failed evaluation is stored as 0. The reference
// holds until another answer is added or answers are removed.
const std::vector<char>& ObservableSortedList::cachedTest(const PredicatePtr& test)
{
    for (const auto& [key, answers] : std::as_const(m_cachedTests))
        if (key == test->description())
            return answers;
    std::vector<char> answers(std::size_t(m_content.size()), 0);
    for (qsizetype i = 0; i < m_content.size(); ++i) {
        auto r = test->evaluate(m_content[i]);
        answers[std::size_t(i)] = r && r.value() ? 1 : 0;
    }
    m_cachedTests.append({test->description(), std::move(answers)});
    return m_cachedTests.last().second;
}

// Turns a date into milliseconds since the epoch once, so that comparing two dates later is a
// comparison of integers. Other values, null included, are kept as they are.
ObservableSortedList::SortKey ObservableSortedList::sortKey(PropertyValue value)
{
    SortKey key{std::move(value)};
    if (key.value.isValue() && key.value.value().isDate()) {
        key.isDate = true;
        key.instant = key.value.value().dateValue().toMSecsSinceEpoch();
    }
    return key;
}

// Finds which descriptors name a Date attribute directly and remembers the answer per entity, as
// objects of sub-entities bring an entity of their own. A path of two steps, such as
// "owner.birthday", gives null. The descriptor must be an index into m_sortPaths.
const AttributeDescription* ObservableSortedList::storedDate(const EntityDescription* entity, std::size_t descriptor) const
{
    auto found = std::find_if(m_storedDates.begin(), m_storedDates.end(),
                              [entity](const auto& e) { return e.first == entity; });
    if (found == m_storedDates.end()) {
        std::vector<const AttributeDescription*> dates;
        for (const QStringList& path : m_sortPaths) {
            const PropertyDescription* p = entity && path.size() == 1 ? entity->propertyNamed(path.first()) : nullptr;
            const AttributeDescription* a = p ? p->asAttribute() : nullptr;
            dates.push_back(a && a->type() == AttributeType::Date ? a : nullptr);
        }
        m_storedDates.emplace_back(entity, std::move(dates));
        found = std::prev(m_storedDates.end());
    }
    return found->second[descriptor];
}

ObservableSortedList::SortKey ObservableSortedList::readSortKey(const ManagedObject* object, std::size_t descriptor) const
{
    // A date attribute's value is read as its instant, without copying or building the date.
    if (const AttributeDescription* date = storedDate(object->entity(), descriptor))
        if (const auto instant = ManagedObjectContextPrivate::currentDateInstant(object, date))
            return SortKey{PropertyValue(), *instant, true};
    // Reached when the key is no stored date or no instant is at hand. A path that cannot be read
    // gives an empty value, so the object still gets a place in the order.
    auto v = storedValueForKeyPath(object, m_sortPaths[descriptor]);
    return sortKey(v ? v.value() : PropertyValue());
}

// Writes one key per descriptor; the caller provides room for m_sortPaths.size() of them.
void ObservableSortedList::readSortKeys(const ManagedObject* object, SortKey* keys) const
{
    for (std::size_t i = 0; i < m_sortPaths.size(); ++i)
        keys[i] = readSortKey(object, i);
}

// Compares under one descriptor, negative when x comes first. Instants 1000 and 2000 give -1
// ascending and 1 descending.
int ObservableSortedList::compareKey(qsizetype descriptor, const SortKey& x, const SortKey& y) const
{
    if (!x.isDate || !y.isDate) {
        // A date meets another kind: only the kinds order them.
        static const PropertyValue someDate(Value(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)));
        return m_sort[descriptor].compare(x.isDate ? someDate : x.value, y.isDate ? someDate : y.value);
    }
    // Two instants, as the descriptor compares them, without reading the dates again.
    const int c = x.instant < y.instant ? -1 : (x.instant > y.instant ? 1 : 0);
    return m_sort[descriptor].ascending() ? c : -c;
}

// The first descriptor that tells the two apart decides. Zero means equal under all of them, and
// callers then settle the tie by object ID.
int ObservableSortedList::compareKeys(const SortKey* a, const SortKey* b) const
{
    for (qsizetype i = 0; i < m_sort.size(); ++i)
        if (const int c = compareKey(i, a[i], b[i]); c != 0)
            return c;
    return 0;
}

// Compares an object whose keys are already read with one whose keys are read here one at a time,
// up to the first difference. Ending on the object ID makes this a total order, so objects with
// equal keys still have one definite place for a binary search to find.
int ObservableSortedList::compareKeyed(const ManagedObject* a, const SortKey* aKeys, const ManagedObject* b) const
{
    if (a == b)
        return 0;
    for (qsizetype i = 0; i < m_sort.size(); ++i)
        if (const int c = compareKey(i, aKeys[i], readSortKey(b, std::size_t(i))); c != 0)
            return c;
    const ObjectID& x = a->objectID();
    const ObjectID& y = b->objectID();
    return x < y ? -1 : (y < x ? 1 : 0);
}

// Works like compareKeyed, but takes b's first key from a kept instant, so b's values are read
// only when the first keys tie. noHint means that no instant is kept for b. The hint has to match
// b's present value, which is why m_firstKeys is updated along with the content.
int ObservableSortedList::compareHinted(const ManagedObject* a, const SortKey* aKeys, const ManagedObject* b,
                                        qint64 hint) const
{
    if (a == b || hint == noHint)
        return compareKeyed(a, aKeys, b);
    int c = 0;
    if (aKeys[0].isDate) {
        c = aKeys[0].instant < hint ? -1 : (aKeys[0].instant > hint ? 1 : 0);
        c = m_sort[0].ascending() ? c : -c;
    } else {
        // The first key of a is no date while b's is, so compareKey orders the two by kind.
        c = compareKey(0, aKeys[0], SortKey{PropertyValue(), hint, true});
    }
    if (c != 0)
        return c;
    for (qsizetype i = 1; i < m_sort.size(); ++i)
        if (const int d = compareKey(i, aKeys[i], readSortKey(b, std::size_t(i))); d != 0)
            return d;
    const ObjectID& x = a->objectID();
    const ObjectID& y = b->objectID();
    return x < y ? -1 : (y < x ? 1 : 0);
}

// All three are indexed by content row, so they are void once rows shift or values change.
// m_firstKeys is not among them: code that moves rows carries it along or rebuilds it.
void ObservableSortedList::dropKeptAnswers()
{
    m_cachedTests.clear();
    m_cachedColumns.clear();
    m_cachedKeys.clear();
}

// Sorts the content by keys read once per object, with the object ID as tie-breaker. marks, when
// given, has one entry per content row and is reordered with it. m_firstKeys is renewed even if no
// row moves, since values may have changed without changing the order.
void ObservableSortedList::sortContent(std::vector<char>* marks)
{
    if (m_content.size() < 2) {
        m_firstKeys.clear();
        if (m_hinted && !m_content.isEmpty())
            m_firstKeys.push_back(hintOf(readSortKey(m_content.first(), 0)));
        return;
    }
    struct Keyed {
        ManagedObject* object;
        qsizetype from;
    };
    const std::size_t width = m_sortPaths.size();
    // One flat array in which the keys of row i start at i * width: with two descriptors, row 3
    // has its keys at 6 and 7. Keyed::from remembers that row while the sort moves the objects.
    std::vector<SortKey> keys(std::size_t(m_content.size()) * width);
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(m_content.size()));
    for (qsizetype i = 0; i < m_content.size(); ++i) {
        keyed.push_back({m_content[i], i});
        readSortKeys(m_content[i], keys.data() + std::size_t(i) * width);
    }
    auto less = [&](const Keyed& a, const Keyed& b) {
        if (const int c = compareKeys(keys.data() + std::size_t(a.from) * width, keys.data() + std::size_t(b.from) * width);
            c != 0)
            return c < 0;
        return a.object->objectID() < b.object->objectID();
    };
    const auto keepHints = [&] {
        m_firstKeys.clear();
        if (!m_hinted)
            return;
        m_firstKeys.reserve(keyed.size());
        for (const Keyed& k : keyed)
            m_firstKeys.push_back(hintOf(keys[std::size_t(k.from) * width]));
    };
    // Content that is in order already is left alone, and the kept answers survive because no row
    // moves.
    if (std::is_sorted(keyed.begin(), keyed.end(), less)) {
        keepHints();
        return;
    }
    dropKeptAnswers();
    std::sort(keyed.begin(), keyed.end(), less);
    keepHints();
    std::vector<char> moved;
    if (marks)
        moved.resize(marks->size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        m_content[qsizetype(i)] = keyed[i].object;
        if (marks)
            moved[i] = (*marks)[std::size_t(keyed[i].from)];
    }
    if (marks)
        *marks = std::move(moved);
}

// Returns a row counted with the object still in the list, if it is there, so a caller that takes
// it out first must lower a later row by one. The settled objects have to be in order already.
int ObservableSortedList::insertionIndex(const QList<ManagedObject*>& list, const ManagedObject* object,
                                         const QSet<const ManagedObject*>& pending) const
{
    // The first settled object that sorts after the object; objects still to be placed are passed
    // over, since they may stand anywhere.
    std::vector<SortKey> keys(m_sortPaths.size());
    readSortKeys(object, keys.data());
    int low = 0;
    int high = static_cast<int>(list.size());
    while (low < high) {
        const int mid = low + (high - low) / 2;
        int probe = mid;
        while (probe < high && (list[probe] == object || pending.contains(list[probe])))
            ++probe;
        if (probe == high) {
            high = mid;  // nothing settled in [mid, high)
            continue;
        }
        // A settled object that sorts after ours lowers high to mid and not to probe, because the
        // rows from mid up to probe hold nothing to compare with. Otherwise low goes beyond the
        // probe.
        if (compareKeyed(object, keys.data(), list[probe]) < 0)
            high = mid;
        else
            low = probe + 1;
    }
    return low;
}

// Applies one round of changes. A changed related object merely raises m_relatedChanged here; the
// path for small rounds leaves its effect to the next rearrange, while the batch path sorts and
// filters everything at once.
void ObservableSortedList::contextChanged(const ObjectsDidChange& change)
{
    if (!m_entity)
        return;
    const QList<ManagedObject*> changed = change.inserted + change.updated + change.refreshed;
    for (const QList<ManagedObject*>* objects : {&changed, &change.deleted})
        for (const ManagedObject* o : *objects)
            if (!m_relatedChanged && readsRelated(o))
                m_relatedChanged = true;
    // Kept answers go before any row moves, as soon as the round touches an object in the list or
    // one that could join it. Rounds about other entities leave them standing.
    if (!m_cachedTests.isEmpty() || !m_cachedColumns.empty() || !m_cachedKeys.empty()) {
        const auto ours = [&](const ManagedObject* o) { return m_inContent.contains(o) || belongs(o); };
        if (std::any_of(changed.cbegin(), changed.cend(), ours) ||
            std::any_of(change.deleted.cbegin(), change.deleted.cend(), ours)) {
            dropKeptAnswers();
        }
    }
    // Placing objects singly costs linear searches for each of them, so a large round is merged in
    // one pass instead.
    if (changed.size() + change.deleted.size() > batchThreshold) {
        contextChangedInBatch(change, changed);
        return;
    }
    // Recorded before passes is called below, so that these objects are tested by the original
    // filter and not by the served one, which predates their change.
    for (ManagedObject* o : changed)
        m_changedSinceServed.insert(o);
    for (ManagedObject* o : change.deleted) {
        m_changedSinceServed.remove(o);
        if (!m_inContent.contains(o))
            continue;
        m_inContent.remove(o);
        if (const qsizetype at = m_content.indexOf(o); at >= 0) {
            m_content.removeAt(at);
            if (m_hinted)
                m_firstKeys.erase(m_firstKeys.begin() + at);
        }
        const int row = static_cast<int>(m_arranged.indexOf(o));
        if (row >= 0) {
            emit aboutToRemoveRows(row, row);
            m_arranged.removeAt(row);
            emit rowsRemoved(row, row);
        }
    }
    // The changed objects still to be put in place; the others stay sorted among themselves.
    QSet<const ManagedObject*> pending;
    // Filled before the first object is placed: with two changed objects, the search for the first
    // must step past the second, whose old row no longer tells where it sorts.
    for (ManagedObject* o : change.updated + change.refreshed)
        if (m_inContent.contains(o))
            pending.insert(o);
    for (ManagedObject* o : change.updated + change.refreshed) {
        // An object listed as both updated and refreshed is placed once, since it leaves pending
        // the first time.
        if (!pending.contains(o))
            continue;
        const int contentRow = static_cast<int>(m_content.indexOf(o));
        const int contentTo = insertionIndex(m_content, o, pending);
        const qint64 hint = m_hinted ? hintOf(readSortKey(o, 0)) : noHint;
        // contentTo counts the object itself, so its own row and the one after it both mean that
        // it stays. A move from row 1 to 4 inserts at 3, as taking it out shifts the later rows
        // down by one.
        if (contentTo != contentRow && contentTo != contentRow + 1) {
            m_content.removeAt(contentRow);
            m_content.insert(contentTo > contentRow ? contentTo - 1 : contentTo, o);
            if (m_hinted) {
                m_firstKeys.erase(m_firstKeys.begin() + contentRow);
                m_firstKeys.insert(m_firstKeys.begin() + (contentTo > contentRow ? contentTo - 1 : contentTo), hint);
            }
        } else if (m_hinted) {
            // The row stays, but the first key may have changed, and a later batch compares
            // against the kept one.
            m_firstKeys[std::size_t(contentRow)] = hint;
        }
        const int row = static_cast<int>(m_arranged.indexOf(o));
        const bool pass = passes(o);
        int to = -1;
        if (pass)
            to = insertionIndex(m_arranged, o, pending);  // counted with the object still in its row
        pending.remove(o);
        // Old row and new filter result choose the signal: entering, leaving, moving or changed in
        // place. An object that was hidden and still fails emits none. The "about to" signals go
        // out while m_arranged still has its old rows.
        if (row < 0 && pass) {
            emit aboutToInsertRows(to, to);
            m_arranged.insert(to, o);
            emit rowsInserted(to, to);
        } else if (row >= 0 && !pass) {
            emit aboutToRemoveRows(row, row);
            m_arranged.removeAt(row);
            emit rowsRemoved(row, row);
        } else if (row >= 0 && to != row && to != row + 1) {
            const int moved = to > row ? to - 1 : to;  // its row once taken out
            emit aboutToMoveRow(row, moved);
            m_arranged.move(row, moved);
            emit rowMoved(row, moved);
        } else if (row >= 0) {
            emit rowChanged(row);
        }
    }
    // pending is empty by now, so these searches see settled rows alone. An object that fails the
    // filter still joins the content, where a later filter may let it through.
    for (ManagedObject* o : change.inserted) {
        if (m_inContent.contains(o) || !belongs(o))
            continue;
        m_inContent.insert(o);
        const int contentTo = insertionIndex(m_content, o, pending);
        m_content.insert(contentTo, o);
        if (m_hinted)
            m_firstKeys.insert(m_firstKeys.begin() + contentTo, hintOf(readSortKey(o, 0)));
        if (!passes(o))
            continue;
        const int row = insertionIndex(m_arranged, o, pending);
        emit aboutToInsertRows(row, row);
        m_arranged.insert(row, o);
        emit rowsInserted(row, row);
    }
}

// Handles a large round between one aboutToRearrange and one rearranged, without row signals.
// Changed objects are taken out, sorted among themselves and merged back into the rest, unless the
// order turns out to hold or everything must be sorted again.
void ObservableSortedList::contextChangedInBatch(const ObjectsDidChange& change, const QList<ManagedObject*>& changed)
{
    emit aboutToRearrange();
    for (ManagedObject* o : changed)
        m_changedSinceServed.insert(o);
    QSet<const ManagedObject*> gone;
    for (ManagedObject* o : change.deleted) {
        m_changedSinceServed.remove(o);
        if (m_inContent.remove(o))
            gone.insert(o);
    }
    // The changed objects of the content; they and the new ones are filtered again.
    QSet<const ManagedObject*> again;
    // Collected before new objects enter m_inContent below, or they would be taken for changed
    // rows of the content.
    again.reserve(changed.size());
    for (ManagedObject* o : changed)
        if (m_inContent.contains(o))
            again.insert(o);
    QList<ManagedObject*> added;
    for (ManagedObject* o : change.inserted) {
        if (m_inContent.contains(o) || !belongs(o))
            continue;
        m_inContent.insert(o);
        added.append(o);
    }
    // Objects whose own values did not change keep their order among themselves, unless the
    // order or filter reads what no change announces or what related objects hold.
    const bool resort = m_readsUnseen || m_relatedChanged;
    if (!resort && gone.isEmpty() && again.isEmpty() && added.isEmpty()) {
        emit rearranged();
        return;
    }
    // The arranged objects are the content's that pass, in the same order: a walk along both
    // marks which objects are arranged now (1), which are to be filtered again (2), and which
    // changed ones pass or fail (3, 4: filtered when their sort keys are read, once per object).
    constexpr char filterAgain = 2;
    constexpr char changedPasses = 3;
    constexpr char changedFails = 4;
    QList<ManagedObject*> content;
    content.reserve(m_content.size() + added.size());
    std::vector<char> marks;
    marks.reserve(std::size_t(m_content.size() + added.size()));
    struct Keyed {
        ManagedObject* object;
        std::size_t keys;  // where its sort keys start in movedKeys
        qsizetype row;     // in the content walked
        char mark;         // whether it passes the filter
    };
    std::vector<Keyed> moved;  // the changed objects, to be put in place
    const std::size_t width = m_sortPaths.size();
    std::vector<SortKey> movedKeys;
    // Filters a changed object and reads its sort keys. Their offset is stored rather than a
    // pointer, because growing movedKeys can move the array. row is -1 for a new object, which has
    // no place in the content yet.
    const auto keep = [&](ManagedObject* o, qsizetype row) {
        moved.push_back({o, movedKeys.size(), row, passes(o) ? changedPasses : changedFails});
        movedKeys.resize(movedKeys.size() + width);
        readSortKeys(o, movedKeys.data() + moved.back().keys);
        return moved.back().mark;
    };
    if (!resort) {
        moved.reserve(std::size_t(again.size() + added.size()));
        movedKeys.reserve(std::size_t(again.size() + added.size()) * width);
    }
    // The first keys kept for the rows walked (the changed objects' read again).
    std::vector<qint64> hints;
    const bool hinted = m_hinted && !resort;
    if (hinted)
        hints.reserve(std::size_t(m_content.size() + added.size()));
    // With content A B C D and arranged B D, the marks become 0 1 0 1 and next ends at 2. next
    // also advances over deleted objects; otherwise the arranged objects after a deleted one would
    // go unrecognised.
    qsizetype next = 0;
    for (qsizetype i = 0; i < m_content.size(); ++i) {
        ManagedObject* o = m_content[i];
        const bool wasArranged = next < m_arranged.size() && m_arranged[next] == o;
        if (wasArranged)
            ++next;
        if (!gone.isEmpty() && gone.contains(o))
            continue;
        const bool changedHere = again.contains(o);
        char mark = wasArranged ? 1 : 0;
        if (changedHere)
            mark = resort ? filterAgain : keep(o, content.size());
        // m_firstKeys still follows the old rows and is read at i, while hints grows without the
        // deleted rows.
        if (hinted)
            hints.push_back(changedHere ? hintOf(movedKeys[moved.back().keys]) : m_firstKeys[std::size_t(i)]);
        content.append(o);
        marks.push_back(mark);
    }
    // If m_arranged is not a subsequence of the content, next stops short of its end; the marks do
    // not tell the whole story then, and arrange filters afresh.
    const bool everything = resort || next != m_arranged.size();
    if (resort) {
        for (ManagedObject* o : std::as_const(added)) {
            content.append(o);
            marks.push_back(filterAgain);
        }
        m_content = std::move(content);
        if (m_relatedChanged)
            serveFilter();
        sortContent(&marks);
    } else {
        const auto ordered = [&](const Keyed& x, const Keyed& y) {
            if (const int c = compareKeys(movedKeys.data() + x.keys, movedKeys.data() + y.keys); c != 0)
                return c < 0;
            return x.object->objectID() < y.object->objectID();
        };
        // The others stand in order: when each changed object still sorts after the one before
        // it and before the one after it, the whole content does (a round that changed values
        // the order does not read, or a rearrange after the changes were put in place).
        bool inPlace = added.isEmpty();
        // Two changed neighbours are compared once, by keys already read, when the later one is
        // looked at; nextMoves spares the earlier one that check. New objects rule this shortcut
        // out, as they have no row yet.
        for (std::size_t j = 0; inPlace && j < moved.size(); ++j) {
            const Keyed& m = moved[j];
            if (m.row > 0) {
                if (j > 0 && moved[j - 1].row == m.row - 1)
                    inPlace = ordered(moved[j - 1], m);
                else
                    inPlace = compareHinted(m.object, movedKeys.data() + m.keys, content[m.row - 1],
                                            hinted ? hints[std::size_t(m.row - 1)] : noHint) > 0;
            }
            const bool nextMoves = j + 1 < moved.size() && moved[j + 1].row == m.row + 1;
            if (inPlace && m.row + 1 < content.size() && !nextMoves)
                inPlace = compareHinted(m.object, movedKeys.data() + m.keys, content[m.row + 1],
                                        hinted ? hints[std::size_t(m.row + 1)] : noHint) < 0;
        }
        if (inPlace) {
            m_content = std::move(content);
            if (hinted)
                m_firstKeys = std::move(hints);
        } else {
            // The others without the changed objects, in their order.
            qsizetype kept = 0;
            // Compacts in place: kept never runs ahead of i, so an entry is read before it is
            // overwritten. Marks from 2 upward belong to changed objects.
            for (qsizetype i = 0; i < content.size(); ++i) {
                if (marks[std::size_t(i)] >= filterAgain)
                    continue;
                content[kept] = content[i];
                marks[std::size_t(kept)] = marks[std::size_t(i)];
                if (hinted)
                    hints[std::size_t(kept)] = hints[std::size_t(i)];
                ++kept;
            }
            content.resize(kept);
            marks.resize(std::size_t(kept));
            if (hinted)
                hints.resize(std::size_t(kept));
            // The changed and new objects sorted among themselves, then merged into the others:
            // each finds its place by a search that gallops on from the place of the one before.
            for (ManagedObject* o : std::as_const(added))
                keep(o, -1);
            std::sort(moved.begin(), moved.end(), ordered);
            QList<ManagedObject*> merged;
            merged.reserve(content.size() + qsizetype(moved.size()));
            std::vector<char> mergedMarks;
            mergedMarks.reserve(marks.size() + moved.size());
            std::vector<qint64> mergedHints;
            if (hinted)
                mergedHints.reserve(hints.size() + moved.size());
            const qsizetype count = content.size();
            // The first of the others not merged yet. It only moves forward because moved is
            // sorted, so a search can start where the one before ended.
            qsizetype at = 0;
            for (const Keyed& m : moved) {
                const auto sortsBefore = [&](qsizetype j) {
                    return compareHinted(m.object, movedKeys.data() + m.keys, content[j],
                                         hinted ? hints[std::size_t(j)] : noHint) < 0;
                };
                // The first of the others from `at` on that sorts after the object: the one at
                // `at` (changed objects often come in runs), else a gallop in strides of the
                // others left per changed object left, then a binary search.
                qsizetype low = at;
                qsizetype high = count;
                if (at < count && sortsBefore(at)) {
                    high = at;
                } else if (at < count) {
                    low = at + 1;
                    const qsizetype left = qsizetype(moved.size()) - (&m - moved.data());
                    // With 1000 others, 10 changed objects and at 0, low is 1 and step is 999 / 10
                    // = 99, so row 99 is probed first. If the object sorts after it, low becomes
                    // 100, step 198 and the next probe 297. left is at least 1, as it counts the
                    // current object.
                    qsizetype step = std::max<qsizetype>(1, (count - low) / left);
                    for (;;) {
                        const qsizetype probe = low + step - 1;
                        if (probe >= count)
                            break;
                        if (sortsBefore(probe)) {
                            high = probe;
                            break;
                        }
                        low = probe + 1;
                        step *= 2;
                    }
                }
                // Rows before low do not sort after the object, and high is either count or a row
                // that does, so the search ends on the first one that sorts after it.
                while (low < high) {
                    const qsizetype mid = low + (high - low) / 2;
                    if (sortsBefore(mid))
                        high = mid;
                    else
                        low = mid + 1;
                }
                for (; at < low; ++at) {
                    merged.append(content[at]);
                    mergedMarks.push_back(marks[std::size_t(at)]);
                    if (hinted)
                        mergedHints.push_back(hints[std::size_t(at)]);
                }
                merged.append(m.object);
                mergedMarks.push_back(m.mark);
                if (hinted)
                    mergedHints.push_back(hintOf(movedKeys[m.keys]));
            }
            for (; at < count; ++at) {
                merged.append(content[at]);
                mergedMarks.push_back(marks[std::size_t(at)]);
                if (hinted)
                    mergedHints.push_back(hints[std::size_t(at)]);
            }
            // The merge has shifted rows, so nothing indexed by the old ones may outlive it.
            dropKeptAnswers();
            m_content = std::move(merged);
            marks = std::move(mergedMarks);
            if (hinted)
                m_firstKeys = std::move(mergedHints);
        }
    }
    // Without a full pass, unchanged objects keep their former filter result and changed ones the
    // result found by keep, both carried in marks through the merge.
    if (everything) {
        arrange();
    } else {
        m_arranged.clear();
        for (qsizetype i = 0; i < m_content.size(); ++i) {
            ManagedObject* o = m_content[i];
            const char mark = marks[std::size_t(i)];
            if (mark == filterAgain ? passes(o) : (mark == 1 || mark == changedPasses))
                m_arranged.append(o);
        }
    }
    emit rearranged();
}
