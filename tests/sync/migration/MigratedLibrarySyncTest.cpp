// An old library met by the library controller: the offer is made, the migration runs, the new
// folder opens through the controller, and a second machine syncs it and holds every document
// with its values and files.

#include "OldLibraryFixture.h"
#include "model/library/LibraryTestSupport.h"
#include "sync/harness/SyncMachine.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/TagEntity.h"
#include "platform/foundation/Decimal.h"
#include "sync/SyncServices.h"
#include "sync/migration/QBMigrationOffer.h"

#include <QDateTime>
#include <QTimeZone>

using namespace librarytest;

namespace {

// Enough to cover every mix of the cycles in buildOldLibrary: a category is missing every 5th
// time, a file every 4th and tags every 7th, and these repeat together after 140 documents.
constexpr int documentCount = 240;

// Answers the offer with "migrate" and the given location.
struct ChoosingPrompter : QBMigrationPrompter {
    QString location;
    int alerts = 0;
    // Both answers are given inside the call, so no window or user is needed. The count lets the
    // test check that the offer was made exactly once.
    void runAlert(const QString&, const QString&, const QStringList&, std::function<void(int)> completion) override
    {
        ++alerts;
        completion(0);
    }
    void beginSavePanel(const QBMigrationSavePanel&, std::function<void(std::optional<QString>)> completion) override
    {
        completion(location);
    }
};

// What each old document holds, as the new store must show it.
struct OldDocument {
    // Relations are held as uids, not as row keys, because uids are what the migrated store can be
    // asked for. An empty category means none, and the tags are sorted.
    QString title;
    QString gross;
    QString category;
    QStringList tags;
    QByteArray file;  // empty: none
};

// Hex text keeps a mismatch readable in the failure message. A file that can't be opened gives an
// empty text, which differs from the hex of any expected file.
QString fileBytesOf(const QBBillvaneLibrary& library, const DocumentEntity& document)
{
    const QUrl url = library.fileUrlForAssetUrl(document.filePath());
    QFile file(url.toLocalFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().toHex()) : QString();
}

}  // namespace

class MigratedLibrarySyncTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        installSyncEngine();
        // Keeps changes in the library folder from starting syncs by themselves; both libraries of
        // this test use the same folder.
        QBUserDefaults::standard()->setBool(true, QStringLiteral("SyncIgnoreFileChanges"));
        prompter = std::make_shared<ChoosingPrompter>();
        // The location is set before the prompter is installed, so it is ready whenever the offer
        // asks for it.
        prompter->location = path(QStringLiteral("Chosen/New.billvane"));
        installMigrationOffer(prompter);
    }
    void TearDown() override
    {
        // The second machine closes its library before the base class takes its set-up down.
        // Removing the prompter keeps the offer from reaching into later tests.
        second.reset();
        installMigrationOffer(nullptr);
        LibraryTest::TearDown();
    }

    // An old library of documentCount documents with categories, tags and files.
    QMap<QString, OldDocument> buildOldLibrary(const QString& folder)
    {
        QMap<QString, OldDocument> expected;
        OldLibraryFixture old(folder);
        QList<std::int64_t> categories;
        for (int i = 0; i < 4; ++i)
            categories.append(old.insert("CategoryEntity", {{"uid", QString("cat%1").arg(i)}, {"title", QString("Category %1").arg(i)}}));
        QList<std::int64_t> tags;
        for (int i = 0; i < 6; ++i)
            tags.append(old.insert("TagEntity", {{"uid", QString("tag%1").arg(i)}, {"title", QString("tag %1").arg(i)}}));
        // Each property follows its own cycle. Document 9 has gross 28.09, category cat1, a file
        // ending in nine x and the tags tag3 and tag5. Document 35 has no category, no file and no
        // tags, as 35 is divisible by 5 and 7 and leaves 3 when divided by 4.
        for (int i = 0; i < documentCount; ++i) {
            OldDocument doc;
            const QString uid = QString("doc%1").arg(i, 3, 10, QChar('0'));
            doc.title = QString("Receipt %1").arg(i);
            doc.gross = QString("%1.%2").arg(i * 3 + 1).arg(i % 100, 2, 10, QChar('0'));
            QMap<QString, Value> row = {{"uid", uid},
                                        {"title", doc.title},
                                        {"gross", Value(*Decimal::parse(doc.gross))},
                                        {"date", QDateTime(QDate(2024, 1, 1), QTime(12, 0), QTimeZone::utc()).addDays(i)},
                                        {"dateCreated", QDateTime(QDate(2023, 5, 1), QTime(10, 0), QTimeZone::utc())}};
            if (i % 5 != 0) {
                row.insert("category", categories[i % 4]);
                doc.category = QString("cat%1").arg(i % 4);
            }
            if (i % 4 != 3) {
                // The number makes each file's content different, so a file attached to the wrong
                // document is noticed; the padding varies the size as well.
                doc.file = "%PDF-1.4 receipt " + QByteArray::number(i) + QByteArray(i % 50, 'x');
                // Rows are written from the inside out, because each needs the key of the one
                // before: storage, then the file entity, then the document. The bytes on disk are
                // named after the storage's uid, not the document's.
                const std::int64_t storage = old.insert("FileStorageEntity", {{"uid", QString("s%1").arg(i)},
                                                                              {"uti", "com.adobe.pdf"},
                                                                              {"extension", "pdf"},
                                                                              {"size", qint64(doc.file.size())}});
                old.writeDocument(QString("s%1").arg(i), doc.file);
                row.insert("documentFile", old.insert("FileEntity", {{"storage", storage}}));
            }
            const std::int64_t pk = old.insert("DocumentEntity", row);
            // The two tags are two apart in a cycle of six, so they are never the same one and the
            // join table gets no repeated pair. The links come after the document's insert because
            // they need its key.
            for (const int t : {i % 6, (i + 2) % 6}) {
                if (i % 7 == 0)
                    break;
                old.link("tags", pk, tags[t]);
                doc.tags.append(QString("tag%1").arg(t));
            }
            // The cycle can give them out of order: document 4 gets tag4 and then tag0.
            doc.tags.sort();
            expected.insert(uid, doc);
        }
        // Commits the rows and lets go of the store before the library controller meets the
        // folder.
        old.close();
        return expected;
    }

    // Every expected document is in the library, with its values and file.
    void expectDocuments(const QBBillvaneLibrary& library, const QMap<QString, OldDocument>& expected)
    {
        const auto found = library.moc()->qzFetch(DocumentEntity::entityName());
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), expected.size());
        for (ManagedObject* o : *found) {
            auto* d = dynamic_cast<DocumentEntity*>(o);
            ASSERT_TRUE(d);
            // Adds the uid to every failure reported in this pass of the loop.
            SCOPED_TRACE(d->uid().toStdString());
            ASSERT_TRUE(expected.contains(d->uid()));
            const OldDocument& want = expected.value(d->uid());
            EXPECT_EQ(d->title(), want.title);
            ASSERT_TRUE(d->gross());
            // Both sides go through Decimal, so the comparison does not hang on how an amount was
            // spelled, such as the trailing zero in 31.10.
            EXPECT_EQ(d->gross()->toString(), Decimal::parse(want.gross)->toString());
            EXPECT_EQ(d->category() ? d->category()->uid() : QString(), want.category);
            QStringList tagUids;
            for (TagEntity* t : d->tags())
                tagUids.append(t->uid());
            tagUids.sort();
            EXPECT_EQ(tagUids, want.tags);
            if (want.file.isEmpty())
                EXPECT_TRUE(d->filePath().isEmpty());
            else
                EXPECT_EQ(fileBytesOf(library, *d), QString::fromLatin1(want.file.toHex()));
        }
    }

    std::shared_ptr<ChoosingPrompter> prompter;
    // A member rather than a local, so TearDown closes it at a fixed point even when an ASSERT
    // ends the test early.
    std::unique_ptr<syncharness::SyncMachine> second;
};

TEST_F(MigratedLibrarySyncTest, AnOldLibraryMigratesOpensThroughTheControllerAndSyncsToASecondMachine)
{
    const QString oldFolder = path(QStringLiteral("Old.billvane"));
    const QMap<QString, OldDocument> expected = buildOldLibrary(oldFolder);

    std::optional<Error> refused;
    EXPECT_FALSE(open(oldFolder, &refused)) << "an old library does not open as it is";
    // Waits for two things: the library at the chosen location is open, and the controller has
    // finished opening. The refused open above is what leads to the offer, which runs on from
    // there.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto open = controller.documents();
            return !open.isEmpty() && open.first()->fileURL() == prompter->location && !controller.isCurrentlyOpening();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(prompter->alerts, 1);
    const std::shared_ptr<QBBillvaneLibrary> migrated = controller.documents().first();
    // The first sync of the opened library reads the migration's records.
    ASSERT_TRUE(testsupport::spinUntil([&] { return migrated->moc()->qzCount(DocumentEntity::entityName()) == documentCount; },
                                       std::chrono::seconds(20)));
    expectDocuments(*migrated, expected);

    // It has a private root of its own but the same library folder, so it starts with no local
    // store and must build its documents from what that folder holds.
    second = std::make_unique<syncharness::SyncMachine>(path(QStringLiteral("secondMachine")), prompter->location);
    ASSERT_TRUE(second->open()) << second->error().toStdString();
    expectDocuments(second->library(), expected);
    // The snapshots also cover what expectDocuments() leaves out: notes, the confirmed and
    // rotation values, and the titles of tags and categories.
    const syncharness::StoreSnapshot there = second->snapshot();
    const syncharness::StoreSnapshot here = syncharness::snapshotOf(*migrated->moc());
    EXPECT_EQ(there, here) << there.differenceTo(here).toStdString();
    // Checked separately, because comparing snapshots ignores duplicate uids.
    EXPECT_TRUE(there.duplicateUids.isEmpty());
    EXPECT_EQ(there.categories.size(), 4);
    EXPECT_EQ(there.tags.size(), 6);
}
