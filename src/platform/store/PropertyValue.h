#pragma once

#include "platform/foundation/Value.h"
#include "platform/store/ObjectID.h"

#include <QList>
#include <QString>

#include <memory>
#include <variant>

class ManagedObject;

// The value of one property as the store's key-value access sees it: a plain Value for an
// attribute, an ObjectID for a to-one relation (null when unset), a list for a to-many relation
// (the IDs of its members) or for a key path that runs through one (the values reached).
//
// Predicates, sort descriptors, change notifications (previous values) and undo all carry
// values of this type. Objects are always referred to by ID, so a value can cross contexts.
class PropertyValue {
public:
    using List = QList<PropertyValue>;

    PropertyValue() = default;  // null
    PropertyValue(std::nullptr_t) {}
    PropertyValue(const Value& value) : m_v(value) {}
    PropertyValue(Value&& value) : m_v(std::move(value)) {}
    PropertyValue(const ObjectID& id);
    // A managed object becomes its ID; a null pointer the null value.
    PropertyValue(const ManagedObject* object);
    PropertyValue(List list) : m_v(std::make_shared<const List>(std::move(list))) {}
    PropertyValue(const QList<ObjectID>& ids);

    // Conveniences for literals.
    PropertyValue(bool b) : m_v(Value(b)) {}
    PropertyValue(int i) : m_v(Value(i)) {}
    PropertyValue(long long i) : m_v(Value(i)) {}
    PropertyValue(long i) : m_v(Value(i)) {}
    PropertyValue(const ::Decimal& d) : m_v(Value(d)) {}
    PropertyValue(const QString& s) : m_v(Value(s)) {}
    PropertyValue(const char* utf8) : m_v(Value(utf8)) {}
    PropertyValue(const QDateTime& d) : m_v(Value(d)) {}
    PropertyValue(const QByteArray& b) : m_v(Value(b)) {}

    // Null: a null Value (an unset attribute) or a null ObjectID (an unset to-one relation).
    bool isNull() const;
    bool isValue() const { return std::holds_alternative<Value>(m_v); }
    bool isObjectID() const { return std::holds_alternative<ObjectID>(m_v); }
    bool isList() const { return std::holds_alternative<std::shared_ptr<const List>>(m_v); }

    // The plain value (a null Value for IDs and lists).
    const Value& value() const;
    // The ID (a null ID for anything else).
    ObjectID objectID() const;
    // The list (an empty one for anything else).
    const List& list() const;
    // The members of a list that are IDs, in order.
    QList<ObjectID> objectIDs() const;

    // Deep equality: values as Value compares them, IDs by identity, lists element by element.
    // A null Value equals a null ID.
    friend bool operator==(const PropertyValue& a, const PropertyValue& b);
    friend bool operator!=(const PropertyValue& a, const PropertyValue& b) { return !(a == b); }

    // A stable one-line form for logs, error texts and predicate text forms.
    QString description() const;

    std::size_t hash() const;

private:
    std::variant<Value, ObjectID, std::shared_ptr<const List>> m_v;
};

inline size_t qHash(const PropertyValue& v, size_t seed = 0) { return v.hash() ^ seed; }
