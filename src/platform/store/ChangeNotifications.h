#pragma once

#include "platform/foundation/Notification.h"
#include "platform/store/ObjectID.h"

#include <QList>
#include <QMetaType>
#include <QString>

class ManagedObject;
class ManagedObjectContext;

// Where a set of changes comes from. A save carries its origin into the objects-did-change
// notification that its changes raise in the parent context, so observers (the sync writer) can
// tell changes applied from another machine from the user's own without a flag set around it.
enum class ChangeOrigin {
    Local,   // edits made on this machine (the default)
    Remote,  // changes applied from another machine's records
};

// The system's own notification names and user-info keys.
namespace ContextNotification {
inline const QString objectsDidChange = QStringLiteral("NSManagedObjectContextObjectsDidChangeNotification");
inline const QString willSave = QStringLiteral("NSManagedObjectContextWillSaveNotification");
inline const QString didSave = QStringLiteral("NSManagedObjectContextDidSaveNotification");

inline const QString insertedKey = QStringLiteral("inserted");
inline const QString updatedKey = QStringLiteral("updated");
inline const QString deletedKey = QStringLiteral("deleted");
inline const QString refreshedKey = QStringLiteral("refreshed");
inline const QString invalidatedKey = QStringLiteral("invalidated");
// ChangeOrigin as an int.
inline const QString originKey = QStringLiteral("origin");
// The typed payload (const ObjectsDidChange* or const ContextDidSave*), valid during delivery.
inline const QString changesKey = QStringLiteral("changes");
}  // namespace ContextNotification

// What one round of change processing of a context reports. The objects belong to the context;
// during delivery each changed object answers changedValuesForCurrentEvent() with the keys
// changed in this round and their previous values.
struct ObjectsDidChange {
    ManagedObjectContext* context = nullptr;
    QList<ManagedObject*> inserted;
    QList<ManagedObject*> updated;
    QList<ManagedObject*> deleted;
    QList<ManagedObject*> refreshed;
    QList<ManagedObject*> invalidated;
    ChangeOrigin origin = ChangeOrigin::Local;

    // The payload of a posted notification, or nullptr.
    static const ObjectsDidChange* from(const Notification& notification);
};

// What a save wrote: to the store for a context without parent, into the parent otherwise.
struct ContextDidSave {
    ManagedObjectContext* context = nullptr;
    QList<ObjectID> inserted;
    QList<ObjectID> updated;
    QList<ObjectID> deleted;
    ChangeOrigin origin = ChangeOrigin::Local;

    static const ContextDidSave* from(const Notification& notification);
};

Q_DECLARE_METATYPE(const ObjectsDidChange*)
Q_DECLARE_METATYPE(const ContextDidSave*)
Q_DECLARE_METATYPE(QList<ManagedObject*>)
Q_DECLARE_METATYPE(QList<ObjectID>)
