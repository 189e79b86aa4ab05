#pragma once

// How far this machine has got with a library: "status.json" in the library's local storage
// folder, beside the working store "database.sqlite".
//
// The file is one UTF-8 JSON object, pretty printed, keys sorted, "/" not escaped, every key
// required:
//   { "databaseVersion": 3, "lastSync": 1700000000, "libraryUrl": "file:///home/u/Tax.billvane",
//     "localAssetIndex": 0, "localClientId": "...", "localIndex": 0, "remoteClientIndex": {} }
//
// Local storage folder of a library: <private support folder>/data/<workspace id>.<location
// hash>, the hash being sha256Base32() of the UTF-8 bytes of the library's URL text. On this
// system that text is libraryUrlString() of the folder: one canonical form of each path, so a
// library reopened through the same path always finds its folder and its client id again.

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

struct SyncStatus {
    QString localClientId;
    std::int64_t localIndex = 0;
    std::int64_t localAssetIndex = 0;
    QMap<QString, std::int64_t> remoteClientIndex;
    std::int64_t databaseVersion = 3;
    std::int64_t lastSync = 0;  // Unix seconds of the last write
    QString libraryUrl;

    bool operator==(const SyncStatus&) const = default;
};

// The current generation of the local store; a status of an older one rebuilds it.
inline constexpr std::int64_t syncDatabaseVersion = 3;

// A fresh status (new client id, every index 0, generation 3, stamped now) for the library URL
// text, written to `path`; answered whether or not the write succeeded.
SyncStatus createSyncStatus(const QString& path, const QString& libraryUrl);

// Writes a copy of the status stamped with the current time as "lastSync" (the caller's value
// is left alone), atomically; on failure logs "Error writing file <path>\nError: <error>" as a
// warning and answers false.
bool writeSyncStatus(const QString& path, const SyncStatus& status);

// The status in the file, or nothing (logged at info level) when it is missing or unreadable,
// lacks any key, or holds a client id that cannot name a folder (isAssetClientId()).
std::optional<SyncStatus> readSyncStatus(const QString& path);

// The bytes of the status exactly as given (no new stamp).
QByteArray encodeSyncStatus(const SyncStatus& status);

// The canonical URL text of a library folder: the file URL of its absolute path with "." and
// ".." resolved and no trailing "/", fully percent-encoded. Symbolic links are not resolved, so
// a library reached through another path is another location.
QString libraryUrlString(const QString& libraryPath);

// "<workspace id>.<location hash>". A workspace id that is not a plain identifier of lower-case
// letters and digits (a crafted info.json) is replaced by "w" and the base32 SHA-256 of its text,
// so the name is always one safe path component.
QString localStorageFolderName(const QString& workspaceId, const QString& libraryUrl);

// The local storage folder (not created). Stops the program when there is no private support
// folder.
QString localStorageUrl(const QString& workspaceId, const QString& libraryUrl);

// What a sync engine starts from, following the status rules: info.json read (or a fresh
// workspace id, and info.json rewritten), the local storage folder made, status.json read,
// recreated when missing or unreadable, or replaced (and database.sqlite deleted) when its
// generation is older than 3. A status whose store (database.sqlite) is gone is replaced too:
// the machine becomes a new client and reads its old client's files back like another's.
struct SyncStart {
    QString workspaceId;
    QString localStorageUrl;
    QString statusFileUrl;
    SyncStatus status;
    bool firstRun = false;
};
SyncStart startSyncStatus(const QString& libraryPath);
