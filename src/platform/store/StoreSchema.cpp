/*
 * Derives the SQLite layout of a model: entity numbers, one table per entity tree with its columns
 * and indexes, and the join tables. build() does this in three passes and fills the lists and maps
 * that the lookups then read, so it must run before them. It appends without clearing, so it is
 * meant for one call on a fresh object. The schema holds plain pointers into the model, which must
 * outlive it.
 */
#include "platform/store/StoreSchema_p.h"

#include "platform/store/ManagedObjectModel.h"

#include <algorithm>

// Table and column names cannot be bound as parameters, so they are quoted, with inner quotes
// doubled: a"b becomes "a""b".
QString sqlQuoted(const QString& identifier)
{
    QString q = identifier;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

bool StoreSchema::hasColumn(const PropertyDescription* property)
{
    if (property->isAttribute())
        return true;
    return !property->asRelationship()->isToMany();
}

// A destination without sub-entities can only be of one entity, so its key needs no number beside
// it. A relation without a destination gets none either.
bool StoreSchema::hasEntityColumn(const RelationshipDescription* toOne)
{
    return !toOne->isToMany() && toOne->destinationEntity() && !toOne->destinationEntity()->subentities().isEmpty();
}

void StoreSchema::build(const ManagedObjectModel& model, const QHash<QString, int>& stored)
{
    // New numbers start above the highest stored one, even if that entity has left the model, so
    // its number is not given out again. With A=1 and C=4 stored, a new B gets 5.
    int next = 1;
    for (int n : stored)
        next = std::max(next, n + 1);
    for (const EntityDescription* e : model.entities()) {
        int number = stored.value(e->name(), -1);
        if (number < 0) {
            number = next++;
            m_newNumbers.insert(e->name(), number);
        }
        m_numberByEntity.insert(e, number);
        m_entityByNumber.insert(number, e);
    }

    for (const EntityDescription* e : model.entities()) {
        if (e->superentity())
            continue;
        TableColumns table;
        table.root = e;
        for (const EntityDescription* x : e->entityTree()) {
            for (const PropertyDescription* p : x->properties()) {
                // Inherited properties are skipped here, as the walk over the tree meets them at
                // the entity that declares them.
                if (p->entity() != x || !hasColumn(p))
                    continue;
                const QString column = columnFor(p);
                if (!table.columns.contains(column))
                    table.columns.append(column);
                const auto* a = p->asAttribute();
                const auto* r = p->asRelationship();
                // Keys that a to-many side is read through get an index; the others are only
                // followed from the object that holds them.
                const bool readBack = r && r->inverseRelationship() && r->inverseRelationship()->isToMany();
                if ((a && a->isIndexed()) || readBack) {
                    if (!table.indexed.contains(column))
                        table.indexed.append(column);
                }
                if (r && hasEntityColumn(r) && !table.columns.contains(entityColumnFor(r)))
                    table.columns.append(entityColumnFor(r));
            }
        }
        // Long values go to the end of the row: SQLite reads a row's columns in order, so a test
        // of a short column then stops before the texts and data, and their overflow pages stay
        // unread. Only a new table gets this order; a store made before keeps its columns.
        std::stable_partition(table.columns.begin(), table.columns.end(), [&](const QString& column) {
            // One long attribute of this name anywhere in the tree moves the shared column back.
            // Keys and entity columns match no attribute name and stay in front.
            for (const EntityDescription* x : e->entityTree())
                if (const AttributeDescription* a = x->attributeNamed(column);
                    a && (a->isLoadedOnDemand() || a->type() == AttributeType::Binary))
                    return false;
            return true;
        });
        // The narrow index: the named properties' columns (and entity columns), in table order.
        QStringList named;
        for (const EntityDescription* x : e->entityTree()) {
            for (const QString& name : x->columnIndexedProperties()) {
                const PropertyDescription* p = x->propertyNamed(name);
                if (!p || !hasColumn(p))
                    continue;
                named.append(columnFor(p));
                if (const auto* r = p->asRelationship(); r && hasEntityColumn(r))
                    named.append(entityColumnFor(r));
            }
        }
        // Walking the table's columns, already in their final order, also drops names listed twice
        // by sibling entities.
        for (const QString& column : std::as_const(table.columns))
            if (named.contains(column))
                table.columnIndexed.append(column);
        m_tables.append(table);
    }

    for (const EntityDescription* e : model.entities()) {
        for (const PropertyDescription* p : e->properties()) {
            const auto* r = p->asRelationship();
            if (!r || p->entity() != e || !r->isManyToMany() || m_joinIndex.contains(r))
                continue;
            const RelationshipDescription* inverse = r->inverseRelationship();
            const QString mine = r->entity()->name() + QLatin1Char('.') + r->name();
            const RelationshipDescription* owner = r;
            // Comparing names makes the owner independent of the order of entities: for Tag.notes
            // and Note.tags it is Note.tags, so the table is "_j_Note_tags" whichever side comes
            // first.
            if (inverse && inverse->entity()->name() + QLatin1Char('.') + inverse->name() < mine)
                owner = inverse;
            JoinTable join;
            join.owner = owner;
            join.name = QStringLiteral("_j_") + owner->entity()->name() + QLatin1Char('_') + owner->name();
            m_joins.append(join);
            // Both sides are entered at once, so the inverse is skipped when the loop reaches it.
            // Positions are kept rather than pointers, which growth of the list could invalidate.
            m_joinIndex.insert(r, static_cast<int>(m_joins.size() - 1));
            if (inverse)
                m_joinIndex.insert(inverse, static_cast<int>(m_joins.size() - 1));
        }
    }
}

// Returns null for a relation without a join table and then leaves `ownerSide` untouched. The
// pointer leads into the schema's own list.
const JoinTable* StoreSchema::joinTableFor(const RelationshipDescription* relationship, bool* ownerSide) const
{
    const auto it = m_joinIndex.constFind(relationship);
    if (it == m_joinIndex.constEnd())
        return nullptr;
    const JoinTable* join = &m_joins[*it];
    if (ownerSide)
        *ownerSide = join->owner == relationship;
    return join;
}

// An entity that build() did not see yields -1 in the list.
QList<int> StoreSchema::entityNumbers(const EntityDescription* entity, bool includesSubentities) const
{
    QList<int> numbers;
    if (!includesSubentities) {
        numbers.append(entityNumber(entity));
        return numbers;
    }
    for (const EntityDescription* e : entity->entityTree())
        numbers.append(entityNumber(e));
    return numbers;
}
