/*
 * Writes new document files under indexes taken from the status keeper, finds the files of asset
 * URLs and makes copies for viewing. Storing takes an index, derives the file from it, writes
 * without replacing and only then answers the URL, so a URL is handed out only for a written file.
 * Without a status keeper, storing and finding both answer nothing. The copies go to a separate
 * temporary folder, so the stored file itself is not what gets opened.
 */
#include "model/library/AssetStore.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelLogger.h"
#include "model/library/SyncStatus.h"
#include "model/library/SyncStatusKeeper.h"

namespace {

// Indexes passed over because their file exists, before storing gives up.
constexpr int maximumSkippedIndexes = 1000;

}  // namespace

AssetStore::AssetStore(QString assetsFolder, std::shared_ptr<SyncStatusKeeper> status)
    : m_assetsFolder(std::move(assetsFolder)), m_status(std::move(status))
{
}

std::optional<QString> AssetStore::storeLocally(const QByteArray& data, const std::optional<QString>& name,
                                                const std::optional<QString>& type)
{
    if (!m_status) {
        logWarn(QStringLiteral("Error storing"));
        return std::nullopt;
    }
    const QString clientId = m_status->localClientId();
    const AssetContent content = AssetContent::fromData(data, type, name);

    // The bound is inclusive: one first try and up to 1000 further ones.
    for (int attempt = 0; attempt <= maximumSkippedIndexes; ++attempt) {
        // Each round takes a fresh index, and an index whose write fails is not handed back, so
        // gaps in the numbering are normal.
        const std::int64_t index = m_status->takeAssetIndex();
        const Result<QString> file = assetFileUrl(m_assetsFolder, clientId, index, false);
        if (!file) {
            logWarn(QStringLiteral("Error storing asset ") + file.error().message);
            return std::nullopt;
        }
        // A folder at that path blocks the index just as a file does.
        if (qbIsFile(*file) || qbIsDir(*file)) {
            logWarn(QStringLiteral("Asset index %1 is already used; taking the next one"), index);
            continue;
        }
        // Keep closes the gap between the test above and the write: a file that appears in between
        // is left alone and the write fails.
        const Result<void> written = writeFileAtomically(*file, data, ExistingFile::Keep);
        if (written)
            return assetUrl(clientId, index, content);
        // A file present after the failure means that the index was lost to another writer, so the
        // next one is tried; otherwise the error is final.
        if (qbIsFile(*file))
            continue;  // taken meanwhile by another writer of this client id
        logWarn(QStringLiteral("Error storing asset ") + written.error().message);
        return std::nullopt;
    }
    logWarn(QStringLiteral("Error storing asset: no free asset index"));
    return std::nullopt;
}

std::optional<QString> AssetStore::fileUrlForAssetUrl(const std::optional<QString>& assetUrl) const
{
    if (!m_status)
        return std::nullopt;
    return ::fileUrlForAssetUrl(m_assetsFolder, assetUrl);
}

std::optional<AssetFileLocator> AssetStore::fileLocator() const
{
    if (!m_status)
        return std::nullopt;
    return AssetFileLocator(m_assetsFolder);
}

QString assetTemporaryFolder(const QString& workspaceId, const QString& libraryUrl)
{
    const QString support = qbPrivateApplicationSupportFolder();
    // The empty text makes temporaryCopyOfAsset() give up at once.
    if (support.isEmpty())
        return QString();
    return support + QStringLiteral("/tmp/") + localStorageFolderName(workspaceId, libraryUrl);
}

std::optional<QString> temporaryCopyOfAsset(const AssetStore& store, const QString& temporaryFolder,
                                            const std::optional<QString>& assetUrl, const QString& fileName)
{
    if (temporaryFolder.isEmpty())
        return std::nullopt;
    const std::optional<AssetInfo> info = assetInfoFromAssetUrl(assetUrl);
    if (!info || !isAssetClientId(info->clientId) || info->index < 0)
        return std::nullopt;
    const std::optional<QString> source = store.fileUrlForAssetUrl(assetUrl);
    // The URL may name a file that has not arrived yet, so its existence is tested before a folder
    // is made.
    if (!source || !qbIsFile(*source))
        return std::nullopt;

    QString name = stringBySanitizingFileNameWithReplacement(fileName, QStringLiteral("-")).trimmed();
    // "." and ".." would name the folder itself or its parent instead of a file in it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("unnamed");
    const Result<QString> folder =
        resolveInside(temporaryFolder, info->clientId + QLatin1Char('/') + QString::number(info->index));
    if (!folder || qbMakeDirs(*folder).isEmpty())
        return std::nullopt;
    const Result<QString> target = resolveInside(*folder, name);
    // Replaces a copy left by an earlier call.
    if (!target || !qbForceCopy(*source, *target))
        return std::nullopt;
    return target.value();
}
