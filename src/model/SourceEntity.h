#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// A tracked import folder of this machine.
class SourceEntity : public EntityClass<SourceEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("SourceEntity"); }

    std::optional<bool> active() const { return boolFor(QStringLiteral("active")); }
    void setActive(std::optional<bool> active) { putBool(QStringLiteral("active"), active); }
    QString folderPath() const { return stringForKey(QStringLiteral("folderPath")); }
    void setFolderPath(const QString& path) { putText(QStringLiteral("folderPath"), path); }
    std::optional<qint64> mode() const { return integerFor(QStringLiteral("mode")); }
    void setMode(std::optional<qint64> mode) { putInteger(QStringLiteral("mode"), mode); }
    // Base64 text of the folder's bookmark.
    QString pattern() const { return stringForKey(QStringLiteral("pattern")); }
    void setPattern(const QString& pattern) { putText(QStringLiteral("pattern"), pattern); }

    // Kept in `archived`.
    bool deleteAfterImport() const { return archived().value_or(false); }
    void setDeleteAfterImport(bool deleteAfterImport) { setArchived(deleteAfterImport); }
    // Yes when files are deleted after import already, or the folder exists and holds nothing
    // but hidden entries.
    bool canDeleteAfterImport() const;

    // The folder: resolved from the bookmark in `pattern`, else the path `folderPath`; resolved
    // once per run and object uid, and answered the same for the rest of the run.
    QString folderURL() const;
    // The folder's path with the home folder written "~"; "" without a folder.
    QString subTitle() const;
    // The name of the image of `mode`: 0 "Files", 1 "Mail", 2 "Folder"; empty for other values.
    QString image() const;

    std::optional<PropertyValue> computedValueForKey(const QString& key) const override;

    // Turns bookmark data into a folder path, or fails with a reason. The interface layer
    // installs the platform's resolution at start-up; without one, bookmark data is taken as the
    // folder's path in UTF-8.
    using BookmarkResolver = std::function<std::optional<QString>(const QByteArray& bookmark, QString* error)>;
    static void setBookmarkResolver(BookmarkResolver resolver);
};
