/*
 * Connects the document's attributes and relationships to the helper namespaces that hold its
 * logic. The typed setters of the class end in setValueForKey(), which hands gross, date,
 * currencyCode and tax to DocumentEntityAmounts and everything else to the superclass. Derived
 * keys and the defaults of a new document come from DocumentEntityAccessors. To-many relationships
 * are replaced as lists of object IDs or changed one object at a time, and refused relationship
 * changes are logged, not returned.
 */
#include "model/DocumentEntity.h"

#include "model/BankEntity.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/DocumentTypeEntity.h"
#include "model/FileEntity.h"
#include "model/SenderEntity.h"
#include "model/SourceEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/VelLogger.h"

void DocumentEntity::awakeFromInsert()
{
    // The superclass goes first, so uid, dates, title and archived are already filled when the
    // document's own defaults look for what is still missing.
    WorkspaceRelatedEntity::awakeFromInsert();
    DocumentEntityAccessors::awakeFromInsert(this);
}

QStringList DocumentEntity::keyPathsForValuesAffectingValueForKey(const QString& key) const
{
    return DocumentEntityAccessors::keyPathsAffectingDerivedKey(key);
}

// A typed setter such as setGross() arrives here through putDecimal() and setValueLogged(). Code
// in DocumentEntityAmounts that wrote one of the four special keys back through the document's
// typed setter would therefore enter this method again.
Result<void> DocumentEntity::setValueForKey(const QString& key, const PropertyValue& value)
{
    // Values of another type go the plain way, which refuses them.
    const Value v = value.isValue() ? value.value() : Value();
    // Null must be let in beside plain values, because clearing one of the four keys has to take
    // the same special path as setting it.
    if (value.isNull() || value.isValue()) {
        // The kind is checked together with the key: a text given for "gross" matches no branch
        // and reaches the superclass at the end.
        if (key == QLatin1String("gross") && (v.isNull() || v.isDecimal())) {
            DocumentEntityAmounts::setGross(this, v.isNull() ? std::nullopt : std::optional(v.decimalValue()));
            // The branch answers success by itself; nothing from setGross() reaches the caller as
            // an error.
            return {};
        }
        if (key == QLatin1String("date") && (v.isNull() || v.isDate())) {
            DocumentEntityAmounts::setDate(this, v.dateValue());
            return {};
        }
        if (key == QLatin1String("currencyCode") && (v.isNull() || v.isString())) {
            DocumentEntityAmounts::setCurrencyCode(this, v.isNull() ? QString() : v.stringValue());
            return {};
        }
        if (key == QLatin1String("tax") && (v.isNull() || v.isDecimal())) {
            DocumentEntityAmounts::setTax(this, v.isNull() ? std::nullopt : std::optional(v.decimalValue()));
            return {};
        }
    }
    return WorkspaceRelatedEntity::setValueForKey(key, value);
}

DocumentTypeEntity* DocumentEntity::documentType() const { return entityCast<DocumentTypeEntity>(objectForKey(QStringLiteral("documentType"))); }

void DocumentEntity::setDocumentType(DocumentTypeEntity* object) { putObject(QStringLiteral("documentType"), object); }

CategoryEntity* DocumentEntity::category() const { return entityCast<CategoryEntity>(objectForKey(QStringLiteral("category"))); }

void DocumentEntity::setCategory(CategoryEntity* object) { putObject(QStringLiteral("category"), object); }

SenderEntity* DocumentEntity::sender() const { return entityCast<SenderEntity>(objectForKey(QStringLiteral("sender"))); }

void DocumentEntity::setSender(SenderEntity* object) { putObject(QStringLiteral("sender"), object); }

QList<TagEntity*> DocumentEntity::tags() const { return entityCast<TagEntity>(objectsForKey(QStringLiteral("tags"))); }

void DocumentEntity::setTags(const QList<TagEntity*>& objects)
{
    // The new list replaces the relationship as a whole. Null pointers are left out because they
    // have no object ID to give, and an empty list leaves the document without tags.
    QList<ObjectID> ids;
    for (TagEntity* o : objects)
        if (o)
            ids.append(o->objectID());
    setValueLogged(QStringLiteral("tags"), PropertyValue(ids));
}

void DocumentEntity::addTagsObject(TagEntity* object)
{
    // Adds one tag without rewriting the list; the error is logged here because the method has no
    // result.
    if (auto r = addObjectForKey(QStringLiteral("tags"), object); !r)
        logWarn(r.error().message);
}

void DocumentEntity::removeTagsObject(TagEntity* object)
{
    if (auto r = removeObjectForKey(QStringLiteral("tags"), object); !r)
        logWarn(r.error().message);
}

SourceEntity* DocumentEntity::source() const { return entityCast<SourceEntity>(objectForKey(QStringLiteral("source"))); }

void DocumentEntity::setSource(SourceEntity* object) { putObject(QStringLiteral("source"), object); }

QList<TaxValueEntity*> DocumentEntity::taxValues() const { return entityCast<TaxValueEntity>(objectsForKey(QStringLiteral("taxValues"))); }

void DocumentEntity::setTaxValues(const QList<TaxValueEntity*>& objects)
{
    // Same scheme as setTags(): IDs of the non-null objects, written as one value.
    QList<ObjectID> ids;
    for (TaxValueEntity* o : objects)
        if (o)
            ids.append(o->objectID());
    setValueLogged(QStringLiteral("taxValues"), PropertyValue(ids));
}

void DocumentEntity::addTaxValuesObject(TaxValueEntity* object)
{
    if (auto r = addObjectForKey(QStringLiteral("taxValues"), object); !r)
        logWarn(r.error().message);
}

void DocumentEntity::removeTaxValuesObject(TaxValueEntity* object)
{
    if (auto r = removeObjectForKey(QStringLiteral("taxValues"), object); !r)
        logWarn(r.error().message);
}

QList<BankEntity*> DocumentEntity::banks() const { return entityCast<BankEntity>(objectsForKey(QStringLiteral("banks"))); }

void DocumentEntity::setBanks(const QList<BankEntity*>& objects)
{
    // An empty list is a usual input here: resetForRescan() passes one to detach the banks.
    QList<ObjectID> ids;
    for (BankEntity* o : objects)
        if (o)
            ids.append(o->objectID());
    setValueLogged(QStringLiteral("banks"), PropertyValue(ids));
}

void DocumentEntity::addBanksObject(BankEntity* object)
{
    if (auto r = addObjectForKey(QStringLiteral("banks"), object); !r)
        logWarn(r.error().message);
}

void DocumentEntity::removeBanksObject(BankEntity* object)
{
    if (auto r = removeObjectForKey(QStringLiteral("banks"), object); !r)
        logWarn(r.error().message);
}

// The two file relationships are separate from the filePath and originalFilePath texts; the asset
// accessors read the texts and not these objects.
FileEntity* DocumentEntity::documentFile() const { return entityCast<FileEntity>(objectForKey(QStringLiteral("documentFile"))); }

void DocumentEntity::setDocumentFile(FileEntity* object) { putObject(QStringLiteral("documentFile"), object); }

FileEntity* DocumentEntity::originalFile() const { return entityCast<FileEntity>(objectForKey(QStringLiteral("originalFile"))); }

void DocumentEntity::setOriginalFile(FileEntity* object) { putObject(QStringLiteral("originalFile"), object); }

