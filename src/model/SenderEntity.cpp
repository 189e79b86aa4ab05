/*
 * Reads and changes a sender's documents through the generic relation calls, under the key
 * "documents". The add and remove calls log a failure and return normally, so callers are not told
 * of it.
 */
#include "model/SenderEntity.h"

#include "model/DocumentEntity.h"
#include "platform/foundation/VelLogger.h"

QList<DocumentEntity*> SenderEntity::documents() const { return entityCast<DocumentEntity>(objectsForKey(QStringLiteral("documents"))); }

// Replaces the whole relation; null pointers are skipped because the relation is set by object
// ids.
void SenderEntity::setDocuments(const QList<DocumentEntity*>& objects)
{
    QList<ObjectID> ids;
    for (DocumentEntity* o : objects)
        if (o)
            ids.append(o->objectID());
    setValueLogged(QStringLiteral("documents"), PropertyValue(ids));
}

void SenderEntity::addDocumentsObject(DocumentEntity* object)
{
    if (auto r = addObjectForKey(QStringLiteral("documents"), object); !r)
        logWarn(r.error().message);
}

void SenderEntity::removeDocumentsObject(DocumentEntity* object)
{
    if (auto r = removeObjectForKey(QStringLiteral("documents"), object); !r)
        logWarn(r.error().message);
}

