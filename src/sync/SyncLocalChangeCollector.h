#pragma once

// The write side of sync: turns each objects-did-change round of the library's main context into
// one batch of change records for the writer, and posts the notifications that refresh the views.
//
// For every changed object of a round (updated, refreshed and inserted, in that order) one record
// of the changed keys; for every deleted object a deletion record, first in the batch. Each
// record carries `_v` = the object's `index` + 1, and afterwards `index` becomes that version,
// the field history (SyncFieldHistory) records it for every field written and `dateUpdated`
// becomes the round's time, all set silently. Field values take the forms of the record
// vocabulary: amounts as exact decimals, dates as day numbers, `created` as whole Unix seconds,
// to-one relations as the related uid, set fields as the members added (1) and removed (null).
//
// A round's origin travels with it (ObjectsDidChange::origin): changes that arrived from another
// machine's records are not written back out and leave versions, histories, dates, the duplicate
// cache and the deleted-objects table alone; their notifications are still posted.
//
// Not written: objects without uid (warned), tracked folders (SourceEntity), fields of
// unsyncedKeys, values without a JSON form (bytes, a NaN amount; warned), and records that hold
// nothing beyond `_id`, `_v` and `_type`.
//
// Main thread only. Logs at levels 1, 2 and 4 name kinds, uids, versions and field names; the
// values themselves go to the debug level only.

#include "platform/foundation/Notification.h"
#include "platform/foundation/Value.h"
#include "platform/store/ChangeNotifications.h"
#include "platform/store/ObjectID.h"

#include <QDateTime>
#include <QList>

#include <functional>

class DuplicateCache;
class ManagedObjectContext;
class NotificationCenter;
class QZStringMapper;
class SyncLocalWriter;
class SyncTombstones;

namespace SyncNotification {
inline const QString shouldUpdateTableCell = QStringLiteral("NOTIFICATION_shouldUpdateTableCell");
inline const QString shouldUpdateTree = QStringLiteral("NOTIFICATION_shouldUpdateTree");
inline const QString shouldUpdatePDFView = QStringLiteral("NOTIFICATION_shouldUpdatePDFView");
inline const QString shouldUpdateBadge = QStringLiteral("NOTIFICATION_shouldUpdateBadge");
inline const QString shouldUpdateView = QStringLiteral("NOTIFICATION_shouldUpdateView");
}  // namespace SyncNotification

class SyncLocalChangeCollector {
public:
    struct Dependencies {
        ManagedObjectContext* context = nullptr;  // the library's main context
        SyncLocalWriter* writer = nullptr;
        const QZStringMapper* kindMap = nullptr;
        const QZStringMapper* fieldMap = nullptr;
        DuplicateCache* duplicates = nullptr;    // may be null
        SyncTombstones* tombstones = nullptr;    // may be null
        NotificationCenter* notifications = nullptr;  // null: the default centre
        // Sent on the main queue after every round: the library document's updateChangeCount
        // with "cleared", so it never shows unsaved changes.
        std::function<void()> clearChangeCount;
        // The round's time; the current time when not set.
        std::function<QDateTime()> now;
    };

    explicit SyncLocalChangeCollector(Dependencies dependencies);

    // The handler of the context's objects-did-change notification (posted through a centre,
    // with its typed payload). Without payload: nothing but the change-count block.
    void collectLocalChanges(const Notification& notification);
    // The same for a direct observer of the context.
    void collectLocalChanges(const ObjectsDidChange& changes);

    // Posts "NOTIFICATION_shouldUpdateTableCell" once for each ID, the ID as the value under
    // Notification::objectValueKey.
    void postTableCellUpdates(const QList<ObjectID>& ids);

private:
    Dependencies m_deps;
};
