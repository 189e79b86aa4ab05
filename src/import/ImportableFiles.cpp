/*
 * Decides which folders an import passes over, by comparing cleaned absolute paths as text and by
 * looking for a readable library info.json. The listing applies this test while going down through
 * subfolders, and the check of a single file applies it while going up from the file to the root.
 */
#include "import/ImportableFiles.h"

#include "model/library/SyncInfoFile.h"
#include "platform/foundation/Files.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Makes paths comparable as text: "/in/a/../b/" becomes "/in/b". Links are not resolved.
QString cleaned(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The program's own storage folders, as this run names them.
QStringList ownStorageFolders()
{
    QStringList folders;
    for (const QString& folder : {qbPrivateApplicationSupportFolder(), qbPrivateCacheFolder(), qbPrivateLogFolder()})
        if (!folder.isEmpty())
            folders.append(cleaned(folder));
    return folders;
}

bool isSkipped(const QString& folder, const QStringList& own)
{
    return own.contains(cleaned(folder)) || isLibraryFolder(folder);
}

}  // namespace

bool isLibraryFolder(const QString& folder)
{
    const QString info = QDir(folder).filePath(QStringLiteral("info.json"));
    // Most folders have no such file: asked first, so nothing is read or logged for them.
    return QFileInfo(info).isFile() && readInfoFile(info).has_value();
}

bool isSkippedImportFolder(const QString& folder)
{
    return isSkipped(folder, ownStorageFolders());
}

QStringList importableFilesInFolder(const QString& folder)
{
    // Built once and shared by the test of each subfolder.
    const QStringList own = ownStorageFolders();
    return qbListAllVisibleFilesInSubFolders(folder, [&own](const QString& sub) { return isSkipped(sub, own); });
}

bool liesInSkippedImportFolder(const QString& file, const QString& root)
{
    const QString top = cleaned(root);
    const QStringList own = ownStorageFolders();
    QString folder = QFileInfo(cleaned(file)).path();
    // The added slash keeps a root "/in" from matching "/inbox". For "/in/a/b.pdf" the loop tests
    // "/in/a" and then "/in".
    while (folder.size() >= top.size() && (folder == top || folder.startsWith(top + QLatin1Char('/')))) {
        if (isSkipped(folder, own))
            return true;
        if (folder == top)
            break;
        folder = QFileInfo(folder).path();
    }
    return false;
}
