#pragma once

// Asset URLs: how a document names its files. Every document file (its PDF, its original) lies in
// the library folder under assets/<client id>/<numbered path of its index>, and the document
// holds only the asset URL text
//
//   asset:///<client id>/<index>/<name>?t=<MIME type>&s=<size>&d=<checksum>
//
// which names the client that stored the file and its index and describes the content. The name
// is what the content was called when stored; it is never used for a path. The checksum is
// sha256Base64Url() of the bytes, so equal contents are recognised from the URL alone.
//
// Nothing here keeps state; everything may be called from any thread.

#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

// Describes a content that is about to be stored or lies in a file.
struct AssetContent {
    std::int64_t size = 0;
    QString type;
    QString name;
    QString checksum;

    // The bytes' description: a missing type is "application/octet-stream" (an empty one stays
    // empty), a missing name is empty.
    static AssetContent fromData(const QByteArray& data, const std::optional<QString>& type = std::nullopt,
                                 const std::optional<QString>& name = std::nullopt);
    // A file's description: its MIME type (or "application/octet-stream"), its last path component,
    // its size (0 when unknown) and the checksum of its bytes. A file that cannot be read to its
    // end has the empty checksum, never the checksum of empty content.
    static AssetContent fromFile(const QString& path);

    bool operator==(const AssetContent&) const = default;
};

// An asset URL taken apart.
struct AssetInfo {
    QString clientId;
    std::int64_t index = 0;
    std::int64_t size = 0;
    QString type;
    QString checksum;
    QString name;

    // The asset URL text of the six values.
    QString assetUrl() const;

    bool operator==(const AssetInfo&) const = default;
};

inline const QString assetDefaultType = QStringLiteral("application/octet-stream");

// The asset URL text of a content stored by `clientId` under `index`.
QString assetUrl(const QString& clientId, std::int64_t index, const AssetContent& content);

// The parts of an asset URL, or nothing for an absent text, a text that is no URL, or an asset URL
// lacking its scheme, client id and index, size or checksum (each logged as a warning).
std::optional<AssetInfo> assetInfoFromAssetUrl(const std::optional<QString>& text);

// The checksum text of the file's bytes, read in pieces of 1 MiB; the empty text when the file
// cannot be opened or read to its end.
QString checksumOfFile(const QString& path);

// The key under which equal contents meet: the size in decimal, ".", the checksum. Nothing
// without a checksum (a file that could not be read), so unreadable files never count as
// duplicates of each other.
std::optional<QString> assetDuplicateKey(std::int64_t size, const QString& checksum);
std::optional<QString> assetDuplicateKey(const AssetContent& content);
std::optional<QString> assetDuplicateKey(const AssetInfo& info);

// True for a client id this system makes: 26 characters of the base32 alphabet. Only such an id
// names a folder under assets/.
bool isAssetClientId(const QString& clientId);

// The file of asset `index` of `clientId` under the library's assets folder; the folders are made
// unless noCreate is set. Refuses a client id that isIsAssetClientId() does not accept and a
// negative index, so no URL from another machine leads outside the assets folder.
Result<QString> assetFileUrl(const QString& assetsFolder, const QString& clientId, std::int64_t index,
                             bool noCreate);

// The file an asset URL names under the assets folder (no folder made, existence not checked), or
// nothing for an unreadable URL or one whose client id or index cannot name a file.
std::optional<QString> fileUrlForAssetUrl(const QString& assetsFolder, const std::optional<QString>& text);

// The files of many assets under one assets folder, each as fileUrlForAssetUrl() names it, with
// each client's folder resolved on disk once rather than once per asset (a copy of a thousand
// documents asks for two thousand files).
class AssetFileLocator {
public:
    explicit AssetFileLocator(QString assetsFolder) : m_assetsFolder(std::move(assetsFolder)) {}
    std::optional<QString> fileFor(const AssetInfo& info);

private:
    QString m_assetsFolder;
    QHash<QString, std::optional<QString>> m_clientFolders;
};
