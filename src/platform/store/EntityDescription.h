#pragma once

#include "platform/foundation/Value.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class EntityDescription;
class ManagedObject;
class ManagedObjectModel;
struct RowLayout;

// The kinds of value an attribute holds. Decimal attributes keep exact decimals (stored as their
// plain text), dates are instants with millisecond precision, booleans keep the difference between
// unset and NO.
enum class AttributeType { Integer16, Integer32, Integer64, Decimal, Double, String, Boolean, Date, Binary };

// What deleting an object does to the objects its relation reaches.
enum class DeleteRule {
    Nullify,  // the members lose their link back to the deleted object
    Cascade,  // the members are deleted as well
    Deny,     // the delete is refused while the relation has members
    NoAction, // nothing; the members keep a link to a deleted object
};

class AttributeDescription;
class RelationshipDescription;

// One property of an entity: an attribute or a relation. A property belongs to the entity that
// declares it and is inherited, at the same index, by all of that entity's sub-entities.
class PropertyDescription {
public:
    virtual ~PropertyDescription() = default;

    const QString& name() const { return m_name; }
    // The entity that declares the property.
    const EntityDescription* entity() const { return m_entity; }
    // Position in the property list of the declaring entity and of every sub-entity.
    int index() const { return m_index; }

    virtual bool isAttribute() const = 0;
    bool isRelationship() const { return !isAttribute(); }
    const AttributeDescription* asAttribute() const;
    const RelationshipDescription* asRelationship() const;

protected:
    PropertyDescription(EntityDescription* entity, QString name) : m_name(std::move(name)), m_entity(entity) {}

private:
    friend class ManagedObjectModel;
    QString m_name;
    EntityDescription* m_entity;
    int m_index = -1;
};

class AttributeDescription final : public PropertyDescription {
public:
    AttributeDescription(EntityDescription* entity, QString name, AttributeType type)
        : PropertyDescription(entity, std::move(name)), m_type(type)
    {
    }

    bool isAttribute() const override { return true; }
    AttributeType type() const { return m_type; }

    // The value a new object starts with (null unless set).
    const Value& defaultValue() const { return m_default; }
    AttributeDescription& setDefaultValue(Value value)
    {
        m_default = std::move(value);
        return *this;
    }

    // Large values (a document's recognised text) stay in the store until they are read.
    bool isLoadedOnDemand() const { return m_loadedOnDemand; }
    AttributeDescription& setLoadedOnDemand(bool onDemand)
    {
        m_loadedOnDemand = onDemand;
        return *this;
    }

    bool isIndexed() const { return m_indexed; }
    AttributeDescription& setIndexed(bool indexed)
    {
        m_indexed = indexed;
        return *this;
    }

    // The value converted to this attribute's kind, or an error naming the attribute. Integers are
    // accepted for decimals and booleans (0 and 1), booleans for integers; a double is never taken
    // for a decimal (that would lose exactness).
    bool accepts(const Value& value, Value* converted) const;

private:
    AttributeType m_type;
    Value m_default;
    bool m_loadedOnDemand = false;
    bool m_indexed = false;
};

class RelationshipDescription final : public PropertyDescription {
public:
    RelationshipDescription(EntityDescription* entity, QString name, QString destination, bool toMany,
                            QString inverse)
        : PropertyDescription(entity, std::move(name)),
          m_destinationName(std::move(destination)),
          m_inverseName(std::move(inverse)),
          m_toMany(toMany)
    {
    }

    bool isAttribute() const override { return false; }
    bool isToMany() const { return m_toMany; }
    const EntityDescription* destinationEntity() const { return m_destination; }
    const RelationshipDescription* inverseRelationship() const { return m_inverse; }
    // A to-many relation whose inverse is to-many too, or that has no inverse: kept in a join table.
    bool isManyToMany() const { return m_toMany && (!m_inverse || m_inverse->isToMany()); }

    DeleteRule deleteRule() const { return m_deleteRule; }
    RelationshipDescription& setDeleteRule(DeleteRule rule)
    {
        m_deleteRule = rule;
        return *this;
    }

private:
    friend class ManagedObjectModel;
    QString m_destinationName;
    QString m_inverseName;
    bool m_toMany;
    const EntityDescription* m_destination = nullptr;
    const RelationshipDescription* m_inverse = nullptr;
    DeleteRule m_deleteRule = DeleteRule::Nullify;
};

// One entity of a model: its name, its place in the entity tree, its properties (inherited ones
// first) and the class its objects are made of.
class EntityDescription {
public:
    using Factory = std::function<std::unique_ptr<ManagedObject>()>;

    EntityDescription(ManagedObjectModel* model, QString name, EntityDescription* superentity);
    ~EntityDescription();

    EntityDescription(const EntityDescription&) = delete;
    EntityDescription& operator=(const EntityDescription&) = delete;

    const QString& name() const { return m_name; }
    const ManagedObjectModel* model() const { return m_model; }
    const EntityDescription* superentity() const { return m_super; }
    const QList<const EntityDescription*>& subentities() const { return m_subentities; }
    // This entity and every entity below it, this one first.
    const QList<const EntityDescription*>& entityTree() const { return m_tree; }
    // The topmost ancestor (itself when it has no superentity). Objects of one root share a table
    // and a key space in the store.
    const EntityDescription* rootEntity() const { return m_root; }
    // Yes when this entity is `other` or lies below it.
    bool isKindOfEntity(const EntityDescription* other) const;
    // Index of the entity in its model.
    int index() const { return m_index; }

    // Text attributes the store keeps in a search index of folded text (see StoreSearchIndex).
    const QStringList& searchIndexedAttributes() const { return m_searchIndexed; }
    void setSearchIndexedAttributes(QStringList names) { m_searchIndexed = std::move(names); }
    // Attributes and to-one relations that are read for very many objects at once: the store
    // keeps their columns in a narrow index of the table as well (see StoreSchema), so that a
    // column read of them scans that index instead of the whole rows.
    const QStringList& columnIndexedProperties() const { return m_columnIndexed; }
    void setColumnIndexedProperties(QStringList names) { m_columnIndexed = std::move(names); }

    bool isAbstract() const { return m_abstract; }
    EntityDescription& setAbstract(bool abstract)
    {
        m_abstract = abstract;
        return *this;
    }

    // Makes the object of this entity; entities without a factory use their superentity's, the
    // plain ManagedObject at the top.
    EntityDescription& setFactory(Factory factory)
    {
        m_factory = std::move(factory);
        return *this;
    }
    std::unique_ptr<ManagedObject> makeObject() const;

    // Declaring properties (before the model is finalised).
    AttributeDescription& addAttribute(const QString& name, AttributeType type);
    RelationshipDescription& addRelationship(const QString& name, const QString& destination, bool toMany,
                                             const QString& inverse = QString());

    // Every property, inherited ones first, by index.
    const std::vector<const PropertyDescription*>& properties() const { return m_properties; }
    const PropertyDescription* propertyNamed(const QString& name) const { return m_byName.value(name); }
    const AttributeDescription* attributeNamed(const QString& name) const;
    const RelationshipDescription* relationshipNamed(const QString& name) const;
    int propertyCount() const { return static_cast<int>(m_properties.size()); }

    // How the store lays out an object's values in memory (set when the model is finalised).
    const RowLayout& rowLayout() const { return *m_layout; }

private:
    friend class ManagedObjectModel;

    ManagedObjectModel* m_model;
    QString m_name;
    EntityDescription* m_super;
    const EntityDescription* m_root = nullptr;
    QList<const EntityDescription*> m_subentities;
    QList<const EntityDescription*> m_tree;
    int m_index = -1;
    bool m_abstract = false;
    QStringList m_searchIndexed;
    QStringList m_columnIndexed;
    Factory m_factory;
    std::vector<std::unique_ptr<PropertyDescription>> m_own;
    std::vector<const PropertyDescription*> m_properties;
    QHash<QString, const PropertyDescription*> m_byName;
    std::unique_ptr<RowLayout> m_layout;
};
