#pragma once

// The library's identity file, "info.json" in the library folder, shared by every machine that
// uses the library: its workspace id and format.
//
// The file is one UTF-8 JSON object, pretty printed, keys sorted, "/" not escaped:
//   { "apiVersion": 2, "createClientId": "...", "createDate": 1700000000,
//     "workspaceId": "...", "workspaceType": "billvane2" }
// "contentEncryption" and "contentCompression" are read when present and never written.

#include <QString>

#include <cstdint>
#include <optional>

struct SyncInfoFile {
    std::int64_t apiVersion = 2;
    QString workspaceId;
    QString workspaceType;
    QString createClientId;
    std::int64_t createDate = 0;  // Unix seconds
    std::optional<std::int64_t> contentEncryption;
    std::optional<std::int64_t> contentCompression;

    bool operator==(const SyncInfoFile&) const = default;
};

// The format this program writes; libraries of apiVersion 3 or more need a newer program.
inline constexpr std::int64_t syncInfoApiVersion = 2;
inline const QString syncInfoWorkspaceType = QStringLiteral("billvane2");

// Builds the info of a new library (apiVersion 2, type "billvane2", created now by `clientId`)
// and writes it to `path` (the library's "info.json"); true when written.
bool createInfoFile(const QString& path, const QString& workspaceId, const QString& clientId);

// Writes the info atomically; on failure logs "Error writing file <path> <error>" as a warning
// and answers false.
bool writeInfoFile(const QString& path, const SyncInfoFile& info);

// The info in the file, or nothing (logged at info level) when the file is missing, is no JSON
// object, or lacks a required key or holds one of the wrong type.
std::optional<SyncInfoFile> readInfoFile(const QString& path);

// The bytes writeInfoFile() writes.
QByteArray encodeInfoFile(const SyncInfoFile& info);
