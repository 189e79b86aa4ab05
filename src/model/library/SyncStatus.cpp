/*
 * Works out where a library's local data lives on this machine and brings its status.json into a
 * usable state when sync starts. startSyncStatus() drives the rest: it settles the workspace id
 * from info.json, derives the storage folder from that id and the library URL, then reads the
 * status there or replaces it with one for a new client. Reading is strict, and a status that
 * fails any check is treated like an absent one. Later steps use the ids settled by earlier ones,
 * so the order of the steps matters.
 */
#include "model/library/SyncStatus.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/PersistentStore.h"
#include "model/library/AssetInfo.h"
#include "model/library/SyncInfoFile.h"
#include "model/library/SyncJson_p.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

using namespace syncjson;

namespace {

// The message goes to stderr as well as to the log before the program aborts; nothing after a call
// to this runs.
[[noreturn]] void fatal(const char* message)
{
    logError(QString::fromUtf8(message));
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// Accepts 1 to 64 characters from 0-9 and a-z. Dots, slashes and upper case fail, so an accepted
// text can stand as one path component: "ab12" passes, "../x" does not.
bool isPlainIdentifier(const QString& text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z')))
            return false;
    return true;
}

}  // namespace

QByteArray encodeSyncStatus(const SyncStatus& status)
{
    // The client ids become the keys of a nested object. With no remote clients it is still
    // written, as {}, because readSyncStatus() rejects a file without it.
    Value::Dictionary remote;
    for (auto it = status.remoteClientIndex.cbegin(); it != status.remoteClientIndex.cend(); ++it)
        remote.insert(it.key(), Value(static_cast<long long>(it.value())));
    Value::Dictionary object;
    object.insert(QStringLiteral("localClientId"), Value(status.localClientId));
    object.insert(QStringLiteral("localIndex"), Value(static_cast<long long>(status.localIndex)));
    object.insert(QStringLiteral("localAssetIndex"), Value(static_cast<long long>(status.localAssetIndex)));
    object.insert(QStringLiteral("remoteClientIndex"), Value(std::move(remote)));
    object.insert(QStringLiteral("databaseVersion"), Value(static_cast<long long>(status.databaseVersion)));
    object.insert(QStringLiteral("lastSync"), Value(static_cast<long long>(status.lastSync)));
    object.insert(QStringLiteral("libraryUrl"), Value(status.libraryUrl));
    return prettyJson(Value(std::move(object)));
}

SyncStatus createSyncStatus(const QString& path, const QString& libraryUrl)
{
    SyncStatus status;
    status.localClientId = newIdentifier();
    status.databaseVersion = syncDatabaseVersion;
    status.lastSync = QDateTime::currentSecsSinceEpoch();
    status.libraryUrl = libraryUrl;
    // The written copy gets a time stamp of its own, so "lastSync" in the file can be slightly
    // later than in the status returned here.
    writeSyncStatus(path, status);
    return status;
}

bool writeSyncStatus(const QString& path, const SyncStatus& status)
{
    SyncStatus stamped = status;
    stamped.lastSync = QDateTime::currentSecsSinceEpoch();
    const Result<void> written = writeFileAtomically(path, encodeSyncStatus(stamped));
    if (!written) {
        logWarn(QStringLiteral("Error writing file ") + path + QStringLiteral("\nError: ") + written.error().message);
        return false;
    }
    return true;
}

std::optional<SyncStatus> readSyncStatus(const QString& path)
{
    // Every failure below ends in this one message, a damaged file included. startSyncStatus()
    // then makes a new status with a new client id.
    const auto missing = [&]() -> std::optional<SyncStatus> {
        logInfo(QStringLiteral("status.json not created yet at ") + path);
        return std::nullopt;
    };
    const Result<Value> object = readJsonObject(path);
    if (!object)
        return missing();

    SyncStatus status;
    QString error;
    if (!(requireString(*object, QStringLiteral("localClientId"), status.localClientId, error)
            && requireInteger(*object, QStringLiteral("localIndex"), status.localIndex, error)
            && requireInteger(*object, QStringLiteral("localAssetIndex"), status.localAssetIndex, error)
            && requireInteger(*object, QStringLiteral("databaseVersion"), status.databaseVersion, error)
            && requireInteger(*object, QStringLiteral("lastSync"), status.lastSync, error)
            && requireString(*object, QStringLiteral("libraryUrl"), status.libraryUrl, error)))
        return missing();
    // The client id names this machine's folders in the library; one that cannot is unreadable.
    if (!isAssetClientId(status.localClientId))
        return missing();
    // An absent key gives no dictionary and fails here, while an empty object passes and leaves
    // the index map empty.
    const Value& remote = (*object)[QStringLiteral("remoteClientIndex")];
    if (!remote.isDictionary())
        return missing();
    const Value::Dictionary& entries = remote.dictionaryValue();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // One entry of the wrong type discards the whole status, including the entries already
        // copied, so no caller sees a partial index map.
        if (!it.value().isInteger())
            return missing();
        status.remoteClientIndex.insert(it.key(), it.value().integerValue());
    }
    return status;
}

QString libraryUrlString(const QString& libraryPath)
{
    // A relative path is taken from the current directory, then dots and doubled slashes are
    // resolved: "/home/u/../u/Tax.billvane/" becomes "/home/u/Tax.billvane". The final text is
    // hashed into the storage folder's name, so a change to this form would make existing
    // libraries look for a different folder.
    QString path = QDir::cleanPath(QFileInfo(libraryPath).absoluteFilePath());
    // Stops at one character, so the root "/" is not cut down to nothing.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    // Full encoding leaves only ASCII, so fromLatin1() loses nothing; a space in the path comes
    // out as "%20".
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded(QUrl::FullyEncoded));
}

QString localStorageFolderName(const QString& workspaceId, const QString& libraryUrl)
{
    // The id "ab12" gives "ab12." followed by the hash of the URL. Two copies of a library at
    // different places share the id but get separate folders, because their URLs differ.
    const QString name = isPlainIdentifier(workspaceId)
        ? workspaceId
        : QStringLiteral("w") + sha256Base32(workspaceId.toUtf8());
    return name + QStringLiteral(".") + sha256Base32(libraryUrl.toUtf8());
}

QString localStorageUrl(const QString& workspaceId, const QString& libraryUrl)
{
    const QString support = qbPrivateApplicationSupportFolder();
    // An empty folder would turn the path into "/data/...", directly under the file system root,
    // so the program stops instead.
    if (support.isEmpty())
        fatal("No private application support folder");
    return support + QStringLiteral("/data/") + localStorageFolderName(workspaceId, libraryUrl);
}

SyncStart startSyncStatus(const QString& libraryPath)
{
    SyncStart start;
    const QString libraryUrl = libraryUrlString(libraryPath);
    const QString infoPath = QDir(libraryPath).filePath(QStringLiteral("info.json"));

    const std::optional<SyncInfoFile> info = readInfoFile(infoPath);
    // An info.json that exists but cannot be read also gets a fresh id here. The id is part of the
    // folder name, so the library then moves to a new storage folder.
    start.workspaceId = info ? info->workspaceId : newIdentifier();

    start.localStorageUrl = localStorageUrl(start.workspaceId, libraryUrl);
    // The folder is made before status.json is looked for, as the branches below may write a new
    // one into it.
    qbMakeDirs(start.localStorageUrl);
    logInfo(QStringLiteral("localStorageUrl=") + start.localStorageUrl);

    start.statusFileUrl = start.localStorageUrl + QStringLiteral("/status.json");
    std::optional<SyncStatus> status = readSyncStatus(start.statusFileUrl);
    // The tests go from no status, to an old one, to a missing store, so the later ones can rely
    // on `status` holding a value. Each branch but the last takes a new client id with all indexes
    // at 0 and sets firstRun.
    if (!status) {
        start.status = createSyncStatus(start.statusFileUrl, libraryUrl);
        start.firstRun = true;
    } else if (status->databaseVersion < syncDatabaseVersion) {
        // A stored generation of 2 comes here, 3 does not. Status and store are replaced together:
        // the old indexes would claim changes as already read that a rebuilt store does not hold.
        logInfo(QStringLiteral("Database format changed from %1 to %2"), status->databaseVersion, syncDatabaseVersion);
        start.firstRun = true;
        start.status = createSyncStatus(start.statusFileUrl, libraryUrl);
        PersistentStore::removeFiles(start.localStorageUrl + QStringLiteral("/database.sqlite"));
    } else if (!QFileInfo::exists(start.localStorageUrl + QStringLiteral("/database.sqlite"))) {
        // The store is gone and the status survived it: this machine's own earlier changes now
        // live only in its transaction files, which a machine never reads back. It starts again
        // as a new client, so those files are read like any other machine's.
        logInfo(QStringLiteral("The local store is missing; reading the changes of client %1 back from the library folder"), status->localClientId);
        start.firstRun = true;
        start.status = createSyncStatus(start.statusFileUrl, libraryUrl);
        PersistentStore::removeFiles(start.localStorageUrl + QStringLiteral("/database.sqlite"));
    } else {
        // The store exists and its generation is not older than the current one, so the saved
        // client id and indexes carry on and firstRun stays false.
        start.status = std::move(*status);
    }

    // This comes last because "createClientId" is taken from the status, which is settled only
    // now. An info.json that could be read is left as it is.
    if (!info)
        createInfoFile(infoPath, start.workspaceId, start.status.localClientId);
    return start;
}
