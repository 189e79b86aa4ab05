#pragma once

// Folder records of a watched-folder library, kept as keyed archives: a Folder holds an optional
// URL, title and path, FolderDetails an optional array of folders. Each key is written only when
// its value is present. A Folder is made only by reading an archive.

#include "platform/foundation/KeyedArchive.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// The platform's URL object: "NS.base" nil, "NS.relative" the absolute text.
class ArchivedURL : public Archivable {
public:
    explicit ArchivedURL(QUrl url) : m_url(std::move(url)) {}
    QString className() const override { return QStringLiteral("NSURL"); }
    void encode(KeyedArchiver& archiver) const override;
    const QUrl& url() const { return m_url; }
    static Result<std::shared_ptr<Archivable>> decode(KeyedUnarchiver& unarchiver);

private:
    QUrl m_url;
};

class Folder : public Archivable {
public:
    std::optional<QUrl> url;
    std::optional<QString> title;
    std::optional<QString> path;

    QString className() const override { return QStringLiteral("Folder"); }
    void encode(KeyedArchiver& archiver) const override;
    static Result<std::shared_ptr<Archivable>> decode(KeyedUnarchiver& unarchiver);

private:
    Folder() = default;
};

class FolderDetails : public Archivable {
public:
    FolderDetails() : folders(QList<std::shared_ptr<Folder>>()) {}

    std::optional<QList<std::shared_ptr<Folder>>> folders;

    QString className() const override { return QStringLiteral("FolderDetails"); }
    void encode(KeyedArchiver& archiver) const override;
    static Result<std::shared_ptr<Archivable>> decode(KeyedUnarchiver& unarchiver);

    // The classes these archives may hold beyond the platform's: Folder, FolderDetails, NSURL.
    static const KeyedArchiveClasses& archiveClasses();
    static Result<QByteArray> archivedData(const std::shared_ptr<FolderDetails>& details);
    static Result<std::shared_ptr<FolderDetails>> fromData(const QByteArray& data);
};
