/*
 * Checks the two name tables used for sync, one for record kinds and one for fields. Each test
 * loads a table into a QZStringMapper and runs every pair through it both ways, so a name written
 * out must come back as the same internal name.
 */
#include "sync/SyncSchema.h"

#include "platform/foundation/QZStringMapper.h"

#include <gtest/gtest.h>

TEST(SyncSchema, KindMapNamesEveryEntityAndPassesOthersThrough)
{
    // "BaseEntity" stands for a kind outside the table: the mapper must return it unchanged in
    // both directions rather than fail or return an empty name.
    const QZStringMapper mapKind(syncKindNamePairs());
    const struct {
        const char* entity;
        const char* file;
    } cases[] = {{"CategoryEntity", "category"}, {"DocumentEntity", "doc"},   {"DocumentTypeEntity", "doctype"},
                 {"SenderEntity", "contact"},    {"SourceEntity", "source"},  {"TagEntity", "tag"},
                 {"TaxValueEntity", "taxvalue"}, {"BankEntity", "bank"},      {"BaseEntity", "BaseEntity"}};
    for (const auto& c : cases) {
        EXPECT_EQ(mapKind.toExternal(QString::fromUtf8(c.entity)), QString::fromUtf8(c.file)) << c.entity;
        EXPECT_EQ(mapKind.toInternal(QString::fromUtf8(c.file)), QString::fromUtf8(c.entity)) << c.file;
    }
}

TEST(SyncSchema, FieldMapCrossesTheTwoIbansAndLeavesUnmappedKeysAlone)
{
    // "iban" is a name on both sides: outward it becomes "ibanString", inward it becomes
    // "countryString". Each call must therefore translate once; a second pass would turn
    // countryString into iban and then ibanString.
    const QZStringMapper mapField(syncFieldNamePairs());
    const struct {
        const char* attribute;
        const char* file;
    } cases[] = {{"archived", "hide"},
                 {"countryString", "iban"},
                 {"iban", "ibanString"},
                 {"sender", "contact"},
                 {"filePath", "asset"},
                 {"originalFilePath", "assetOriginal"},
                 {"recognizedFeatures", "assetExtraction"},
                 {"urlString", "url"},
                 {"currencyCode", "currency"},
                 {"inbox", "star"},
                 {"dateCreated", "created"},
                 {"dateUpdated", "updated"},
                 {"documentType", "doctype"},
                 {"rotation", "deleted"},
                 {"gross", "gross"},
                 {"title", "title"},
                 {"_v", "_v"}};
    for (const auto& c : cases) {
        EXPECT_EQ(mapField.toExternal(QString::fromUtf8(c.attribute)), QString::fromUtf8(c.file)) << c.attribute;
        EXPECT_EQ(mapField.toInternal(QString::fromUtf8(c.file)), QString::fromUtf8(c.attribute)) << c.file;
    }
}
