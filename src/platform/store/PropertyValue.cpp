/*
 * Builds, compares, prints and hashes the values the store passes around for properties. One
 * variant holds a plain Value, an ObjectID or a shared list, and an accessor asked for a form the
 * value does not hold answers an empty default. Null can be held as a null Value or a null
 * ObjectID, so equality, hash and text form test isNull() before they look at the form.
 */
#include "platform/store/PropertyValue.h"

#include "platform/store/ManagedObject.h"

#include <QStringList>

PropertyValue::PropertyValue(const ObjectID& id)
{
    // A null ID is stored as a null Value, so isObjectID() is false for it and isValue() is true.
    if (id.isNull())
        m_v = Value();
    else
        m_v = id;
}

PropertyValue::PropertyValue(const ManagedObject* object)
{
    if (object)
        m_v = object->objectID();
}

PropertyValue::PropertyValue(const QList<ObjectID>& ids)
{
    List list;
    list.reserve(ids.size());
    for (const ObjectID& id : ids)
        list.append(PropertyValue(id));
    // The list cannot change once built, so copies of this value share it instead of copying the
    // elements.
    m_v = std::make_shared<const List>(std::move(list));
}

bool PropertyValue::isNull() const
{
    if (const Value* v = std::get_if<Value>(&m_v))
        return v->isNull();
    if (const ObjectID* id = std::get_if<ObjectID>(&m_v))
        return id->isNull();
    return false;
}

const Value& PropertyValue::value() const
{
    if (const Value* v = std::get_if<Value>(&m_v))
        return *v;
    return Value::null();
}

ObjectID PropertyValue::objectID() const
{
    if (const ObjectID* id = std::get_if<ObjectID>(&m_v))
        return *id;
    return ObjectID();
}

const PropertyValue::List& PropertyValue::list() const
{
    static const List empty;
    if (const auto* l = std::get_if<std::shared_ptr<const List>>(&m_v))
        return **l;
    return empty;
}

QList<ObjectID> PropertyValue::objectIDs() const
{
    QList<ObjectID> ids;
    // Null IDs given to the list constructor were stored as null Values and drop out here: a list
    // made from two IDs with a null one between them has three elements but gives back two IDs.
    for (const PropertyValue& v : list())
        if (v.isObjectID())
            ids.append(v.objectID());
    return ids;
}

bool operator==(const PropertyValue& a, const PropertyValue& b)
{
    // Null is settled before the forms are compared, because a null Value and a null ID sit in
    // different alternatives and must still be equal.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    if (a.m_v.index() != b.m_v.index())
        return false;
    if (a.isValue())
        return a.value() == b.value();
    if (a.isObjectID())
        return a.objectID() == b.objectID();
    const auto& la = a.list();
    const auto& lb = b.list();
    if (la.size() != lb.size())
        return false;
    for (qsizetype i = 0; i < la.size(); ++i)
        if (!(la[i] == lb[i]))
            return false;
    return true;
}

QString PropertyValue::description() const
{
    if (isNull())
        return QStringLiteral("nil");
    if (isObjectID())
        return QLatin1Char('<') + objectID().uriRepresentation() + QLatin1Char('>');
    if (isList()) {
        QStringList parts;
        for (const PropertyValue& v : list())
            parts.append(v.description());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    const Value& v = value();
    if (v.isString()) {
        QString s = v.stringValue();
        // Backslashes are doubled first; the other way round, the backslash put before each quote
        // would be doubled as well.
        s.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QLatin1Char('"') + s + QLatin1Char('"');
    }
    if (v.isBool())
        return v.boolValue() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (v.isDate())
        return QStringLiteral("CAST(\"") + v.dateValue().toUTC().toString(Qt::ISODateWithMs) +
               QStringLiteral("\", \"NSDate\")");
    return v.description();
}

std::size_t PropertyValue::hash() const
{
    if (isNull())
        return 0;
    if (isObjectID())
        return objectID().hash();
    if (isList()) {
        // The seed keeps lists apart from null's 0: an empty list hashes to 17, a list holding one
        // null to 17 * 31 + 0 = 527.
        std::size_t h = 17;
        for (const PropertyValue& v : list())
            h = h * 31 + v.hash();
        return h;
    }
    const Value& v = value();
    switch (v.type()) {
    case Value::Type::Null:
        return 0;
    case Value::Type::Bool:
        return v.boolValue() ? 2 : 1;
    case Value::Type::Integer:
        // Integers, reals and decimals are all hashed as a Decimal, so the same number held in
        // different types can hash alike.
        return qHash(::Decimal(v.integerValue()));
    case Value::Type::Real:
        return qHash(::Decimal::fromDouble(v.realValue()));
    case Value::Type::Decimal:
        return qHash(v.decimalValue());
    case Value::Type::String:
        return qHash(v.stringValue());
    case Value::Type::Date:
        return qHash(v.dateValue().toMSecsSinceEpoch());
    case Value::Type::Data:
        return qHash(v.dataValue());
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return qHash(v.description());
    }
    return 0;
}
