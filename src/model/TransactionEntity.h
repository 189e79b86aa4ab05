/*
 * Offers a transaction's dates, amounts and links as typed accessors over keyed values in the base
 * entity, with no data members here. The date and decimal pairs are inline, while the two entity
 * links are defined in the source file, where the linked types are complete.
 */
#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

class CategoryEntity;
class DocumentEntity;

// A transaction record (part of the model, used by no code).
class TransactionEntity : public EntityClass<TransactionEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("TransactionEntity"); }

    // The getter and setter of each pair must keep the same key text, or a value that was set
    // would not be found again.
    QDateTime date() const { return dateFor(QStringLiteral("date")); }
    void setDate(const QDateTime& value) { putDate(QStringLiteral("date"), value); }
    QDateTime startDate() const { return dateFor(QStringLiteral("startDate")); }
    void setStartDate(const QDateTime& value) { putDate(QStringLiteral("startDate"), value); }
    QDateTime endDate() const { return dateFor(QStringLiteral("endDate")); }
    void setEndDate(const QDateTime& value) { putDate(QStringLiteral("endDate"), value); }
    // An absent amount stays distinct from zero. Gross, net and tax are stored independently:
    // setting one does not recalculate the others.
    std::optional<::Decimal> gross() const { return decimalFor(QStringLiteral("gross")); }
    void setGross(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("gross"), value); }
    std::optional<::Decimal> net() const { return decimalFor(QStringLiteral("net")); }
    void setNet(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("net"), value); }
    std::optional<::Decimal> taxAmount() const { return decimalFor(QStringLiteral("taxAmount")); }
    void setTaxAmount(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("taxAmount"), value); }
    std::optional<::Decimal> taxRate() const { return decimalFor(QStringLiteral("taxRate")); }
    void setTaxRate(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("taxRate"), value); }
    std::optional<::Decimal> deductible() const { return decimalFor(QStringLiteral("deductible")); }
    void setDeductible(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("deductible"), value); }
    CategoryEntity* category() const;
    void setCategory(CategoryEntity* object);
    DocumentEntity* document() const;
    void setDocument(DocumentEntity* object);
};
