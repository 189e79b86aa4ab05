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
