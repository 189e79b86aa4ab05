/*
 * Sorts paths and URLs given to the program by looking at names and at the file system, without
 * reading file contents. kind() builds on isLibraryFolder(), while firstSchemeUrl() and
 * argumentUri() share the scheme list.
 */
#include "app/shell/QBOpenedItem.h"

#include "platform/foundation/QBHandOffPackage.h"

#include <QDir>
#include <QFileInfo>

bool QBOpenedItem::isLibraryFolder(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    const QDir folder(path);
    return QFileInfo(folder.filePath(QStringLiteral("info.json"))).isFile() ||
           QFileInfo(folder.filePath(QStringLiteral("Database.sqlite"))).isFile();
}

bool QBOpenedItem::isMoveFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.fileName().startsWith(movePrefix);
}

// The library test comes first, so a folder with a library marker is a library whatever its name
// ends with.
QBOpenedItemKind QBOpenedItem::kind(const QString& path)
{
    const QFileInfo info(path);
    if (isLibraryFolder(path))
        return QBOpenedItemKind::library;
    if (info.isFile() && info.fileName().endsWith(importSuffix, Qt::CaseInsensitive))
        return QBOpenedItemKind::invoiceRecords;
    // isDir() follows links, so the link test also lets through a package link whose target is
    // gone.
    if (QBHandOffPackage::hasPackageName(path) && (info.isDir() || info.isSymLink()))
        return QBOpenedItemKind::handOffPackage;
    return QBOpenedItemKind::other;
}

const QStringList& QBOpenedItem::schemes()
{
    static const QStringList list{QStringLiteral("billvane"), QStringLiteral("vanteo"), QStringLiteral("billvane2"),
                                  QStringLiteral("billvane-sync")};
    return list;
}

QUrl QBOpenedItem::firstSchemeUrl(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        if (schemes().contains(url.scheme()))
            return url;
    }
    return QUrl();
}

QString QBOpenedItem::argumentUri(const QString& argument, const QString& workingDirectory)
{
    // A colon alone does not make a URL: "notes:1.pdf" has no listed scheme and is taken as a
    // path.
    const qsizetype colon = argument.indexOf(QLatin1Char(':'));
    if (colon > 0) {
        const QString scheme = argument.left(colon);
        if (schemes().contains(scheme) || scheme == QStringLiteral("file"))
            return argument;
    }
    QString path = argument;
    if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);
    path = QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(path));
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}
