/*
 * Tests migrateLibraryToNG by writing an old library with OldLibraryFixture, migrating it, and
 * reading the new folder back from disk. buildLibrary fills the old store and at the same time
 * builds the records the new library must hold, so the whole-library test can compare the two one
 * by one. Smaller tests then cover bounded files, null forms, file names, failed copies, refused
 * targets and unusual stores. A fixture has to commit its rows before the migration runs, and
 * checksums of the old folder are taken only after that. MigrationTest::readResult reads a single
 * transaction file, so the test for several files walks them itself.
 */
#include "sync/migration/QBLibraryMigration.h"

#include "OldLibraryFixture.h"
#include "model/library/AssetInfo.h"
#include "model/library/SyncInfoFile.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Json.h"
#include "support/SyncFixture.h"
#include "model/LibraryModel.h"
#include "platform/foundation/QZStringMapper.h"
#include "sync/SyncApplyRecord.h"
#include "sync/SyncSchema.h"
#include "sync/SyncTransaction.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <csignal>
#include <sys/resource.h>

namespace {

const QDateTime dayOne(QDate(2024, 1, 1), QTime(12, 0), QTimeZone::utc());  // day number 19723
// Days since 1970-01-01: 54 years of 365 days give 19710, and 13 leap days make 19723. Expected
// dates are this number plus an offset in days.
constexpr qint64 dayOneNumber = 19723;

// Starts from an explicit empty dictionary because a default Value is null, and records are
// compared as dictionaries.
Value dict(std::initializer_list<std::pair<const char*, Value>> entries)
{
    Value v{Value::Dictionary{}};
    for (const auto& [key, value] : entries)
        v.insert(QString::fromLatin1(key), value);
    return v;
}

// The form of a to-many relation in a record: each uid is a key with the value 1, so order is lost
// and a repeated uid collapses. An empty list gives an empty dictionary, not null, and the
// comparisons rely on that difference.
Value set(const QStringList& uids)
{
    Value v{Value::Dictionary{}};
    for (const QString& uid : uids)
        v.insert(uid, 1);
    return v;
}

// Dereferences the parse result unchecked, so the text has to be a valid decimal number.
Value dec(const char* text)
{
    return Value(*Decimal::parse(QString::fromLatin1(text)));
}

QString describe(const QList<Value>& records)
{
    QStringList lines;
    for (const Value& r : records)
        lines.append(r.description());
    return lines.join('\n');
}

// What readResult found. The info stays empty when info.json could not be read, and the records
// keep their order in the file, which the whole-library test compares by position.
struct Migrated {
    std::optional<SyncInfoFile> info;
    QString clientId;
    QList<Value> records;
    QString assetsFolder;

    QList<Value> ofType(const QString& type) const
    {
        QList<Value> list;
        for (const Value& r : records)
            if (r["_type"].stringValue() == type)
                list.append(r);
        return list;
    }
    // Answers a copy of the first record with this id, or nothing, so a test can tell a dropped
    // object from one that has null fields.
    std::optional<Value> byId(const QString& id) const
    {
        for (const Value& r : records)
            if (r["_id"].stringValue() == id)
                return r;
        return std::nullopt;
    }
};

// Sets the user time zone to UTC for each test, so that turning a stored time into a day number
// does not depend on the zone of the machine running the tests.
class MigrationTest : public SyncFolderTest {
protected:
    void SetUp() override
    {
        SyncFolderTest::SetUp();
        setUserTimeZone(QTimeZone::utc());
    }
    void TearDown() override
    {
        // Gives up the UTC zone again before the base class cleans up, so it does not carry over
        // into tests that run later in this process.
        setUserTimeZone(QTimeZone());
        SyncFolderTest::TearDown();
    }

    QString oldFolder() const { return path("Old.billvane"); }
    QString newFolder() const { return path("Chosen/New.billvane"); }

    // The new library as a reader finds it: the info file and the one client's one transaction
    // file, decoded.
    Migrated readResult(const QString& folder)
    {
        // The checks here are EXPECT, because a fatal assertion needs a function that returns
        // void. After a failure the caller therefore gets a partly filled result and has to check
        // it itself.
        Migrated result;
        result.info = readInfoFile(folder + "/info.json");
        const QStringList clients = QDir(folder + "/transactions").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(clients.size(), 1) << clients.join(',').toStdString();
        // Without exactly one client folder there is no single file to read; the result then holds
        // only the info, with an empty client id and no records.
        if (clients.size() != 1)
            return result;
        result.clientId = clients.first();
        result.assetsFolder = folder + "/assets";
        // Expected even when no file was migrated, so the empty library passes through this check
        // too.
        EXPECT_TRUE(QDir(result.assetsFolder + "/" + result.clientId).exists());
        // The client's first transaction file, number 0. Records in later files would not be seen
        // here, so tests using this function need libraries that fit into one file; the
        // whole-library test has 775 records.
        const QString file = folder + "/transactions/" + result.clientId + "/1/0";
        Result<SyncTransaction> decoded = decodeTransaction(readAll(file));
        EXPECT_TRUE(decoded.ok()) << file.toStdString();
        if (decoded.ok())
            result.records = decoded->records;
        return result;
    }
};

// --- A whole library --------------------------------------------------------------------------

// What the test put into the old library, and so what the new one must hold.
struct Library {
    QList<Value> expected;          // the records, in file order, with the asset fields to be filled
    QMap<int, QByteArray> files;    // asset index → bytes
    QMap<QString, QPair<int, int>> assetsOf;  // document uid → (document file index, original index), -1 for none
};

// Inserts each old row beside the record expected from it. Related rows go in first, because a
// relation is stored as the key that insert answers. A change to a value here must be made on both
// sides.
Library buildLibrary(OldLibraryFixture& old)
{
    Library lib;
    QList<Value> categories, contacts, types, docs, taxValues, tags, banks;

    QList<std::int64_t> categoryPks, senderPks, typePks, tagPks, bankPks;
    // Old "archived" is expected as "hide". Documents use only categories 0 to 2, so category 3
    // also checks that an unused category still migrates.
    for (int i = 0; i < 4; ++i) {
        const QString uid = QString("cat%1").arg(i);
        categoryPks.append(old.insert("CategoryEntity", {{"uid", uid}, {"title", QString("Category %1").arg(i)},
                                                          {"notes", i == 1 ? Value("about travel") : Value()},
                                                          {"archived", i == 2}}));
        categories.append(dict({{"_id", uid}, {"_type", "category"}, {"_v", 0},
                                {"title", QString("Category %1").arg(i)},
                                {"notes", i == 1 ? Value("about travel") : Value()}, {"hide", i == 2}}));
    }
    // A sender becomes a contact and its "iban" becomes "ibanString". The old row has no notes,
    // yet the record is expected to carry the key with null.
    for (int i = 0; i < 6; ++i) {
        const QString uid = QString("snd%1").arg(i);
        const QString iban = QString("DE0212030000000020205%1").arg(i);
        senderPks.append(old.insert("SenderEntity", {{"uid", uid}, {"title", QString("Sender %1").arg(i)},
                                                     {"iban", iban}, {"archived", i == 5}}));
        contacts.append(dict({{"_id", uid}, {"_type", "contact"}, {"_v", 0}, {"title", QString("Sender %1").arg(i)},
                              {"ibanString", iban}, {"notes", Value()}, {"hide", i == 5}}));
    }
    // Name, notes and archived are left out of the old row: missing texts are expected as null,
    // but the missing flag as false.
    for (int i = 0; i < 3; ++i) {
        const QString uid = QString("type%1").arg(i);
        typePks.append(old.insert("DocumentTypeEntity", {{"uid", uid}, {"title", QString("Contract %1").arg(i)},
                                                         {"mode", QString("mode%1").arg(i)}}));
        types.append(dict({{"_id", uid}, {"_type", "doctype"}, {"_v", 0}, {"title", QString("Contract %1").arg(i)},
                           {"name", Value()}, {"notes", Value()}, {"hide", false}, {"mode", QString("mode%1").arg(i)}}));
    }
    for (int i = 0; i < 8; ++i) {  // tag 7 is used by no document and still migrates
        const QString uid = QString("tag%1").arg(i);
        tagPks.append(old.insert("TagEntity", {{"uid", uid}, {"title", QString("tag %1").arg(i)}, {"archived", i == 3}}));
        tags.append(dict({{"_id", uid}, {"_type", "tag"}, {"_v", 0}, {"hide", i == 3},
                          {"title", QString("tag %1").arg(i)}, {"notes", Value()}}));
    }
    for (int i = 0; i < 5; ++i) {  // bank 4 is referred to by no document and is dropped
        const QString uid = QString("bank%1").arg(i);
        const QString iban = QString("CH930076201162385295%1").arg(i);
        bankPks.append(old.insert("BankEntity", {{"uid", uid}, {"iban", iban}}));
        if (i < 4)
            banks.append(dict({{"_id", uid}, {"_type", "bank"}, {"_v", 0}, {"ibanString", iban}}));
    }
    // Belongs to no document and has no counterpart among the expected records, so the comparison
    // fails if it is migrated.
    old.insert("TaxValueEntity", {{"uid", "tvOrphan"}, {"amount", 1.5}, {"percent", 19.0}});

    // Repeats the numbering expected of the migration: document by document, the document file
    // before the original, counting only files that exist. Documents 0 to 5 show it: 0 takes
    // indexes 0 and 1, 1 takes 2, 2 takes 3, 3 has a record without a file, 4 has no record, and 5
    // takes 4.
    int nextIndex = 0;
    // Builds the chain from file record to storage record to the file in Documents, which is named
    // by the storage uid. It answers the key of the file record, the value a document refers to.
    // With `present` false both rows exist but the file does not.
    const auto storedFile = [&](const QString& uid, const char* uti, const char* extension, bool present,
                                const QByteArray& bytes) {
        const std::int64_t storage = old.insert(
            "FileStorageEntity", {{"uid", uid}, {"uti", uti}, {"extension", extension}, {"size", qint64(bytes.size())}});
        if (present)
            old.writeDocument(uid, bytes);
        return old.insert("FileEntity", {{"storage", storage}});
    };

    // Each property follows its own remainder of i, so the 300 documents mix set and missing
    // values in many combinations while every expected value can still be computed from i.
    for (int i = 0; i < 300; ++i) {
        const QString uid = QString("doc%1").arg(i, 3, 10, QChar('0'));
        // Documents 7, 17, 27 and so on get no dates at all. Their created and updated fields are
        // expected as 0, their other dates as null.
        const bool dated = i % 10 != 7;
        // The cents are padded to two digits: document 5 has 6.05 and document 123 has 124.23.
        const QString grossText = QString("%1.%2").arg(i + 1).arg(i % 100, 2, 10, QChar('0'));
        // Integer division, so ten documents in a row share a tax amount: document 123 has 12.19.
        const QString taxText = QString("%1.19").arg(i / 10);
        // Several old names differ from the record's: inbox becomes star, archived hide, rotation
        // deleted, countryString iban, urlString url, sender contact and documentType doctype.
        // "net" has no field in the expected record, so the comparison fails if it is written. An
        // amount has to come out as the same decimal whether it was stored as a double or as text.
        QMap<QString, Value> row = {
            {"uid", uid}, {"title", QString("Receipt %1").arg(i)}, {"name", QString("receipt-%1.pdf").arg(i)},
            {"reference", QString("R-%1").arg(i)}, {"content", QString("Text of receipt %1\nTotal").arg(i)},
            {"notes", i % 3 == 0 ? Value("paid cash") : Value()},
            {"credit", i % 3 == 0}, {"inbox", i % 4 == 0}, {"archived", i % 5 == 0}, {"busy", i % 50 == 0},
            {"ocr", i % 2 == 0}, {"confirmed", i % 6 == 0}, {"rotation", i % 9 == 0},
            // Amounts as the store keeps them: mostly doubles, some as decimal text.
            {"gross", i % 7 == 0 ? Value(*Decimal::parse(grossText)) : Value(grossText.toDouble())},
            {"amount", grossText.toDouble()}, {"tax", taxText.toDouble()}, {"net", 1.0},
            {"currencyCode", i % 4 == 1 ? "USD" : "EUR"},
            {"exchangeRate", i % 4 == 1 ? Value(0.9123) : Value()},
            {"countryString", i % 8 == 0 ? Value("DE89370400440532013000") : Value()},
            {"metaData", QString("fp%1").arg(i)}, {"urlString", i % 12 == 0 ? Value("https://shop.example/o/1") : Value()},
            {"category", i % 11 == 0 ? Value() : Value(categoryPks[i % 3])},
            {"sender", Value(senderPks[i % 6])},
            {"documentType", i % 13 == 0 ? Value(typePks[i % 3]) : Value()},
        };
        if (dated) {
            // The 750 milliseconds check that the time is cut to whole seconds and not rounded:
            // document 0 must give 1682935200, which is 10:00:00 that day.
            row.insert("dateCreated", QDateTime(QDate(2023, 5, 1), QTime(10, 0, 0, 750), QTimeZone::utc()).addDays(i));
            row.insert("dateUpdated", QDateTime(QDate(2023, 6, 1), QTime(8, 30), QTimeZone::utc()));
            row.insert("date", dayOne.addDays(i));
            // Undated documents have odd numbers, so every even document gets a payment date, 14
            // days after its date.
            if (i % 2 == 0)
                row.insert("paymentDate", dayOne.addDays(i + 14));
            row.insert("importGroupDate", dayOne);
        }

        // Files: most documents have one, every 15th an original too, every 25th (from 3) a file
        // record whose file is missing from Documents.
        int docIndex = -1, originalIndex = -1;
        if (i % 5 != 4) {
            const bool present = i % 25 != 3;
            // The padding grows by seven bytes per document, so no two of these files have the
            // same size, and a file stored under the wrong index shows up in the size, the
            // checksum and the bytes.
            const QByteArray bytes = "%PDF-1.4 receipt " + QByteArray::number(i) + QByteArray(i * 7, 'x');
            row.insert("documentFile", storedFile(QString("s%1").arg(i), "com.adobe.pdf", "pdf", present, bytes));
            if (present) {
                docIndex = nextIndex++;
                lib.files.insert(docIndex, bytes);
            }
        }
        // Multiples of 15 also have a document file that exists, so an original's index directly
        // follows that of its document. It has no extension, and the test expects the type
        // image/jpeg and the name file.bin for it.
        if (i % 15 == 0) {
            const QByteArray bytes = "\xFF\xD8\xFF original " + QByteArray::number(i);
            row.insert("originalFile", storedFile(QString("o%1").arg(i), "public.jpeg", "", true, bytes));
            originalIndex = nextIndex++;
            lib.files.insert(originalIndex, bytes);
        }
        lib.assetsOf.insert(uid, {docIndex, originalIndex});
        // A one-to-one relation may be kept on either side; the second layout keeps it on the file's.
        QMap<QString, Value> fileSide;
        // Moves the file keys out of the document row, keyed by the name of the inverse relation.
        // The document is then stored without them, and the link can be found only from the file's
        // side.
        if (old.layout() == OldLibraryFixture::Layout::OwnTables) {
            for (const auto& [relation, inverse] : {std::pair{"documentFile", "document"}, std::pair{"originalFile", "original"}})
                if (row.contains(relation))
                    fileSide.insert(inverse, row.take(relation));
        }
        const std::int64_t pk = old.insert("DocumentEntity", row);
        // Has to follow the insert of the document, whose key does not exist before. The map's
        // value is the file's row and its key the column to set.
        for (auto it = fileSide.begin(); it != fileSide.end(); ++it)
            old.update("FileEntity", it.value().integerValue(), it.key(), pk);

        // Every document has a tax value at 19 percent, and odd ones a second at 7 percent:
        // document 3 has doc003a and doc003b. That makes 450 in all, expected in the order they
        // are inserted here.
        QStringList taxUids = {uid + "a"};
        old.insert("TaxValueEntity", {{"uid", uid + "a"}, {"amount", taxText.toDouble()}, {"percent", 19.0}, {"document", pk}});
        taxValues.append(dict({{"_id", uid + "a"}, {"_type", "taxvalue"}, {"_v", 0}, {"amount", dec(taxText.toLatin1())},
                               {"percent", 19}}));
        if (i % 2 == 1) {
            taxUids.append(uid + "b");
            old.insert("TaxValueEntity", {{"uid", uid + "b"}, {"amount", 0.07}, {"percent", 7.0}, {"document", pk}});
            taxValues.append(dict({{"_id", uid + "b"}, {"_type", "taxvalue"}, {"_v", 0}, {"amount", dec("0.07")},
                                   {"percent", 7}}));
        }
        QStringList tagUids;
        // Every eighth document stays without tags and must get an empty dictionary.
        if (i % 8 != 0) {
            // The two numbers always differ, since 3 is no multiple of 7, and neither can be 7.
            // Document 5 gets tags 5 and 1.
            for (const int t : {i % 7, (i + 3) % 7}) {
                old.link("tags", pk, tagPks[t]);
                tagUids.append(QString("tag%1").arg(t));
            }
        }
        QStringList bankUids;
        // Only every tenth document has a bank, and these go round banks 0 to 3: document 50 gets
        // bank 1.
        if (i % 10 == 0) {
            old.link("banks", pk, bankPks[(i / 10) % 4]);
            bankUids.append(QString("bank%1").arg((i / 10) % 4));
        }

        // The full record with all its 36 keys; a field without a value is present as null. The
        // two asset fields stay null for now, because their URLs contain the client id, which is
        // known only after the migration.
        Value doc = dict({
            {"_id", uid}, {"_type", "doc"}, {"_v", 0},
            {"created", dated ? Value(qint64(1682935200) + i * 86400) : Value(0)},
            {"updated", dated ? Value(qint64(1685608200)) : Value(0)},
            {"title", QString("Receipt %1").arg(i)}, {"name", QString("receipt-%1.pdf").arg(i)},
            {"reference", QString("R-%1").arg(i)}, {"content", QString("Text of receipt %1\nTotal").arg(i)},
            {"notes", i % 3 == 0 ? Value("paid cash") : Value()},
            {"credit", i % 3 == 0}, {"star", i % 4 == 0}, {"hide", i % 5 == 0}, {"busy", i % 50 == 0},
            {"ocr", i % 2 == 0}, {"confirmed", i % 6 == 0}, {"deleted", i % 9 == 0},
            {"gross", dec(grossText.toLatin1())}, {"amount", dec(grossText.toLatin1())}, {"tax", dec(taxText.toLatin1())},
            {"currency", i % 4 == 1 ? "USD" : "EUR"}, {"exchangeRate", i % 4 == 1 ? dec("0.9123") : Value()},
            {"date", dated ? Value(dayOneNumber + i) : Value()},
            {"paymentDate", dated && i % 2 == 0 ? Value(dayOneNumber + i + 14) : Value()},
            {"importGroupDate", dated ? Value(dayOneNumber) : Value()},
            {"iban", i % 8 == 0 ? Value("DE89370400440532013000") : Value()},
            {"category", i % 11 == 0 ? Value() : Value(QString("cat%1").arg(i % 3))},
            {"contact", QString("snd%1").arg(i % 6)},
            {"doctype", i % 13 == 0 ? Value(QString("type%1").arg(i % 3)) : Value()},
            {"tags", set(tagUids)}, {"taxValues", set(taxUids)}, {"banks", set(bankUids)},
            {"metaData", QString("fp%1").arg(i)}, {"url", i % 12 == 0 ? Value("https://shop.example/o/1") : Value()},
            {"asset", Value()}, {"assetOriginal", Value()},
        });
        docs.append(doc);
    }
    // Records are compared by position, so this order of types is part of what is tested. It
    // applies to a library that fits into one file; a larger one must have its categories, tags
    // and banks ahead of the documents.
    lib.expected = categories + contacts + types + docs + taxValues + tags + banks;
    return lib;
}

// The asset URL the migration must have written for a file of the fixture.
Value expectedAssetUrl(const QString& clientId, int index, const QByteArray& bytes, const char* type, const char* name)
{
    if (index < 0)
        return Value();
    AssetInfo info{clientId, index, bytes.size(), QString::fromLatin1(type), sha256Base64Url(bytes), QString::fromLatin1(name)};
    return info.assetUrl();
}

// Runs the same library through both table layouts. The expected records do not depend on the
// layout, so both must lead to the same result.
class WholeLibraryTest : public MigrationTest, public ::testing::WithParamInterface<OldLibraryFixture::Layout> {};

TEST_P(WholeLibraryTest, EveryObjectArrivesWithItsValuesAndFilesAndTheOldFolderIsUntouched)
{
    OldLibraryFixture old(oldFolder(), GetParam());
    Library lib = buildLibrary(old);
    const QByteArray settings = "<?xml version=\"1.0\"?><plist><dict><key>currency</key><string>EUR</string></dict></plist>";
    old.writeSettings(settings);
    // Commits the rows and closes the store. The checksums come after it, since closing may still
    // change the store file and would look like a write by the migration.
    old.close();
    const QMap<QString, QByteArray> before = folderChecksums(oldFolder());

    ASSERT_TRUE(migrateLibraryToNG(oldFolder(), newFolder()).ok());

    EXPECT_EQ(folderChecksums(oldFolder()), before) << "the old library was written to";
    const Migrated result = readResult(newFolder());
    ASSERT_TRUE(result.info.has_value());
    EXPECT_EQ(result.info->apiVersion, 2);
    EXPECT_EQ(result.info->workspaceType, "billvane2");
    EXPECT_EQ(result.info->createClientId, result.clientId);
    EXPECT_TRUE(isAssetClientId(result.info->workspaceId));
    EXPECT_TRUE(isAssetClientId(result.clientId));
    // The two ids have the same form, so using one for both would pass the checks above.
    EXPECT_NE(result.info->workspaceId, result.clientId);
    EXPECT_EQ(readAll(newFolder() + "/Settings.plist"), settings);

    // Fill in the asset URLs of the run's client and compare the whole file.
    for (Value& record : lib.expected) {
        if (record["_type"].stringValue() != "doc")
            continue;
        // Either index may be -1. The lookup in `files` then yields empty bytes, which are not
        // used, because expectedAssetUrl answers null first.
        const auto [docIndex, originalIndex] = lib.assetsOf.value(record["_id"].stringValue());
        record.insert("asset", expectedAssetUrl(result.clientId, docIndex, lib.files.value(docIndex), "application/pdf", "file.pdf"));
        record.insert("assetOriginal",
                      expectedAssetUrl(result.clientId, originalIndex, lib.files.value(originalIndex), "image/jpeg", "file.bin"));
    }
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(result.records.size(), lib.expected.size());
    for (qsizetype i = 0; i < lib.expected.size(); ++i)
        ASSERT_EQ(result.records[i], lib.expected[i]) << "record " << i << "\n got: " << result.records[i].description().toStdString()
                                                      << "\nwant: " << lib.expected[i].description().toStdString();

    // Another machine's reader takes every record whole: each field is one it syncs, in its form.
    const QZStringMapper kinds(syncKindNamePairs());
    const QZStringMapper fields(syncFieldNamePairs());
    for (const Value& record : result.records) {
        // Unknown keys are reported beside the status, so both are checked; a misspelled field
        // name would appear there.
        const SyncRecordCheck check = checkRemoteRecord(record, kinds, fields, *libraryManagedObjectModel());
        EXPECT_EQ(check.status, SyncRecordCheck::Status::accepted)
            << record.description().toStdString() << ": " << check.reason.toStdString();
        EXPECT_TRUE(check.unknownKeys.isEmpty()) << check.unknownKeys.join(',').toStdString();
    }

    // Every asset file holds the old bytes, and no other file was made.
    QStringList assetFiles = qbListAllVisibleFilesInSubFolders(result.assetsFolder);
    // The count rules out extra files, and the loop below proves that each expected one is there
    // with its bytes.
    EXPECT_EQ(assetFiles.size(), lib.files.size());
    for (auto it = lib.files.begin(); it != lib.files.end(); ++it) {
        const Result<QString> file = assetFileUrl(result.assetsFolder, result.clientId, it.key(), true);
        ASSERT_TRUE(file.ok());
        EXPECT_EQ(readAll(*file), it.value()) << "asset " << it.key();
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WholeLibraryTest,
                         ::testing::Values(OldLibraryFixture::Layout::SharedTable, OldLibraryFixture::Layout::OwnTables));

// --- Small libraries ------------------------------------------------------------------------------

TEST_F(MigrationTest, AnEmptyLibraryGivesAnInfoFileBothClientFoldersAndAFileWithoutRecords)
{
    {
        // Lives in a block of its own so that the fixture is gone before the migration reads the
        // folder.
        OldLibraryFixture old(oldFolder());
    }
    ASSERT_TRUE(migrateLibraryToNG(oldFolder(), newFolder()).ok());
    const Migrated result = readResult(newFolder());
    ASSERT_TRUE(result.info.has_value());
    EXPECT_TRUE(result.records.isEmpty());
    EXPECT_FALSE(QFile::exists(newFolder() + "/Settings.plist"));  // the old library had none
}

// A library above one file's bound: several files, each within it; what documents refer to comes
// first, and each document shares its file with its tax values, so a reader that saves file by
// file never finds a document without them.
TEST_F(MigrationTest, ALargeLibraryGoesIntoBoundedFilesThatKeepEachDocumentWithItsTaxValues)
{
    // Gives 3 + 3 * 1400 = 4203 records. The test needs that to exceed migrationRecordsPerFile, so
    // raising the limit that far calls for more documents here.
    constexpr int documents = 1400;  // with two tax values each: several files
    {
        OldLibraryFixture old(oldFolder());
        const std::int64_t category = old.insert("CategoryEntity", {{"uid", "cat"}, {"title", "Fuel"}});
        const std::int64_t tag = old.insert("TagEntity", {{"uid", "tag"}, {"title", "paid"}});
        const std::int64_t bank = old.insert("BankEntity", {{"uid", "bank"}, {"iban", "CH9300762011623852957"}});
        for (int i = 0; i < documents; ++i) {
            const QString uid = QString("doc%1").arg(i);
            const std::int64_t pk = old.insert("DocumentEntity", {{"uid", uid}, {"title", QString("Receipt %1").arg(i)},
                                                                  {"category", category}});
            old.insert("TaxValueEntity", {{"uid", uid + "a"}, {"amount", 1.19}, {"percent", 19.0}, {"document", pk}});
            old.insert("TaxValueEntity", {{"uid", uid + "b"}, {"amount", 0.07}, {"percent", 7.0}, {"document", pk}});
            if (i % 2 == 0)
                old.link("tags", pk, tag);
            if (i % 3 == 0)
                old.link("banks", pk, bank);
        }
        old.close();
    }
    ASSERT_TRUE(migrateLibraryToNG(oldFolder(), newFolder()).ok());

    const QStringList clients = QDir(newFolder() + "/transactions").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(clients.size(), 1);
    const QString transactions = newFolder() + "/transactions";
    QList<QList<Value>> files;
    // Reads files by number until one is missing. A gap in the numbers would end the loop early,
    // and the totals at the end would then come out too low.
    for (std::int64_t n = 0;; ++n) {
        const QString file = transactionFileUrl(transactions, clients.first(), n, false).valueOr(QString());
        if (!QFile::exists(file))
            break;
        Result<SyncTransaction> decoded = decodeTransaction(readAll(file));
        ASSERT_TRUE(decoded.ok()) << file.toStdString();
        files.append(decoded->records);
    }
    ASSERT_GE(files.size(), 2);

    QSet<QString> uids;
    qsizetype total = 0;
    for (qsizetype n = 0; n < files.size(); ++n) {
        EXPECT_LE(files[n].size(), migrationRecordsPerFile) << "file " << n;
        // Collected for the whole file before any document is checked, because a tax value may
        // stand after its document.
        QSet<QString> here;
        for (const Value& r : files[n])
            here.insert(r["_id"].stringValue());
        for (const Value& r : files[n]) {
            const QString type = r["_type"].stringValue();
            // File 0 may hold only what documents refer to, so a reader that has saved it can
            // resolve those relations in the files that follow.
            if (n == 0) {
                EXPECT_TRUE(type != "doc" && type != "taxvalue") << r.description().toStdString();
            }
            if (type != "doc")
                continue;
            const Value& taxValues = r["taxValues"];
            ASSERT_TRUE(taxValues.isDictionary());
            EXPECT_EQ(taxValues.dictionaryValue().size(), 2);
            for (auto it = taxValues.dictionaryValue().constBegin(); it != taxValues.dictionaryValue().constEnd(); ++it)
                EXPECT_TRUE(here.contains(it.key())) << it.key().toStdString() << " not beside its document in file " << n;
        }
        uids += here;
        total += files[n].size();
    }
    // The number of records shows a lost object, and the number of different uids shows one
    // written twice in place of another. Both must be 4203.
    EXPECT_EQ(total, 3 + 3 * documents);
    EXPECT_EQ(uids.size(), 3 + 3 * documents);
    for (const char* uid : {"cat", "tag", "bank", "doc0", "doc1399a", "doc1399b"})
        EXPECT_TRUE(uids.contains(QString::fromLatin1(uid))) << uid;
}

TEST_F(MigrationTest, DocumentsWithoutUidOrRelationsAndFileRecordsWithoutDataKeepTheirNullForms)
{
    OldLibraryFixture old(oldFolder());
    const std::int64_t noUid = old.insert("FileStorageEntity", {{"extension", "pdf"}});
    const std::int64_t noFile = old.insert("FileEntity", {{"storage", noUid}});
    const std::int64_t noStorage = old.insert("FileEntity", {});
    // One file relation ends at a storage record without a uid, the other at a file record without
    // storage, so both asset fields must be null. The rotation of 0 and the credit of 2 test how
    // flags are read.
    old.insert("DocumentEntity", {{"documentFile", noFile}, {"originalFile", noStorage}, {"rotation", 0}, {"credit", 2}});
    old.insert("BankEntity", {{"iban", "DE00"}});  // no uid: never referable, never written
    old.close();

    ASSERT_TRUE(migrateLibraryToNG(oldFolder(), newFolder()).ok());
    const Migrated result = readResult(newFolder());
    // Leaves just the document: it is kept even without a uid, while the bank without one is
    // dropped.
    ASSERT_EQ(result.records.size(), 1) << describe(result.records).toStdString();
    const Value& doc = result.records.first();
    EXPECT_TRUE(doc["_id"].isNull());
    // Asks for the key as well as for null, so that a field left out of the record does not pass
    // as a null one.
    for (const char* key : {"asset", "assetOriginal", "date", "category", "contact", "doctype", "gross", "title"})
        EXPECT_TRUE(doc.contains(key) && doc[key].isNull()) << key;
    EXPECT_EQ(doc["created"], Value(0));
    EXPECT_EQ(doc["deleted"], Value(false));
    EXPECT_EQ(doc["credit"], Value(false));  // only YES sets a flag
    EXPECT_EQ(doc["tags"], Value(Value::Dictionary{}));
    // A nearly empty document still carries every key, the same 36 that buildLibrary expects.
    EXPECT_EQ(doc.size(), 36);
}

TEST_F(MigrationTest, UidSetDictionaryKeepsOneMemberPerUid)
{
    EXPECT_EQ(uidSetDictionary(std::nullopt), Value(Value::Dictionary{}));
    EXPECT_EQ(uidSetDictionary(QList<std::optional<QString>>{}), Value(Value::Dictionary{}));
    // Members without a uid are skipped and the second "a" adds nothing, so four entries give two.
    EXPECT_EQ(uidSetDictionary(QList<std::optional<QString>>{QString("a"), std::nullopt, QString("b"), QString("a")}),
              set({"a", "b"}));
}

// --- Files ----------------------------------------------------------------------------------

TEST_F(MigrationTest, StoredFileNamesLeadingOutOfDocumentsAreRefused)
{
    OldLibraryFixture old(oldFolder());
    // Files a hostile store could point at: beside the library, and a link out of Documents.
    ASSERT_TRUE(writeAll(path("x"), "outside"));
    ASSERT_TRUE(writeAll(path("secret"), "secret"));
    ASSERT_TRUE(QFile::link(path("secret"), oldFolder() + "/Documents/link"));
    ASSERT_TRUE(QDir().mkpath(oldFolder() + "/Documents/folder"));
    // Seen from Documents, "../../x" and "a/../../../x" lead to the file x beside the library, and
    // path("x") names it absolutely. "link" is a symbolic link to a file outside, while "folder",
    // "." and ".." are directories.
    const QStringList hostile = {"../../x", "../x", "a/../../../x", path("x"), "link", "folder", ".", ".."};
    for (const QString& uid : hostile) {
        const std::int64_t storage = old.insert("FileStorageEntity", {{"uid", uid}, {"extension", "pdf"}});
        old.insert("DocumentEntity", {{"uid", "doc " + uid}, {"documentFile", old.insert("FileEntity", {{"storage", storage}})}});
    }
    old.writeDocument("good", "good bytes");
    // Inserted after the refused names, so its index of 0 below shows that they were not counted.
    const std::int64_t good = old.insert("FileStorageEntity", {{"uid", "good"}, {"extension", "pdf"}, {"size", 10}});
    old.insert("DocumentEntity", {{"uid", "doc good"}, {"documentFile", old.insert("FileEntity", {{"storage", good}})}});
    old.close();

    ASSERT_TRUE(migrateLibraryToNG(oldFolder(), newFolder()).ok());
    const Migrated result = readResult(newFolder());
    for (const QString& uid : hostile) {
        const std::optional<Value> doc = result.byId("doc " + uid);
        ASSERT_TRUE(doc.has_value()) << uid.toStdString();
        // Only the file is refused: the document itself must still arrive, with a null asset.
        EXPECT_TRUE((*doc)["asset"].isNull()) << uid.toStdString();
    }
    const std::optional<AssetInfo> info = assetInfoFromAssetUrl((*result.byId("doc good"))["asset"].stringValue());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->index, 0);  // no refused file used up an index
    EXPECT_EQ(qbListAllVisibleFilesInSubFolders(result.assetsFolder).size(), 1);
}

// A copy that cannot be written (here: larger than the process may write) leaves the field null
// and no file behind, and the next file takes the index.
TEST_F(MigrationTest, AFailedCopyWritesNoAssetUrl)
{
    OldLibraryFixture old(oldFolder());
    // Four times the 64 KiB limit set below, and stored first, so the failed copy is attempted
    // before the one that works.
    old.writeDocument("big", QByteArray(256 * 1024, 'b'));
    old.writeDocument("small", "small");
    for (const char* uid : {"big", "small"}) {
        const std::int64_t storage = old.insert("FileStorageEntity", {{"uid", uid}, {"extension", "pdf"}});
        old.insert("DocumentEntity", {{"uid", QString("doc ") + uid}, {"documentFile", old.insert("FileEntity", {{"storage", storage}})}});
    }
    old.close();

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the file size limit. Ignored, it
    // lets the write fail with an error that the migration can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers only the soft limit, since a process without privileges could not raise a lowered
    // hard limit again. The limit applies to every file written, so the transaction file has to
    // stay below it too.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Result<void> migrated = migrateLibraryToNG(oldFolder(), newFolder());
    // Restored before anything is asserted, because a fatal assertion would leave the test with
    // the limit still in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    // One file that cannot be copied does not fail the migration as a whole.
    ASSERT_TRUE(migrated.ok());

    const Migrated result = readResult(newFolder());
    EXPECT_TRUE((*result.byId("doc big"))["asset"].isNull());
    const std::optional<AssetInfo> small = assetInfoFromAssetUrl((*result.byId("doc small"))["asset"].stringValue());
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->index, 0);
    const QStringList files = qbListAllVisibleFilesInSubFolders(result.assetsFolder);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(readAll(files.first()), "small");
}

// --- Refusals -------------------------------------------------------------------------------

TEST_F(MigrationTest, ATargetThatIsTheOldLibraryOrInsideItIsRefusedAndNothingIsWritten)
{
    {
        OldLibraryFixture old(oldFolder());
        old.insert("TagEntity", {{"uid", "t"}});
        old.writeSettings("settings");
    }
    ASSERT_TRUE(QFile::link(oldFolder(), path("Alias.billvane")));
    const QMap<QString, QByteArray> before = folderChecksums(oldFolder());
    // Covers the folder itself, a trailing slash, folders inside it, a path that reaches it
    // through "..", and a symbolic link to it. Comparing the paths as plain text would miss
    // several of these.
    for (const QString& target : {oldFolder(), oldFolder() + "/", oldFolder() + "/New.billvane",
                                  oldFolder() + "/Documents/deep/New", path("Other/../Old.billvane/New"),
                                  path("Alias.billvane"), path("Alias.billvane/New")}) {
        EXPECT_FALSE(migrateLibraryToNG(oldFolder(), target).ok()) << target.toStdString();
        EXPECT_EQ(folderChecksums(oldFolder()), before) << target.toStdString();
    }
    // The refusal has to come before any folder is made, even for the part of the path in front of
    // "..".
    EXPECT_FALSE(QDir(path("Other")).exists());
    // A folder beside the old one whose name merely begins like it is fine.
    EXPECT_TRUE(migrateLibraryToNG(oldFolder(), oldFolder() + " 2").ok());
}

TEST_F(MigrationTest, AStoreThatCannotBeReadCreatesNothing)
{
    ASSERT_TRUE(QDir().mkpath(oldFolder()));
    // Empty bytes stand for no store file at all, as the loop writes a file only when there is
    // something to write.
    const QList<QPair<const char*, QByteArray>> stores = {
        {"missing", QByteArray()},
        {"no database", "this is not a database, only text"},
    };
    for (const auto& [label, bytes] : stores) {
        // Clears away the file of the previous round, so that each case starts without a store.
        QFile::remove(oldFolder() + "/Database.sqlite");
        if (!bytes.isEmpty()) {
            ASSERT_TRUE(writeAll(oldFolder() + "/Database.sqlite", bytes));
        }
        EXPECT_FALSE(migrateLibraryToNG(oldFolder(), newFolder()).ok()) << label;
        EXPECT_FALSE(QFileInfo::exists(newFolder())) << label;
    }
    // An SQLite file of another program: no entity table.
    {
        OldLibraryFixture old(path("Foreign"));
        // Leaves a valid SQLite file without the table that lists the entities, so opening it
        // succeeds and the failure has to come from its contents.
        old.exec("DROP TABLE Z_PRIMARYKEY");
    }
    EXPECT_FALSE(migrateLibraryToNG(path("Foreign"), newFolder()).ok());
    EXPECT_FALSE(QFileInfo::exists(newFolder()));
}

// --- Store forms ----------------------------------------------------------------------------

// The old program kept its store in write-ahead-log mode; changes still in the log when it quit
// are part of the library.
TEST_F(MigrationTest, ChangesStillInTheWriteAheadLogAreMigratedWithoutTouchingTheOldFiles)
{
    OldLibraryFixture old(oldFolder(), OldLibraryFixture::Layout::SharedTable, /*wal=*/true);
    for (int i = 0; i < 20; ++i)
        old.insert("DocumentEntity", {{"uid", QString("doc%1").arg(i)}, {"gross", 10.5 + i}});
    // Puts the rows into the log without closing the store. Calling close() here would move them
    // into the main file, and the test would no longer cover the log.
    old.commit();
    // Makes sure the log really holds data; otherwise the migration could pass without reading it.
    ASSERT_GT(QFileInfo(old.storePath() + "-wal").size(), 0);
    // Includes the files beside the store, so a checkpoint made by the migration would show up as
    // a change to the old folder.
    const QMap<QString, QByteArray> before = folderChecksums(oldFolder());

    ASSERT_TRUE(migrateLibraryToNG(oldFolder(), newFolder()).ok());

    EXPECT_EQ(folderChecksums(oldFolder()), before);
    const Migrated result = readResult(newFolder());
    ASSERT_EQ(result.ofType("doc").size(), 20);
    // Document 19 was stored as 10.5 + 19 = 29.5.
    EXPECT_EQ((*result.byId("doc19"))["gross"], dec("29.5"));
}

// Older versions of the model lacked attributes and entities; what a store does not have reads
// as missing.
TEST_F(MigrationTest, ColumnsAndEntitiesAnOlderStoreLacksReadAsMissing)
{
    {
        OldLibraryFixture old(oldFolder());
        old.insert("DocumentEntity", {{"uid", "d"}, {"countryString", "DE89370400440532013000"}, {"title", "T"}});
        // The value was stored before its column is dropped. The record's iban comes from this
        // column, so it must be null below, while the title from the same row survives.
        old.exec("ALTER TABLE ZBASEENTITY DROP COLUMN ZCOUNTRYSTRING");
        old.exec("DELETE FROM Z_PRIMARYKEY WHERE Z_NAME = 'DocumentTypeEntity'");
        // Without the join table the document must still be written, with an empty set of tags.
        old.exec("DROP TABLE Z_5TAGS");
    }
    ASSERT_TRUE(migrateLibraryToNG(oldFolder(), newFolder()).ok());
    const Migrated result = readResult(newFolder());
    ASSERT_EQ(result.records.size(), 1);
    EXPECT_EQ(result.records[0]["title"], Value("T"));
    EXPECT_TRUE(result.records[0]["iban"].isNull());
    EXPECT_EQ(result.records[0]["tags"], Value(Value::Dictionary{}));
}

}  // namespace
