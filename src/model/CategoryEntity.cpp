/*
 * Creates categories and maintains their relationship to documents. Replacing the whole list
 * writes object IDs, single changes use the store's add and remove calls, and a refused change is
 * only logged.
 */
#include "model/CategoryEntity.h"

#include "model/DocumentEntity.h"
#include "platform/foundation/VelLogger.h"

CategoryEntity* CategoryEntity::makeWithMOC(ManagedObjectContext* context, const QString& title, bool credit,
                                            const QString& comment)
{
    Q_UNUSED(credit);
    // This is the one-argument overload, which the using declaration in the class keeps visible
    // beside this one.
    CategoryEntity* category = makeWithMOC(context);
    if (!category)
        return nullptr;
    category->setTitle(title);
    category->setNotes(comment);
    return category;
}

QList<DocumentEntity*> CategoryEntity::documents() const
{
    return entityCast<DocumentEntity>(objectsForKey(QStringLiteral("documents")));
}

void CategoryEntity::setDocuments(const QList<DocumentEntity*>& documents)
{
    QList<ObjectID> ids;
    // Null entries are skipped, so a list of nulls writes an empty ID list.
    for (DocumentEntity* d : documents)
        if (d)
            ids.append(d->objectID());
    setValueLogged(QStringLiteral("documents"), PropertyValue(ids));
}

void CategoryEntity::addDocumentsObject(DocumentEntity* document)
{
    if (auto r = addObjectForKey(QStringLiteral("documents"), document); !r)
        logWarn(r.error().message);
}

void CategoryEntity::removeDocumentsObject(DocumentEntity* document)
{
    if (auto r = removeObjectForKey(QStringLiteral("documents"), document); !r)
        logWarn(r.error().message);
}
