#include "platform/store/IndexedFilter.h"

#include "platform/foundation/TextFolding.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectContext_p.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <optional>

namespace {

const EntityDescription* indexOwner(const EntityDescription* entity)
{
    for (const EntityDescription* e = entity; e; e = e->superentity())
        if (!e->searchIndexedAttributes().isEmpty())
            return e;
    return nullptr;
}

bool isIndexedTest(const Predicate& p, const EntityDescription* entity)
{
    const EntityDescription* owner = indexOwner(entity);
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
    if (!relation->isToMany() && p.comparisonModifier() == ComparisonModifier::Direct)
        return relation;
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
    for (qsizetype i = 0; i < subs.size(); ++i)
        if (isIndexedTest(*subs[i], entity))
            groups[foldedText(*subs[i])].append(i);
    groups.removeIf([](const auto& group) { return group.value().size() < 2; });
    return groups;
}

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

using Keys = std::shared_ptr<const QSet<std::int64_t>>;

struct Served {
    const EntityDescription* entity;
    ManagedObjectContext* context;
    QHash<QString, Keys> indexAnswers;                                 // by test description
    QHash<std::pair<QString, QString>, Keys> groupAnswers;             // by attributes and folded text
    QHash<QString, std::optional<QList<ManagedObject*>>> destinations;  // fetched once per entity
};

PredicatePtr rewrite(const PredicatePtr& p, Served& served)
{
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
            if (!keys)
                continue;
            groupFirst.insert(it.value().first(), keys);
            for (qsizetype i : it.value().mid(1))
                groupRest.insert(i);
        }
        for (qsizetype i = 0; i < p->subpredicates().size(); ++i) {
            const PredicatePtr& sub = p->subpredicates()[i];
            if (const Keys keys = groupFirst.value(i)) {
                subs.append(Predicate::withBlock(
                    [keys](const ManagedObject* o) { return keys->contains(o->objectID().primaryKey()); },
                    sub->description()));
            } else if (groupRest.contains(i)) {
                subs.append(Predicate::withBlock([](const ManagedObject*) { return false; }, sub->description()));
            } else {
                subs.append(rewrite(sub, served));
            }
            changed = changed || subs.last() != sub;
        }
        if (!changed)
            return p;
        if (p->kind() == Predicate::Kind::And)
            return Predicate::andPredicate(subs);
        if (p->kind() == Predicate::Kind::Or)
            return Predicate::orPredicate(subs);
        return Predicate::notPredicate(subs.first());
    }
    case Predicate::Kind::Comparison:
        break;
    default:
        return p;
    }
    if (auto it = served.indexAnswers.constFind(p->description()); it != served.indexAnswers.constEnd()) {
        std::shared_ptr<const QSet<std::int64_t>> keys = it.value();
        return Predicate::withBlock(
            [keys](const ManagedObject* o) { return keys->contains(o->objectID().primaryKey()); }, p->description());
    }
    const RelationshipDescription* relation = relationTest(*p, served.entity);
    if (!relation)
        return p;
    // The destination objects of the context that pass the test on their own attribute.
    const Predicate& test = *p;
    const PredicatePtr own = Predicate::comparison(Expression::keyPath(test.leftExpression().keyPathComponents().last()),
                                                   test.comparisonOperator(), test.rightExpression(),
                                                   ComparisonModifier::Direct, test.options());
    const QString destination = relation->destinationEntity()->name();
    if (!served.destinations.contains(destination))
        served.destinations.insert(destination, served.context->qzFetch(destination));
    const std::optional<QList<ManagedObject*>>& candidates = served.destinations[destination];
    if (!candidates)
        return p;
    auto matching = std::make_shared<QSet<ObjectID>>();
    for (ManagedObject* candidate : *candidates) {
        const Result<bool> passes = own->evaluate(candidate);
        if (!passes)
            return p;
        if (passes.value()) {
            if (!relation->isToMany()) {
                matching->insert(candidate->objectID());
                continue;
            }
            // The members of the matching object's inverse relation.
            const PropertyValue members = candidate->valueForKey(relation->inverseRelationship()->name());
            if (members.isObjectID())
                matching->insert(members.objectID());
            else if (members.isList())
                for (const PropertyValue& m : members.list())
                    if (m.isObjectID())
                        matching->insert(m.objectID());
        }
    }
    if (!relation->isToMany()) {
        const QStringList path{relation->name()};
        return Predicate::withBlock(
            [matching, path](const ManagedObject* o) {
                const Result<PropertyValue> related = storedValueForKeyPath(o, path);
                return related && related.value().isObjectID() && matching->contains(related.value().objectID());
            },
            p->description());
    }
    return Predicate::withBlock([matching](const ManagedObject* o) { return matching->contains(o->objectID()); },
                                p->description());
}

}  // namespace

PredicatePtr IndexedFilter::servedPredicate(const PredicatePtr& predicate, const EntityDescription* entity,
                                            ManagedObjectContext& context)
{
    if (!predicate || !predicate->isValid() || !entity)
        return {};
    QList<PredicatePtr> indexed;
    QList<std::pair<QString, QString>> grouped;
    bool anyServed = false;
    collect(predicate, entity, indexed, grouped, &anyServed);
    if (!anyServed)
        return {};
    Served served{entity, &context, {}, {}, {}};
    if (!indexed.isEmpty() || !grouped.isEmpty()) {
        PersistentStore* store = context.firstPersistentStore();
        if (store) {
            QList<std::pair<QString, QString>> tests;
            QStringList keys;
            for (const PredicatePtr& p : indexed) {
                if (keys.contains(p->description()))
                    continue;
                keys.append(p->description());
                tests.append({p->leftExpression().keyPathComponents().first(), foldedText(*p)});
            }
            tests += grouped;
            const auto answers = store->searchIndexMatches(entity, tests);
            if (!answers) {
                logWarn(QStringLiteral("The search index cannot answer: %1").arg(answers.error().message));
            } else {
                for (qsizetype i = 0; i < keys.size(); ++i)
                    served.indexAnswers.insert(keys[i], std::make_shared<const QSet<std::int64_t>>(answers.value()[i]));
                for (qsizetype i = keys.size(); i < tests.size(); ++i)
                    served.groupAnswers.insert(tests[i], std::make_shared<const QSet<std::int64_t>>(answers.value()[i]));
            }
        }
    }
    return rewrite(predicate, served);
}
