#pragma once

// How the entities of a model map onto SQLite tables.
//
// Every root entity has one table named after it, holding the objects of the whole entity tree:
// "_pk" (the primary key), "_ent" (the store's number of the object's entity) and one column per
// attribute and per to-one relation of any entity of the tree, named after the property. A to-one
// relation whose destination has sub-entities also keeps the destination's entity number in
// "<name>__ent". Properties of the same name in sibling entities share a column; columns carry no
// declared type, so each holds what its entity writes. A to-many relation is kept on the other
// side's foreign key when its inverse is to-one, otherwise in a join table "_j_<entity>_<name>"
// of ("_a", "_b") key pairs, "_a" on the owning side (the relation whose "entity.name" sorts first).
//
// A table whose entities name column-indexed properties also has the index "<table>__columns" on
// ("_ent", "_pk", those columns in the table's order): a read of such columns of one entity's rows
// scans that narrow index, by key, instead of the rows. A store made before gets it when opened,
// and made again when the model names other columns.
//
// Entity numbers are the store's own and kept in "_entities", so a model whose entities are
// declared in another order still reads the same file.

#include "platform/store/EntityDescription.h"

#include <QHash>
#include <QList>
#include <QString>

class ManagedObjectModel;

QString sqlQuoted(const QString& identifier);

struct JoinTable {
    QString name;
    const RelationshipDescription* owner = nullptr;  // rows are (owner object, member)
};

class StoreSchema {
public:
    void build(const ManagedObjectModel& model, const QHash<QString, int>& storedEntityNumbers);

    // Numbers given to entities this file did not know yet (to be written to "_entities").
    const QHash<QString, int>& newEntityNumbers() const { return m_newNumbers; }

    QString tableFor(const EntityDescription* entity) const { return entity->rootEntity()->name(); }
    static QString columnFor(const PropertyDescription* property) { return property->name(); }
    static QString entityColumnFor(const RelationshipDescription* toOne) { return toOne->name() + QStringLiteral("__ent"); }
    static bool hasColumn(const PropertyDescription* property);
    static bool hasEntityColumn(const RelationshipDescription* toOne);

    // The join table of a many-to-many relation; `ownerSide` tells whether the relation's own
    // objects are in "_a".
    const JoinTable* joinTableFor(const RelationshipDescription* relationship, bool* ownerSide) const;
    const QList<JoinTable>& joinTables() const { return m_joins; }

    int entityNumber(const EntityDescription* entity) const { return m_numberByEntity.value(entity, -1); }
    const EntityDescription* entityForNumber(int number) const { return m_entityByNumber.value(number); }
    // The numbers of the entity, and of its sub-entities when asked, excluding abstract ones only
    // when they can hold no rows (they never can: abstract entities are never inserted).
    QList<int> entityNumbers(const EntityDescription* entity, bool includesSubentities) const;

    // Root entities with their columns (every property of the tree that has one), in a stable order.
    struct TableColumns {
        const EntityDescription* root = nullptr;
        QStringList columns;       // without _pk and _ent
        QStringList indexed;       // columns that get an index
        QStringList columnIndexed;  // columns of the narrow index (none: no such index)
    };
    static QString columnIndexFor(const EntityDescription* root) { return root->name() + QStringLiteral("__columns"); }
    const QList<TableColumns>& tables() const { return m_tables; }

private:
    QHash<const EntityDescription*, int> m_numberByEntity;
    QHash<int, const EntityDescription*> m_entityByNumber;
    QHash<QString, int> m_newNumbers;
    QList<JoinTable> m_joins;
    QHash<const RelationshipDescription*, int> m_joinIndex;
    QList<TableColumns> m_tables;
};
