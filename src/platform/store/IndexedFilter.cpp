/*
 * Rewrites a predicate so that its costly tests are answered from sets prepared beforehand or from
 * values read once per object. servedPredicate() lets collect() find the tests that can be served,
 * asks the store's search index for all text tests in one call, and then has rewrite() walk the
 * same tree and replace those tests with blocks. Both walks must recognise tests by the same
 * helpers in the same order, or answers would not be found again. Tests that get no answer stay as
 * they were. While they run, the blocks can take row values from a thread-local pointer that
 * RowValuesScope sets.
 */
#include "platform/store/IndexedFilter.h"

#include "platform/foundation/TextFolding.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/PredicateEvaluation_p.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

// The blocks receive only an object, so the caller's row values reach them through this pointer.
// It is per thread; null means that values are read from the object.
thread_local IndexedFilter::RowValues* currentRowValues = nullptr;

// The caller's kept value of the property for the row of `o`, if it keeps one.
const PropertyValue* keptValue(const ManagedObject* o, const PropertyDescription* property)
{
    IndexedFilter::RowValues* rows = currentRowValues;
    // The kept row counts only for the very object it was set for. Another object evaluated
    // meanwhile, such as a relation's destination, is read directly.
    if (!rows || rows->object != o || rows->row < 0)
        return nullptr;
    const std::vector<PropertyValue>* column = rows->column(property);
    // A column shorter than the row number has no value for this row, so the caller falls back to
    // the object.
    if (!column || std::size_t(rows->row) >= column->size())
        return nullptr;
    return &(*column)[std::size_t(rows->row)];
}

const EntityDescription* indexOwner(const EntityDescription* entity)
{
    // The nearest entity with a list decides alone: a sub-entity's list replaces that of its
    // ancestors and is not merged with it.
    for (const EntityDescription* e = entity; e; e = e->superentity())
        if (!e->searchIndexedAttributes().isEmpty())
            return e;
    return nullptr;
}

bool isIndexedTest(const Predicate& p, const EntityDescription* entity)
{
    const EntityDescription* owner = indexOwner(entity);
    // The index holds folded text, so only a contains that ignores both case and diacritics can be
    // answered from it. A test with just one of the two options stays in memory.
    return owner && p.kind() == Predicate::Kind::Comparison && p.comparisonModifier() == ComparisonModifier::Direct &&
           p.comparisonOperator() == ComparisonOperator::Contains && p.options().caseInsensitive &&
           p.options().diacriticInsensitive && p.leftExpression().kind() == Expression::Kind::KeyPath &&
           p.leftExpression().keyPathComponents().size() == 1 &&
           owner->searchIndexedAttributes().contains(p.leftExpression().keyPathComponents().first()) &&
           p.rightExpression().kind() == Expression::Kind::Constant && p.rightExpression().constantValue().isValue() &&
           p.rightExpression().constantValue().value().isString() &&
           // A lone surrogate cannot reach the index's UTF-8 text: such a test stays in memory.
           p.rightExpression().constantValue().value().stringValue().isValidUtf16();
}

// A test of the object's own numbers, booleans and dates against constants, joined by AND, OR and
// NOT, among them a test of a decimal ("gross <> nil AND gross <> 0 AND gross == 49.90"). Texts
// stay with the search index.
bool isStoredTest(const Predicate& p, const EntityDescription* entity, bool* decimal)
{
    switch (p.kind()) {
    case Predicate::Kind::And:
    case Predicate::Kind::Or:
    case Predicate::Kind::Not:
        // Every member must qualify. One text test disqualifies the whole compound, but collect()
        // and rewrite() then descend and may still serve its other members one by one.
        for (const PredicatePtr& sub : p.subpredicates())
            if (!sub || !isStoredTest(*sub, entity, decimal))
                return false;
        // An empty compound is refused; OwnValuesTest relies on this when it takes the first
        // member of a NOT.
        return !p.subpredicates().isEmpty();
    case Predicate::Kind::Comparison:
        break;
    // OwnValuesTest::passes() treats whatever is not AND, OR or NOT as a comparison, so other
    // kinds must not get through.
    default:
        return false;
    }
    if (p.comparisonModifier() != ComparisonModifier::Direct || p.leftExpression().kind() != Expression::Kind::KeyPath ||
        p.leftExpression().keyPathComponents().size() != 1 || p.rightExpression().kind() != Expression::Kind::Constant ||
        !p.rightExpression().constantValue().isValue())
        return false;
    switch (p.comparisonOperator()) {
    case ComparisonOperator::Equal:
    case ComparisonOperator::NotEqual:
    case ComparisonOperator::Less:
    case ComparisonOperator::LessOrEqual:
    case ComparisonOperator::Greater:
    case ComparisonOperator::GreaterOrEqual:
        break;
    default:
        return false;
    }
    const PropertyDescription* property = entity->propertyNamed(p.leftExpression().keyPathComponents().first());
    const AttributeDescription* attribute = property ? property->asAttribute() : nullptr;
    if (!attribute)
        return false;
    switch (attribute->type()) {
    // The flag is only ever raised, so one decimal anywhere in the tree is enough. It may be
    // raised even when a later member makes the whole test fail, so it counts only together with
    // the result.
    case AttributeType::Decimal:
        *decimal = true;
        return true;
    case AttributeType::Boolean:
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Date:
        return true;
    default:
        return false;
    }
}

bool isStoredTest(const Predicate& p, const EntityDescription* entity)
{
    bool decimal = false;
    // Without a decimal the test is not taken over: "gross == 49.90 AND paid == YES" qualifies,
    // "paid == YES" alone does not.
    return isStoredTest(p, entity, &decimal) && decimal;
}

// A text test on an attribute of a related object: "rel.attr OP text" (to-one) or
// "ANY rel.attr OP text" (to-many).
const RelationshipDescription* relationTest(const Predicate& p, const EntityDescription* entity)
{
    if (p.kind() != Predicate::Kind::Comparison || p.leftExpression().kind() != Expression::Kind::KeyPath ||
        p.leftExpression().keyPathComponents().size() != 2 || p.rightExpression().kind() != Expression::Kind::Constant ||
        !p.rightExpression().constantValue().isValue() || !p.rightExpression().constantValue().value().isString())
        return nullptr;
    switch (p.comparisonOperator()) {
    case ComparisonOperator::Contains:
    case ComparisonOperator::BeginsWith:
    case ComparisonOperator::EndsWith:
    case ComparisonOperator::Equal:
        break;
    default:
        return nullptr;
    }
    const PropertyDescription* property = entity->propertyNamed(p.leftExpression().keyPathComponents().first());
    const RelationshipDescription* relation = property ? property->asRelationship() : nullptr;
    if (!relation || !relation->destinationEntity())
        return nullptr;
    const PropertyDescription* attribute =
        relation->destinationEntity()->propertyNamed(p.leftExpression().keyPathComponents().last());
    if (!attribute || !attribute->asAttribute())
        return nullptr;
    // A to-one relation needs no inverse, because the object's own link can be compared with the
    // matching destinations.
    if (!relation->isToMany() && p.comparisonModifier() == ComparisonModifier::Direct)
        return relation;
    // A to-many relation needs its inverse, because rewrite() finds the owning objects by reading
    // that inverse from each matching destination.
    if (relation->isToMany() && p.comparisonModifier() == ComparisonModifier::Any && relation->inverseRelationship())
        return relation;
    return nullptr;
}

// As the store's SQL answers: the empty text, or one that folds to nothing, is contained in
// nothing.
QString foldedText(const Predicate& p)
{
    const QString value = p.rightExpression().constantValue().value().stringValue();
    return value.isEmpty() ? QString()
                           : TextFolding::fold(value, TextFolding::CaseInsensitive | TextFolding::DiacriticInsensitive);
}

// The indexed tests among an OR's own members that look for the same text in different
// attributes: one visit to the index answers each such group. By folded text, the members' rows.
QHash<QString, QList<qsizetype>> sameTextGroups(const Predicate& p, const EntityDescription* entity)
{
    QHash<QString, QList<qsizetype>> groups;
    if (p.kind() != Predicate::Kind::Or)
        return groups;
    const QList<PredicatePtr>& subs = p.subpredicates();
    // Only direct members count. For "a contains x OR b contains x OR c contains y" the groups are
    // x with rows 0 and 1, and y with row 2.
    for (qsizetype i = 0; i < subs.size(); ++i)
        if (isIndexedTest(*subs[i], entity))
            groups[foldedText(*subs[i])].append(i);
    // A group of one saves no visit to the index; its test is asked as a single one.
    groups.removeIf([](const auto& group) { return group.value().size() < 2; });
    return groups;
}

// The attributes of a group, each once, in member order and joined by spaces. The string is half
// of the key in groupAnswers, so collect() and rewrite() must both build it here.
QString groupAttributes(const Predicate& p, const QList<qsizetype>& members)
{
    QStringList attributes;
    for (qsizetype i : members) {
        const QString& attribute = p.subpredicates()[i]->leftExpression().keyPathComponents().first();
        if (!attributes.contains(attribute))
            attributes.append(attribute);
    }
    return attributes.join(QLatin1Char(' '));
}

void collect(const PredicatePtr& p, const EntityDescription* entity, QList<PredicatePtr>& indexed,
             QList<std::pair<QString, QString>>& grouped, bool* anyServed)
{
    if (!p)
        return;
    // Checked before the kind, so that a whole compound is taken as one test and its members are
    // not visited. It needs nothing from the store, hence only the flag.
    if (isStoredTest(*p, entity)) {
        *anyServed = true;
        return;
    }
    switch (p->kind()) {
    case Predicate::Kind::Or: {
        const QHash<QString, QList<qsizetype>> groups = sameTextGroups(*p, entity);
        QSet<qsizetype> inGroup;
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            grouped.append({groupAttributes(*p, it.value()), it.key()});
            for (qsizetype i : it.value())
                inGroup.insert(i);
            *anyServed = true;
        }
        // Grouped members are skipped, as they would otherwise be asked a second time as single
        // tests.
        for (qsizetype i = 0; i < p->subpredicates().size(); ++i)
            if (!inGroup.contains(i))
                collect(p->subpredicates()[i], entity, indexed, grouped, anyServed);
        return;
    }
    case Predicate::Kind::And:
    case Predicate::Kind::Not:
        for (const PredicatePtr& sub : p->subpredicates())
            collect(sub, entity, indexed, grouped, anyServed);
        return;
    case Predicate::Kind::Comparison:
        if (isIndexedTest(*p, entity)) {
            // Index tests are queued for the store. Relation tests only raise the flag, since
            // rewrite() answers them from the context's objects.
            indexed.append(p);
            *anyServed = true;
        } else if (relationTest(*p, entity)) {
            *anyServed = true;
        }
        return;
    default:
        return;
    }
}

// A test of the object's own values (see isStoredTest) that reads each attribute once per object
// and compares as evaluate() does: a decimal stored as text is read once, not once per comparison.
class OwnValuesTest {
public:
    // add() flattens the tree and returns the root's position in m_nodes.
    OwnValuesTest(const PredicatePtr& p, const EntityDescription* entity) : m_root(add(p, entity)) {}

    bool operator()(const ManagedObject* o) const
    {
        // Up to four attributes need no heap allocation for the pointers, which matters because
        // this runs once per object.
        constexpr std::size_t few = 4;
        const PropertyValue* at[few];
        std::vector<const PropertyValue*> more;
        const PropertyValue** values = at;
        if (m_attributes.size() > few) {
            more.resize(m_attributes.size());
            values = more.data();
        }
        std::vector<PropertyValue> read;  // the values not kept by the caller, never moved once read
        // All values are gathered before the first comparison. "gross <> nil AND gross <> 0 AND
        // gross == 49.90" has three comparisons but a single slot, so gross is read once.
        for (std::size_t i = 0; i < m_attributes.size(); ++i) {
            if (const PropertyValue* kept = keptValue(o, m_attributes[i])) {
                values[i] = kept;
            } else {
                // Reserving the full count keeps push_back from reallocating, which would leave
                // the pointers in values dangling. It waits for the first value not kept, so a
                // fully kept row allocates nothing here.
                if (read.empty())
                    read.reserve(m_attributes.size());
                read.push_back(o->primitiveValue(m_attributes[i]));
                values[i] = &read.back();
            }
        }
        return passes(m_root, values);
    }

private:
    // Nodes refer to each other by index and not by pointer, because m_nodes reallocates while it
    // grows. The attribute number is a position in m_attributes and in the values array alike.
    struct Node {
        Predicate::Kind kind = Predicate::Kind::True;
        const Predicate* comparison = nullptr;
        std::size_t attribute = 0;
        std::vector<std::size_t> subs;
    };

    std::size_t add(const PredicatePtr& p, const EntityDescription* entity)
    {
        Node node;
        node.kind = p->kind();
        // Nodes hold bare pointers to their comparisons; this keeps the predicates alive as long
        // as the test.
        m_keep.push_back(p);
        if (p->kind() == Predicate::Kind::Comparison) {
            node.comparison = p.get();
            const PropertyDescription* property = entity->propertyNamed(p->leftExpression().keyPathComponents().first());
            const auto known = std::find(m_attributes.cbegin(), m_attributes.cend(), property);
            // For an attribute not seen before this equals the current size, which is just where
            // the push_back below puts it.
            node.attribute = std::size_t(known - m_attributes.cbegin());
            if (known == m_attributes.cend())
                m_attributes.push_back(property);
        } else {
            for (const PredicatePtr& sub : p->subpredicates())
                node.subs.push_back(add(sub, entity));
        }
        // Members are stored before their parent, so the root comes last: two comparisons joined
        // by AND become nodes 0 and 1, and the AND is node 2.
        m_nodes.push_back(std::move(node));
        return m_nodes.size() - 1;
    }

    bool passes(std::size_t at, const PropertyValue* const* values) const
    {
        const Node& node = m_nodes[at];
        switch (node.kind) {
        case Predicate::Kind::And:
            for (std::size_t sub : node.subs)
                if (!passes(sub, values))
                    return false;
            return true;
        case Predicate::Kind::Or:
            for (std::size_t sub : node.subs)
                if (passes(sub, values))
                    return true;
            return false;
        case Predicate::Kind::Not:
            return !passes(node.subs.front(), values);
        default:
            return passesComparisonWithConstant(*node.comparison, *values[node.attribute]);
        }
    }

    std::vector<const PropertyDescription*> m_attributes;
    std::vector<Node> m_nodes;
    std::vector<PredicatePtr> m_keep;
    // Must stay declared after the vectors. Members are initialised in declaration order, and
    // add() fills those vectors while it computes this value.
    std::size_t m_root;
};

// Primary keys as the index answers them (ascending): a bit for each key between the least and
// the greatest where they lie close together, which is the usual case, otherwise a hash set.
class KeySet {
public:
    // The keys must be ascending, since the first and last are taken as the bounds. With no keys
    // the set stays sparse and empty and contains nothing.
    explicit KeySet(const std::vector<std::int64_t>& sorted)
    {
        if (sorted.empty())
            return;
        m_base = sorted.front();
        const std::uint64_t span = std::uint64_t(sorted.back() - sorted.front()) + 1;
        // Bits are used while they take no more than about four words per key plus 1024. Keys 5, 7
        // and 200 span 196, which is 3 by division and well within 1036; keys 1 and 1000000 give
        // 15625 against 1032 and go to the hash set.
        if (span / 64 <= 4 * sorted.size() + 1024) {
            m_bits.assign(span / 64 + 1, 0);
            for (std::int64_t key : sorted) {
                // With base 5, key 200 lies at 195: word 3, bit 3.
                const std::uint64_t at = std::uint64_t(key - m_base);
                m_bits[at / 64] |= std::uint64_t(1) << (at % 64);
            }
            m_dense = true;
        } else {
            m_sparse = QSet<std::int64_t>(sorted.cbegin(), sorted.cend());
        }
    }

    bool contains(std::int64_t key) const
    {
        if (!m_dense)
            return m_sparse.contains(key);
        // A smaller key would wrap round to a huge number in the unsigned subtraction below.
        if (key < m_base)
            return false;
        const std::uint64_t at = std::uint64_t(key - m_base);
        // The bound is tested first, so a key far above the greatest is never looked up outside
        // the vector.
        return at / 64 < m_bits.size() && (m_bits[at / 64] >> (at % 64)) & 1;
    }

private:
    std::int64_t m_base = 0;
    bool m_dense = false;
    std::vector<std::uint64_t> m_bits;
    QSet<std::int64_t> m_sparse;
};

using Keys = std::shared_ptr<const KeySet>;

// The object's primary key, as the caller keeps it for the row of `o` or from the object.
std::int64_t primaryKeyOf(const ManagedObject* o)
{
    // Reads the key under the same condition as keptValue(): only for the object the row was set
    // for, and otherwise from its object ID.
    IndexedFilter::RowValues* rows = currentRowValues;
    if (rows && rows->object == o && rows->row >= 0)
        if (const std::vector<std::int64_t>* keys = rows->primaryKeys(); keys && std::size_t(rows->row) < keys->size())
            return (*keys)[std::size_t(rows->row)];
    return o->objectID().primaryKey();
}

// The state of one rewrite. The blocks it produces capture shared key sets and tests, never this
// struct, so they can outlive it.
struct Served {
    const EntityDescription* entity;
    ManagedObjectContext* context;
    QHash<QString, Keys> indexAnswers;                                 // by test description
    QHash<std::pair<QString, QString>, Keys> groupAnswers;             // by attributes and folded text
    // No entry means not fetched yet. An entry without a list records a fetch that gave no result,
    // so it is not tried again for the next test.
    QHash<QString, std::optional<QList<ManagedObject*>>> destinations;  // fetched once per entity
    QSet<const Predicate*> cheap;  // answered from the object's own identity, without reading it
};

// A served test that asks only whether the object's identity is among some.
PredicatePtr membership(Served& served, std::function<bool(const ManagedObject*)> block, const QString& description)
{
    PredicatePtr p = Predicate::withBlock(std::move(block), description);
    served.cheap.insert(p.get());
    return p;
}

// The parts of an AND or OR in the order that answers soonest: the cheap ones first. The same
// truth, and the original's text form.
PredicatePtr cheapFirst(const PredicatePtr& original, QList<PredicatePtr> subs, Served& served)
{
    const auto isCheap = [&](const PredicatePtr& p) { return served.cheap.contains(p.get()); };
    // A compound made of cheap parts alone is cheap itself, so an enclosing AND or OR can move it
    // forward too.
    const bool allCheap = std::all_of(subs.cbegin(), subs.cend(), isCheap);
    QList<PredicatePtr> ordered = subs;
    // Stable, so parts of equal cost keep their order. In an OR of a relation test and an index
    // test the index test now comes first, and a row it accepts never has its relation read.
    std::stable_partition(ordered.begin(), ordered.end(), isCheap);
    const bool isAnd = original->kind() == Predicate::Kind::And;
    PredicatePtr compound = isAnd ? Predicate::andPredicate(ordered) : Predicate::orPredicate(ordered);
    PredicatePtr result = compound;
    // Wrapped only if the order or the text form changed, so that the result still describes
    // itself as the original does.
    if (ordered != subs || compound->description() != original->description())
        result = Predicate::withBlock(
            [compound](const ManagedObject* o) {
                // A failed evaluation counts as no match.
                const Result<bool> r = compound->evaluate(o);
                return r && r.value();
            },
            original->description());
    if (allCheap)
        served.cheap.insert(result.get());
    return result;
}

PredicatePtr rewrite(const PredicatePtr& p, Served& served)
{
    if (isStoredTest(*p, served.entity)) {
        // Answered in memory: the store would read every wide row, with its texts, to compare
        // the same few values.
        auto test = std::make_shared<const OwnValuesTest>(p, served.entity);
        return Predicate::withBlock([test](const ManagedObject* o) { return (*test)(o); }, p->description());
    }
    switch (p->kind()) {
    case Predicate::Kind::And:
    case Predicate::Kind::Or:
    case Predicate::Kind::Not: {
        QList<PredicatePtr> subs;
        bool changed = false;
        // A group of an OR answers for all its members: the first holds for the rows of any of
        // them, the others add nothing. Each keeps its text form.
        QHash<qsizetype, Keys> groupFirst;
        QSet<qsizetype> groupRest;
        const QHash<QString, QList<qsizetype>> groups = sameTextGroups(*p, served.entity);
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            const Keys keys = served.groupAnswers.value({groupAttributes(*p, it.value()), it.key()});
            // Without an answer from the index the members are rewritten one by one below, which
            // leaves them as ordinary tests in memory.
            if (!keys)
                continue;
            groupFirst.insert(it.value().first(), keys);
            for (qsizetype i : it.value().mid(1))
                groupRest.insert(i);
        }
        for (qsizetype i = 0; i < p->subpredicates().size(); ++i) {
            const PredicatePtr& sub = p->subpredicates()[i];
            // A missing entry yields a null pointer, so this also tells whether the member leads a
            // group.
            if (const Keys keys = groupFirst.value(i)) {
                subs.append(membership(
                    served, [keys](const ManagedObject* o) { return keys->contains(primaryKeyOf(o)); },
                    sub->description()));
            } else if (groupRest.contains(i)) {
                // Always false is right only inside an OR, the one kind that has groups. For "a
                // contains x OR b contains x" the first member already accepts rows with x in
                // either attribute.
                subs.append(membership(served, [](const ManagedObject*) { return false; }, sub->description()));
            } else {
                subs.append(rewrite(sub, served));
            }
            // Compares pointers: rewrite() returns the same predicate when it served nothing below
            // it.
            changed = changed || subs.last() != sub;
        }
        if (!changed)
            return p;
        if (p->kind() == Predicate::Kind::Not) {
            // A NOT has one member, and its negation costs no more than that member does.
            PredicatePtr negated = Predicate::notPredicate(subs.first());
            if (served.cheap.contains(subs.first().get()))
                served.cheap.insert(negated.get());
            return negated;
        }
        return cheapFirst(p, subs, served);
    }
    case Predicate::Kind::Comparison:
        break;
    default:
        return p;
    }
    // Found by text form, so a test that occurs several times shares one answer. After a failed
    // index call nothing is found and the test stays in memory.
    if (auto it = served.indexAnswers.constFind(p->description()); it != served.indexAnswers.constEnd()) {
        const Keys keys = it.value();
        return membership(
            served, [keys](const ManagedObject* o) { return keys->contains(primaryKeyOf(o)); },
            p->description());
    }
    const RelationshipDescription* relation = relationTest(*p, served.entity);
    if (!relation)
        return p;
    // The destination objects of the context that pass the test on their own attribute.
    const Predicate& test = *p;
    // The same test seen from the destination: "ANY tags.name CONTAINS x" becomes "name CONTAINS
    // x", evaluated directly on each destination object.
    const PredicatePtr own = Predicate::comparison(Expression::keyPath(test.leftExpression().keyPathComponents().last()),
                                                   test.comparisonOperator(), test.rightExpression(),
                                                   ComparisonModifier::Direct, test.options());
    const QString destination = relation->destinationEntity()->name();
    if (!served.destinations.contains(destination))
        served.destinations.insert(destination, served.context->qzFetch(destination));
    const std::optional<QList<ManagedObject*>>& candidates = served.destinations[destination];
    if (!candidates)
        return p;
    QList<ManagedObject*> passing;
    for (ManagedObject* candidate : *candidates) {
        const Result<bool> passes = own->evaluate(candidate);
        // One failed evaluation would leave the set incomplete, so the original test is kept
        // instead.
        if (!passes)
            return p;
        if (passes.value())
            passing.append(candidate);
    }
    // A few matching objects of a to-one relation with an inverse: the objects that point to them,
    // read through the inverse, so that the test needs only the object's identity.
    constexpr qsizetype fewDestinations = 64;
    // With 64 matching destinations the inverse of each is read once; with 65 the link of each
    // tested object is compared instead.
    const bool throughInverse = !relation->isToMany() && relation->inverseRelationship() &&
                                relation->inverseRelationship()->isToMany() && passing.size() <= fewDestinations;
    // Holds one of two things: the matching destinations, when a to-one link is compared, or the
    // tested objects themselves, when the inverse was read. The two returns below depend on which
    // it is.
    auto matching = std::make_shared<QSet<ObjectID>>();
    for (ManagedObject* candidate : passing) {
        if (!relation->isToMany() && !throughInverse) {
            matching->insert(candidate->objectID());
            continue;
        }
        // The members of the matching object's inverse relation.
        const PropertyValue members = candidate->valueForKey(relation->inverseRelationship()->name());
        // The inverse may be to-one or to-many, so it answers a single ID or a list. An unset one
        // adds nothing.
        if (members.isObjectID())
            matching->insert(members.objectID());
        else if (members.isList())
            for (const PropertyValue& m : members.list())
                if (m.isObjectID())
                    matching->insert(m.objectID());
    }
    // This form reads the relation of every tested object, so it is not marked cheap.
    if (!relation->isToMany() && !throughInverse) {
        const QStringList path{relation->name()};
        const EntityDescription* entity = served.entity;
        return Predicate::withBlock(
            [matching, path, relation, entity](const ManagedObject* o) {
                // Kept values are read through the entity's own relation.
                if (const PropertyValue* kept = o->entity() == entity ? keptValue(o, relation) : nullptr)
                    return kept->isObjectID() && matching->contains(kept->objectID());
                // An unset or unreadable relation does not match.
                const Result<PropertyValue> related = storedValueForKeyPath(o, path);
                return related && related.value().isObjectID() && matching->contains(related.value().objectID());
            },
            p->description());
    }
    // Here the set holds IDs of the tested objects, so no value of the object has to be read.
    return membership(
        served, [matching](const ManagedObject* o) { return matching->contains(o->objectID()); }, p->description());
}

}  // namespace

// Remembers the previous pointer, so scopes can nest. They must end in reverse order on the same
// thread, and the values must outlive the scope.
IndexedFilter::RowValuesScope::RowValuesScope(RowValues* values) : m_previous(currentRowValues)
{
    currentRowValues = values;
}

IndexedFilter::RowValuesScope::~RowValuesScope()
{
    // Hands an outer scope its own row values back; at the outermost level that is null again.
    currentRowValues = m_previous;
}

PredicatePtr IndexedFilter::servedPredicate(const PredicatePtr& predicate, const EntityDescription* entity,
                                            ManagedObjectContext& context)
{
    // An empty result means that nothing is served, here and when collect() finds no suitable
    // test. It is not a predicate that matches nothing.
    if (!predicate || !predicate->isValid() || !entity)
        return {};
    QList<PredicatePtr> indexed;
    QList<std::pair<QString, QString>> grouped;
    bool anyServed = false;
    collect(predicate, entity, indexed, grouped, &anyServed);
    if (!anyServed)
        return {};
    Served served{entity, &context, {}, {}, {}, {}};
    if (!indexed.isEmpty() || !grouped.isEmpty()) {
        // Without a store the text tests stay in memory, while relation tests and tests of own
        // values are still served.
        PersistentStore* store = context.firstPersistentStore();
        if (store) {
            QList<std::pair<QString, QString>> tests;
            QStringList keys;
            for (const PredicatePtr& p : indexed) {
                // A repeated test is asked once. Names in keys and entries in tests are added in
                // step, so position i means the same test in both.
                if (keys.contains(p->description()))
                    continue;
                keys.append(p->description());
                tests.append({p->leftExpression().keyPathComponents().first(), foldedText(*p)});
            }
            // Groups follow the single tests. With two single tests and one group, answers 0 and 1
            // belong to the single tests and answer 2 to the group.
            tests += grouped;
            const auto answers = store->searchIndexKeys(entity, tests);
            if (!answers) {
                // Not an error for the caller: the answers stay empty and rewrite() leaves the
                // text tests unchanged.
                logWarn(QStringLiteral("The search index cannot answer: %1"), answers.error().message);
            } else {
                for (qsizetype i = 0; i < keys.size(); ++i)
                    served.indexAnswers.insert(keys[i], std::make_shared<const KeySet>(answers.value()[i]));
                for (qsizetype i = keys.size(); i < tests.size(); ++i)
                    served.groupAnswers.insert(tests[i], std::make_shared<const KeySet>(answers.value()[i]));
            }
        }
    }
    // The sets are fixed from here on. The result reflects the index and the related objects as
    // they stood during this call and does not follow later changes.
    return rewrite(predicate, served);
}
