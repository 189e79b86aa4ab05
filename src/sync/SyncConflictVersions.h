#pragma once

// Conflict versions of the library folder: competing copies of its files that a cloud service
// left behind when two machines changed the folder while out of touch.
//
// A cloud client on this system keeps the losing side of such a conflict as a copy beside the
// file, under a marked name ("5 (conflicted copy 2024-05-01)", "Settings.sync-conflict-
// 20240501-101010-ABCDEFG.plist", ...), sometimes a whole folder under such a name. Each copy is
// one conflict version of the path it was copied from. Finding them is behind the small
// interface SyncConflictVersions, so the merge below works the same with any detector (and with
// a test double).
//
// resolveConflictsAt() merges every conflict version into the library folder as a union of
// files:
//   (1) a file that the library folder holds is never replaced, whatever the version holds;
//   (2) a file (of more than 0 bytes) that only the version holds is copied to the same relative
//       path, atomically and without replacing anything that appeared meanwhile;
//   (3) a version is removed only after its content was merged: every file of it was copied, or
//       was found equal to the file already in place. A version with a file that differs from
//       the one in place, or that could not be read or written, stays where it is (reported
//       once, not on every round) and is tried again on the next round, so no content is thrown
//       away unseen;
//   (3a) except a transaction file (below "transactions") that does not decode (cut short by a
//       cloud client, say) while the version's copy of it does: the whole copy replaces it, so
//       that file and the writer's later ones are read;
//   (4) symbolic links are never followed, neither in a version nor on the way to a
//       destination, and every destination is checked to stay inside the library folder.

#include <QList>
#include <QSet>
#include <QString>

struct SyncConflictVersion {
    QString path;          // the conflicted copy: a file or a folder
    QString originalPath;  // the path inside the library folder it is a version of

    bool operator==(const SyncConflictVersion&) const = default;
};

class SyncConflictVersions {
public:
    virtual ~SyncConflictVersions() = default;

    // The unresolved conflict versions found in the library folder, in the order they are merged.
    virtual QList<SyncConflictVersion> unresolvedConflictVersions(const QString& libraryPath) = 0;
    // Removes a version whose content was merged; false when it could not be removed.
    virtual bool removeVersion(const SyncConflictVersion& version) = 0;

    // Versions already reported as kept (by path, size and time of change), so a version that
    // stays is reported once.
    QSet<QString> reportedKept;
};

// Merges every unresolved conflict version into the library folder (see above). True when
// versions were found (merged or not), false when there were none.
bool resolveConflictsAt(const QString& libraryPath, SyncConflictVersions& versions);
