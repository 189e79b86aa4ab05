/*
 * Holds the three to-one links of a payment, each read by key and cast to its class. The links
 * have no inverse in the library model, so setting one adds nothing to a list on the bank, sender
 * or document.
 */
#include "model/PaymentEntity.h"

#include "model/BankEntity.h"
#include "model/DocumentEntity.h"
#include "model/SenderEntity.h"
#include "platform/foundation/VelLogger.h"

BankEntity* PaymentEntity::bank() const { return entityCast<BankEntity>(objectForKey(QStringLiteral("bank"))); }

void PaymentEntity::setBank(BankEntity* object) { putObject(QStringLiteral("bank"), object); }

SenderEntity* PaymentEntity::sender() const { return entityCast<SenderEntity>(objectForKey(QStringLiteral("sender"))); }

void PaymentEntity::setSender(SenderEntity* object) { putObject(QStringLiteral("sender"), object); }

DocumentEntity* PaymentEntity::document() const { return entityCast<DocumentEntity>(objectForKey(QStringLiteral("document"))); }

void PaymentEntity::setDocument(DocumentEntity* object) { putObject(QStringLiteral("document"), object); }

