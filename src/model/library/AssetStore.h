#pragma once

// Stores document files as assets of this machine's client and finds the files of asset URLs.
//
// A new asset takes the next index of the client (raised in the status at once, before the file
// is written) and its file is created exclusively: an existing file is never replaced. Should a
// file already hold the index (the status write was lost in a crash after the asset was
// written), that index is passed over and the next one taken, so two assets never share a number.
//
// A store may be used from any thread at once: the index is taken under the status keeper's
// lock, and every file is created exclusively.

#include "model/library/AssetInfo.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class SyncStatusKeeper;

class AssetStore {
public:
    // `assetsFolder` is the library folder's "assets".
    AssetStore(QString assetsFolder, std::shared_ptr<SyncStatusKeeper> status);

    QString assetsFolder() const { return m_assetsFolder; }

    // Stores the bytes as a new asset and answers its URL text; nothing (logged) when the file
    // cannot be written. The asset file is complete before the call returns.
    std::optional<QString> storeLocally(const QByteArray& data, const std::optional<QString>& name = std::nullopt,
                                        const std::optional<QString>& type = std::nullopt);

    // The file of an asset URL of any client, whether or not it has arrived yet; nothing for an
    // unreadable URL or one that cannot name a file under the assets folder.
    std::optional<QString> fileUrlForAssetUrl(const std::optional<QString>& assetUrl) const;
    // What finds the files of many asset URLs as fileUrlForAssetUrl() does; nothing when that
    // answers nothing for every URL.
    std::optional<AssetFileLocator> fileLocator() const;

private:
    const QString m_assetsFolder;
    const std::shared_ptr<SyncStatusKeeper> m_status;
};

// The private temporary folder of a library, where copies of assets are made for viewing:
// <private support folder>/tmp/<local storage folder name>. Nothing without a support folder.
QString assetTemporaryFolder(const QString& workspaceId, const QString& libraryUrl);

// A fresh copy of the asset's file, named `fileName`, in <temporary folder>/<client id>/<index>/,
// for opening in another application. The copy is made anew every time (a copy left from before
// may show an older state), the client id keeps the copies of two clients' assets of one index
// apart, and the name is cleaned to one file name ("unnamed" when nothing is left). Nothing when
// the URL names no file or the copy fails.
std::optional<QString> temporaryCopyOfAsset(const AssetStore& store, const QString& temporaryFolder,
                                            const std::optional<QString>& assetUrl, const QString& fileName);
