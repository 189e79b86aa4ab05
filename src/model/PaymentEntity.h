/*
 * Gives typed access to a payment's account text and its links to a bank, a sender and a document.
 * The class adds no member variables: the values are kept by key, and the keys must match the
 * library model.
 */
#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

class BankEntity;
class DocumentEntity;
class SenderEntity;

// A payment record (part of the model, used by no code).
class PaymentEntity : public EntityClass<PaymentEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("PaymentEntity"); }

    QString account() const { return stringForKey(QStringLiteral("account")); }
    void setAccount(const QString& value) { putText(QStringLiteral("account"), value); }
    BankEntity* bank() const;
    void setBank(BankEntity* object);
    SenderEntity* sender() const;
    void setSender(SenderEntity* object);
    DocumentEntity* document() const;
    void setDocument(DocumentEntity* object);
};
