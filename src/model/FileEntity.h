/*
 * Typed accessors over the string-keyed values of a file entity. The library model declares the
 * relationships behind them and ties each to an inverse on the other entity.
 */
#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

class DocumentEntity;
class FileReferenceEntity;
class FileStorageEntity;

// A file of a library of the older single-store layout.
class FileEntity : public EntityClass<FileEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("FileEntity"); }

    QList<FileReferenceEntity*> references() const;
    void setReferences(const QList<FileReferenceEntity*>& objects);
    void addReferencesObject(FileReferenceEntity* object);
    void removeReferencesObject(FileReferenceEntity* object);
    FileStorageEntity* storage() const;
    void setStorage(FileStorageEntity* object);
    // The document whose documentFile is this file, while original() is the one whose originalFile
    // it is.
    DocumentEntity* document() const;
    void setDocument(DocumentEntity* object);
    DocumentEntity* original() const;
    void setOriginal(DocumentEntity* object);
};
