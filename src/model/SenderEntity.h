/*
 * Gives typed access to a sender's stored values, which are kept under text keys.
 */
#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

// Pointers need no more than this declaration; the source file includes the full class for
// objectID() and the cast.
class DocumentEntity;

// A sender (shown as a contact) of documents.
class SenderEntity : public EntityClass<SenderEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("SenderEntity"); }

    QString iban() const { return stringForKey(QStringLiteral("iban")); }
    void setIban(const QString& value) { putText(QStringLiteral("iban"), value); }
    QList<DocumentEntity*> documents() const;
    void setDocuments(const QList<DocumentEntity*>& objects);
    void addDocumentsObject(DocumentEntity* object);
    void removeDocumentsObject(DocumentEntity* object);
};
