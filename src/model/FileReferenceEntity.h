/*
 * Gives typed access to the attributes and the file link of a reference. Each getter and setter
 * pair goes through one string key, which must match a name declared in the library model.
 */
#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

class FileEntity;

// A reference to a file (part of the model, used by no code).
class FileReferenceEntity : public EntityClass<FileReferenceEntity, WorkspaceRelatedEntity> {
public:
    // The model registers the class under this text, and FileEntity's references relationship
    // names its target by it.
    static QString entityName() { return QStringLiteral("FileReferenceEntity"); }

    QByteArray bookmark() const { return attributeValue(QStringLiteral("bookmark")).dataValue(); }
    void setBookmark(const QByteArray& value) { putData(QStringLiteral("bookmark"), value); }
    QString md5() const { return stringForKey(QStringLiteral("md5")); }
    void setMd5(const QString& value) { putText(QStringLiteral("md5"), value); }
    QString path() const { return stringForKey(QStringLiteral("path")); }
    void setPath(const QString& value) { putText(QStringLiteral("path"), value); }
    // The optional can tell a missing size from a size of 0.
    std::optional<qint64> size() const { return integerFor(QStringLiteral("size")); }
    void setSize(std::optional<qint64> value) { putInteger(QStringLiteral("size"), value); }
    QString uti() const { return stringForKey(QStringLiteral("uti")); }
    void setUti(const QString& value) { putText(QStringLiteral("uti"), value); }
    FileEntity* file() const;
    void setFile(FileEntity* object);
};
