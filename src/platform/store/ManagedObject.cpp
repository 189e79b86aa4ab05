/*
 * Gives access to an object's values by key, while the context's private part does the actual
 * reading and writing. valueForKey() lets a computed value win and otherwise goes down to
 * primitiveValue(), which asks the context for the current value; writes end in the context's
 * setValue() or changeMember(). The state queries work from the flags, the snapshot and the
 * unsaved changes held by the object itself. Without a context, stored values read as empty and
 * writes return an error.
 */
#include "platform/store/ManagedObject.h"

#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/StoreError.h"

ManagedObject::ManagedObject() = default;
ManagedObject::~ManagedObject() = default;

bool ManagedObject::isInserted() const { return m_flags & ObjectFlag::Inserted; }
bool ManagedObject::isDeleted() const { return m_flags & (ObjectFlag::Deleted | ObjectFlag::Gone); }
bool ManagedObject::isFault() const
{
    // The flags are tested as well because an inserted or gone object without a snapshot must not
    // pass for a fault.
    return !m_snapshot && !(m_flags & (ObjectFlag::Inserted | ObjectFlag::Gone));
}

bool ManagedObject::hasChanges() const
{
    // The flags decide before any edits are looked at: an inserted or deleted object counts as
    // changed even with no edited value, while one that is merely gone does not, whatever state it
    // still holds.
    if (m_flags & (ObjectFlag::Inserted | ObjectFlag::Deleted))
        return true;
    if (m_flags & ObjectFlag::Gone || !m_state)
        return false;
    if (!m_state->changes.empty())
        return true;
    // An entry for a to-many relation is not a change by itself; it counts when differs() says so.
    for (const ToManyState& st : m_state->toMany) {
        if (st.differs())
            return true;
    }
    return false;
}

bool ManagedObject::isUpdated() const
{
    // hasChanges() is also true for inserted and deleted objects, so they are ruled out first: an
    // inserted object with edits is not an updated one.
    return !(m_flags & (ObjectFlag::Inserted | ObjectFlag::Deleted | ObjectFlag::Gone)) && hasChanges();
}

void ManagedObject::awakeFromInsert() {}
void ManagedObject::awakeFromFetch() {}

std::optional<PropertyValue> ManagedObject::computedValueForKey(const QString&) const { return std::nullopt; }

PropertyValue ManagedObject::valueForKey(const QString& key) const
{
    // Tests whether there is an answer, not whether the answer is null: a computed null is
    // returned and the stored value is not consulted.
    if (auto computed = computedValueForKey(key))
        return *computed;
    return primitiveValueForKey(key);
}

PropertyValue ManagedObject::valueForKeyPath(const QString& keyPath) const
{
    const QStringList parts = keyPath.split(QLatin1Char('.'));
    PropertyValue v = valueForKey(parts.first());
    if (parts.size() == 1)
        return v;
    // A path of several steps, such as "sender.title", is handed over whole, starting at index 0;
    // if that yields no result, the value is empty.
    auto rest = storedValueForKeyPath(this, parts, 0);
    return rest ? rest.value() : PropertyValue();
}

Result<void> ManagedObject::setValueForKey(const QString& key, const PropertyValue& value)
{
    return setObservedValue(key, value);
}

PropertyValue ManagedObject::primitiveValueForKey(const QString& key) const
{
    // A key the entity does not have reads as an empty value, whereas the setters report it as an
    // error.
    const PropertyDescription* p = entity() ? entity()->propertyNamed(key) : nullptr;
    return p ? primitiveValue(p) : PropertyValue();
}

PropertyValue ManagedObject::primitiveValue(const PropertyDescription* property) const
{
    if (!m_context || !property)
        return PropertyValue();
    return m_context->d->currentValue(const_cast<ManagedObject*>(this), property);
}

namespace {

Error unknownKey(const ManagedObject* o, const QString& key)
{
    // Both texts go into one arg() call, so a "%2" inside an entity name is not replaced in turn.
    return StoreError::make(StoreError::Validation,
                            QStringLiteral("The entity %1 has no key %2")
                                .arg(o->entity() ? o->entity()->name() : QStringLiteral("?"), key));
}

}  // namespace

Result<void> ManagedObject::setPrimitiveValue(const QString& key, const PropertyValue& value)
{
    const PropertyDescription* p = entity() ? entity()->propertyNamed(key) : nullptr;
    if (!p || !m_context)
        return unknownKey(this, key);
    // The last argument is what separates this from setObservedValue(), which passes true.
    return m_context->d->setValue(this, p, value, false);
}

Result<void> ManagedObject::setObservedValue(const QString& key, const PropertyValue& value)
{
    const PropertyDescription* p = entity() ? entity()->propertyNamed(key) : nullptr;
    if (!p || !m_context)
        return unknownKey(this, key);
    return setObservedValue(p, value);
}

Result<void> ManagedObject::setObservedValue(const PropertyDescription* property, const PropertyValue& value)
{
    // The property must not be null: even the error path reads its name.
    if (!m_context)
        return unknownKey(this, property->name());
    return m_context->d->setValue(this, property, value, true);
}

ManagedObject* ManagedObject::objectForKey(const QString& key) const
{
    const ObjectID id = primitiveValueForKey(key).objectID();
    return id.isNull() || !m_context ? nullptr : m_context->objectWithID(id);
}

QStringList ManagedObject::keyPathsForValuesAffectingValueForKey(const QString& key) const
{
    // The base names no dependencies. Key observation reads the answer in resolvePath(), where a
    // plain name is another key of this object and a dotted one leads through a relation.
    Q_UNUSED(key);
    return {};
}

QList<ManagedObject*> ManagedObject::objectsForKey(const QString& key) const
{
    QList<ManagedObject*> out;
    if (!m_context)
        return out;
    // Ids for which the context gives no object are left out, so the list can be shorter than the
    // stored one.
    for (const ObjectID& id : primitiveValueForKey(key).objectIDs())
        if (ManagedObject* o = m_context->objectWithID(id))
            out.append(o);
    return out;
}

Result<void> ManagedObject::addObjectForKey(const QString& key, ManagedObject* object)
{
    const RelationshipDescription* r = entity() ? entity()->relationshipNamed(key) : nullptr;
    // A to-one relation or a null object is refused with the same error as an unknown key.
    if (!r || !r->isToMany() || !object || !m_context)
        return unknownKey(this, key);
    return m_context->d->changeMember(this, r, object->objectID(), true);
}

Result<void> ManagedObject::removeObjectForKey(const QString& key, ManagedObject* object)
{
    const RelationshipDescription* r = entity() ? entity()->relationshipNamed(key) : nullptr;
    if (!r || !r->isToMany() || !object || !m_context)
        return unknownKey(this, key);
    return m_context->d->changeMember(this, r, object->objectID(), false);
}

QHash<QString, PropertyValue> ManagedObject::changedValues() const
{
    QHash<QString, PropertyValue> out;
    if (!m_state || !entity())
        return out;
    // Changes are stored by the property's index in the entity's list, turned back into a name
    // here. A to-many relation is given as its whole current list: when A, B becomes A, C, the
    // value is A, C and not the difference.
    for (const auto& [index, value] : m_state->changes)
        out.insert(entity()->properties()[index]->name(), value);
    for (auto it = m_state->toMany.constBegin(); it != m_state->toMany.constEnd(); ++it) {
        if (it->differs())
            out.insert(entity()->properties()[it.key()]->name(), PropertyValue(it->current.list()));
    }
    return out;
}

QHash<QString, PropertyValue> ManagedObject::changedValuesForCurrentEvent() const
{
    if (!m_context)
        return {};
    // Used where no single keys are recorded: names the properties that hold something now, each
    // with an empty value. Nulls and empty lists are left out.
    const auto everyKey = [this] {
        QHash<QString, PropertyValue> keys;
        for (const PropertyDescription* p : entity()->properties()) {
            const PropertyValue v = primitiveValue(p);
            if (!v.isNull() && !(v.isList() && v.list().isEmpty()))
                keys.insert(p->name(), PropertyValue());
        }
        return keys;
    };
    // An entry for this object in the running delivery comes first, then the record of the round
    // being delivered, and last the open round.
    const auto& delivering = m_context->d->delivering;
    const auto it = delivering.find(this);
    if (it != delivering.end())
        return it->second.allKeys ? everyKey() : it->second.keys;
    QHash<QString, PropertyValue> out;
    // The round being delivered: its record holds the keys it reports.
    if (const auto* records = m_context->d->deliveringRecords) {
        const auto rec = records->find(const_cast<ManagedObject*>(this));
        // A record not marked as delivered is passed over, and the open round below answers
        // instead.
        if (rec != records->end() && rec->second.delivered) {
            if (rec->second.deleted)
                return out;
            if (rec->second.inserted || rec->second.revived)
                return everyKey();
            // The values come from the record's `previous`, unlike changedValues(), which gives
            // the current ones.
            for (auto p = rec->second.previous.constBegin(); p != rec->second.previous.constEnd(); ++p)
                out.insert(entity()->properties()[p.key()]->name(), p.value());
            return out;
        }
    }
    // Outside a delivery: the changes collected so far in the open round.
    const auto& event = m_context->d->event;
    const auto rec = event.find(const_cast<ManagedObject*>(this));
    if (rec == event.end())
        return out;
    for (auto p = rec->second.previous.constBegin(); p != rec->second.previous.constEnd(); ++p)
        out.insert(entity()->properties()[p.key()]->name(), p.value());
    return out;
}

QHash<QString, PropertyValue> ManagedObject::committedValuesForKeys(const QStringList& keys) const
{
    QHash<QString, PropertyValue> out;
    if (!m_context || !entity())
        return out;
    for (const PropertyDescription* p : entity()->properties()) {
        // An empty key list means all properties; names the entity does not have are simply absent
        // from the result.
        if (!keys.isEmpty() && !keys.contains(p->name()))
            continue;
        out.insert(p->name(), m_context->d->committedValue(const_cast<ManagedObject*>(this), p));
    }
    return out;
}

QString ManagedObject::description() const
{
    // For an entity named Item this gives "<Item uri fault>" while the object is a fault and
    // "<Item uri>" otherwise, with the object's URI in place of uri.
    return QStringLiteral("<%1 %2%3>")
        .arg(entity() ? entity()->name() : QStringLiteral("?"), objectURI(),
             isFault() ? QStringLiteral(" fault") : QString());
}

QStringList objectURIs(const QList<ManagedObject*>& objects)
{
    QStringList out;
    out.reserve(objects.size());
    // Null entries are skipped, so positions in the result need not match those in the input.
    for (const ManagedObject* o : objects)
        if (o)
            out.append(o->objectURI());
    return out;
}
