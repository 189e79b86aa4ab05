/*
 * Stores a bank account as an IBAN text and a relationship to documents; the IBAN setter goes
 * through putText(), which logs a refused write instead of returning it.
 */
#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

class DocumentEntity;

// A bank account of documents.
class BankEntity : public EntityClass<BankEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("BankEntity"); }

    QString iban() const { return stringForKey(QStringLiteral("iban")); }
    void setIban(const QString& value) { putText(QStringLiteral("iban"), value); }
    QList<DocumentEntity*> documents() const;
    void setDocuments(const QList<DocumentEntity*>& objects);
    void addDocumentsObject(DocumentEntity* object);
    void removeDocumentsObject(DocumentEntity* object);
};
