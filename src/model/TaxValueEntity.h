/*
 * Keeps a tax amount, its percentage and the linked document as keyed values of the base entity,
 * so the class has no data members of its own; the getter and setter of a pair must use the same
 * key.
 */
#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

class DocumentEntity;

// The tax amount of one VAT rate of a document.
class TaxValueEntity : public EntityClass<TaxValueEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("TaxValueEntity"); }

    std::optional<::Decimal> amount() const { return decimalFor(QStringLiteral("amount")); }
    void setAmount(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("amount"), value); }
    std::optional<::Decimal> percent() const { return decimalFor(QStringLiteral("percent")); }
    void setPercent(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("percent"), value); }
    DocumentEntity* document() const;
    void setDocument(DocumentEntity* object);
};
