/*
 * Gives typed access to stored file contents and the details kept with them. The values are held
 * under string keys rather than in members, so each key must match the library model's name for
 * it.
 */
#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

class FileEntity;

// The stored bytes of a file of an older library.
class FileStorageEntity : public EntityClass<FileStorageEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("FileStorageEntity"); }

    QByteArray data() const { return attributeValue(QStringLiteral("data")).dataValue(); }
    // Sets the bytes alone: md5 and size are separate attributes that are not recomputed here, so
    // a caller that changes the data has to set them too if they are to match.
    void setData(const QByteArray& value) { putData(QStringLiteral("data"), value); }
    QString extension() const { return stringForKey(QStringLiteral("extension")); }
    void setExtension(const QString& value) { putText(QStringLiteral("extension"), value); }
    QString md5() const { return stringForKey(QStringLiteral("md5")); }
    void setMd5(const QString& value) { putText(QStringLiteral("md5"), value); }
    std::optional<qint64> size() const { return integerFor(QStringLiteral("size")); }
    void setSize(std::optional<qint64> value) { putInteger(QStringLiteral("size"), value); }
    QString uti() const { return stringForKey(QStringLiteral("uti")); }
    void setUti(const QString& value) { putText(QStringLiteral("uti"), value); }
    FileEntity* file() const;
    void setFile(FileEntity* object);
};
