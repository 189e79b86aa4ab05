#pragma once

// How far this machine has read each other client's transaction files: per client id, the number
// of the next file to read (a missing entry means 0).
//
// The positions are kept in the store itself, in one WorkspaceEntity with the fixed uid
// readPositionsUid whose keyValueData holds {"remoteClientIndex": {<client id>: <number>}}. So
// they reach the store in the same save, and the same SQLite transaction, as the changes read
// from those files: a failed save keeps both the old positions and the old objects, and a
// store that survives an unreadable status.json still knows what it holds. status.json's
// "remoteClientIndex" is a mirror, written after the save.
//
// The holder is no library object: its uid cannot be a record's (it is not base32), WorkspaceEntity
// takes no change records, and it is saved only with remote changes, which are never written out.

#include <QMap>
#include <QString>

#include <cstdint>

class ManagedObjectContext;
class WorkspaceEntity;

using SyncReadPositions = QMap<QString, std::int64_t>;

class SyncRemotePositions {
public:
    SyncRemotePositions() = delete;

    static inline const QString readPositionsUid = QStringLiteral("sync.readPositions");

    // The positions the context sees (its own unsaved ones included); empty without a holder or
    // with one whose data cannot be read (logged).
    static SyncReadPositions read(ManagedObjectContext& moc);
    // Stores the positions in the holder (made when missing) silently; an unchanged value is
    // left alone.
    static void write(ManagedObjectContext& moc, const SyncReadPositions& positions);

    static QByteArray encode(const SyncReadPositions& positions);
    static SyncReadPositions decode(const QByteArray& data, bool* ok = nullptr);

private:
    static WorkspaceEntity* holder(ManagedObjectContext& moc);
};
