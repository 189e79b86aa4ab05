#pragma once

#include "platform/foundation/Result.h"
#include "platform/store/ObjectID.h"
#include "platform/store/PropertyValue.h"
#include "platform/store/Snapshot_p.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class EntityDescription;
class ManagedObjectContext;
class PropertyDescription;
struct ManagedObjectContextPrivate;
struct ObjectState;

// One object of a context: an entity's values as that context sees them.
//
// Objects are made by their context (insertNewObject(), fetches, objectWithID()) and owned by it;
// a pointer stays valid as long as the context lives, also after the object was deleted (it then
// answers nothing). An object is used on its context's queue only.
//
// Values come from the object's committed state (the store's, or the parent context's, shared
// and loaded when first read: until then the object is a fault) overlaid with the changes made in
// this context. Attributes marked as loaded on demand are read from the store only when asked for.
//
// Three ways of setting a value:
// - setValueForKey(): through the class's own setters (subclasses override it for keys with
//   logic), which end in setObservedValue();
// - setObservedValue(): the value is recorded as a change of this round (it appears in the next
//   objects-did-change notification with its previous value, is registered for undo) and saved;
// - setPrimitiveValue(): silent; no notification and no undo, but the value is saved with the next
//   save all the same.
class ManagedObject {
public:
    ManagedObject();
    virtual ~ManagedObject();

    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const ObjectID& objectID() const { return m_id; }
    const EntityDescription* entity() const { return m_id.entity(); }
    ManagedObjectContext* managedObjectContext() const { return m_context; }
    // The URI text of the object's ID.
    QString objectURI() const { return m_id.uriRepresentation(); }

    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const;
    bool isFault() const;
    bool hasChanges() const;

    // Called once when the object is inserted into its context (defaults go here) and after its
    // values were first loaded. Subclasses call the base first.
    virtual void awakeFromInsert();
    virtual void awakeFromFetch();

    // The value of a key: a computed key of the class first, else the property's current value.
    PropertyValue valueForKey(const QString& key) const;
    PropertyValue valueForKeyPath(const QString& keyPath) const;
    // Sets through the class's setter for the key; the base class sets the property, observed.
    // Fails for a key the object does not have or a value of the wrong kind.
    virtual Result<void> setValueForKey(const QString& key, const PropertyValue& value);
    // Keys the class computes (or whose stored value it reads differently); nothing for the rest.
    virtual std::optional<PropertyValue> computedValueForKey(const QString& key) const;
    // The key paths whose values the key's value changes with (keys of this object, or paths
    // through its relations); nothing by default. Observers of the key hear of their changes.
    virtual QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const;

    // The property's current value in this context (attribute, to-one ID or the to-many members).
    PropertyValue primitiveValueForKey(const QString& key) const;
    PropertyValue primitiveValue(const PropertyDescription* property) const;
    // Silent set: saved, but neither notified nor registered for undo.
    Result<void> setPrimitiveValue(const QString& key, const PropertyValue& value);
    // Observed set: a change of this round (notification with the previous value, undo, save).
    Result<void> setObservedValue(const QString& key, const PropertyValue& value);
    Result<void> setObservedValue(const PropertyDescription* property, const PropertyValue& value);

    // Relations through objects of this context.
    ManagedObject* objectForKey(const QString& key) const;
    QList<ManagedObject*> objectsForKey(const QString& key) const;
    Result<void> addObjectForKey(const QString& key, ManagedObject* object);
    Result<void> removeObjectForKey(const QString& key, ManagedObject* object);

    // Keys changed since the last save, with their current values.
    QHash<QString, PropertyValue> changedValues() const;
    // Keys changed in the current round of change processing, with the value each had before;
    // an inserted object lists every key that has a value. Read it while handling an
    // objects-did-change notification.
    QHash<QString, PropertyValue> changedValuesForCurrentEvent() const;
    // The committed values of the keys (all properties when the list is empty).
    QHash<QString, PropertyValue> committedValuesForKeys(const QStringList& keys = {}) const;

    // A short text for logs: entity, URI and whether it is a fault.
    QString description() const;

protected:
    // Typed reads of stored values for accessors of subclasses.
    Value attributeValue(const QString& key) const { return primitiveValueForKey(key).value(); }
    QString stringForKey(const QString& key) const { return attributeValue(key).stringValue(); }

private:
    friend class ManagedObjectContext;
    friend struct ManagedObjectContextPrivate;

    ObjectID m_id;
    ManagedObjectContext* m_context = nullptr;
    SnapshotRef m_snapshot;
    std::unique_ptr<ObjectState> m_state;
    std::uint8_t m_flags = 0;
};

// The URIs of the objects' IDs, in order.
QStringList objectURIs(const QList<ManagedObject*>& objects);
