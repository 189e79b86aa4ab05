#pragma once

// The per-field conflict rule: whether one field of a remote change record replaces the local
// value.
//
// Each field of an object remembers, in the object's field history, the version (`_v`) under
// which it last changed on this machine. A remote record carries its own version:
//   (1) history above the record's version: the local value is newer and stays;
//   (2) history equal to it: a conflict, which the client with the lower client id wins (text
//       order, which for lower-case base32 ids is byte order). The ids compared are those of the
//       clients that wrote the two values: the local value may be this machine's own or one
//       that a third client wrote under the same version, so the writer of every value taken
//       is recorded beside its version ("<key>@v" and "<key>@c", the writer's id as a number
//       of its first 12 characters). So every machine ends with the same value, however many
//       wrote the field;
//   (3) no history (or one that is not an integer), or history below the version: the remote
//       value is taken.
// When the remote value is taken, the history entry of the key becomes the record's version and
// the key joins the file's affected keys; when the local value stays, nothing changes.
//
// Keys are attribute names; a member of a set field (tags, taxValues, banks) is decided on its
// own under "<field>.<member uid>" (SyncFieldHistory::memberKey()).

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

class SyncFieldHistory;
class Value;

enum class SyncConflictOutcome {
    localIsNewer,    // history above the version
    localWinsTie,    // equal versions, the local client id sorts first
    remoteWinsTie,   // equal versions, the remote client id sorts first (or both are equal)
    remoteIsNewer,   // no history entry, or one below the version
};

// The decision alone, from the history entry of the key (nothing when absent) and the record's
// version.
SyncConflictOutcome decideConflict(std::optional<std::int64_t> history, std::int64_t version,
                                   const QString& localClientId, const QString& remoteClientId);

// One record being applied, as the rule sees it. The history and the affected keys belong to
// the caller, who reads the history before the record's fields and stores it after them.
struct SyncConflictRecord {
    SyncFieldHistory* history = nullptr;
    QSet<QString>* affectedKeys = nullptr;
    std::int64_t version = 0;
    QString entity;          // for log lines
    QString uid;             // for log lines
    QString localClientId;
    QString remoteClientId;  // the client folder the record's file came from
    bool quiet = false;      // no log lines (the store is being rebuilt)
};

// Decides the key for the record, logs the decision (debug level; a conflict also as a warning
// naming the entity, key, uid and version, never the value) and, when the remote value is taken,
// records the version in the history and the key among the affected keys. True: take the remote
// value.
bool changeNewerAsHistory(const QString& key, SyncConflictRecord& record);
