/*
 * Builds the entity model in code and hands out one shared, read-only instance. build() registers
 * each class through the entity() helper, parents before children because the helper takes the
 * parent's description, and then adds attributes and relationships by name. Those names are the
 * keys the entity classes read and write with, so a rename must be made on both sides. finalize()
 * comes last, and its failure ends the process.
 */
#include "model/LibraryModel.h"

#include "model/BankEntity.h"
#include "model/BaseEntity.h"
#include "model/CategoryEntity.h"
#include "model/ContactEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentTypeEntity.h"
#include "model/FileEntity.h"
#include "model/FileReferenceEntity.h"
#include "model/FileStorageEntity.h"
#include "model/PaymentEntity.h"
#include "model/SenderEntity.h"
#include "model/SourceEntity.h"
#include "model/TagEntity.h"
#include "model/TaxRateEntity.h"
#include "model/TaxValueEntity.h"
#include "model/TransactionEntity.h"
#include "model/WorkspaceEntity.h"
#include "model/WorkspaceRelatedEntity.h"

#include <QtGlobal>

namespace {

// T needs a static entityName() and a default constructor, abstract entities included, since the
// factory is set for every type. The returned reference lets the caller go on adding properties.
// base and related are still used as parents after many later calls, so the code relies on
// addEntity() leaving earlier descriptions in place.
template <typename T>
EntityDescription& entity(ManagedObjectModel& model, EntityDescription* parent)
{
    EntityDescription& e = model.addEntity(T::entityName(), parent);
    e.setFactory([] { return std::make_unique<T>(); });
    return e;
}

using A = AttributeType;

std::shared_ptr<const ManagedObjectModel> build()
{
    // Filled through a mutable pointer but returned as a pointer to const, so callers cannot add
    // to the model after finalize().
    auto model = std::make_shared<ManagedObjectModel>();
    ManagedObjectModel& m = *model;

    EntityDescription& base = entity<BaseEntity>(m, nullptr);
    // Attributes added here reach every other entity, as each one descends from base directly or
    // through related.
    base.setAbstract(true);
    base.addAttribute(QStringLiteral("uid"), A::String).setIndexed(true);
    base.addAttribute(QStringLiteral("title"), A::String);
    base.addAttribute(QStringLiteral("name"), A::String);
    base.addAttribute(QStringLiteral("notes"), A::String);
    base.addAttribute(QStringLiteral("archived"), A::Boolean);
    base.addAttribute(QStringLiteral("dateCreated"), A::Date);
    base.addAttribute(QStringLiteral("dateUpdated"), A::Date);
    base.addAttribute(QStringLiteral("keyValueData"), A::Binary);
    base.addAttribute(QStringLiteral("index"), A::Integer64);
    base.addAttribute(QStringLiteral("color"), A::Binary);

    // Sits directly under base, so a workspace does not itself have the workspace relationship
    // that related adds.
    entity<WorkspaceEntity>(m, &base);

    EntityDescription& related = entity<WorkspaceRelatedEntity>(m, &base);
    related.setAbstract(true);
    // The arguments are the name, the target entity, whether the link holds many objects and,
    // optionally, the name of the inverse on the target. No inverse is given here, so
    // WorkspaceEntity has no list of the objects that point to it.
    related.addRelationship(QStringLiteral("workspace"), QStringLiteral("WorkspaceEntity"), false);

    // The two index lists name properties before they are declared below; notes, title and name
    // come from base. A renamed property has to be renamed in these lists too. The column list
    // also holds relationships: documentType, category and sender.
    EntityDescription& doc = entity<DocumentEntity>(m, &related);
    // The document's own text fields that the search finds by substring, kept in the store's index.
    doc.setSearchIndexedAttributes({QStringLiteral("content"), QStringLiteral("notes"), QStringLiteral("title"),
                                    QStringLiteral("name"), QStringLiteral("currencyCode")});
    // What the dashboard's sums read of every selected document, kept in the store's narrow index.
    doc.setColumnIndexedProperties({QStringLiteral("documentType"), QStringLiteral("credit"), QStringLiteral("date"),
                                    QStringLiteral("paymentDate"), QStringLiteral("currencyCode"),
                                    QStringLiteral("gross"), QStringLiteral("tax"), QStringLiteral("exchangeRate"),
                                    QStringLiteral("amount"), QStringLiteral("category"), QStringLiteral("sender")});
    // The loops use fromLatin1() because QStringLiteral accepts only a literal, not a loop
    // variable.
    for (const char* key : {"busy", "confirmed", "credit", "inbox", "rotation"})
        doc.addAttribute(QString::fromLatin1(key), A::Boolean);
    // The only attribute in the model that is marked for loading on demand.
    doc.addAttribute(QStringLiteral("content"), A::String).setLoadedOnDemand(true);
    doc.addAttribute(QStringLiteral("date"), A::Date);
    doc.addAttribute(QStringLiteral("paymentDate"), A::Date);
    for (const char* key : {"reference", "countryString", "filePath", "originalFilePath", "urlString"})
        doc.addAttribute(QString::fromLatin1(key), A::String);
    // Money is declared as Decimal because a binary floating-point number cannot hold a value such
    // as 0.10 exactly.
    for (const char* key : {"amount", "gross", "net", "tax"})
        doc.addAttribute(QString::fromLatin1(key), A::Decimal);
    doc.addAttribute(QStringLiteral("currencyCode"), A::String);
    doc.addAttribute(QStringLiteral("exchangeRate"), A::Decimal);
    doc.addAttribute(QStringLiteral("exchangeRateDate"), A::Date);
    doc.addAttribute(QStringLiteral("ocr"), A::Boolean);
    doc.addAttribute(QStringLiteral("errorMessage"), A::String);
    doc.addAttribute(QStringLiteral("importGroupDate"), A::Date);
    // Besides uid, this is the only attribute declared with setIndexed(true).
    doc.addAttribute(QStringLiteral("metaData"), A::String).setIndexed(true);
    doc.addAttribute(QStringLiteral("recognizedFeatures"), A::String);
    doc.addAttribute(QStringLiteral("statusCode"), A::Integer32);
    doc.addAttribute(QStringLiteral("statusMessage"), A::String);
    // Both ends have to name each other: a document has one documentType, and DocumentTypeEntity
    // declares documents as the many side with documentType as its inverse. The target is given as
    // text because that entity is registered only further down.
    doc.addRelationship(QStringLiteral("documentType"), QStringLiteral("DocumentTypeEntity"), false, QStringLiteral("documents"));
    doc.addRelationship(QStringLiteral("category"), QStringLiteral("CategoryEntity"), false, QStringLiteral("documents"));
    doc.addRelationship(QStringLiteral("sender"), QStringLiteral("SenderEntity"), false, QStringLiteral("documents"));
    // Many on both ends, although the inverse on TagEntity is called document in the singular: a
    // document can have several tags and a tag several documents.
    doc.addRelationship(QStringLiteral("tags"), QStringLiteral("TagEntity"), true, QStringLiteral("document"));
    doc.addRelationship(QStringLiteral("source"), QStringLiteral("SourceEntity"), false);
    doc.addRelationship(QStringLiteral("taxValues"), QStringLiteral("TaxValueEntity"), true, QStringLiteral("document"));
    doc.addRelationship(QStringLiteral("banks"), QStringLiteral("BankEntity"), true, QStringLiteral("documents"));
    // documentFile and originalFile are two separate one-to-one links to FileEntity. Each has its
    // own inverse, document and original, so a file shows which of the two roles it has for a
    // document.
    doc.addRelationship(QStringLiteral("documentFile"), QStringLiteral("FileEntity"), false, QStringLiteral("document"));
    doc.addRelationship(QStringLiteral("originalFile"), QStringLiteral("FileEntity"), false, QStringLiteral("original"));

    entity<CategoryEntity>(m, &related)
        .addRelationship(QStringLiteral("documents"), QStringLiteral("DocumentEntity"), true, QStringLiteral("category"));

    EntityDescription& sender = entity<SenderEntity>(m, &related);
    sender.addAttribute(QStringLiteral("iban"), A::String);
    sender.addRelationship(QStringLiteral("documents"), QStringLiteral("DocumentEntity"), true, QStringLiteral("sender"));

    entity<TagEntity>(m, &related)
        .addRelationship(QStringLiteral("document"), QStringLiteral("DocumentEntity"), true, QStringLiteral("tags"));

    EntityDescription& taxValue = entity<TaxValueEntity>(m, &related);
    taxValue.addAttribute(QStringLiteral("amount"), A::Decimal);
    taxValue.addAttribute(QStringLiteral("percent"), A::Decimal);
    taxValue.addRelationship(QStringLiteral("document"), QStringLiteral("DocumentEntity"), false, QStringLiteral("taxValues"));
    taxValue.setColumnIndexedProperties({QStringLiteral("percent"), QStringLiteral("amount"), QStringLiteral("document")});

    EntityDescription& bank = entity<BankEntity>(m, &related);
    bank.addAttribute(QStringLiteral("iban"), A::String);
    bank.addRelationship(QStringLiteral("documents"), QStringLiteral("DocumentEntity"), true, QStringLiteral("banks"));

    EntityDescription& type = entity<DocumentTypeEntity>(m, &related);
    type.addAttribute(QStringLiteral("mode"), A::String);
    type.addRelationship(QStringLiteral("documents"), QStringLiteral("DocumentEntity"), true, QStringLiteral("documentType"));

    EntityDescription& source = entity<SourceEntity>(m, &related);
    source.addAttribute(QStringLiteral("active"), A::Boolean);
    source.addAttribute(QStringLiteral("folderPath"), A::String);
    // An Integer32 here, while the mode of DocumentTypeEntity is a String: the type belongs to the
    // entity, not to the name.
    source.addAttribute(QStringLiteral("mode"), A::Integer32);
    source.addAttribute(QStringLiteral("pattern"), A::String);

    // Adds no properties of its own and has just those inherited from base and related; the same
    // holds for TaxRateEntity.
    entity<ContactEntity>(m, &related);

    EntityDescription& file = entity<FileEntity>(m, &related);
    file.addRelationship(QStringLiteral("references"), QStringLiteral("FileReferenceEntity"), true, QStringLiteral("file"));
    file.addRelationship(QStringLiteral("storage"), QStringLiteral("FileStorageEntity"), false, QStringLiteral("file"));
    file.addRelationship(QStringLiteral("document"), QStringLiteral("DocumentEntity"), false, QStringLiteral("documentFile"));
    file.addRelationship(QStringLiteral("original"), QStringLiteral("DocumentEntity"), false, QStringLiteral("originalFile"));

    EntityDescription& reference = entity<FileReferenceEntity>(m, &related);
    reference.addAttribute(QStringLiteral("bookmark"), A::Binary);
    reference.addAttribute(QStringLiteral("md5"), A::String);
    reference.addAttribute(QStringLiteral("path"), A::String);
    // Matches the qint64 of the size accessors; a signed 32-bit attribute would end at 2147483647.
    reference.addAttribute(QStringLiteral("size"), A::Integer64);
    reference.addAttribute(QStringLiteral("uti"), A::String);
    reference.addRelationship(QStringLiteral("file"), QStringLiteral("FileEntity"), false, QStringLiteral("references"));

    EntityDescription& storage = entity<FileStorageEntity>(m, &related);
    storage.addAttribute(QStringLiteral("data"), A::Binary);
    storage.addAttribute(QStringLiteral("extension"), A::String);
    storage.addAttribute(QStringLiteral("md5"), A::String);
    storage.addAttribute(QStringLiteral("size"), A::Integer64);
    storage.addAttribute(QStringLiteral("uti"), A::String);
    storage.addRelationship(QStringLiteral("file"), QStringLiteral("FileEntity"), false, QStringLiteral("storage"));

    EntityDescription& payment = entity<PaymentEntity>(m, &related);
    payment.addAttribute(QStringLiteral("account"), A::String);
    // The three links of a payment have no inverse, so a bank, sender or document does not list
    // its payments. The category and document of a transaction are one-way in the same manner.
    payment.addRelationship(QStringLiteral("bank"), QStringLiteral("BankEntity"), false);
    payment.addRelationship(QStringLiteral("sender"), QStringLiteral("SenderEntity"), false);
    payment.addRelationship(QStringLiteral("document"), QStringLiteral("DocumentEntity"), false);

    entity<TaxRateEntity>(m, &related);

    EntityDescription& transaction = entity<TransactionEntity>(m, &related);
    for (const char* key : {"date", "startDate", "endDate"})
        transaction.addAttribute(QString::fromLatin1(key), A::Date);
    for (const char* key : {"gross", "net", "taxAmount", "taxRate", "deductible"})
        transaction.addAttribute(QString::fromLatin1(key), A::Decimal);
    transaction.addRelationship(QStringLiteral("category"), QStringLiteral("CategoryEntity"), false);
    transaction.addRelationship(QStringLiteral("document"), QStringLiteral("DocumentEntity"), false);

    // Has to run after all entities are registered, since relationships name targets that are
    // added later. An inconsistent model is a programming error that callers cannot handle, so
    // qFatal() prints the message and ends the process.
    const auto finalized = model->finalize();
    if (!finalized)
        qFatal("The library model is inconsistent: %s", qPrintable(finalized.error().message));
    return model;
}

}  // namespace

std::shared_ptr<const ManagedObjectModel> libraryManagedObjectModel()
{
    // A local static is initialized once, even when several threads make the first call together;
    // later calls return the same pointer without building again.
    static const std::shared_ptr<const ManagedObjectModel> model = build();
    return model;
}
