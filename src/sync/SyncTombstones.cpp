/*
 * Remembers which objects were deleted, by uid with type and version, in three places: a table in
 * memory, a JSON file, and rows of the object store. The constructor fills the table from the
 * file, and loadFrom() adds what the store rows know beyond it. stage() only puts rows into a
 * context, which the caller has to save; record() and remove() change the table and rewrite the
 * file. The lock covers the table and the file writes, while the store is read and changed outside
 * it.
 */
#include "sync/SyncTombstones.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/VelLogger.h"
#include "model/WorkspaceEntity.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"

#include <QFile>
#include <QHash>
#include <QFileInfo>

namespace {

const QString typeKey = QStringLiteral("type");
const QString versionKey = QStringLiteral("v");

QMap<QString, SyncTombstone> readTable(const QString& path)
{
    QMap<QString, SyncTombstone> entries;
    QFile file(path);
    // A missing file passes silently as an empty table; one that cannot be opened or parsed also
    // gives an empty table, but with a warning.
    if (!file.exists())
        return entries;
    if (!file.open(QIODevice::ReadOnly)) {
        VelLogger::shared().warn(QStringLiteral("Cannot read deleted objects: ") + file.errorString());
        return entries;
    }
    const Result<Value> parsed = parseJson(file.readAll());
    if (!parsed || !parsed->isDictionary()) {
        VelLogger::shared().warn(QStringLiteral("Unreadable deleted objects file, starting empty: ")
                                 + (parsed ? QStringLiteral("not an object") : parsed.error().message));
        return entries;
    }
    const Value::Dictionary& table = parsed->dictionaryValue();
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        // A malformed entry costs only itself; the others are still taken.
        if (it.key().isEmpty() || !it->isDictionary())
            continue;
        SyncTombstone tombstone;
        tombstone.uid = it.key();
        tombstone.type = it->value(typeKey).stringValue();
        tombstone.version = it->value(versionKey).integerValue(0);
        entries.insert(tombstone.uid, tombstone);
    }
    return entries;
}

SyncTombstone fromStoreRow(const WorkspaceEntity& row)
{
    SyncTombstone t;
    // stage() builds a row's uid as the prefix followed by the object's uid, so cutting off the
    // prefix's length gives the object's uid back.
    t.uid = row.uid().mid(SyncTombstones::storeUidPrefix.size());
    const Result<Value> parsed = parseJson(row.keyValueData());
    if (parsed && parsed->isDictionary()) {
        t.type = parsed->value(typeKey).stringValue();
        t.version = parsed->value(versionKey).integerValue(0);
    }
    return t;
}

QByteArray storeData(const SyncTombstone& t)
{
    Value::Dictionary entry;
    entry.insert(typeKey, Value(t.type));
    entry.insert(versionKey, Value(static_cast<long long>(t.version)));
    return writeJson(Value(std::move(entry))).valueOr(QByteArray("{}"));
}

}  // namespace

void SyncTombstones::stage(ManagedObjectContext& moc, const QList<SyncTombstone>& tombstones)
{
    if (tombstones.isEmpty())
        return;
    // Existing rows are fetched once and new ones are added to the hash, so a uid that occurs
    // twice in the list shares one row. With version 3 and then 2 for the same new uid, the first
    // makes the row and the second is passed over because 3 > 2.
    QHash<QString, WorkspaceEntity*> rows;
    if (const auto found = moc.qzFetch(WorkspaceEntity::entityName(),
                                       Predicate::withFormat(QStringLiteral("uid BEGINSWITH %@"), {PropertyValue(storeUidPrefix)})))
        for (ManagedObject* o : *found)
            if (auto* w = dynamic_cast<WorkspaceEntity*>(o); w && !w->isDeleted())
                rows.insert(w->uid(), w);
    for (const SyncTombstone& t : tombstones) {
        if (t.uid.isEmpty())
            continue;
        const QString rowUid = storeUidPrefix + t.uid;
        WorkspaceEntity* row = rows.value(rowUid);
        if (row && fromStoreRow(*row).version > t.version)
            continue;
        if (!row) {
            row = WorkspaceEntity::makeWithMOC(&moc);
            if (!row) {
                VelLogger::shared().error(QStringLiteral("A deletion cannot be kept in the store: ") + t.uid);
                continue;
            }
            row->setSilentPrimitiveValue(PropertyValue(rowUid), QStringLiteral("uid"));
            rows.insert(rowUid, row);
        }
        const QByteArray data = storeData(t);
        if (row->keyValueData() != data)
            row->setSilentPrimitiveValue(PropertyValue(data), QStringLiteral("keyValueData"));
    }
}

QList<SyncTombstone> SyncTombstones::storedIn(ManagedObjectContext& moc)
{
    QList<SyncTombstone> stored;
    const auto found = moc.qzFetch(WorkspaceEntity::entityName(),
                                   Predicate::withFormat(QStringLiteral("uid BEGINSWITH %@"), {PropertyValue(storeUidPrefix)}));
    if (!found)
        return stored;
    for (ManagedObject* o : *found)
        if (auto* w = dynamic_cast<WorkspaceEntity*>(o); w && !w->isDeleted())
            stored.append(fromStoreRow(*w));
    return stored;
}

void SyncTombstones::loadFrom(ManagedObjectContext& moc)
{
    {
        std::lock_guard guard(m_lock);
        if (m_loaded)
            return;
        // Set under the lock and before the fetch, so that when two threads call together only one
        // of them reads the store.
        m_loaded = true;
    }
    const QList<SyncTombstone> stored = storedIn(moc);
    std::lock_guard guard(m_lock);
    for (const SyncTombstone& t : stored) {
        const auto it = m_entries.constFind(t.uid);
        // The higher version wins, and on a tie the entry already in the table stays. What is
        // merged here is only in memory until the next change rewrites the file.
        if (it == m_entries.constEnd() || it->version < t.version)
            m_entries.insert(t.uid, t);
    }
}

// m_entries is filled by way of m_filePath, so m_filePath has to be declared before it in the
// class: members are initialised in the order of their declaration, not of this list.
SyncTombstones::SyncTombstones(QString filePath)
    : m_filePath(std::move(filePath)), m_entries(readTable(m_filePath))
{
}

bool SyncTombstones::record(const QList<SyncTombstone>& tombstones)
{
    std::lock_guard guard(m_lock);
    bool changed = false;
    for (const SyncTombstone& tombstone : tombstones) {
        if (tombstone.uid.isEmpty())
            continue;
        const auto it = m_entries.constFind(tombstone.uid);
        // A held version does not go down: with 5 in the table, a 4 is ignored, while a 5 with
        // another type replaces the entry.
        if (it != m_entries.constEnd() && it->version > tombstone.version)
            continue;
        // An identical entry is no change, so recording the same deletions again, as happens when
        // files are read twice, writes nothing.
        if (it != m_entries.constEnd() && *it == tombstone)
            continue;
        m_entries.insert(tombstone.uid, tombstone);
        changed = true;
    }
    // True also when nothing had to be written. After false the new entries are still in memory,
    // and since a write covers the whole table, the next successful one stores them too.
    return !changed || writeLocked();
}

bool SyncTombstones::remove(const QList<QString>& uids)
{
    std::lock_guard guard(m_lock);
    bool changed = false;
    // The removal stands on the left because || stops at a true left side: with changed first, the
    // uids after the first hit would stay in the table.
    for (const QString& uid : uids)
        changed = m_entries.remove(uid) > 0 || changed;
    return !changed || writeLocked();
}

bool SyncTombstones::contains(const QString& uid) const
{
    std::lock_guard guard(m_lock);
    return m_entries.contains(uid);
}

std::optional<SyncTombstone> SyncTombstones::find(const QString& uid) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_entries.constFind(uid);
    if (it == m_entries.constEnd())
        return std::nullopt;
    // Handed out as a copy, because an iterator or reference into the table would be used after
    // the lock is released.
    return *it;
}

QList<SyncTombstone> SyncTombstones::all() const
{
    std::lock_guard guard(m_lock);
    return m_entries.values();
}

qsizetype SyncTombstones::count() const
{
    std::lock_guard guard(m_lock);
    return m_entries.size();
}

// The caller must hold m_lock, as record() and remove() do, so that the table cannot change while
// it is copied and writes of the file follow one another.
bool SyncTombstones::writeLocked() const
{
    Value::Dictionary table;
    for (const SyncTombstone& tombstone : m_entries) {
        Value::Dictionary entry;
        entry.insert(typeKey, Value(tombstone.type));
        entry.insert(versionKey, Value(static_cast<long long>(tombstone.version)));
        table.insert(tombstone.uid, Value(std::move(entry)));
    }
    const Result<QByteArray> bytes = writeJson(Value(std::move(table)));
    // The whole table is encoded before the disk is touched, so an encoding error leaves the old
    // file as it was.
    if (!bytes) {
        VelLogger::shared().error(QStringLiteral("Cannot encode deleted objects: ") + bytes.error().message);
        return false;
    }
    qbMakeDirs(QFileInfo(m_filePath).absolutePath());
    const Result<void> written = writeFileAtomically(m_filePath, *bytes);
    if (!written) {
        VelLogger::shared().error(QStringLiteral("Cannot write deleted objects: ") + written.error().message);
        return false;
    }
    return true;
}
