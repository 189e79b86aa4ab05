/*
 * Keeps the documents relation in the base class's keyed storage: reading casts the stored
 * objects, replacing hands over object ids, and adding or removing one document logs a warning on
 * failure instead of reporting it to the caller.
 */
#include "model/DocumentTypeEntity.h"

#include "model/DocumentEntity.h"
#include "platform/foundation/VelLogger.h"

QList<DocumentEntity*> DocumentTypeEntity::documents() const { return entityCast<DocumentEntity>(objectsForKey(QStringLiteral("documents"))); }

void DocumentTypeEntity::setDocuments(const QList<DocumentEntity*>& objects)
{
    // Null entries are skipped; an empty list stores an empty relation.
    QList<ObjectID> ids;
    for (DocumentEntity* o : objects)
        if (o)
            ids.append(o->objectID());
    setValueLogged(QStringLiteral("documents"), PropertyValue(ids));
}

void DocumentTypeEntity::addDocumentsObject(DocumentEntity* object)
{
    if (auto r = addObjectForKey(QStringLiteral("documents"), object); !r)
        logWarn(r.error().message);
}

void DocumentTypeEntity::removeDocumentsObject(DocumentEntity* object)
{
    if (auto r = removeObjectForKey(QStringLiteral("documents"), object); !r)
        logWarn(r.error().message);
}

