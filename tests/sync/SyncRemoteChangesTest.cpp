/*
 * Runs the reader of other clients' transaction files against a store and checks what reaches the
 * objects, the read positions, the tombstones, the duplicate cache and the log. A test writes
 * numbered files of JSON records into client folders, builds a SyncRemoteChanges from a setup it
 * may extend, applies and saves, then looks objects up by uid. A read position is the number of
 * the next file wanted from a client, and it is saved in the same store as the objects. Tombstones
 * go a separate way, through commit after the save. The last tests run the whole sync on another
 * thread, with a save that can be made to fail.
 */
#include "sync/SyncRemoteChanges.h"

#include "sync/SyncRemoteFixture.h"

#include "model/BankEntity.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentTypeEntity.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "model/library/DuplicateCache.h"
#include "model/library/SyncStatusKeeper.h"
#include "platform/foundation/Dates.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "sync/SyncConflictVersions.h"
#include "sync/SyncFieldHistory.h"
#include "sync/SyncTombstones.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <future>

using namespace synctest;

namespace {

// Returns uids in spite of its name. They are sorted as text so that a relation can be compared
// with a literal list whatever order its members come in.
QStringList titlesOf(const QList<TagEntity*>& tags)
{
    QStringList uids;
    for (TagEntity* t : tags)
        uids.append(t->uid());
    uids.sort();
    return uids;
}

// Gives null both for a null object and for an object of another kind, so a lookup that found
// nothing passes through to the caller's null check.
DocumentEntity* documentOf(BaseEntity* object)
{
    return dynamic_cast<DocumentEntity*>(object);
}

// --- Files and positions ----------------------------------------------------------------------

// What a run took of one object: per field the last record's version and writer; a later part's
// fields overlay an earlier part's and leave the others as they were.
TEST(SyncTakenFieldsTest, theLastRecordOfEachFieldStandsAcrossRecordsAndParts)
{
    SyncTakenFields first;
    first.take(QStringLiteral("title"), 1, QStringLiteral("a"));
    first.take(QStringLiteral("notes"), 1, QStringLiteral("a"));
    first.take(QStringLiteral("title"), 3, QStringLiteral("b"));
    SyncTakenFields later;
    later.take(QStringLiteral("notes"), 4, QStringLiteral("c"));
    later.take(QStringLiteral("gross"), 4, QStringLiteral("c"));
    // The later part has no title, so title keeps version 3 from b. Its notes replace version 1
    // from a with version 4 from c, and gross is new, which makes three entries.
    first.takeAll(later);

    const struct {
        const char* key;
        std::int64_t version;
        const char* writer;
    } expected[] = {{"title", 3, "b"}, {"notes", 4, "c"}, {"gross", 4, "c"}};
    EXPECT_EQ(first.size(), 3);
    for (const auto& e : expected) {
        const SyncTakenField* field = first.find(QString::fromLatin1(e.key));
        ASSERT_NE(field, nullptr) << e.key;
        EXPECT_EQ(field->version, e.version) << e.key;
        EXPECT_EQ(field->remoteClientId, QString::fromLatin1(e.writer)) << e.key;
    }
    // A field that no record touched has no entry at all, which callers must tell from an entry
    // with a low version.
    EXPECT_EQ(first.find(u"date"), nullptr);
}

TEST_F(SyncRemoteTest, appliesEachClientsFilesInNumberOrderAndStopsAtTheFirstMissingOne)
{
    // Files 0, 1 and 2 follow one another, so the position ends at 3, the number that is missing.
    // File 4 is there but has to wait for file 3. Its record carries version 9, so if it were read
    // its title would replace "three".
    writeFile(clientA, 0, records({R"({"_id":"t1","_type":"tag","_v":1,"title":"one"})"}));
    writeFile(clientA, 1, records({R"({"_id":"t1","_type":"tag","_v":2,"title":"two"})"}));
    writeFile(clientA, 2, records({R"({"_id":"t1","_type":"tag","_v":3,"title":"three"})"}));
    writeFile(clientA, 4, records({R"({"_id":"t1","_type":"tag","_v":9,"title":"after a gap"})"}));
    // This machine's own folder is never read.
    writeFile(localId, 0, records({R"({"_id":"own","_type":"tag","_v":1,"title":"mine"})"}));

    const SyncApplyOutcome outcome = applyOnce();

    ASSERT_NE(object(QStringLiteral("t1")), nullptr);
    EXPECT_EQ(object(QStringLiteral("t1"))->title(), QStringLiteral("three"));
    EXPECT_EQ(object(QStringLiteral("own")), nullptr);
    EXPECT_EQ(outcome.positions, (SyncReadPositions{{clientA, 3}}));
    EXPECT_EQ(outcome.filesRead, 3);
    EXPECT_EQ(SyncRemotePositions::read(*moc), outcome.positions);
}

// The ways in which file 1 is made unreadable: bytes missing at the end, one byte altered at the
// same length, a body that matches its checksum but does not parse, and a folder where the file
// should be.
enum class Damage { cutShort, byteChanged, lineNotJson, folderInItsPlace };

struct DamageCase {
    const char* name;
    Damage damage;
};

class SyncRemoteDamagedFileTest : public SyncRemoteTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(SyncRemoteDamagedFileTest, aFileThatCannotBeReadHoldsItsClientBackUntilItIsWhole)
{
    // Client A has a sound file on either side of the damaged number 1. File 0 applies, file 2
    // must wait although it is whole, and client B goes on regardless. That gives the positions 1
    // for A and 1 for B.
    writeFile(clientA, 0, records({R"({"_id":"t1","_type":"tag","_v":1,"title":"zero"})"}));
    writeFile(clientA, 2, records({R"({"_id":"t2","_type":"tag","_v":1,"title":"two"})"}));
    writeFile(clientB, 0, records({R"({"_id":"b1","_type":"tag","_v":1,"title":"other client"})"}));
    const QList<Value> one = records({R"({"_id":"t1","_type":"tag","_v":2,"title":"one"})"});
    // The intact bytes are kept because they serve twice: the first two kinds of damage are made
    // from them, and at the end they are written unchanged as the file that finally arrived.
    const QByteArray whole = encodeTransaction(one, 1700000000).value();
    const QString path = transactionFileUrl(transactionsPath(), clientA, 1, false).value();
    switch (GetParam().damage) {
    case Damage::cutShort:
        ASSERT_TRUE(writeTransactionFile(path, whole.left(whole.size() - 5)).ok());
        break;
    case Damage::byteChanged: {
        QByteArray changed = whole;
        // The length stays the same, so comparing sizes would not notice this damage. It has to be
        // caught from the content.
        changed[changed.size() - 3] = 'X';
        ASSERT_TRUE(writeTransactionFile(path, changed).ok());
        break;
    }
    case Damage::lineNotJson: {
        // The body is nine bytes long, as s says, and c is computed from this very body. The
        // header therefore agrees with it, and the failure can come only from parsing the line as
        // JSON.
        const QByteArray body = "{not json";
        const QByteArray checksum = QCryptographicHash::hash(body, QCryptographicHash::Sha256)
                                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        ASSERT_TRUE(writeTransactionFile(path, "{\"c\":\"" + checksum + "\",\"s\":9,\"t\":1,\"v\":1}\n" + body).ok());
        break;
    }
    case Damage::folderInItsPlace:
        // Makes a directory under the file's own name, so that number 1 exists in the listing but
        // cannot be read as a file.
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    }
    LogRecorder log;

    // One reader serves the three runs below. A damaged file must not leave a lasting mark in it,
    // or the whole file would not be picked up later.
    SyncRemoteChanges reader(setup());
    SyncApplyOutcome outcome = applyAndSave(reader);
    EXPECT_EQ(object(QStringLiteral("t1"))->title(), QStringLiteral("zero"));
    EXPECT_EQ(object(QStringLiteral("t2")), nullptr);
    EXPECT_NE(object(QStringLiteral("b1")), nullptr);
    EXPECT_EQ(outcome.positions, (SyncReadPositions{{clientA, 1}, {clientB, 1}}));
    EXPECT_TRUE(log->contains(QStringLiteral("2 Error reading file: ") + path));

    // Nothing has changed on disk, so the second run meets the same damage and the position stays
    // at 1 instead of stepping over the file.
    outcome = applyAndSave(reader);
    EXPECT_EQ(outcome.positions.value(clientA), 1);

    // The whole file arrives.
    QDir(path).removeRecursively();
    // The line before clears the folder case and this one the three file cases. Whichever finds
    // nothing to remove does no harm, so the results are not checked. The path must be free before
    // the whole file is written to it.
    QFile::remove(path);
    ASSERT_TRUE(writeTransactionFile(path, whole).ok());
    // Files 1 and 2 are now taken in a single run, which moves the position from 1 to 3.
    outcome = applyAndSave(reader);
    EXPECT_EQ(object(QStringLiteral("t1"))->title(), QStringLiteral("one"));
    EXPECT_NE(object(QStringLiteral("t2")), nullptr);
    EXPECT_EQ(outcome.positions.value(clientA), 3);
}

INSTANTIATE_TEST_SUITE_P(Damages, SyncRemoteDamagedFileTest,
                         ::testing::Values(DamageCase{"cutShort", Damage::cutShort},
                                           DamageCase{"byteChanged", Damage::byteChanged},
                                           DamageCase{"lineNotJson", Damage::lineNotJson},
                                           DamageCase{"folderInItsPlace", Damage::folderInItsPlace}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(SyncRemoteTest, onlyFoldersNamedByAClientIdAreRead)
{
    // The same record goes into all the folders below, so the absence of the one object x is
    // enough to show that none of them was read.
    const QList<Value> body = records({R"({"_id":"x","_type":"tag","_v":1})"});
    writeFile(QStringLiteral("notaclient"), 0, body);
    writeFile(QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAA"), 0, body);       // upper case
    writeFile(QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaa"), 0, body);        // 25 characters
    writeFile(QStringLiteral("iiiiiiiiiiiiiiiiiiiiiiiiii"), 0, body);       // not in the alphabet
    writeFile(QStringLiteral(".aaaaaaaaaaaaaaaaaaaaaaaaa"), 0, body);       // hidden
    // A stray file and a link, each named like a client.
    QFile stray(QDir(transactionsPath()).filePath(clientB));
    // Opening for writing creates the empty file. Its name would pass as a client id, so it has to
    // be passed over because it is not a folder.
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    // A link named like a client, to a client folder outside the library.
    writeFile(clientZ, 0, body);
    const QString outside = QDir(libraryPath()).filePath(QStringLiteral("../outside"));
    // The folder is first filled under its proper name and then moved out, so the link's target
    // holds a perfectly readable file 0. If the reader followed the link, x would appear.
    ASSERT_TRUE(QDir().rename(QDir(transactionsPath()).filePath(clientZ), outside));
    ASSERT_TRUE(QFile::link(outside, QDir(transactionsPath()).filePath(clientZ)));

    const SyncApplyOutcome outcome = applyOnce();

    EXPECT_EQ(object(QStringLiteral("x")), nullptr);
    // A folder that is passed over must not leave a position either, not even one of 0.
    EXPECT_TRUE(outcome.positions.isEmpty()) << outcome.positions.keys().join(QLatin1Char(' ')).toStdString();
}

TEST_F(SyncRemoteTest, missingTransactionsFolderStillDeletesOrphanedTaxValuesAndClearsTheChangeCount)
{
    // Two tax values are saved, and only tv2 belongs to a document. The run has no file to read
    // here, so the removal of tv has to come from the cleanup that belongs to the run itself and
    // not from a record.
    auto* orphan = TaxValueEntity::makeWithMOC(moc.get());
    orphan->setUid(QStringLiteral("tv"));
    auto* kept = TaxValueEntity::makeWithMOC(moc.get());
    kept->setUid(QStringLiteral("tv2"));
    auto* doc = DocumentEntity::makeWithMOC(moc.get());
    ASSERT_TRUE(doc->addObjectForKey(QStringLiteral("taxValues"), kept).ok());
    ASSERT_TRUE(moc->save().ok());
    int cleared = 0;
    SyncRemoteSetup s = setup();
    // The count is taken by waiting for it below, since the callback may come after applyAndSave
    // has returned. The counter is captured by reference and must stay alive until then.
    s.clearChangeCount = [&cleared] { ++cleared; };
    SyncRemoteChanges reader(s);

    const SyncApplyOutcome outcome = applyAndSave(reader);

    EXPECT_EQ(object(QStringLiteral("tv")), nullptr);
    EXPECT_NE(object(QStringLiteral("tv2")), nullptr);
    EXPECT_TRUE(outcome.positions.isEmpty());
    EXPECT_TRUE(testsupport::spinUntil([&cleared] { return cleared == 1; }));
}

// --- Records ------------------------------------------------------------------------------------

TEST_F(SyncRemoteTest, recordsOtherThanDocumentsAreAppliedFirst)
{
    // Document d1 stands before the tag, tax value and bank it names. Unknown tax values and banks
    // are dropped from a document, not kept as placeholders, so applying the records in file order
    // would leave d1 without tv1 and k1. Taking the documents last makes the order within a file
    // irrelevant.
    writeFile(clientA, 0,
              records({R"({"_id":"d1","_type":"doc","_v":1,"title":"first","tags":{"t1":1},"taxValues":{"tv1":1},"banks":{"k1":1}})",
                       R"({"_id":"t1","_type":"tag","_v":1,"title":"Travel"})",
                       R"({"_id":"d2","_type":"doc","_v":1,"title":"second","tags":{"t1":1}})",
                       R"({"_id":"tv1","_type":"taxvalue","_v":1,"percent":19,"amount":"1.90"})",
                       R"({"_id":"k1","_type":"bank","_v":1,"ibanString":"DE02120300000000202051"})"}));

    applyOnce();

    DocumentEntity* d1 = documentOf(object(QStringLiteral("d1")));
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(titlesOf(d1->tags()), QStringList{QStringLiteral("t1")});
    EXPECT_EQ(d1->tags().first()->title(), QStringLiteral("Travel"));
    ASSERT_EQ(d1->taxValues().size(), 1);
    EXPECT_EQ(d1->taxValues().first()->amount(), Decimal::parse(u"1.90"));
    ASSERT_EQ(d1->banks().size(), 1);
    EXPECT_EQ(d1->banks().first()->iban(), QStringLiteral("DE02120300000000202051"));
    EXPECT_EQ(titlesOf(documentOf(object(QStringLiteral("d2")))->tags()), QStringList{QStringLiteral("t1")});
}

TEST_F(SyncRemoteTest, relationsToUnknownObjectsMakePlaceholdersOrAreDropped)
{
    // None of these uids has a record. Category, contact, doctype and tags make an empty object
    // under the given uid, to be filled when its record comes, while taxValues and banks make none
    // and leave the relation empty. In the store the contact key is the document's sender.
    writeFile(clientA, 0,
              records({R"({"_id":"d1","_type":"doc","_v":1,"category":"c9","contact":"s9","doctype":"y9",)"
                       R"("tags":{"t9":1},"taxValues":{"tv9":1},"banks":{"k9":1}})",
                       R"({"_id":"d2","_type":"doc","_v":1,"doctype":"d0c5d0c5d0c5d0c5d0c5d0c5d0c5d0c5"})"}));

    applyOnce();

    DocumentEntity* d1 = documentOf(object(QStringLiteral("d1")));
    ASSERT_NE(d1, nullptr);
    ASSERT_NE(d1->category(), nullptr);
    EXPECT_EQ(d1->category()->uid(), QStringLiteral("c9"));
    ASSERT_NE(d1->sender(), nullptr);
    EXPECT_EQ(d1->sender()->uid(), QStringLiteral("s9"));
    ASSERT_NE(d1->documentType(), nullptr);
    EXPECT_EQ(d1->documentType()->uid(), QStringLiteral("y9"));
    EXPECT_EQ(titlesOf(d1->tags()), QStringList{QStringLiteral("t9")});
    EXPECT_TRUE(d1->taxValues().isEmpty());
    EXPECT_TRUE(d1->banks().isEmpty());

    // The default type arrives under its fixed uid, and the library finds it instead of making
    // a second one.
    DocumentEntity* d2 = documentOf(object(QStringLiteral("d2")));
    ASSERT_NE(d2->documentType(), nullptr);
    EXPECT_EQ(DocumentEntityAccessors::defaultDocumentType(moc.get()), d2->documentType());
    EXPECT_EQ(countOf(DocumentTypeEntity::entityName(), DocumentEntityAccessors::defaultDocumentTypeUid), 1);
}

TEST_F(SyncRemoteTest, documentTypeRecordsFillTheirPlaceholder)
{
    // The document's file comes first, so y1 begins as a placeholder without title or mode. The
    // record in the next file must fill that same object. If it made a second one, the document
    // would go on pointing at the empty type.
    writeFile(clientA, 0, records({R"({"_id":"d1","_type":"doc","_v":1,"doctype":"y1"})"}));
    writeFile(clientA, 1, records({R"({"_id":"y1","_type":"doctype","_v":1,"title":"Contract","mode":"plain"})"}));

    applyOnce();

    auto* type = dynamic_cast<DocumentTypeEntity*>(object(QStringLiteral("y1")));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->title(), QStringLiteral("Contract"));
    EXPECT_EQ(type->mode(), QStringLiteral("plain"));
    EXPECT_EQ(documentOf(object(QStringLiteral("d1")))->documentType(), type);
}

TEST_F(SyncRemoteTest, setMembersAreAddedAndRemovedOneByOne)
{
    // A member's value of null takes out that member alone, so t2 goes and t1 and t3 stay. In the
    // last file the whole key is null, which is no instruction for any member: the set is left as
    // it was.
    writeFile(clientA, 0, records({R"({"_id":"d1","_type":"doc","_v":1,"tags":{"t1":1,"t2":1,"t3":1}})"}));
    writeFile(clientA, 1, records({R"({"_id":"d1","_type":"doc","_v":2,"tags":{"t2":null}})"}));
    writeFile(clientA, 2, records({R"({"_id":"d1","_type":"doc","_v":3,"tags":null,"title":null})"}));

    applyOnce();

    DocumentEntity* d1 = documentOf(object(QStringLiteral("d1")));
    EXPECT_EQ(titlesOf(d1->tags()), (QStringList{QStringLiteral("t1"), QStringLiteral("t3")}));
    // Versions are kept per member, under the key and the uid joined by a dot. That lets clients
    // change different tags of one document without conflict. The null for the whole set leaves no
    // version under plain "tags", while the document's index still rises to 3 with the last
    // record.
    const SyncFieldHistory history = SyncFieldHistory::of(*d1);
    EXPECT_EQ(history.version(QStringLiteral("tags.t2")), 2);
    EXPECT_EQ(history.version(QStringLiteral("tags.t1")), 1);
    EXPECT_FALSE(history.version(QStringLiteral("tags")).has_value());
    EXPECT_EQ(d1->index(), 3);
}

TEST_F(SyncRemoteTest, fieldsFollowTheConflictRule)
{
    auto* doc = DocumentEntity::makeWithMOC(moc.get());
    doc->setUid(QStringLiteral("d1"));
    doc->setTitle(QStringLiteral("local"));
    doc->setNotes(QStringLiteral("local notes"));
    doc->setReference(QStringLiteral("local ref"));
    // The three versions cover the three outcomes against records of version 4. Title at 5 is
    // newer and stays local. Notes and reference at 4 are ties, which the order of the client ids
    // decides: the one that sorts first wins, so A's notes are taken and Z's reference is not.
    SyncFieldHistory history;
    history.setVersion(QStringLiteral("title"), 5);
    history.setVersion(QStringLiteral("notes"), 4);
    history.setVersion(QStringLiteral("reference"), 4);
    // The history is part of the object's own data, so it has to be put there before the save for
    // the reader to weigh the records against it.
    history.storeIn(*doc);
    ASSERT_TRUE(moc->save().ok());
    // clientA sorts before this machine, clientZ after it.
    writeFile(clientA, 0, records({R"({"_id":"d1","_type":"doc","_v":4,"title":"older","notes":"a wins the tie"})"}));
    writeFile(clientZ, 0, records({R"({"_id":"d1","_type":"doc","_v":4,"reference":"z loses the tie"})"}));

    applyOnce();

    EXPECT_EQ(doc->title(), QStringLiteral("local"));
    EXPECT_EQ(doc->notes(), QStringLiteral("a wins the tie"));
    EXPECT_EQ(doc->reference(), QStringLiteral("local ref"));
    // The index takes the version of the applied records, 4, although the title's history stands
    // at 5.
    EXPECT_EQ(doc->index(), 4);
}

// The key is the attribute's name in the store, which need not be the one in the record: star
// lands in inbox, deleted in rotation, iban in countryString and created in dateCreated.
struct ValueFormCase {
    const char* name;
    const char* record;
    const char* key;
    Value expected;
};

class SyncRemoteValueFormTest : public SyncRemoteTest, public ::testing::WithParamInterface<ValueFormCase> {};

TEST_P(SyncRemoteValueFormTest, acceptsEveryFormAWriterProduces)
{
    const ValueFormCase& c = GetParam();
    writeFile(clientA, 0, records({c.record}));

    applyOnce();

    BaseEntity* d = object(QStringLiteral("d1"));
    ASSERT_NE(d, nullptr);
    const Value stored = d->primitiveValueForKey(QString::fromLatin1(c.key)).value();
    EXPECT_EQ(stored, c.expected) << stored.description().toStdString();
    // Type is checked besides the value because a record may write it in another form. For
    // example, confirmed given as 1 must be stored as a boolean, and gross given as -7 as a
    // decimal, not as integers.
    EXPECT_EQ(stored.type(), c.expected.type());
}

const QDateTime seconds1700000000 = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());

// The long tax amount has 29 significant digits, more than a double can hold, so it comes out
// exact only if the number never passes through one. The fraction .75 of a created time must
// survive as 750 milliseconds. A null clears the field and is stored as an empty value, which
// differs from a key that is absent.
INSTANTIATE_TEST_SUITE_P(
    Forms, SyncRemoteValueFormTest,
    ::testing::Values(
        ValueFormCase{"amountNumber", R"({"_id":"d1","_type":"doc","_v":1,"gross":12.34})", "gross", Value(Decimal::fromString(u"12.34"))},
        ValueFormCase{"amountInteger", R"({"_id":"d1","_type":"doc","_v":1,"gross":-7})", "gross", Value(Decimal(-7))},
        ValueFormCase{"amountText", R"({"_id":"d1","_type":"doc","_v":1,"net":"-0.10"})", "net", Value(Decimal::fromString(u"-0.10"))},
        ValueFormCase{"amountBeyondADouble", R"({"_id":"d1","_type":"doc","_v":1,"tax":12345678901234567890.123456789})",
                      "tax", Value(Decimal::fromString(u"12345678901234567890.123456789"))},
        ValueFormCase{"booleanTrue", R"({"_id":"d1","_type":"doc","_v":1,"star":true})", "inbox", Value(true)},
        ValueFormCase{"booleanOne", R"({"_id":"d1","_type":"doc","_v":1,"confirmed":1})", "confirmed", Value(true)},
        ValueFormCase{"booleanZero", R"({"_id":"d1","_type":"doc","_v":1,"deleted":0})", "rotation", Value(false)},
        ValueFormCase{"createdInteger", R"({"_id":"d1","_type":"doc","_v":1,"created":1700000000})", "dateCreated",
                      Value(seconds1700000000)},
        ValueFormCase{"createdFraction", R"({"_id":"d1","_type":"doc","_v":1,"created":1700000000.75})", "dateCreated",
                      Value(seconds1700000000.addMSecs(750))},
        ValueFormCase{"dayNumber", R"({"_id":"d1","_type":"doc","_v":1,"date":19000})", "date", Value(dateFromDays(19000))},
        ValueFormCase{"textThroughTheFieldMap", R"({"_id":"d1","_type":"doc","_v":1,"iban":"DE44500105175407324931"})",
                      "countryString", Value("DE44500105175407324931")},
        ValueFormCase{"integer", R"({"_id":"d1","_type":"doc","_v":1,"statusCode":3})", "statusCode", Value(3)},
        ValueFormCase{"nullClears", R"({"_id":"d1","_type":"doc","_v":1,"title":null})", "title", Value()}),
    [](const ::testing::TestParamInfo<ValueFormCase>& info) { return std::string(info.param.name); });

TEST_F(SyncRemoteTest, recordsThatFailTheirChecksAreSkippedAndTheRestOfTheFileApplies)
{
    // This tag is saved first so that the record with the uid tag1 and the type doc meets an
    // object of another kind. Such a record must neither turn the tag into a document nor write
    // its title.
    auto* existing = TagEntity::makeWithMOC(moc.get());
    existing->setUid(QStringLiteral("tag1"));
    existing->setTitle(QStringLiteral("kept"));
    ASSERT_TRUE(moc->save().ok());
    // Each of the first twelve records fails on one key, by a value of the wrong type or by a key
    // that records may not set, and is dropped whole. In the last record unknownField is merely
    // left out with a warning, and the title still applies.
    writeFile(clientA, 0,
              records({R"({"_id":"bad1","_type":"doc","_v":1,"gross":"twelve"})",
                       R"({"_id":"bad2","_type":"doc","_v":1,"confirmed":"yes"})",
                       R"({"_id":"bad3","_type":"doc","_v":1,"confirmed":2})",
                       R"({"_id":"bad4","_type":"doc","_v":1,"date":"2024-01-01"})",
                       R"({"_id":"bad5","_type":"doc","_v":1,"title":7})",
                       R"({"_id":"bad6","_type":"doc","_v":1,"uid":"other"})",
                       R"({"_id":"bad7","_type":"doc","_v":1,"color":"{}"})",
                       R"({"_id":"bad8","_type":"doc","_v":1,"keyValueData":"x"})",
                       R"({"_id":"bad9","_type":"doc","_v":1,"index":99})",
                       R"({"_id":"bad10","_type":"doc","_v":1,"category":5})",
                       R"({"_id":"bad11","_type":"doc","_v":1,"tags":["t"]})",
                       R"({"_id":"bad12","_type":"doc","_v":1,"created":"yesterday"})",
                       R"({"_id":"tag1","_type":"doc","_v":1,"title":"a document under a tag's uid"})",
                       R"({"_type":"doc","_v":1,"title":"no id"})",
                       R"({"_id":"d1","_type":"doc","_v":1,"title":"good","unknownField":1})"}));
    LogRecorder log;

    const SyncApplyOutcome outcome = applyOnce();

    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(object(QStringLiteral("bad%1").arg(i)), nullptr) << i;
    EXPECT_EQ(existing->title(), QStringLiteral("kept"));
    ASSERT_NE(object(QStringLiteral("d1")), nullptr);
    EXPECT_EQ(object(QStringLiteral("d1"))->title(), QStringLiteral("good"));
    // The file was readable, so it counts as read in spite of its bad records. Holding the client
    // back here would stop it for good, since the same records would fail again on the next run.
    EXPECT_EQ(outcome.positions.value(clientA), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("2 Invalid key unknownField for DocumentEntity")));
    EXPECT_TRUE(log->contains(QStringLiteral("2 Invalid change: gross is text, not of its type (_id bad1, _type doc)")));
    // Warnings name keys and types, never the values.
    for (const QString& m : log->messages(VelLogLevel::Warning))
        EXPECT_FALSE(m.contains(QStringLiteral("twelve")) || m.contains(QStringLiteral("yes"))) << m.toStdString();
}

TEST_F(SyncRemoteTest, elementsThatAreNoObjectsArePassedOverAndTheFileCountsAsRead)
{
    // The array in the middle is valid JSON but no record. It costs one log line with its count,
    // the records on both sides apply, and file 1 still follows, so the position reaches 2.
    writeFile(clientA, 0,
              records({R"({"_id":"t1","_type":"tag","_v":1,"title":"kept"})", R"([1,2])",
                       R"({"_id":"t2","_type":"tag","_v":1})"}));
    writeFile(clientA, 1, records({R"({"_id":"t3","_type":"tag","_v":1})"}));
    LogRecorder log;

    const SyncApplyOutcome outcome = applyOnce();

    EXPECT_NE(object(QStringLiteral("t1")), nullptr);
    EXPECT_NE(object(QStringLiteral("t2")), nullptr);
    EXPECT_NE(object(QStringLiteral("t3")), nullptr);
    EXPECT_EQ(outcome.positions.value(clientA), 2);
    EXPECT_TRUE(log->contains(QStringLiteral("1 ") + filePath(clientA, 0) + QStringLiteral(" holds 1 elements")));
}

TEST_F(SyncRemoteTest, sourceAndUnknownKindsAreIgnored)
{
    // Three of these fail by their type: source is not synced, and an entity's class name is not
    // accepted in place of a record type. The fourth has a valid type but a uid reserved for the
    // sync's own data, so it must not become a tag.
    writeFile(clientA, 0,
              records({R"({"_id":"s1","_type":"source","_v":1,"folderPath":"/tmp"})",
                       R"({"_id":"w1","_type":"WorkspaceEntity","_v":1,"title":"x"})",
                       R"({"_id":"b1","_type":"BaseEntity","_v":1,"title":"x"})",
                       R"({"_id":"sync.readPositions","_type":"tag","_v":1,"title":"x"})"}));

    applyOnce();

    EXPECT_EQ(object(QStringLiteral("s1")), nullptr);
    EXPECT_EQ(object(QStringLiteral("w1")), nullptr);
    EXPECT_EQ(object(QStringLiteral("b1")), nullptr);
    EXPECT_EQ(countOf(QStringLiteral("TagEntity"), QStringLiteral("sync.readPositions")), 0);
    // The position moves past a file from which nothing was taken, and the record that used the
    // reserved uid has not disturbed it.
    EXPECT_EQ(SyncRemotePositions::read(*moc), (SyncReadPositions{{clientA, 1}}));
}

TEST_F(SyncRemoteTest, dateUpdatedComesFromTheFileTimeWhenAFieldWasTaken)
{
    auto* tag = TagEntity::makeWithMOC(moc.get());
    tag->setUid(QStringLiteral("t1"));
    tag->setDateUpdated(QDateTime::fromSecsSinceEpoch(1000, QTimeZone::utc()));
    auto* other = TagEntity::makeWithMOC(moc.get());
    other->setUid(QStringLiteral("t2"));
    other->setDateUpdated(QDateTime::fromSecsSinceEpoch(1000, QTimeZone::utc()));
    // Title stands at version 9 here and the record for t2 brings version 1, so nothing is taken
    // and the date must stay at 1000. Stamping the file time on objects that did not change would
    // make them look freshly edited.
    SyncFieldHistory newer;
    newer.setVersion(QStringLiteral("title"), 9);
    newer.storeIn(*other);
    ASSERT_TRUE(moc->save().ok());
    // t2's record comes first and changes nothing; t1's record is taken.
    writeFile(clientA, 0,
              records({R"({"_id":"t2","_type":"tag","_v":1,"title":"older"})",
                       R"({"_id":"t1","_type":"tag","_v":1,"title":"new"})",
                       R"({"_id":"t3","_type":"tag","_v":1,"updated":5000})"}),
              2000);
    LogRecorder log;

    const SyncApplyOutcome outcome = applyOnce();

    EXPECT_EQ(tag->dateUpdated().toSecsSinceEpoch(), 2000);
    EXPECT_EQ(other->dateUpdated().toSecsSinceEpoch(), 1000);
    // A record that carries its own updated value wins over the file time: t3 ends at 5000, not
    // 2000.
    EXPECT_EQ(object(QStringLiteral("t3"))->dateUpdated().toSecsSinceEpoch(), 5000);
    EXPECT_EQ(outcome.appliedCount, 1);
    EXPECT_TRUE(log->contains(QStringLiteral("4 ✅ Applied 1 changes from remote sources.")));
}

TEST_F(SyncRemoteTest, theDuplicateCacheFollowsFilesDeletedMarksAndDeletions)
{
    writeFile(clientA, 0,
              records({R"({"_id":"d1","_type":"doc","_v":1,"asset":"asset:///aaaaaaaaaaaaaaaaaaaaaaaaaa/1/a.pdf?t=application/pdf&s=10&d=abc"})",
                       R"({"_id":"d2","_type":"doc","_v":1,"asset":"asset:///aaaaaaaaaaaaaaaaaaaaaaaaaa/2/b.pdf?t=application/pdf&s=20&d=def"})"}));
    DuplicateCache cache;
    // The setup holds a plain pointer to the cache, so the cache is declared before the reader and
    // outlives it.
    SyncRemoteSetup s = setup();
    s.duplicateCache = &cache;
    SyncRemoteChanges reader(s);

    applyAndSave(reader);
    const ObjectID d1 = object(QStringLiteral("d1"))->objectID();
    // The cache key is built from the asset's s and d parameters joined by a dot: s=10 and d=abc
    // give 10.abc.
    EXPECT_EQ(cache.objectIDForKey(QStringLiteral("10.abc")), d1);
    EXPECT_EQ(cache.objectIDForKey(QStringLiteral("20.def")), object(QStringLiteral("d2"))->objectID());

    // The two marks differ. The field deleted is an ordinary value that leaves d1 in the store,
    // while _deleted removes d2 altogether. Both must leave the cache, or a file imported again
    // would be taken for a duplicate of a document that is gone.
    writeFile(clientA, 1, records({R"({"_id":"d1","_type":"doc","_v":2,"deleted":true})",
                                   R"({"_id":"d2","_type":"doc","_v":2,"_deleted":true})"}));
    applyAndSave(reader);
    EXPECT_FALSE(cache.objectIDForKey(QStringLiteral("10.abc")).has_value());
    EXPECT_FALSE(cache.objectIDForKey(QStringLiteral("20.def")).has_value());

    writeFile(clientA, 2, records({R"({"_id":"d1","_type":"doc","_v":3,"deleted":false})"}));
    applyAndSave(reader);
    // Clearing the mark brings the entry back under the same object id, because d1 itself was
    // never removed. The record has no asset, so the key has to come from what the document
    // already holds.
    EXPECT_EQ(cache.objectIDForKey(QStringLiteral("10.abc")), d1);
}

// --- Deletions ----------------------------------------------------------------------------------

TEST_F(SyncRemoteTest, aDeletionWinsOverEveryHistory)
{
    auto* tag = TagEntity::makeWithMOC(moc.get());
    tag->setUid(QStringLiteral("t1"));
    SyncFieldHistory history;
    // The local title stands at 50 against a deletion at version 2. By the rule for fields the
    // local side would win, but a deletion is not weighed by version.
    history.setVersion(QStringLiteral("title"), 50);
    history.storeIn(*tag);
    ASSERT_TRUE(moc->save().ok());
    writeFile(clientA, 0, records({R"({"_id":"t1","_type":"tag","_v":2,"_deleted":true})"}));

    const SyncApplyOutcome outcome = applyOnce();

    EXPECT_EQ(object(QStringLiteral("t1")), nullptr);
    // The tombstone keeps the deletion's own version 2, not the 50 of the object that it removed.
    EXPECT_EQ(outcome.tombstones, (QList<SyncTombstone>{{QStringLiteral("t1"), QStringLiteral("tag"), 2}}));
}

struct DeletionOrderCase {
    const char* name;
    bool deletionFirst;
    bool sameFile;
};

class SyncRemoteDeletionOrderTest : public SyncRemoteTest, public ::testing::WithParamInterface<DeletionOrderCase> {};

TEST_P(SyncRemoteDeletionOrderTest, deletionAndUpdateOfOneUidEndTheSameInEitherOrder)
{
    const DeletionOrderCase& c = GetParam();
    // The update is newer than the deletion, 3 against 2, so comparing versions would bring d1
    // back. It also names t1 and c1, which are deleted as well: a relation must not bring them
    // back as placeholders.
    const QList<Value> update = records({R"({"_id":"d1","_type":"doc","_v":3,"title":"edited","tags":{"t1":1},"category":"c1"})"});
    const QList<Value> deletion = records({R"({"_id":"d1","_type":"doc","_v":2,"_deleted":true})",
                                           R"({"_id":"c1","_type":"category","_v":2,"_deleted":true})",
                                           R"({"_id":"t1","_type":"tag","_v":2,"_deleted":true})"});
    const QList<Value>& first = c.deletionFirst ? deletion : update;
    const QList<Value>& second = c.deletionFirst ? update : deletion;
    if (c.sameFile) {
        writeFile(clientA, 0, first + second);
    } else {
        writeFile(clientA, 0, first);
        writeFile(clientB, 0, second);
    }
    SyncTombstones tombstones(QDir(localFolder()).filePath(SyncTombstones::fileName()));
    SyncRemoteSetup s = setup();
    s.tombstones = &tombstones;
    SyncRemoteChanges reader(s);

    SyncApplyOutcome outcome = applyAndSave(reader);
    // Commit comes after the save and hands the deletions to the tombstones. Without it the next
    // run would know nothing of them.
    reader.commit(outcome);
    // Read once more, as a later round with every file present would.
    QDir(transactionsPath()).rename(clientA, QStringLiteral("dddddddddddddddddddddddddd"));
    // The new folder name has no stored position, so its file 0 is read from the start. Where that
    // file holds the update, client B's deletion is not read a second time, and what keeps the
    // three objects out is the tombstones committed above.
    outcome = applyAndSave(reader);
    reader.commit(outcome);

    EXPECT_EQ(object(QStringLiteral("d1")), nullptr);
    EXPECT_EQ(object(QStringLiteral("c1")), nullptr);
    EXPECT_EQ(object(QStringLiteral("t1")), nullptr);
    EXPECT_TRUE(tombstones.contains(QStringLiteral("d1")));
    EXPECT_TRUE(tombstones.contains(QStringLiteral("t1")));
}

INSTANTIATE_TEST_SUITE_P(Orders, SyncRemoteDeletionOrderTest,
                         ::testing::Values(DeletionOrderCase{"deletionThenUpdateInTwoClients", true, false},
                                           DeletionOrderCase{"updateThenDeletionInTwoClients", false, false},
                                           DeletionOrderCase{"deletionThenUpdateInOneFile", true, true},
                                           DeletionOrderCase{"updateThenDeletionInOneFile", false, true}),
                         [](const ::testing::TestParamInfo<DeletionOrderCase>& info) { return std::string(info.param.name); });

TEST_F(SyncRemoteTest, aTombstoneFromAnEarlierRunKeepsALateUpdateOut)
{
    SyncTombstones tombstones(QDir(localFolder()).filePath(SyncTombstones::fileName()));
    // The tombstone has version 4 and the late edit version 9, and still the edit is kept out.
    // Document d2 refers to the same uid as its category. An unknown uid would make a placeholder
    // there, but a deleted one leaves the relation empty.
    tombstones.record({{QStringLiteral("d1"), QStringLiteral("doc"), 4}});
    writeFile(clientA, 0, records({R"({"_id":"d1","_type":"doc","_v":9,"title":"late edit"})",
                                   R"({"_id":"d2","_type":"doc","_v":1,"category":"d1"})"}));
    SyncRemoteSetup s = setup();
    s.tombstones = &tombstones;
    SyncRemoteChanges reader(s);

    applyAndSave(reader);

    EXPECT_EQ(object(QStringLiteral("d1")), nullptr);
    ASSERT_NE(object(QStringLiteral("d2")), nullptr);
    EXPECT_EQ(documentOf(object(QStringLiteral("d2")))->category(), nullptr);
}

// --- Runs ---------------------------------------------------------------------------------------

// Runs a nested application while the first one merges conflict versions.
class ReentrantVersions : public SyncConflictVersions {
public:
    SyncRemoteChanges* reader = nullptr;
    ManagedObjectContext* moc = nullptr;
    bool nestedRefused = false;
    int roundDuringRun = 0;

    // The outer run calls this while it is active, which is the moment the test needs. The nested
    // call must come back without a value instead of waiting, since it is on the same thread and
    // would wait forever. The empty list then gives the outer run nothing to merge.
    QList<SyncConflictVersion> unresolvedConflictVersions(const QString&) override
    {
        roundDuringRun = reader->syncRound();
        nestedRefused = !reader->applyRemoteChanges(*moc).has_value();
        return {};
    }
    bool removeVersion(const SyncConflictVersion&) override { return true; }
};

TEST_F(SyncRemoteTest, aRunThatMeetsAnActiveOneReturnsAtOnce)
{
    writeFile(clientA, 0, records({R"({"_id":"t1","_type":"tag","_v":1})"}));
    ReentrantVersions versions;
    SyncRemoteSetup s = setup();
    s.conflictVersions = &versions;
    SyncRemoteChanges reader(s);
    // The reader is built from a setup that already points to versions, so the way back can be set
    // only now, before the run starts.
    versions.reader = &reader;
    versions.moc = moc.get();
    LogRecorder log;

    ASSERT_TRUE(reader.applyRemoteChanges(*moc).has_value());

    // The flag starts as false, so this also shows that the hook was reached. The refused call
    // does not count as a round: the number is 1 during the run and still 1 after it.
    EXPECT_TRUE(versions.nestedRefused);
    EXPECT_TRUE(log->contains(QStringLiteral("2 Sync is already active")));
    EXPECT_EQ(versions.roundDuringRun, 1);
    EXPECT_EQ(reader.syncRound(), 1);
    EXPECT_FALSE(reader.isSyncActive());
}

TEST_F(SyncRemoteTest, aStoreThatOutlivedItsStatusGetsNothingTwice)
{
    writeFile(clientA, 0, records({R"({"_id":"t1","_type":"tag","_v":1,"title":"one"})"}));
    // The argument makes this a first run, as it is for a machine without a status. The later
    // calls pass it again although the store is no longer empty, so the reader must not conclude
    // from a first run that there is nothing to search for.
    applyOnce(true);
    ASSERT_EQ(countOf(TagEntity::entityName(), QStringLiteral("t1")), 1);

    // status.json was lost: a fresh status, a first run, and the store still there.
    writeFile(clientA, 1, records({R"({"_id":"t1","_type":"tag","_v":2,"title":"two"})"}));
    applyOnce(true);
    EXPECT_EQ(countOf(TagEntity::entityName(), QStringLiteral("t1")), 1);
    EXPECT_EQ(object(QStringLiteral("t1"))->title(), QStringLiteral("two"));

    // Even without stored positions (every file read again) nothing is inserted twice.
    SyncRemotePositions::write(*moc, {});
    ASSERT_TRUE(moc->save().ok());
    applyOnce(true);
    EXPECT_EQ(countOf(TagEntity::entityName(), QStringLiteral("t1")), 1);
}

TEST_F(SyncRemoteTest, aFirstRunIntoAnEmptyStoreStoresSilentlyAndLogsNoRecordLines)
{
    writeFile(clientA, 0,
              records({R"({"_id":"d1","_type":"doc","_v":1,"title":"doc","category":"c1","tags":{"t1":1}})",
                       R"({"_id":"c1","_type":"category","_v":1,"title":"Fuel"})"}));
    LogRecorder log;

    applyOnce(true);

    // Lines for single records are left out in such a run, but the summary of each file stays, so
    // the log still shows how far it came.
    EXPECT_FALSE(log->contains(QStringLiteral("🔍 Applying change")));
    EXPECT_FALSE(log->contains(QStringLiteral("Applying 2 changes")));
    EXPECT_TRUE(log->contains(QStringLiteral("Processed successfully cid=") + clientA + QStringLiteral(" index=0 with 2 changes")));
    // Both sides of the relations reach the store.
    stack.reset();
    // Opening the store again makes the checks read what was written, not objects still in memory.
    // A relation stored from the document's side alone would show here as a category without
    // documents.
    openStore();
    auto* category = dynamic_cast<CategoryEntity*>(object(QStringLiteral("c1")));
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(category->title(), QStringLiteral("Fuel"));
    ASSERT_EQ(category->documents().size(), 1);
    EXPECT_EQ(category->documents().first()->uid(), QStringLiteral("d1"));
    EXPECT_EQ(titlesOf(documentOf(object(QStringLiteral("d1")))->tags()), QStringList{QStringLiteral("t1")});
}

// --- The whole sync with its save ---------------------------------------------------------------

class SyncRemoteSaveTest : public SyncRemoteTest {
protected:
    // Runs the sync off the main thread (its save waits for the main context's queue).
    std::optional<Result<SyncApplyOutcome>> sync(SyncRemoteChanges& reader)
    {
        // The main thread must keep turning while the sync runs. If it simply blocked on the
        // future, the save would wait for the main context's queue and the two would hold each
        // other up. An empty optional means that the run was refused, and a Result with an error
        // that it ran and failed.
        std::future<std::optional<Result<SyncApplyOutcome>>> done =
            std::async(std::launch::async, [&] { return reader.syncRemoteChanges(moc); });
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
        return done.get();
    }

    QString statusPath() const { return QDir(localFolder()).filePath(QStringLiteral("status.json")); }
};

TEST_F(SyncRemoteSaveTest, aFailedSaveLeavesPositionsStatusAndTombstonesAsTheyWere)
{
    writeFile(clientA, 0, records({R"({"_id":"t1","_type":"tag","_v":1,"title":"one"})",
                                   R"({"_id":"gone","_type":"tag","_v":1,"_deleted":true})"}));
    QDir().mkpath(localFolder());
    SyncStatus status;
    status.localClientId = localId;
    SyncStatusKeeper keeper(statusPath(), status);
    SyncTombstones tombstones(QDir(localFolder()).filePath(SyncTombstones::fileName()));
    SyncRemoteSetup s = setup(true);
    s.statusKeeper = &keeper;
    s.tombstones = &tombstones;
    bool failSave = true;
    // Stands in for the save of the child context, so that one reader can fail first and succeed
    // later. The successful branch passes the remote origin, which marks the changes as not made
    // here.
    s.save = [&failSave](QBPrivateManagedObjectContext& child) -> Result<void> {
        if (failSave)
            return Error::withMessage(QStringLiteral("disk full"));
        return child.qzSaveToParent(ChangeOrigin::Remote);
    };
    SyncRemoteChanges reader(s);

    const auto failed = sync(reader);
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->ok());
    // The keeper writes its file apart from the run, so the checks wait for it. Otherwise a wrong
    // write still under way could go unseen.
    keeper.waitUntilWritten();
    EXPECT_TRUE(keeper.status().remoteClientIndex.isEmpty());
    EXPECT_TRUE(SyncRemotePositions::read(*moc).isEmpty());
    EXPECT_FALSE(tombstones.contains(QStringLiteral("gone")));
    EXPECT_EQ(object(QStringLiteral("t1")), nullptr);
    // A first run that failed is still a first run, and the next attempt starts again at file 0
    // because no position was kept.
    EXPECT_TRUE(reader.firstRun());

    failSave = false;
    const auto saved = sync(reader);
    ASSERT_TRUE(saved.has_value() && saved->ok());
    keeper.waitUntilWritten();
    EXPECT_NE(object(QStringLiteral("t1")), nullptr);
    EXPECT_EQ(keeper.status().remoteClientIndex, (QMap<QString, std::int64_t>{{clientA, 1}}));
    // Reads the file back as well, since the keeper's status in memory alone would not show that
    // the position was written.
    EXPECT_EQ(readSyncStatus(statusPath()).value_or(SyncStatus{}).remoteClientIndex, (QMap<QString, std::int64_t>{{clientA, 1}}));
    EXPECT_TRUE(tombstones.contains(QStringLiteral("gone")));
    EXPECT_FALSE(reader.firstRun());

    // The positions reached the store with the changes.
    stack.reset();
    openStore();
    EXPECT_EQ(SyncRemotePositions::read(*moc), (SyncReadPositions{{clientA, 1}}));
    EXPECT_NE(object(QStringLiteral("t1")), nullptr);
}

// A bounded run: parts end at whole files once they hold the bound's records; each part is saved
// with its positions before the next is read; objects of an earlier part are found again (a first
// run into an empty store never searches); a failed part leaves the position at the last saved one.
TEST_F(SyncRemoteSaveTest, aBoundedRunSavesPartByPartAndEndsAsOneWholeRun)
{
    writeFile(clientA, 0, records({R"({"_id":"t1","_type":"tag","_v":1,"title":"one"})",
                                   R"({"_id":"c1","_type":"category","_v":1,"title":"Fuel"})"}));
    writeFile(clientA, 1, records({R"({"_id":"d1","_type":"doc","_v":1,"title":"first","category":"c1","tags":{"t1":1,"t2":1}})"}));
    writeFile(clientA, 2, records({R"({"_id":"t2","_type":"tag","_v":1,"title":"two"})",
                                   R"({"_id":"gone","_type":"tag","_v":1,"_deleted":true})"}));
    writeFile(clientA, 3, records({R"({"_id":"d2","_type":"doc","_v":1,"title":"second","tags":{"t1":1}})",
                                   R"({"_id":"d1","_type":"doc","_v":2,"title":"first, renamed","tags":{"t2":null}})"}));
    // The deletion of gone is in file 2 and this newer record in file 4, so they fall into
    // different parts, and here even into different runs. Nothing but the committed tombstone can
    // keep the object out.
    writeFile(clientA, 4, records({R"({"_id":"gone","_type":"tag","_v":2,"title":"back?"})"}));
    QDir().mkpath(localFolder());
    SyncTombstones tombstones(QDir(localFolder()).filePath(SyncTombstones::fileName()));
    SyncRemoteSetup s = setup(true);
    s.tombstones = &tombstones;
    // With a bound of 2, file 0 fills a part with its two records. File 1 has one, so file 2 is
    // added and the part holds three. File 3 fills the next one, and file 4 is left for the last.
    s.recordsPerPart = 2;
    int saves = 0;
    int failAt = 3;
    QList<SyncReadPositions> positionsSaved;
    s.save = [&](QBPrivateManagedObjectContext& child) -> Result<void> {
        if (++saves == failAt)
            return Error::withMessage(QStringLiteral("disk full"));
        const Result<void> saved = child.qzSaveToParent(ChangeOrigin::Remote);
        // This callback runs on the sync thread, so the positions are read on the main context's
        // own queue. They are noted after a successful save alone, which shows that they arrive
        // together with the part's objects.
        if (saved)
            moc->performAndWait([&] { positionsSaved.append(SyncRemotePositions::read(*moc)); });
        return saved;
    };
    SyncRemoteChanges reader(s);

    // Parts: file 0; files 1 and 2; file 3 (fails); nothing is committed past file 2.
    const auto failed = sync(reader);
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->ok());
    EXPECT_EQ(positionsSaved, (QList<SyncReadPositions>{{{clientA, 1}}, {{clientA, 3}}}));
    EXPECT_EQ(SyncRemotePositions::read(*moc), (SyncReadPositions{{clientA, 3}}));
    // The second part was saved and committed before the third failed, so its deletion stands even
    // though the run as a whole reports an error.
    EXPECT_TRUE(tombstones.contains(QStringLiteral("gone")));
    EXPECT_EQ(object(QStringLiteral("d2")), nullptr);
    EXPECT_TRUE(reader.firstRun());

    // The counter is already at 3 and is raised before it is compared, so it never meets 0 and no
    // further save fails.
    failAt = 0;
    positionsSaved.clear();
    const auto saved = sync(reader);
    ASSERT_TRUE(saved.has_value() && saved->ok());
    // The run resumes at file 3, the one that failed. Its two records make one part and file 4 the
    // other, so the positions are 4 and then 5.
    EXPECT_EQ(positionsSaved, (QList<SyncReadPositions>{{{clientA, 4}}, {{clientA, 5}}}));
    EXPECT_EQ((*saved)->positions, (SyncReadPositions{{clientA, 5}}));
    EXPECT_FALSE((*saved)->more);
    EXPECT_FALSE(reader.firstRun());

    stack.reset();
    openStore();
    for (const char* uid : {"t1", "t2", "c1", "d1", "d2"})
        EXPECT_EQ(countOf(BaseEntity::entityName(), QString::fromLatin1(uid)), 1) << uid;
    EXPECT_EQ(object(QStringLiteral("gone")), nullptr);
    auto* d1 = documentOf(object(QStringLiteral("d1")));
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1->title(), QStringLiteral("first, renamed"));
    // The tag t2 was added in the second part and taken out by the record that failed at first.
    // This result shows that the repeated part was applied in full.
    EXPECT_EQ(titlesOf(d1->tags()), QStringList{QStringLiteral("t1")});
    EXPECT_EQ(object(QStringLiteral("t2"))->title(), QStringLiteral("two"));
    auto* category = dynamic_cast<CategoryEntity*>(object(QStringLiteral("c1")));
    ASSERT_NE(category, nullptr);
    ASSERT_EQ(category->documents().size(), 1);
    EXPECT_EQ(category->documents().first()->uid(), QStringLiteral("d1"));
    auto* t1 = dynamic_cast<TagEntity*>(object(QStringLiteral("t1")));
    ASSERT_NE(t1, nullptr);
    // The tag from the first part is linked to d1 from the second and to d2 from the later run.
    // Had a part made its own copy of t1, the two documents would be split between the copies.
    EXPECT_EQ(t1->document().size(), 2);
}

}  // namespace
