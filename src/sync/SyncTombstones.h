#pragma once

// What this machine has deleted for good: the uid of every object removed from the store, with
// its kind (the record's "_type") and the version of its deletion record. The reading side asks
// it so that a remote record that arrives after the deletion (an edit made elsewhere before that
// machine saw the deletion) does not bring the object back.
//
// Kept in the store, beside the read positions: one WorkspaceEntity per deletion, its uid
// storeUidPrefix + the deleted uid, its keyValueData {"type": <kind>, "v": <version>}. stage()
// puts them into the context that also holds the deletion (the main context for this machine's
// own deletions, a sync run's child for the ones read), so they commit in the same save and the
// same SQLite transaction: a crash after that save cannot bring a deleted object back, and one
// before it has lost both. loadFrom() reads what the store holds into the table.
//
// "tombstones.json" in the library's local storage folder beside status.json is a mirror,
// written after the save: a compact JSON object from uid to {"type": <kind>, "v": <version>}.
// A missing or unreadable file reads as empty (an unreadable one is logged and replaced on the
// next write). Never synced: the deletion itself travels as a deletion record.
//
// Every member may be called from any thread; each is one step under the table's lock. stage()
// and loadFrom() run on the thread of their context.

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

struct SyncTombstone {
    QString uid;
    QString type;  // the record kind, as in "_type"
    std::int64_t version = 0;

    bool operator==(const SyncTombstone&) const = default;
};

class ManagedObjectContext;

class SyncTombstones {
public:
    static inline const QString storeUidPrefix = QStringLiteral("sync.tombstone.");

    // The table in the file (not created until the first change).
    explicit SyncTombstones(QString filePath);
    SyncTombstones(const SyncTombstones&) = delete;
    SyncTombstones& operator=(const SyncTombstones&) = delete;

    static QString fileName() { return QStringLiteral("tombstones.json"); }
    QString filePath() const { return m_filePath; }

    // Records the deletions (a later version of a uid replaces an earlier one, a lower one is
    // ignored) and writes the file; false (logged) when it cannot be written, the table in
    // memory holds them all the same.
    bool record(const QList<SyncTombstone>& tombstones);
    // Forgets the uids (an object deliberately made again under its old uid) and writes the file.
    bool remove(const QList<QString>& uids);

    // Puts the deletions into the context as store rows (a lower version than the one kept is
    // ignored), silently, to be saved with the deletions themselves.
    static void stage(ManagedObjectContext& moc, const QList<SyncTombstone>& tombstones);
    // Adds what the store holds to the table, once per table (later calls do nothing).
    void loadFrom(ManagedObjectContext& moc);
    // The deletions the context's store holds.
    static QList<SyncTombstone> storedIn(ManagedObjectContext& moc);

    bool contains(const QString& uid) const;
    std::optional<SyncTombstone> find(const QString& uid) const;
    QList<SyncTombstone> all() const;
    qsizetype count() const;

private:
    bool writeLocked() const;  // with m_lock held

    const QString m_filePath;
    mutable std::mutex m_lock;
    bool m_loaded = false;
    QMap<QString, SyncTombstone> m_entries;
};
