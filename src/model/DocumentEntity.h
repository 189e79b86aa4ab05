/*
 * Declares the stored attributes and relationships of a document as typed getters and setters over
 * string keys. Getters read the attribute and give an empty optional, a null text or an invalid
 * date when it holds nothing of the expected kind. The inline setters go through the put functions
 * of BaseEntity into the setValueForKey() override, so setting gross, date, currencyCode or tax
 * here also runs the amounts logic. Whether a document is a receipt is not stored as a flag: it
 * follows from documentType() being null.
 */
#pragma once

#include "model/WorkspaceRelatedEntity.h"

#include <QList>

// Forward declarations are enough because the header uses these classes only as pointers; the
// source file includes the full types, which its casts and objectID() calls need.
class BankEntity;
class CategoryEntity;
class DocumentTypeEntity;
class FileEntity;
class SenderEntity;
class SourceEntity;
class TagEntity;
class TaxValueEntity;

// A document of the library: a receipt, or a plain document when it has a document type.
class DocumentEntity : public EntityClass<DocumentEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("DocumentEntity"); }

    // The defaults of a new document: the library's currency and the flags set to no.
    void awakeFromInsert() override;
    // Gross, date and currency changes keep the exchange rate in step; a zero tax is stored as
    // none. Every other key takes the plain way.
    Result<void> setValueForKey(const QString& key, const PropertyValue& value) override;
    // The keys each derived value changes with, so observers of a derived key hear of them.
    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override;

    // The flags have three states: yes, no and unset. New documents get an explicit no for each of
    // them, but a reader must still decide what unset means.
    std::optional<bool> busy() const { return boolFor(QStringLiteral("busy")); }
    void setBusy(std::optional<bool> value) { putBool(QStringLiteral("busy"), value); }
    // Unset is not the same as no here: qzConfirmedImageName() shows the unconfirmed mark only for
    // an explicit false.
    std::optional<bool> confirmed() const { return boolFor(QStringLiteral("confirmed")); }
    void setConfirmed(std::optional<bool> value) { putBool(QStringLiteral("confirmed"), value); }
    // Read as no when unset by qzIsCredit(). setQzIsCredit() also removes the document type, which
    // this plain setter does not.
    std::optional<bool> credit() const { return boolFor(QStringLiteral("credit")); }
    void setCredit(std::optional<bool> value) { putBool(QStringLiteral("credit"), value); }
    // A yes puts the star image beside the document in flagImageName().
    std::optional<bool> inbox() const { return boolFor(QStringLiteral("inbox")); }
    void setInbox(std::optional<bool> value) { putBool(QStringLiteral("inbox"), value); }
    // Serves as the deleted mark: qzIsDeleted() reads it, and setQzIsDeleted() writes it together
    // with archived.
    std::optional<bool> rotation() const { return boolFor(QStringLiteral("rotation")); }
    void setRotation(std::optional<bool> value) { putBool(QStringLiteral("rotation"), value); }
    QString content() const { return stringForKey(QStringLiteral("content")); }
    void setContent(const QString& value) { putText(QStringLiteral("content"), value); }
    QDateTime date() const { return dateFor(QStringLiteral("date")); }
    // Takes the special path in setValueForKey(); an invalid date is turned into null first and so
    // clears the attribute.
    void setDate(const QDateTime& value) { putDate(QStringLiteral("date"), value); }
    // A valid payment date is what makes a receipt count as paid in qzConfirmedImageName(); it can
    // also replace date() in significantDate().
    QDateTime paymentDate() const { return dateFor(QStringLiteral("paymentDate")); }
    void setPaymentDate(const QDateTime& value) { putDate(QStringLiteral("paymentDate"), value); }
    QString reference() const { return stringForKey(QStringLiteral("reference")); }
    void setReference(const QString& value) { putText(QStringLiteral("reference"), value); }
    // The iban() and setIban() accessors keep the document's own IBAN in this attribute, while
    // BankEntity has a separate one.
    QString countryString() const { return stringForKey(QStringLiteral("countryString")); }
    void setCountryString(const QString& value) { putText(QStringLiteral("countryString"), value); }
    // Holds an asset URL as text, not a path on disk; qzAssetFileUrl() turns it into a file URL
    // through the library.
    QString filePath() const { return stringForKey(QStringLiteral("filePath")); }
    void setFilePath(const QString& value) { putText(QStringLiteral("filePath"), value); }
    QString originalFilePath() const { return stringForKey(QStringLiteral("originalFilePath")); }
    void setOriginalFilePath(const QString& value) { putText(QStringLiteral("originalFilePath"), value); }
    // originalSourceFileURL() uses this text only when its scheme is "file".
    QString urlString() const { return stringForKey(QStringLiteral("urlString")); }
    void setUrlString(const QString& value) { putText(QStringLiteral("urlString"), value); }
    std::optional<::Decimal> amount() const { return decimalFor(QStringLiteral("amount")); }
    void setAmount(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("amount"), value); }
    std::optional<::Decimal> gross() const { return decimalFor(QStringLiteral("gross")); }
    void setGross(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("gross"), value); }
    // The stored net as it is. qzReadNet() takes DocumentEntityAmounts::net() instead, so the two
    // can be told apart only by which one is called.
    std::optional<::Decimal> net() const { return decimalFor(QStringLiteral("net")); }
    void setNet(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("net"), value); }
    std::optional<::Decimal> tax() const { return decimalFor(QStringLiteral("tax")); }
    void setTax(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("tax"), value); }
    // Filled with the library's currency on insertion when empty; resetForRescan() sets it to null
    // again.
    QString currencyCode() const { return stringForKey(QStringLiteral("currencyCode")); }
    void setCurrencyCode(const QString& value) { putText(QStringLiteral("currencyCode"), value); }
    std::optional<::Decimal> exchangeRate() const { return decimalFor(QStringLiteral("exchangeRate")); }
    // Not one of the special keys: it is written the plain way, without the steps that a change of
    // gross, date or currency sets off.
    void setExchangeRate(const std::optional<::Decimal>& value) { putDecimal(QStringLiteral("exchangeRate"), value); }
    QDateTime exchangeRateDate() const { return dateFor(QStringLiteral("exchangeRateDate")); }
    void setExchangeRateDate(const QDateTime& value) { putDate(QStringLiteral("exchangeRateDate"), value); }
    // A yes adds the "OCR" badge to the list title; resetForRescan() puts it back to no.
    std::optional<bool> ocr() const { return boolFor(QStringLiteral("ocr")); }
    void setOcr(std::optional<bool> value) { putBool(QStringLiteral("ocr"), value); }
    QString errorMessage() const { return stringForKey(QStringLiteral("errorMessage")); }
    void setErrorMessage(const QString& value) { putText(QStringLiteral("errorMessage"), value); }
    QDateTime importGroupDate() const { return dateFor(QStringLiteral("importGroupDate")); }
    void setImportGroupDate(const QDateTime& value) { putDate(QStringLiteral("importGroupDate"), value); }
    QString metaData() const { return stringForKey(QStringLiteral("metaData")); }
    void setMetaData(const QString& value) { putText(QStringLiteral("metaData"), value); }
    QString recognizedFeatures() const { return stringForKey(QStringLiteral("recognizedFeatures")); }
    void setRecognizedFeatures(const QString& value) { putText(QStringLiteral("recognizedFeatures"), value); }
    // Compared with duplicateStatusCode to mark duplicates, and only while the recent list is the
    // current one.
    std::optional<qint64> statusCode() const { return integerFor(QStringLiteral("statusCode")); }
    void setStatusCode(std::optional<qint64> value) { putInteger(QStringLiteral("statusCode"), value); }
    QString statusMessage() const { return stringForKey(QStringLiteral("statusMessage")); }
    void setStatusMessage(const QString& value) { putText(QStringLiteral("statusMessage"), value); }
    // Null means receipt, any type means plain document. The qzRead accessors give empty values as
    // soon as a type is set.
    DocumentTypeEntity* documentType() const;
    void setDocumentType(DocumentTypeEntity* object);
    CategoryEntity* category() const;
    void setCategory(CategoryEntity* object);
    // When there is a sender, its title replaces the document's own in the list.
    SenderEntity* sender() const;
    void setSender(SenderEntity* object);
    // For each to-many relationship the set method replaces the whole list, and the add and remove
    // methods change a single entry.
    QList<TagEntity*> tags() const;
    void setTags(const QList<TagEntity*>& objects);
    void addTagsObject(TagEntity* object);
    void removeTagsObject(TagEntity* object);
    SourceEntity* source() const;
    void setSource(SourceEntity* object);
    QList<TaxValueEntity*> taxValues() const;
    void setTaxValues(const QList<TaxValueEntity*>& objects);
    void addTaxValuesObject(TaxValueEntity* object);
    void removeTaxValuesObject(TaxValueEntity* object);
    // bank() takes the first entry of this list, and ibanDefault() reads its IBAN.
    QList<BankEntity*> banks() const;
    void setBanks(const QList<BankEntity*>& objects);
    void addBanksObject(BankEntity* object);
    void removeBanksObject(BankEntity* object);
    FileEntity* documentFile() const;
    void setDocumentFile(FileEntity* object);
    FileEntity* originalFile() const;
    void setOriginalFile(FileEntity* object);
};
