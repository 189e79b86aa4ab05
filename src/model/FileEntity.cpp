/*
 * Links a file to its references, its storage and two document relations, all held under string
 * keys in the base class. Getters cast what is stored to the expected class, and the to-many
 * setter passes object ids while the to-one setters pass the object itself.
 */
#include "model/FileEntity.h"

#include "model/DocumentEntity.h"
#include "model/FileReferenceEntity.h"
#include "model/FileStorageEntity.h"
#include "platform/foundation/VelLogger.h"

QList<FileReferenceEntity*> FileEntity::references() const { return entityCast<FileReferenceEntity>(objectsForKey(QStringLiteral("references"))); }

void FileEntity::setReferences(const QList<FileReferenceEntity*>& objects)
{
    // Null entries are left out, so the stored list can be shorter than the given one.
    QList<ObjectID> ids;
    for (FileReferenceEntity* o : objects)
        if (o)
            ids.append(o->objectID());
    setValueLogged(QStringLiteral("references"), PropertyValue(ids));
}

void FileEntity::addReferencesObject(FileReferenceEntity* object)
{
    // A failure is only logged; the caller gets no sign of it.
    if (auto r = addObjectForKey(QStringLiteral("references"), object); !r)
        logWarn(r.error().message);
}

void FileEntity::removeReferencesObject(FileReferenceEntity* object)
{
    if (auto r = removeObjectForKey(QStringLiteral("references"), object); !r)
        logWarn(r.error().message);
}

// Gives nullptr when nothing is linked or the object is of another class.
FileStorageEntity* FileEntity::storage() const { return entityCast<FileStorageEntity>(objectForKey(QStringLiteral("storage"))); }

void FileEntity::setStorage(FileStorageEntity* object) { putObject(QStringLiteral("storage"), object); }

DocumentEntity* FileEntity::document() const { return entityCast<DocumentEntity>(objectForKey(QStringLiteral("document"))); }

void FileEntity::setDocument(DocumentEntity* object) { putObject(QStringLiteral("document"), object); }

// Kept under its own key, apart from document: setting one doesn't write the other here.
DocumentEntity* FileEntity::original() const { return entityCast<DocumentEntity>(objectForKey(QStringLiteral("original"))); }

void FileEntity::setOriginal(DocumentEntity* object) { putObject(QStringLiteral("original"), object); }

