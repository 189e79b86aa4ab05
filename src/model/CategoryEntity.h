#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

class DocumentEntity;

// A category of documents.
class CategoryEntity : public EntityClass<CategoryEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("CategoryEntity"); }
    using EntityClass::makeWithMOC;

    // Inserts a category with the title and the comment as its notes. Categories have no credit
    // attribute: the flag is not stored.
    static CategoryEntity* makeWithMOC(ManagedObjectContext* context, const QString& title, bool credit,
                                       const QString& comment);

    QList<DocumentEntity*> documents() const;
    void setDocuments(const QList<DocumentEntity*>& documents);
    void addDocumentsObject(DocumentEntity* document);
    void removeDocumentsObject(DocumentEntity* document);
};
