/*
 * Drives a change collector through real saves of a main context and checks what each round leaves
 * behind: a transaction file, the version and field history on the object, tombstones, duplicate
 * keys and notifications. A typical test edits entities, calls save() and reads file n, where n
 * counts from 0 the rounds that wrote something. The fixture's file helpers wait for the writer
 * first, so they can be called right after a save. Recorded notifications pile up over the rounds
 * of a test, which is why the list is cleared before the round under examination.
 */
#include "sync/SyncLocalChangeCollector.h"

#include "SyncLocalFixture.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentTypeEntity.h"
#include "model/SenderEntity.h"
#include "model/SourceEntity.h"
#include "model/TagEntity.h"
#include "model/library/AssetInfo.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Json.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "sync/SyncFieldHistory.h"

#include "model/ModelFixture.h"

#include <QDate>
#include <QTimeZone>

#include <thread>

using synctest::SyncLocalTest;
using testsupport::spinFor;
using testsupport::spinUntil;

namespace {

// Inserts an entity and gives it its uid without saving, so values set before the next save()
// travel in the same first round as the insert.
template <typename T>
T* make(ManagedObjectContext& moc, const char* uid)
{
    T* object = moc.insertNewObject<T>();
    object->setUid(QString::fromUtf8(uid));
    return object;
}

// Text that does not parse fails the test but still yields a null value, so the caller's
// comparison runs on instead of reading a failed result.
Value json(const char* text)
{
    Result<Value> parsed = parseJson(QByteArray(text));
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : Value();
}

// The record of the uid among the records (null when there is none).
Value recordOf(const QList<Value>& records, const char* uid)
{
    for (const Value& record : records)
        if (record.value(QStringLiteral("_id")).stringValue() == QString::fromUtf8(uid))
            return record;
    return Value();
}

// Works on the raw line, not a decoded record, so that digits and key order can be compared as
// they stand in the file. The closing quote belongs to the search text and keeps d1 from matching
// d10. The result is empty when no line has the uid.
QByteArray lineOf(const QList<QByteArray>& lines, const char* uid)
{
    const QByteArray needle = QByteArray("\"_id\":\"") + uid + '"';
    for (const QByteArray& line : lines)
        if (line.contains(needle))
            return line;
    return {};
}

// Noon of a calendar day in the user's time zone, and the day's number counted from 1970-01-01.
QDateTime noonOf(int year, int month, int day)
{
    // Midnight can be missing on a day when the clocks go forward; noon keeps clear of that and of
    // the day's edges.
    return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::systemTimeZone());
}
// Counts between plain dates, so time zones and clock changes cannot shift it. For 2024-03-15 that
// is 19723 days up to the start of 2024 plus 74 more, giving 19797.
qint64 dayNumber(int year, int month, int day)
{
    return QDate(1970, 1, 1).daysTo(QDate(year, month, day));
}

}  // namespace

TEST_F(SyncLocalTest, AnInsertWritesEveryValueInItsFileForm)
{
    auto* sender = make<SenderEntity>(*moc, "s1");
    sender->setTitle(QStringLiteral("Stadtwerke"));
    auto* doc = make<DocumentEntity>(*moc, "d1");
    // The extra 700 ms tell rounding down from rounding to the nearest second: the file must say
    // 1704067200, not 1704067201.
    doc->setDateCreated(QDateTime::fromMSecsSinceEpoch(1704067200700, Qt::UTC));
    doc->setTitle(QStringLiteral("Strom/Gas"));
    doc->setGross(Decimal::fromString(u"-123.45"));
    doc->setExchangeRate(Decimal::fromString(u"1.0842000000000000001"));
    doc->setDate(noonOf(2024, 3, 15));
    // Attribute names and file keys differ for several fields: inbox is written as star,
    // countryString as iban, and the sender as contact, holding the uid of the related object.
    doc->setInbox(true);
    doc->setCurrencyCode(QStringLiteral("EUR"));
    doc->setCountryString(QStringLiteral("DE"));
    doc->setStatusCode(7);
    doc->setSender(sender);
    save();

    const QList<QByteArray> lines = linesOf(0);
    // One line for each of the two objects. The count also shows that the body has no closing
    // newline, which would add an empty third element.
    ASSERT_EQ(lines.size(), 2);
    // Every changed key under its file name; the amounts with their own digits, integer tokens
    // for the version, the day number and the creation seconds (rounded down); the attribute
    // names, the uid, index, color and dateUpdated never.
    const QByteArray expected =
        R"({"_id":"d1","_type":"doc","_v":1,"busy":false,"confirmed":false,"contact":"s1","created":1704067200,)"
        R"("credit":false,"currency":"EUR","date":)" + QByteArray::number(dayNumber(2024, 3, 15))
        + R"(,"deleted":false,"exchangeRate":1.0842000000000000001,"gross":-123.45,"hide":false,"iban":"DE",)"
          R"("ocr":false,"star":true,"statusCode":7,"title":"Strom/Gas"})";
    // Comparing the bytes also pins the key order and the false written for flags that this test
    // never sets, such as busy and ocr.
    EXPECT_EQ(lineOf(lines, "d1"), expected);
    // Read back, the amounts are the same exact decimals (a double would lose the last digit).
    const Value decoded = recordOf(transactionOf(0).records, "d1");
    EXPECT_TRUE(decoded.value(QStringLiteral("exchangeRate")).isDecimal());
    EXPECT_EQ(decoded.value(QStringLiteral("exchangeRate")).decimalValue().toString(), QStringLiteral("1.0842000000000000001"));
    EXPECT_EQ(decoded.value(QStringLiteral("gross")).decimalValue().toString(), QStringLiteral("-123.45"));

    const Value senderRecord = recordOf(transactionOf(0).records, "s1");
    EXPECT_EQ(senderRecord.value(QStringLiteral("_type")), Value("contact"));
    EXPECT_EQ(senderRecord.value(QStringLiteral("title")), Value("Stadtwerke"));
    // The inverse side of the relation never travels.
    EXPECT_FALSE(senderRecord.contains(QStringLiteral("documents")));
    // The time in the header is the fixture's fixed clock, not the real time of the run.
    EXPECT_EQ(transactionOf(0).header.t, 1710000000);
}

TEST_F(SyncLocalTest, EachRoundRaisesTheVersionAndRecordsTheFieldHistoryUnderAttributeNames)
{
    auto* doc = make<DocumentEntity>(*moc, "d1");
    save();
    EXPECT_EQ(doc->index(), 1);
    EXPECT_EQ(doc->dateUpdated(), now);

    // Moving the clock lets the later check of dateUpdated tell a fresh stamp from the one left by
    // the insert.
    now = now.addSecs(60);
    doc->setTitle(QStringLiteral("Miete"));
    save();
    // Two edits before one save make one round, so both fields share version 3.
    doc->setInbox(true);
    doc->setArchived(true);
    save();

    // An update carries its identity, type and version plus the changed field, unlike the full
    // record of an insert.
    EXPECT_EQ(transactionOf(1).records, QList<Value>{json(R"({"_id":"d1","_type":"doc","_v":2,"title":"Miete"})")});
    EXPECT_EQ(transactionOf(2).records,
              QList<Value>{json(R"({"_id":"d1","_type":"doc","_v":3,"hide":true,"star":true})")});
    EXPECT_EQ(doc->index(), 3);
    EXPECT_EQ(doc->dateUpdated(), now);
    const SyncFieldHistory history = SyncFieldHistory::of(*doc);
    EXPECT_EQ(history.version(QStringLiteral("title")), 2);
    EXPECT_EQ(history.version(QStringLiteral("inbox")), 3);
    EXPECT_EQ(history.version(QStringLiteral("archived")), 3);
    // star and hide are the file keys of inbox and archived. The history knows the attribute
    // names, so a lookup by file key finds nothing.
    EXPECT_FALSE(history.version(QStringLiteral("star")).has_value());
    EXPECT_FALSE(history.version(QStringLiteral("hide")).has_value());
    // The status holds the number the next file will get: files 0, 1 and 2 are written, so it is
    // 3.
    EXPECT_EQ(statusLocalIndex(), 3);
    // The collector's own silent writes (index, color, dateUpdated) made no round of their own.
    EXPECT_EQ(fileCount(), 3);
}

TEST_F(SyncLocalTest, SetFieldsTravelAsMemberDeltasWithOneHistoryEntryPerMember)
{
    auto* t1 = make<TagEntity>(*moc, "t1");
    auto* t2 = make<TagEntity>(*moc, "t2");
    auto* t3 = make<TagEntity>(*moc, "t3");
    auto* doc = make<DocumentEntity>(*moc, "d1");
    doc->setTags({t1, t2});
    save();
    EXPECT_EQ(recordOf(transactionOf(0).records, "d1").value(QStringLiteral("tags")), json(R"({"t1":1,"t2":1})"));

    // Going from {t1, t2} to {t2, t3} removes t1, written as null, and adds t3, written as 1. t2
    // stays in the set and is left out of the record.
    doc->setTags({t2, t3});
    save();
    EXPECT_EQ(recordOf(transactionOf(1).records, "d1").value(QStringLiteral("tags")), json(R"({"t1":null,"t3":1})"));
    const SyncFieldHistory history = SyncFieldHistory::of(*doc);
    EXPECT_EQ(history.version(QStringLiteral("tags.t1")), 2);
    // The second round did not touch t2, so it keeps the version of the round that added it.
    EXPECT_EQ(history.version(QStringLiteral("tags.t2")), 1);
    EXPECT_EQ(history.version(QStringLiteral("tags.t3")), 2);
    EXPECT_FALSE(history.version(QStringLiteral("tags")).has_value());
}

TEST_F(SyncLocalTest, DeletionsComeFirstLeaveATombstoneAndRefreshTreeAndCount)
{
    auto* doc = make<DocumentEntity>(*moc, "d1");
    auto* other = make<DocumentEntity>(*moc, "d2");
    auto* folder = make<SourceEntity>(*moc, "src1");
    save();
    posted.clear();

    // This edit is made before the deletion, so the deletion standing first in the file comes from
    // the collector's ordering and not from the order of the calls.
    other->setTitle(QStringLiteral("kept"));
    ASSERT_TRUE(moc->deleteObject(doc).ok());
    save();
    const QList<Value> records = transactionOf(1).records;
    ASSERT_EQ(records.size(), 2);
    // A deletion counts as a change of its own: the insert gave d1 version 1, so the deletion and
    // its tombstone carry 2.
    EXPECT_EQ(records[0], json(R"({"_deleted":true,"_id":"d1","_type":"doc","_v":2})"));
    EXPECT_EQ(records[1].value(QStringLiteral("_id")), Value("d2"));
    const std::optional<SyncTombstone> tombstone = tombstones.find(QStringLiteral("d1"));
    ASSERT_TRUE(tombstone.has_value());
    EXPECT_EQ(*tombstone, (SyncTombstone{QStringLiteral("d1"), QStringLiteral("doc"), 2}));
    EXPECT_TRUE(posted.contains(SyncNotification::shouldUpdateTree));
    EXPECT_TRUE(posted.contains(QBBillvaneLibraryBase::shouldCheckDocumentCountNotification));

    // A tracked folder is never written, its deletion still refreshes the tree.
    posted.clear();
    ASSERT_TRUE(moc->deleteObject(folder).ok());
    save();
    EXPECT_EQ(fileCount(), 2);
    // The list is compared as a whole: unlike a deleted document, a deleted folder does not ask
    // for a document count check.
    EXPECT_EQ(posted, QStringList{SyncNotification::shouldUpdateTree});
    EXPECT_FALSE(tombstones.contains(QStringLiteral("src1")));
}

TEST_F(SyncLocalTest, RoundsWithoutSyncedContentWriteNothing)
{
    auto* doc = make<DocumentEntity>(*moc, "d1");
    auto* folder = make<SourceEntity>(*moc, "src1");
    save();
    ASSERT_EQ(fileCount(), 1);

    // The cases run one after another on the same objects, so each starts from what the one before
    // left, and the file count has to stay at 1 throughout.
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a tracked folder's change", [&] { folder->setTitle(QStringLiteral("Scans")); }},
        {"only the collector's own values", [&] {
             doc->setSilentPrimitiveValue(PropertyValue(Value(99)), QStringLiteral("index"));
             doc->setKVOPrimitiveValue(PropertyValue(now.addDays(1)), QStringLiteral("dateUpdated"));
         }},
        {"a value without JSON form", [&] { doc->setKeyValueData(QByteArray("\x01\x02", 2)); }},
        {"an object without uid", [&] { make<TagEntity>(*moc, "")->setTitle(QStringLiteral("x")); }},
    };
    for (const auto& c : cases) {
        c.change();
        // Read after the change because the second case itself sets the index to 99; the round
        // must leave 99 as it is and not raise it to 100.
        const qint64 indexBefore = doc->index();
        save();
        writer->waitUntilWritten();
        EXPECT_EQ(fileCount(), 1) << c.what;
        EXPECT_EQ(doc->index(), indexBefore) << c.what;
    }
}

TEST_F(SyncLocalTest, ChangesFromAnotherMachineAreNotifiedButNeverWrittenBack)
{
    auto* doc = make<DocumentEntity>(*moc, "d1");
    save();
    ASSERT_EQ(doc->index(), 1);
    const SyncFieldHistory historyBefore = SyncFieldHistory::of(*doc);
    posted.clear();

    const auto child = moc->qzPrivateMOC();
    const ObjectID id = doc->objectID();
    child->performAndWait([&] {
        // The document is looked up again by its ID because the edit has to be made on the child
        // context's own object, not on the one belonging to the main context.
        auto* remote = dynamic_cast<DocumentEntity*>(child->objectWithID(id));
        ASSERT_NE(remote, nullptr);
        remote->setInbox(true);
        remote->setTitle(QStringLiteral("from elsewhere"));
        // The origin passed here sets this round apart from a user's edit: the collector still
        // posts notifications for it but writes no file and raises no version.
        ASSERT_TRUE(child->save(ChangeOrigin::Remote).ok());
    });
    // The child's save reaches the observers through the event loop, so the test waits for the
    // badge notification that the inbox change causes.
    ASSERT_TRUE(spinUntil([&] { return posted.contains(SyncNotification::shouldUpdateBadge); }));
    writer->waitUntilWritten();

    EXPECT_EQ(fileCount(), 1);
    EXPECT_EQ(doc->index(), 1);
    EXPECT_EQ(SyncFieldHistory::of(*doc), historyBefore);
    // Two fields changed on the document, yet its table cell is announced once.
    EXPECT_EQ(posted.count(SyncNotification::shouldUpdateTableCell + QLatin1Char(' ') + id.uriRepresentation()), 1);

    // The user's next edit is written as usual.
    doc->setNotes(QStringLiteral("mine"));
    save();
    // Version 2 follows directly on the untouched 1, and the title and inbox value from the other
    // machine are not carried along.
    EXPECT_EQ(transactionOf(1).records, QList<Value>{json(R"({"_id":"d1","_type":"doc","_v":2,"notes":"mine"})")});
}

TEST_F(SyncLocalTest, NotificationsArePostedInTheirOrderWithOneTableCellPerObject)
{
    auto* type = make<DocumentTypeEntity>(*moc, "ty1");
    auto* a = make<DocumentEntity>(*moc, "a");
    auto* b = make<DocumentEntity>(*moc, "b");
    save();
    // The change count is cleared later on the main queue. Waiting for the first clearing here
    // lets the later waits for 2 and 3 stand for their own rounds.
    ASSERT_TRUE(spinUntil([&] { return *changeCountCleared == 1; }));
    posted.clear();

    // The edits to a and b together touch fields behind each kind of notification, while several
    // edits to one object must still give a single table cell.
    a->setInbox(true);
    a->setConfirmed(true);
    a->setRotation(true);
    a->setDate(noonOf(2024, 1, 2));
    b->setCurrencyCode(QStringLiteral("CHF"));
    b->setDocumentType(type);
    save();
    const QString cellA = SyncNotification::shouldUpdateTableCell + QLatin1Char(' ') + a->objectID().uriRepresentation();
    const QString cellB = SyncNotification::shouldUpdateTableCell + QLatin1Char(' ') + b->objectID().uriRepresentation();
    // Three notifications for tree, badge and PDF view, one cell for each of the two documents,
    // then the count check and the view make seven.
    ASSERT_EQ(posted.size(), 7) << posted.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(posted.mid(0, 3), (QStringList{SyncNotification::shouldUpdateTree, SyncNotification::shouldUpdateBadge,
                                             SyncNotification::shouldUpdatePDFView}));
    // The order of the two cells is left open, so they are compared as a set.
    EXPECT_EQ(QSet<QString>(posted.begin() + 3, posted.begin() + 5), (QSet<QString>{cellA, cellB}));
    EXPECT_EQ(posted.mid(5), (QStringList{QBBillvaneLibraryBase::shouldCheckDocumentCountNotification, SyncNotification::shouldUpdateView}));
    EXPECT_TRUE(spinUntil([&] { return *changeCountCleared == 2; }));

    // A round without payload only clears the change count.
    posted.clear();
    // Handed to the collector directly, as a notification with empty user info, because a save
    // with nothing changed might not start a round at all.
    collector->collectLocalChanges(Notification{ContextNotification::objectsDidChange, nullptr, {}});
    EXPECT_TRUE(spinUntil([&] { return *changeCountCleared == 3; }));
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(fileCount(), 2);
}

TEST_F(SyncLocalTest, DocumentFilesAndDeletionKeepTheDuplicateCacheCurrent)
{
    const AssetContent pdf = AssetContent::fromData("%PDF-1.4 bill", QStringLiteral("application/pdf"), QStringLiteral("bill.pdf"));
    const AssetContent scan = AssetContent::fromData("JPEG scan", QStringLiteral("image/jpeg"), QStringLiteral("scan.jpg"));
    // Has the name and type of the first PDF but other bytes. The checks below depend on this
    // giving a different key.
    const AssetContent newer = AssetContent::fromData("%PDF-1.4 bill, edited", QStringLiteral("application/pdf"), QStringLiteral("bill.pdf"));
    const QString pdfKey = *assetDuplicateKey(pdf);
    const QString scanKey = *assetDuplicateKey(scan);
    const QString newerKey = *assetDuplicateKey(newer);

    auto* doc = make<DocumentEntity>(*moc, "d1");
    // No asset is stored in this test, just URLs are set, so the cache has to get its keys without
    // reading the files.
    doc->setFilePath(assetUrl(synctest::clientId, 0, pdf));
    doc->setOriginalFilePath(assetUrl(synctest::clientId, 1, scan));
    save();
    const ObjectID id = doc->objectID();
    EXPECT_EQ(duplicates.objectIDForKey(pdfKey), id);
    EXPECT_EQ(duplicates.objectIDForKey(scanKey), id);

    // rotation travels under the key deleted. Setting it takes both of the document's keys out of
    // the cache although the object still exists, and resetting it below brings them back.
    doc->setRotation(true);
    save();
    EXPECT_FALSE(duplicates.objectIDForKey(pdfKey).has_value());
    EXPECT_FALSE(duplicates.objectIDForKey(scanKey).has_value());
    EXPECT_EQ(recordOf(transactionOf(1).records, "d1").value(QStringLiteral("deleted")), Value(true));

    doc->setRotation(false);
    save();
    EXPECT_EQ(duplicates.objectIDForKey(pdfKey), id);
    EXPECT_EQ(duplicates.objectIDForKey(scanKey), id);

    // Replacing the file must drop the old key as well as add the new one; otherwise the former
    // contents would still count as present.
    doc->setFilePath(assetUrl(synctest::clientId, 2, newer));
    save();
    EXPECT_FALSE(duplicates.objectIDForKey(pdfKey).has_value());
    EXPECT_EQ(duplicates.objectIDForKey(newerKey), id);
    EXPECT_EQ(recordOf(transactionOf(3).records, "d1").value(QStringLiteral("asset")),
              Value(assetUrl(synctest::clientId, 2, newer)));

    // Deleted for good (the emptied Trash): its contents are new again.
    ASSERT_TRUE(moc->deleteObject(doc));
    save();
    EXPECT_FALSE(duplicates.objectIDForKey(newerKey).has_value());
    EXPECT_FALSE(duplicates.objectIDForKey(scanKey).has_value());
}

TEST_F(SyncLocalTest, ARoundHandedOverOffTheMainThreadIsRefused)
{
    auto* doc = make<DocumentEntity>(*moc, "d1");
    // Built by hand because a save would deliver the round through the fixture's observer instead
    // of from the thread this test chooses.
    ObjectsDidChange changes;
    changes.context = moc.get();
    changes.inserted = {doc};
    LogRecorder log;
    // Joined at once, so the references captured by the lambda stay valid and the checks below do
    // not race with the call.
    std::thread([&] { collector->collectLocalChanges(changes); }).join();
    EXPECT_TRUE(log->contains(QStringLiteral("Not on main thread")));
    EXPECT_EQ(fileCount(), 0);
    // The version is still 0, which shows that the round was turned away before it touched the
    // object.
    EXPECT_EQ(doc->index(), 0);
}
