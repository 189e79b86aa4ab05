/*
 * Converts the library's info.json to and from SyncInfoFile by way of a Value dictionary. A new
 * file passes from createInfoFile() through writeInfoFile() and encodeInfoFile() to an atomic
 * write; reading goes through readJsonObject() and then the typed key checks of syncjson. Reading
 * is all or nothing: one bad key gives nullopt, not a half-filled struct.
 */
#include "model/library/SyncInfoFile.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/VelLogger.h"
#include "model/library/SyncJson_p.h"

#include <QDateTime>

using namespace syncjson;

QByteArray encodeInfoFile(const SyncInfoFile& info)
{
    Value::Dictionary object;
    object.insert(QStringLiteral("apiVersion"), Value(static_cast<long long>(info.apiVersion)));
    object.insert(QStringLiteral("workspaceId"), Value(info.workspaceId));
    object.insert(QStringLiteral("workspaceType"), Value(info.workspaceType));
    object.insert(QStringLiteral("createClientId"), Value(info.createClientId));
    object.insert(QStringLiteral("createDate"), Value(static_cast<long long>(info.createDate)));
    return prettyJson(Value(std::move(object)));
}

bool createInfoFile(const QString& path, const QString& workspaceId, const QString& clientId)
{
    SyncInfoFile info;
    info.apiVersion = syncInfoApiVersion;
    info.workspaceId = workspaceId;
    info.workspaceType = syncInfoWorkspaceType;
    info.createClientId = clientId;
    info.createDate = QDateTime::currentSecsSinceEpoch();
    return writeInfoFile(path, info);
}

bool writeInfoFile(const QString& path, const SyncInfoFile& info)
{
    const Result<void> written = writeFileAtomically(path, encodeInfoFile(info));
    if (!written) {
        logWarn(QStringLiteral("Error writing file ") + path + QStringLiteral(" ") + written.error().message);
        return false;
    }
    return true;
}

std::optional<SyncInfoFile> readInfoFile(const QString& path)
{
    // Logs the reason and gives the empty result, so each failing path below is a single return.
    const auto fail = [&](const QString& error) -> std::optional<SyncInfoFile> {
        logInfo(QStringLiteral("Error reading file: ") + path + QStringLiteral(" ") + error);
        return std::nullopt;
    };
    const Result<Value> object = readJsonObject(path);
    if (!object)
        return fail(object.error().message);

    SyncInfoFile info;
    QString error;
    // The chain stops at the first key that fails, so `error` describes that key alone: with
    // "workspaceId" missing and "createDate" holding a text, only "workspaceId" is logged. The
    // values themselves are not judged here; a file with apiVersion 3 is returned like one with 2,
    // and checking the version is left to the caller.
    const bool complete = requireInteger(*object, QStringLiteral("apiVersion"), info.apiVersion, error)
        && requireString(*object, QStringLiteral("workspaceId"), info.workspaceId, error)
        && requireString(*object, QStringLiteral("workspaceType"), info.workspaceType, error)
        && requireString(*object, QStringLiteral("createClientId"), info.createClientId, error)
        && requireInteger(*object, QStringLiteral("createDate"), info.createDate, error)
        && optionalInteger(*object, QStringLiteral("contentEncryption"), info.contentEncryption, error)
        && optionalInteger(*object, QStringLiteral("contentCompression"), info.contentCompression, error);
    if (!complete)
        return fail(error);
    return info;
}
