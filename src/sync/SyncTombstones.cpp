#include "sync/SyncTombstones.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/VelLogger.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString typeKey = QStringLiteral("type");
const QString versionKey = QStringLiteral("v");

QMap<QString, SyncTombstone> readTable(const QString& path)
{
    QMap<QString, SyncTombstone> entries;
    QFile file(path);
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

}  // namespace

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
        if (it != m_entries.constEnd() && it->version > tombstone.version)
            continue;
        if (it != m_entries.constEnd() && *it == tombstone)
            continue;
        m_entries.insert(tombstone.uid, tombstone);
        changed = true;
    }
    return !changed || writeLocked();
}

bool SyncTombstones::remove(const QList<QString>& uids)
{
    std::lock_guard guard(m_lock);
    bool changed = false;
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
