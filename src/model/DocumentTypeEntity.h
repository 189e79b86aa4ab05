/*
 * Declares a document type as a mode text and a set of linked documents, both held under string
 * keys rather than in members.
 */
#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

class DocumentEntity;

// A kind of plain document.
class DocumentTypeEntity : public EntityClass<DocumentTypeEntity, WorkspaceRelatedEntity> {
public:
    // makeWithMOC and fetchRequest in EntityClass use this name to reach the entity.
    static QString entityName() { return QStringLiteral("DocumentTypeEntity"); }

    QString mode() const { return stringForKey(QStringLiteral("mode")); }
    void setMode(const QString& value) { putText(QStringLiteral("mode"), value); }
    QList<DocumentEntity*> documents() const;
    void setDocuments(const QList<DocumentEntity*>& objects);
    void addDocumentsObject(DocumentEntity* object);
    void removeDocumentsObject(DocumentEntity* object);
};
