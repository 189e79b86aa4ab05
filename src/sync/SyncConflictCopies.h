#pragma once

// Finds the conflicted copies that cloud clients leave beside a file of the library folder when
// two machines changed it while out of touch, by the names they give them:
//   "5 (conflicted copy 2024-05-01 101010)", "Settings (Anna's conflicted copy 2024-05-01).plist"
//   "info (conflict 2024-05-01).json"
//   "Settings_conflict-20240501-101010.plist"
//   "5.sync-conflict-20240501-101010-ABCDEFG", "Settings.sync-conflict-20240501-101010.plist"
//   "Settings-laptop-safeBackup-0001.plist"
// A copy may be a file or a whole folder. The search never follows a symbolic link and does
// not look inside a copy.

#include "sync/SyncConflictVersions.h"

#include <QString>

#include <optional>

class SyncConflictCopies : public SyncConflictVersions {
public:
    // The name of the file a conflicted copy of that name was made from; nothing for a name of
    // no conflicted copy.
    static std::optional<QString> originalName(const QString& name);

    // Every conflicted copy at the top level of the library folder and below its "transactions",
    // in path order.
    QList<SyncConflictVersion> unresolvedConflictVersions(const QString& libraryPath) override;
    // Deletes the copy (a folder with what is in it; links inside are removed, not followed).
    bool removeVersion(const SyncConflictVersion& version) override;
};
