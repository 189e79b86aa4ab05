/*
 * Finds the folder of an import source and derives its display text, image name and deletion rule
 * from it. folderURL tries the remembered answer, then the bookmark, then the plain path, and
 * remembers the result by uid in a process-wide table. That table also holds the bookmark
 * resolver, which has to be installed before the first lookup to affect it. computedValueForKey
 * offers the same answers by key.
 */
#include "model/SourceEntity.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelLogger.h"

#include <QDir>
#include <QHash>

#include <mutex>

namespace {

// One mutex guards both the remembered folders and the resolver.
struct FolderTable {
    std::mutex mutex;
    QHash<QString, QString> byUid;
    SourceEntity::BookmarkResolver resolver;
};

FolderTable& table()
{
    static FolderTable instance;
    return instance;
}

std::optional<QString> resolveBookmark(const QByteArray& data, QString* error)
{
    SourceEntity::BookmarkResolver resolver;
    {
        // The resolver is copied so that it runs without the lock, which folderURL takes as well.
        std::lock_guard lock(table().mutex);
        resolver = table().resolver;
    }
    if (resolver)
        return resolver(data, error);
    const QString path = QString::fromUtf8(data);
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        *error = QStringLiteral("not a folder path");
        return std::nullopt;
    }
    return path;
}

}  // namespace

void SourceEntity::setBookmarkResolver(BookmarkResolver resolver)
{
    std::lock_guard lock(table().mutex);
    table().resolver = std::move(resolver);
}

QString SourceEntity::folderURL() const
{
    const QString id = uid();
    // An object without a uid is neither looked up nor remembered, since all such objects would
    // share one entry.
    if (!id.isEmpty()) {
        std::lock_guard lock(table().mutex);
        const auto it = table().byUid.constFind(id);
        if (it != table().byUid.constEnd())
            return *it;
    }
    QString folder;
    const QString bookmark = pattern();
    if (!bookmark.isEmpty()) {
        const std::optional<QByteArray> data = dataFromBase64(bookmark);
        QString error;
        std::optional<QString> resolved;
        if (data)
            resolved = resolveBookmark(*data, &error);
        else
            error = QStringLiteral("not base64");
        // A resolver may give a folder and still report an error; that is logged and the folder is
        // used.
        if (!resolved || !error.isEmpty())
            logWarn(QStringLiteral("qzFileURL bookmark extraction for %1 failed: %2"), bookmark, error);
        if (resolved)
            folder = *resolved;
    }
    if (folder.isEmpty())
        folder = folderPath();
    // The lock is taken afresh here because resolveBookmark locks the same non-recursive mutex in
    // between. An empty result is remembered too, so a failed lookup is not repeated, and later
    // changes to the bookmark or path do not show during this run.
    if (!id.isEmpty()) {
        std::lock_guard lock(table().mutex);
        table().byUid.insert(id, folder);
    }
    return folder;
}

bool SourceEntity::canDeleteAfterImport() const
{
    if (deleteAfterImport())
        return true;
    const QString folder = folderURL();
    if (folder.isEmpty() || !qbIsDir(folder))
        return false;
    // A folder holding just ".hidden" passes; one visible file or subfolder is enough to refuse.
    for (const QString& entry : qbListDir(folder))
        if (!entry.startsWith(QLatin1Char('.')))
            return false;
    return true;
}

QString SourceEntity::subTitle() const
{
    const QString folder = folderURL();
    if (folder.isEmpty())
        return QStringLiteral("");
    const QString home = QDir::homePath();
    if (folder == home)
        return QStringLiteral("~");
    // The added slash keeps a sibling folder out: with the home "/home/me", "/home/me/Scans"
    // becomes "~/Scans", but "/home/me2" stays whole.
    if (folder.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + folder.mid(home.size());
    return folder;
}

QString SourceEntity::image() const
{
    // An unset mode becomes -1 and so takes the default branch.
    switch (mode().value_or(-1)) {
    case 0:
        return QStringLiteral("Files");
    case 1:
        return QStringLiteral("Mail");
    case 2:
        return QStringLiteral("Folder");
    default:
        return QString();
    }
}

std::optional<PropertyValue> SourceEntity::computedValueForKey(const QString& key) const
{
    if (key == QLatin1StringView("deleteAfterImport"))
        return PropertyValue(deleteAfterImport());
    if (key == QLatin1StringView("canDeleteAfterImport"))
        return PropertyValue(canDeleteAfterImport());
    if (key == QLatin1StringView("folderURL"))
        return PropertyValue(folderURL());
    if (key == QLatin1StringView("subTitle"))
        return PropertyValue(subTitle());
    if (key == QLatin1StringView("image"))
        return PropertyValue(image());
    // Other keys go on to the base class; without this its own computed keys would be lost.
    return WorkspaceRelatedEntity::computedValueForKey(key);
}
