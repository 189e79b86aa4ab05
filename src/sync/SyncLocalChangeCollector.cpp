/*
 * Turns one change notification of the object store into two results: a batch of change records
 * for the writer, and notifications that refresh the affected parts of the interface. Deletions
 * are taken first, then changed and inserted objects; both add to the same batch and the same
 * Marks. Changes of remote origin are only marked for the interface and produce no records, so
 * what came in is not sent out again. A written object gets its new version, field history and
 * update date through silent setters, which keeps the collector from reacting to its own
 * bookkeeping. The work is done on the main thread.
 */
#include "sync/SyncLocalChangeCollector.h"

#include "model/BaseEntity.h"
#include "model/DocumentEntity.h"
#include "model/library/DuplicateCache.h"
#include "model/library/QBBillvaneLibraryBase.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QZStringMapper.h"
#include "platform/foundation/VelLogger.h"
#include "platform/foundation/VelQueue.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncFieldHistory.h"
#include "sync/SyncLocalWriter.h"
#include "sync/SyncSchema.h"
#include "sync/SyncTombstones.h"

#include <QSet>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using namespace syncrecord;

const QString dateUpdatedKey = QStringLiteral("dateUpdated");
const QString documentEntityName = QStringLiteral("DocumentEntity");
const QString sourceEntityName = QStringLiteral("SourceEntity");

// Names in files that never go into a record: per-machine values, the uid (which travels as
// _id), inverse sides of relations and the tracked folder a document came from.
bool isUnsynced(const QString& externalName)
{
    // Compared with the name after the field map, so an attribute the map renames has to be listed
    // here under its name in files.
    static const QSet<QString> keys = {QStringLiteral("index"),     QStringLiteral("color"),
                                       QStringLiteral("uid"),       QStringLiteral("documents"),
                                       QStringLiteral("document"),  QStringLiteral("updated"),
                                       QStringLiteral("source")};
    return keys.contains(externalName);
}

// The qualified names ("Entity.key") whose change refreshes a part of the interface.
using KeyList = QList<QString>;
// These and the key lists below use attribute names from before the field map. A match here
// collects the object's ID, so that its own cell is refreshed; the other lists set one flag for
// the whole pass.
const KeyList& tableCellKeys()
{
    static const KeyList keys = {QStringLiteral("DocumentEntity.paymentDate"), QStringLiteral("DocumentEntity.currencyCode"),
                                 QStringLiteral("DocumentEntity.confirmed"), QStringLiteral("DocumentEntity.inbox")};
    return keys;
}
// For objects that arrived from another machine only the entity part of these names counts: a new
// TagEntity marks the tree because some key here starts with "TagEntity.".
const KeyList& treeKeys()
{
    static const KeyList keys = {
        QStringLiteral("DocumentEntity.date"),       QStringLiteral("DocumentEntity.paymentDate"),
        QStringLiteral("DocumentEntity.archived"),   QStringLiteral("DocumentEntity.rotation"),
        QStringLiteral("SenderEntity.title"),        QStringLiteral("SenderEntity.archived"),
        QStringLiteral("CategoryEntity.title"),      QStringLiteral("CategoryEntity.archived"),
        QStringLiteral("TagEntity.title"),           QStringLiteral("TagEntity.archived"),
        QStringLiteral("DocumentTypeEntity.title"),  QStringLiteral("DocumentTypeEntity.archived")};
    return keys;
}
const KeyList& pdfViewKeys()
{
    static const KeyList keys = {QStringLiteral("DocumentEntity.date"),          QStringLiteral("DocumentEntity.gross"),
                                 QStringLiteral("DocumentEntity.tax"),           QStringLiteral("DocumentEntity.countryString"),
                                 QStringLiteral("DocumentEntity.title"),         QStringLiteral("DocumentEntity.content")};
    return keys;
}
const KeyList& badgeKeys()
{
    static const KeyList keys = {QStringLiteral("DocumentEntity.confirmed"), QStringLiteral("DocumentEntity.inbox"),
                                 QStringLiteral("DocumentEntity.filePath"), QStringLiteral("DocumentEntity.archived"),
                                 QStringLiteral("DocumentEntity.rotation")};
    return keys;
}
const KeyList& documentCountKeys()
{
    static const KeyList keys = {QStringLiteral("DocumentEntity.archived"), QStringLiteral("DocumentEntity.rotation")};
    return keys;
}
const KeyList& viewKeys()
{
    static const KeyList keys = {QStringLiteral("DocumentEntity.documentType"), QStringLiteral("DocumentEntity.archived"),
                                 QStringLiteral("DocumentEntity.rotation")};
    return keys;
}

// Gathered over all objects of one notification. The flags go from false to true and never back,
// so a thousand changed documents still lead to a single tree update.
struct Marks {
    bool tree = false;
    bool badge = false;
    bool pdfView = false;
    bool documentCount = false;
    bool view = false;
    QList<ObjectID> tableCells;
    QSet<ObjectID> tableCellSet;  // the same IDs, for the membership test
};

// Whole Unix seconds, rounded down (also before 1970).
std::int64_t floorSeconds(const QDateTime& date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    // Integer division rounds toward zero, which would be up for negative times, hence the 999:
    // 1999 ms gives 1, -1 ms gives -1, -1000 ms gives -1 and -1500 ms gives -2.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

Value integerToken(std::int64_t v)
{
    // std::int64_t is a plain long on some platforms; the cast gives Value the same integer type
    // everywhere.
    return Value(static_cast<long long>(v));
}

QString entityNameOf(const ManagedObject* object)
{
    return object->entity() ? object->entity()->name() : QString();
}

// The objects of a list that are library entities, each once, in order.
void appendEntities(QList<BaseEntity*>& into, QSet<const ManagedObject*>& seen, const QList<ManagedObject*>& objects)
{
    for (ManagedObject* object : objects) {
        // The cast also gives null for a null pointer, so such entries drop out here together with
        // objects of other classes.
        auto* entity = dynamic_cast<BaseEntity*>(object);
        if (!entity || seen.contains(object))
            continue;
        seen.insert(object);
        into.append(entity);
    }
}

}  // namespace

SyncLocalChangeCollector::SyncLocalChangeCollector(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

// A notification that carries an ObjectsDidChange goes on to the overload below. Any other one has
// no objects to collect, so all that is left to do is clearing the change count.
void SyncLocalChangeCollector::collectLocalChanges(const Notification& notification)
{
    if (const ObjectsDidChange* changes = ObjectsDidChange::from(notification)) {
        collectLocalChanges(*changes);
        return;
    }
    VelLogger::shared().info(QStringLiteral("Collecting changes isRemote=false"));
    if (!VelQueue::isMain()) {
        VelLogger::shared().warn(QStringLiteral("Not on main thread"));
        return;
    }
    // Queued rather than called: since this already runs on the main thread, the callback comes
    // after the current handler has returned.
    if (m_deps.clearChangeCount)
        DispatchQueue::main().async(m_deps.clearChangeCount);
}

// Works in four steps whose order matters: deletions, then changed objects, then tombstones and
// the batch, then the interface notifications. Remote changes run through the same loops but leave
// them before a record is built.
void SyncLocalChangeCollector::collectLocalChanges(const ObjectsDidChange& changes)
{
    const bool isRemote = changes.origin == ChangeOrigin::Remote;
    VelLogger::shared().info(QStringLiteral("Collecting changes isRemote=") + (isRemote ? QStringLiteral("true") : QStringLiteral("false")));
    // Leaves before anything is read or marked: off the main thread a notification yields no
    // records, no interface updates and no cleared change count.
    if (!VelQueue::isMain()) {
        VelLogger::shared().warn(QStringLiteral("Not on main thread"));
        return;
    }

    // Without a map the internal name is used as it is.
    const auto external = [](const QZStringMapper* map, const QString& name) { return map ? map->toExternal(name) : name; };
    ManagedObjectContext* context = m_deps.context ? m_deps.context : changes.context;
    // Gives an empty string when there is no context, the ID is null or the object is not a
    // library entity. Callers take an empty uid to mean that the object cannot be named in a
    // record, and leave it out.
    const auto uidOf = [context](const ObjectID& id) -> QString {
        if (!context || id.isNull())
            return {};
        const auto* object = dynamic_cast<const BaseEntity*>(context->objectWithID(id));
        return object ? object->uid() : QString();
    };

    Marks marks;
    QList<Value> batch;
    QList<SyncTombstone> tombstones;

    // Deletions first.
    QList<BaseEntity*> deleted;
    QSet<const ManagedObject*> seenDeleted;
    appendEntities(deleted, seenDeleted, changes.deleted);
    for (BaseEntity* object : std::as_const(deleted)) {
        marks.tree = true;
        const QString entityName = entityNameOf(object);
        if (entityName.isEmpty())
            continue;
        if (entityName == documentEntityName)
            marks.documentCount = true;
        // The marks above are set by now, so a remote deletion still refreshes the interface.
        // Going further would write it out again as a deletion made here.
        if (entityName == sourceEntityName || isRemote)
            continue;
        // A document deleted for good no longer holds its files: importing them again makes a new one.
        if (m_deps.duplicates && dynamic_cast<DocumentEntity*>(object))
            m_deps.duplicates->updateDocument(*object, std::nullopt);
        const QString uid = object->uid();
        const QString type = external(m_deps.kindMap, entityName);
        if (uid.isEmpty()) {
            VelLogger::shared().warn(QStringLiteral("Deleted object without uid not written: ") + type);
            continue;
        }
        // One above the object's counter: with `index` at 4 the record and the tombstone both
        // carry version 5. The counter itself is not raised, as the object is going away.
        const std::int64_t v = syncIndex(*object) + 1;
        // A deletion record names the object and its version but carries no fields.
        Value::Dictionary record;
        record.insert(idKey, Value(uid));
        record.insert(versionKey, integerToken(v));
        record.insert(typeKey, Value(type));
        record.insert(deletedKey, Value(true));
        batch.append(Value(std::move(record)));
        tombstones.append(SyncTombstone{uid, type, v});
        VelLogger::shared().info(QStringLiteral("Deleted object: %1 %2 v%3"), type, uid, v);
    }

    // Read once, so all objects of this pass get the same update date and the writer gets the
    // matching second.
    const QDateTime now = m_deps.now ? m_deps.now() : QDateTime::currentDateTimeUtc();
    const std::int64_t nowSeconds = floorSeconds(now);

    // An object that is both updated and inserted appears once. It is still recognised as new,
    // since that is asked of the object or of `arrived` and not of the list it came from.
    QList<BaseEntity*> changed;
    QSet<const ManagedObject*> seenChanged;
    appendEntities(changed, seenChanged, changes.updated);
    appendEntities(changed, seenChanged, changes.refreshed);
    appendEntities(changed, seenChanged, changes.inserted);

    // Objects another machine made are new rows wherever they show: they need no cell of their
    // own updated, and what else they mark follows from their entity alone, so their values are
    // not gathered (which would read every relation of every new object).
    QSet<const ManagedObject*> arrived;
    // Objects of the same entity all set the same marks, so the key lists are searched once per
    // entity name even when many objects arrive together.
    QSet<QString> arrivedEntities;
    if (isRemote)
        for (ManagedObject* object : changes.inserted)
            arrived.insert(object);

    for (BaseEntity* object : std::as_const(changed)) {
        const QString entityName = entityNameOf(object);
        if (arrived.contains(object)) {
            marks.documentCount = true;
            if (!arrivedEntities.contains(entityName)) {
                arrivedEntities.insert(entityName);
                // The dot ends the entity name, so an entity whose name merely begins another one
                // does not match that one's keys.
                const QString prefix = entityName + QLatin1Char('.');
                const auto any = [&prefix](const KeyList& keys) {
                    return std::any_of(keys.begin(), keys.end(), [&prefix](const QString& k) { return k.startsWith(prefix); });
                };
                marks.tree = marks.tree || any(treeKeys());
                marks.pdfView = marks.pdfView || any(pdfViewKeys());
                marks.badge = marks.badge || any(badgeKeys());
                marks.view = marks.view || any(viewKeys());
            }
            continue;
        }
        // The keys are the attributes changed in this event and the values are what they held
        // before; the current values are read from the object further down.
        const QHash<QString, PropertyValue> previous = object->changedValuesForCurrentEvent();
        if (object->isInserted())
            marks.documentCount = true;
        for (auto it = previous.constBegin(); it != previous.constEnd(); ++it) {
            const QString qualified = entityName + QLatin1Char('.') + it.key();
            // The set answers whether the ID is already there without a walk through the list,
            // while the list keeps the order for posting. A document with both `inbox` and
            // `confirmed` changed gets one entry.
            if (tableCellKeys().contains(qualified) && !marks.tableCellSet.contains(object->objectID())) {
                marks.tableCellSet.insert(object->objectID());
                marks.tableCells.append(object->objectID());
            }
            marks.tree = marks.tree || treeKeys().contains(qualified);
            marks.pdfView = marks.pdfView || pdfViewKeys().contains(qualified);
            marks.badge = marks.badge || badgeKeys().contains(qualified);
            marks.view = marks.view || viewKeys().contains(qualified);
            marks.documentCount = marks.documentCount || documentCountKeys().contains(qualified);
        }
        // Placed after the marking, so remote changes and sources refresh the interface and then
        // stop. With no changed values there is nothing to put into a record.
        if (isRemote || entityName == sourceEntityName || previous.isEmpty())
            continue;
        // The sync engine's own rows in the store (read positions, deletions) never travel.
        if (entityName == QLatin1String("WorkspaceEntity") && object->uid().startsWith(QLatin1String("sync.")))
            continue;

        const QString uid = object->uid();
        const QString type = external(m_deps.kindMap, entityName);
        // One version for all fields changed in this event: with `index` at 7, the record, the
        // touched history entries and finally the counter all become 8. Until the record is known
        // to be written, `history` is a working copy and the object stays untouched, so the early
        // exits below leave no trace on it.
        const std::int64_t v = syncIndex(*object) + 1;
        SyncFieldHistory history = SyncFieldHistory::of(*object);
        Value::Dictionary record;
        QStringList fieldNames;
        auto* document = entityName == documentEntityName ? dynamic_cast<DocumentEntity*>(object) : nullptr;

        for (auto it = previous.constBegin(); it != previous.constEnd(); ++it) {
            const QString& key = it.key();
            // Two names are in play from here on: `name` goes into the record, `key` into the
            // history. Swapping them would file versions where the reading side does not look for
            // them.
            const QString name = external(m_deps.fieldMap, key);
            if (isUnsynced(name))
                continue;
            const PropertyValue current = object->valueForKey(key);
            const PropertyValue& before = it.value();

            if (current.isNull()) {
                // A cleared value is written as an explicit null, because a field missing from the
                // record means that it did not change.
                record.insert(name, Value());
                history.setVersion(key, v);
                fieldNames.append(name);
                continue;
            }

            if (SyncFieldHistory::isSetField(name)) {
                // Members added map to 1, members removed to null; members without uid are left out.
                const QList<ObjectID> oldMembers = before.isList() ? before.objectIDs() : QList<ObjectID>();
                const QList<ObjectID> newMembers = current.isList() ? current.objectIDs() : QList<ObjectID>();
                // Only the difference is written. With old members a, b and new members b, c the
                // delta is {"c": 1, "a": null}; b is not mentioned, so the record says nothing
                // about it.
                Value::Dictionary delta;
                for (const ObjectID& member : newMembers)
                    if (!oldMembers.contains(member))
                        if (const QString memberUid = uidOf(member); !memberUid.isEmpty())
                            delta.insert(memberUid, Value(1));
                for (const ObjectID& member : oldMembers)
                    if (!newMembers.contains(member))
                        if (const QString memberUid = uidOf(member); !memberUid.isEmpty())
                            delta.insert(memberUid, Value());
                // Each member gets its own entry, in the example those for a and c, so that a
                // later record about b is not measured against this edit.
                for (auto member = delta.constBegin(); member != delta.constEnd(); ++member)
                    history.setVersion(SyncFieldHistory::memberKey(key, member.key()), v);
                record.insert(name, Value(std::move(delta)));
                fieldNames.append(name);
                continue;
            }

            const Value& plain = current.value();
            // Has to come before the general date branch: `created` is written in whole Unix
            // seconds, while other dates go through days() and lose their time of day.
            if (name == QLatin1String("created")) {
                if (plain.isDate()) {
                    record.insert(name, integerToken(floorSeconds(plain.dateValue())));
                    fieldNames.append(name);
                }
                history.setVersion(key, v);
                continue;
            }
            if (current.isObjectID()) {
                // A to-one relation is written as the uid of its target, not as its ObjectID. A
                // target without uid adds no field to the record.
                if (const QString related = uidOf(current.objectID()); !related.isEmpty()) {
                    record.insert(name, Value(related));
                    fieldNames.append(name);
                }
                history.setVersion(key, v);
                continue;
            }
            if (current.isList()) {
                // Another to-many relation (an inverse side not in unsyncedKeys): not carried.
                continue;
            }
            if (plain.isDate()) {
                record.insert(name, integerToken(days(plain.dateValue())));
            } else if (plain.isData() || (plain.isDecimal() && plain.decimalValue().isNaN())
                       || (plain.isReal() && !std::isfinite(plain.realValue()))) {
                VelLogger::shared().warn(QStringLiteral("Value without JSON form not written: %1.%2"), entityName, key);
                continue;
            } else {
                record.insert(name, plain);
            }
            history.setVersion(key, v);
            fieldNames.append(name);

            // Keeps the duplicate cache in step with a moved or newly set file. A previous value
            // that is not a string, as when no path was set before, is passed as nullopt. The test
            // is on the attribute name, whereas the one for "deleted" below is on the name in
            // files.
            if (m_deps.duplicates && (key == QLatin1String("filePath") || key == QLatin1String("originalFilePath"))) {
                const Value& old = before.value();
                m_deps.duplicates->replace(object->objectID(),
                                           old.isString() ? std::optional<QString>(old.stringValue()) : std::nullopt,
                                           plain.isString() ? std::optional<QString>(plain.stringValue()) : std::nullopt);
            }
            if (m_deps.duplicates && document && name == QLatin1String("deleted")) {
                // A document marked as deleted passes nullopt, just like one deleted for good
                // above; when the mark is taken back, its ID is passed again.
                const std::optional<ObjectID> id =
                    plain.isBool() && plain.boolValue() ? std::nullopt : std::optional<ObjectID>(object->objectID());
                m_deps.duplicates->updateDocument(*document, id);
            }
        }

        // Tested before the id, version and type go in, since with them the record would never be
        // empty. A change of unsynced values alone, such as `color` or `index`, ends here and does
        // not use up a version.
        if (record.isEmpty())
            continue;
        if (uid.isEmpty()) {
            VelLogger::shared().warn(QStringLiteral("Changed object without uid not written: ") + type);
            continue;
        }
        record.insert(idKey, Value(uid));
        record.insert(versionKey, integerToken(v));
        record.insert(typeKey, Value(type));
        // Built once for both the batch and the log line; `record` has been moved from and must
        // not be used after this.
        const Value recordValue(std::move(record));
        batch.append(recordValue);
        // The three silent writes belong together: the counter and the history must show the
        // version the record carries, or the next local edit would reuse it. Ordinary setters
        // would raise another change notification and bring the object back here.
        object->setSilentPrimitiveValue(PropertyValue(now), dateUpdatedKey);
        setSyncIndex(*object, v);
        history.storeIn(*object);
        VelLogger::shared().info(QStringLiteral("Changed object: %1 %2 v%3 (%4)"), type, uid, v, fieldNames.join(QStringLiteral(", ")));
        VelLogger::shared().verbose(QStringLiteral("Changed object: ") + recordValue.description());
    }

    if (!isRemote && !batch.isEmpty()) {
        // Deletions are remembered before the batch goes to the writer. The stored tombstones are
        // loaded before the new ones are staged and recorded; without a context only the table is
        // updated.
        if (m_deps.tombstones && !tombstones.isEmpty()) {
            // In the store with the deletions themselves; the table and its mirror at once.
            if (context) {
                m_deps.tombstones->loadFrom(*context);
                SyncTombstones::stage(*context, tombstones);
            }
            m_deps.tombstones->record(tombstones);
        }
        // One call for the whole pass, with the deletion records ahead of the change records.
        if (m_deps.writer)
            m_deps.writer->writeChanges(batch, nowSeconds);
    }

    // From here on local and remote changes are treated alike, as both have to show in the
    // interface. Local records have been handed to the writer by this point.
    NotificationCenter& center = m_deps.notifications ? *m_deps.notifications : NotificationCenter::defaultCenter();
    if (marks.tree)
        center.postOnMain(SyncNotification::shouldUpdateTree);
    if (marks.badge)
        center.postOnMain(SyncNotification::shouldUpdateBadge);
    if (marks.pdfView)
        center.postOnMain(SyncNotification::shouldUpdatePDFView);
    postTableCellUpdates(marks.tableCells);
    if (marks.documentCount)
        center.postOnMain(QBBillvaneLibraryBase::shouldCheckDocumentCountNotification);
    if (marks.view)
        center.postOnMain(SyncNotification::shouldUpdateView);

    // Done for remote changes too, and even when nothing was written. It is queued, so it runs
    // once this handler has finished.
    if (m_deps.clearChangeCount)
        DispatchQueue::main().async(m_deps.clearChangeCount);
}

// Sends one notification per object, with the ID in the info map under
// Notification::objectValueKey, so that a receiver can refresh a single row. The collector passes
// a list without repeated IDs; this method does not look for repeats itself, and an empty list
// posts nothing.
void SyncLocalChangeCollector::postTableCellUpdates(const QList<ObjectID>& ids)
{
    NotificationCenter& center = m_deps.notifications ? *m_deps.notifications : NotificationCenter::defaultCenter();
    for (const ObjectID& id : ids) {
        QVariantMap info;
        info.insert(Notification::objectValueKey, QVariant::fromValue(id));
        center.postOnMain(SyncNotification::shouldUpdateTableCell, nullptr, info);
    }
}
