/*
 * Converts values to the kind an attribute declares and answers questions about an entity by
 * walking up its chain of superentities or looking a property up by name. Both add methods only
 * append to the list the entity owns; name lookups read a separate hash that these methods leave
 * untouched, so a property just added is not yet found by its name.
 */
#include "platform/store/EntityDescription.h"

#include "platform/store/ManagedObject.h"
#include "platform/store/Snapshot_p.h"

const AttributeDescription* PropertyDescription::asAttribute() const
{
    // The two final subclasses answer isAttribute() oppositely, so it decides the static cast
    // without a dynamic_cast.
    return isAttribute() ? static_cast<const AttributeDescription*>(this) : nullptr;
}

const RelationshipDescription* PropertyDescription::asRelationship() const
{
    return isAttribute() ? nullptr : static_cast<const RelationshipDescription*>(this);
}

bool AttributeDescription::accepts(const Value& value, Value* converted) const
{
    // Null means unset and fits every type. On refusal *converted keeps its old content, so
    // callers must check the result before using it.
    if (value.isNull()) {
        *converted = Value();
        return true;
    }
    switch (m_type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        if (value.isInteger()) {
            *converted = value;
            return true;
        }
        if (value.isBool()) {
            *converted = Value(value.boolValue() ? 1 : 0);
            return true;
        }
        if (value.isDecimal()) {
            const ::Decimal d = value.decimalValue();
            const auto i = d.toInt64();
            // The round trip admits whole numbers only: 3.00 becomes 3, while 3.5 differs from any
            // integer and is refused.
            if (i && ::Decimal(*i) == d) {
                *converted = Value(static_cast<long long>(*i));
                return true;
            }
        }
        return false;
    case AttributeType::Decimal:
        if (value.isDecimal()) {
            *converted = value;
            return true;
        }
        if (value.isInteger()) {
            *converted = Value(::Decimal(value.integerValue()));
            return true;
        }
        return false;
    case AttributeType::Double:
        if (value.isReal()) {
            *converted = value;
            return true;
        }
        // Doubles may lose exactness here: integers beyond 2^53 and most decimal fractions are
        // rounded to a nearby double.
        if (value.isInteger()) {
            *converted = Value(static_cast<double>(value.integerValue()));
            return true;
        }
        if (value.isDecimal()) {
            *converted = Value(value.decimalValue().toDouble());
            return true;
        }
        return false;
    case AttributeType::String:
        if (value.isString()) {
            *converted = value;
            return true;
        }
        return false;
    case AttributeType::Boolean:
        if (value.isBool()) {
            *converted = value;
            return true;
        }
        // Any integer other than 0 and 1, such as 2, is refused and not read as true.
        if (value.isInteger() && (value.integerValue() == 0 || value.integerValue() == 1)) {
            *converted = Value(value.integerValue() == 1);
            return true;
        }
        return false;
    case AttributeType::Date:
        // An invalid date is refused; it does not turn into null.
        if (value.isDate() && value.dateValue().isValid()) {
            *converted = value;
            return true;
        }
        return false;
    case AttributeType::Binary:
        if (value.isData()) {
            *converted = value;
            return true;
        }
        return false;
    }
    return false;
}

EntityDescription::EntityDescription(ManagedObjectModel* model, QString name, EntityDescription* superentity)
    : m_model(model), m_name(std::move(name)), m_super(superentity)
{
}

// Defined here because the header only forward-declares RowLayout, and unique_ptr needs the
// complete type to delete it.
EntityDescription::~EntityDescription() = default;

bool EntityDescription::isKindOfEntity(const EntityDescription* other) const
{
    for (const EntityDescription* e = this; e; e = e->m_super)
        if (e == other)
            return true;
    return false;
}

std::unique_ptr<ManagedObject> EntityDescription::makeObject() const
{
    // The nearest factory wins, so a sub-entity's own factory overrides an inherited one.
    for (const EntityDescription* e = this; e; e = e->m_super)
        if (e->m_factory)
            return e->m_factory();
    return std::make_unique<ManagedObject>();
}

AttributeDescription& EntityDescription::addAttribute(const QString& name, AttributeType type)
{
    auto attribute = std::make_unique<AttributeDescription>(this, name, type);
    // The reference stays valid after the move and when m_own grows, because only the owning
    // pointer moves and the object stays in place.
    AttributeDescription& ref = *attribute;
    m_own.push_back(std::move(attribute));
    return ref;
}

RelationshipDescription& EntityDescription::addRelationship(const QString& name, const QString& destination,
                                                            bool toMany, const QString& inverse)
{
    // Destination and inverse are kept as names, so a relation can be declared before the entity
    // it points to.
    auto relationship = std::make_unique<RelationshipDescription>(this, name, destination, toMany, inverse);
    RelationshipDescription& ref = *relationship;
    m_own.push_back(std::move(relationship));
    return ref;
}

const AttributeDescription* EntityDescription::attributeNamed(const QString& name) const
{
    // An unknown name and the name of a relation both give nullptr.
    const PropertyDescription* p = propertyNamed(name);
    return p ? p->asAttribute() : nullptr;
}

const RelationshipDescription* EntityDescription::relationshipNamed(const QString& name) const
{
    const PropertyDescription* p = propertyNamed(name);
    return p ? p->asRelationship() : nullptr;
}
