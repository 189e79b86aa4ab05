/*
 * Supplies the fixed tables that translate and classify the names in change records: two lists of
 * name pairs, the fields accepted per entity, and the fields that hold dates or amounts. Each
 * table is built on the first call of its function and the same constant object is returned
 * afterwards, which C++ also guarantees when threads make that first call together. The field,
 * date and number sets use internal names, so a name read from a file has to go through the field
 * pairs before it is looked up in them.
 */
#include "sync/SyncSchema.h"

const SyncNamePairs& syncKindNamePairs()
{
    static const SyncNamePairs pairs = {
        {QStringLiteral("CategoryEntity"), QStringLiteral("category")},
        {QStringLiteral("DocumentEntity"), QStringLiteral("doc")},
        {QStringLiteral("DocumentTypeEntity"), QStringLiteral("doctype")},
        {QStringLiteral("SenderEntity"), QStringLiteral("contact")},
        {QStringLiteral("SourceEntity"), QStringLiteral("source")},
        {QStringLiteral("TagEntity"), QStringLiteral("tag")},
        {QStringLiteral("TaxValueEntity"), QStringLiteral("taxvalue")},
        {QStringLiteral("BankEntity"), QStringLiteral("bank")},
    };
    return pairs;
}

const SyncNamePairs& syncFieldNamePairs()
{
    // A name must be translated exactly once: countryString becomes iban, and passing that result
    // through again would give ibanString. The iban pair is needed because an unpaired iban would
    // be written under the name that countryString already uses. rotation travels as deleted, a
    // plain field that is distinct from the _deleted mark.
    static const SyncNamePairs pairs = {
        {QStringLiteral("archived"), QStringLiteral("hide")},
        {QStringLiteral("countryString"), QStringLiteral("iban")},
        {QStringLiteral("iban"), QStringLiteral("ibanString")},
        {QStringLiteral("sender"), QStringLiteral("contact")},
        {QStringLiteral("filePath"), QStringLiteral("asset")},
        {QStringLiteral("originalFilePath"), QStringLiteral("assetOriginal")},
        {QStringLiteral("recognizedFeatures"), QStringLiteral("assetExtraction")},
        {QStringLiteral("urlString"), QStringLiteral("url")},
        {QStringLiteral("currencyCode"), QStringLiteral("currency")},
        {QStringLiteral("inbox"), QStringLiteral("star")},
        {QStringLiteral("dateCreated"), QStringLiteral("created")},
        {QStringLiteral("dateUpdated"), QStringLiteral("updated")},
        {QStringLiteral("documentType"), QStringLiteral("doctype")},
        {QStringLiteral("rotation"), QStringLiteral("deleted")},
    };
    return pairs;
}

namespace {

QSet<QString> keySet(std::initializer_list<const char*> names)
{
    QSet<QString> set;
    for (const char* name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

}  // namespace

const QHash<QString, QSet<QString>>& syncFieldsByEntity()
{
    // An entity's own row adds to the BaseEntity row: title is accepted for a TagEntity although
    // its row lists only document, while percent is not.
    static const QHash<QString, QSet<QString>> fields = {
        {QStringLiteral("BaseEntity"),
         keySet({"uid", "title", "name", "notes", "archived", "dateCreated", "dateUpdated", "keyValueData", "index",
                 "color"})},
        {QStringLiteral("BankEntity"), keySet({"iban", "documents"})},
        {QStringLiteral("CategoryEntity"), keySet({"documents"})},
        {QStringLiteral("DocumentEntity"),
         keySet({"busy",          "confirmed",      "credit",         "inbox",        "rotation",     "content",
                 "date",          "paymentDate",    "reference",      "countryString", "filePath",    "originalFilePath",
                 "urlString",     "amount",         "gross",          "net",          "tax",          "currencyCode",
                 "exchangeRate",  "exchangeRateDate", "ocr",          "errorMessage", "importGroupDate", "metaData",
                 "recognizedFeatures", "statusCode", "statusMessage",  "documentType", "category",     "sender",
                 "tags",          "source",         "taxValues",      "banks",        "documentFile", "originalFile"})},
        {QStringLiteral("DocumentTypeEntity"), keySet({"mode", "documents"})},
        {QStringLiteral("SenderEntity"), keySet({"iban", "documents"})},
        {QStringLiteral("SourceEntity"), keySet({"active", "folderPath", "mode", "pattern"})},
        {QStringLiteral("TagEntity"), keySet({"document"})},
        {QStringLiteral("TaxValueEntity"), keySet({"amount", "percent", "document"})},
    };
    return fields;
}

const QSet<QString>& syncDateKeys()
{
    // Being listed here does not make a field settable: dueDate, for one, is in no row of
    // syncFieldsByEntity(), so no record can set it.
    static const QSet<QString> keys = keySet({"date", "paymentDate", "exchangeRateDate", "importGroupDate", "dueDate",
                                              "endDate", "startDate", "syncDate", "dateUpdated", "dateCreated"});
    return keys;
}

const QSet<QString>& syncNumberKeys()
{
    // The lookup is by name alone, not by entity: amount covers both a document's field and a tax
    // value's.
    static const QSet<QString> keys = keySet({"gross", "amount", "tax", "net", "price", "total", "discount",
                                              "taxAmount", "percent", "taxPercent", "exchangeRate"});
    return keys;
}
