// Batches: which items become operations and in which order, progress of a run, JSON document
// records, and the headless accounting.

#include "import/pipeline/ImportFixture.h"

#include "model/library/SyncInfoFile.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"

using namespace importtest;

namespace {

// Adds to the shared fixture a look at the import queue. What it shows is steady only while the
// queue is suspended, because a running queue lets go of operations as they finish.
class ImportBatchTest : public ImportTest {
protected:
    // The inputs of the queued import operations, in queue order (while the queue is held).
    QStringList queuedNames()
    {
        QStringList names;
        // Operations of other kinds are skipped, and each import operation is reduced to its bare
        // file name, so files of the same name from different folders look alike here.
        for (const std::shared_ptr<Operation>& operation : import->importQueue().operations())
            if (auto* importOperation = dynamic_cast<QBImportOperation*>(operation.get()))
                names.append(QFileInfo(importOperation->url().path()).fileName());
        return names;
    }
};

}  // namespace

// Checks expansion by looking at the held queue instead of at imported documents; the operations
// are cancelled before any of them has to read a file.
TEST_F(ImportBatchTest, FoldersAnywhereAreExpandedWithPdfFilesFirst)
{
    // Far from any home folder: expansion does not depend on where the folder lies.
    const QString folder = path(QStringLiteral("drop"));
    // The contents are just placeholder words, so the expected order can only come from the names
    // and places of the files.
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("a.png")), "png"));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("b.pdf")), "pdf"));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("c.jpg")), "jpg"));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("d.pdf")), "pdf"));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral(".hidden.pdf")), "pdf"));
    // One PDF lies a level deeper, to show that subfolders are searched and that their PDFs still
    // come ahead of the images at the top.
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("sub/e.pdf")), "pdf"));

    // Held once the shown library has started it, so that nothing runs before the queue has
    // been looked at.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !import->importQueue().isSuspended(); }));
    import->importQueue().setSuspended(true);
    bool completed = false;
    import->importFiles({QVariant(folder), QVariant(QDir(folder).filePath(QStringLiteral("b.pdf")))}, nullptr,
                        [&] { completed = true; });
    // The PDF named on its own as well as through its folder appears once, and the hidden one not
    // at all. The two images come last, the jpg before the png, so the list is not simply
    // alphabetical.
    EXPECT_EQ(queuedNames(), (QStringList{QStringLiteral("b.pdf"), QStringLiteral("d.pdf"), QStringLiteral("e.pdf"),
                                          QStringLiteral("c.jpg"), QStringLiteral("a.png")}));
    // The user was offered to track the folder, once the main queue ran.
    testsupport::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(ui->alertMessages(), QStringList{QStringLiteral("Add tracked folder")});
    import->importQueue().cancelAllOperations();
    import->importQueue().setSuspended(false);
    waitForQueue();
    // Cancelling every operation empties the queue without the completion being called; the wait
    // before this gives a late call time to show up.
    EXPECT_FALSE(completed);
}

// A folder that holds the library (or another one) and the program's own storage folders are
// the program's files, not the user's documents: expansion passes them over with all they hold.
TEST_F(ImportBatchTest, ExpansionPassesOverLibrariesAndTheProgramsOwnFolders)
{
    // The root holds the open library (Tax.billvane) and the private storage folders.
    ASSERT_TRUE(writeFile(path(QStringLiteral("Documents/a.pdf")), "pdf"));
    const QString other = path(QStringLiteral("Documents/Old Taxes"));
    ASSERT_TRUE(QDir().mkpath(other));
    // A second, closed library made by hand: an info file, settings and a PDF deep below its
    // assets. That PDF must stay out of the queue, so the whole subtree has to be skipped and not
    // just the top folder.
    ASSERT_TRUE(createInfoFile(QDir(other).filePath(QStringLiteral("info.json")), QStringLiteral("w1"), QStringLiteral("c1")));
    ASSERT_TRUE(writeFile(QDir(other).filePath(QStringLiteral("Settings.plist")), "plist"));
    ASSERT_TRUE(writeFile(QDir(other).filePath(QStringLiteral("c1/assets/1/1/x.pdf")), "pdf"));
    // An info.json of something else is no library: that folder is the user's.
    ASSERT_TRUE(writeFile(path(QStringLiteral("Documents/Web/info.json")), R"({"name": "site"})"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("Documents/Web/b.pdf")), "pdf"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("Tax.billvane/stray.pdf")), "pdf"));
    // SetUp puts the private folder root below the temporary directory, so these folders lie
    // inside the folder imported next. The assertion guards that: were they elsewhere, their files
    // would be missing from the queue for the wrong reason.
    for (const QString& own : {qbPrivateCacheFolder(), qbPrivateApplicationSupportFolder(), qbPrivateLogFolder()}) {
        ASSERT_TRUE(own.startsWith(path(QString()))) << own.toStdString();
        ASSERT_TRUE(writeFile(QDir(own).filePath(QStringLiteral("own.pdf")), "pdf"));
    }

    ASSERT_TRUE(testsupport::spinUntil([&] { return !import->importQueue().isSuspended(); }));
    import->importQueue().setSuspended(true);
    import->importFiles({QVariant(path(QString()))}, nullptr, {});
    // Only the two PDFs in ordinary folders are left. Since the whole list is compared, a single
    // file from either library or from the program's folders would fail the test.
    EXPECT_EQ(queuedNames(), (QStringList{QStringLiteral("b.pdf"), QStringLiteral("a.pdf")}));
    import->importQueue().cancelAllOperations();
    import->importQueue().setSuspended(false);
    waitForQueue();

    // A library named itself is refused with a reason, and nothing of it is imported.
    const QBHeadlessImportSummary summary = importPaths({other});
    EXPECT_EQ(summary.imported, 0);
    ASSERT_EQ(summary.failed.size(), 1);
    EXPECT_EQ(summary.failed.first().item, other);
    EXPECT_EQ(summary.failed.first().reason, QStringLiteral("The folder is a library; its files are not imported."));
    // The empty format drops the fixture's usual filter, so this also rules out documents that a
    // plain call of documents would leave out.
    EXPECT_TRUE(documents(QString()).isEmpty());
}

// An empty folder and a path that does not exist are both passed, so there is no operation whose
// end could trigger the completion.
TEST_F(ImportBatchTest, NothingImportableQueuesNothingAndCallsNoCompletion)
{
    const QString folder = path(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(folder));
    bool completed = false;
    import->importFiles({QVariant(folder), QVariant(path(QStringLiteral("nowhere.pdf")))}, nullptr, [&] { completed = true; });
    EXPECT_TRUE(queuedNames().isEmpty());
    import->kickOffImports();
    // That something does not happen can only be seen by waiting a while; a completion posted to
    // the main queue would arrive within this time.
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(completed);
}

// The maximum is the largest count seen since the run began, and the value is that maximum minus
// the current count. A count of zero ends the run and sets both back to zero.
TEST_F(ImportBatchTest, ProgressFollowsTheLargestCountOfTheRun)
{
    struct Step {
        qint64 count, max, value;
    };
    // Traced: 3 gives 0 of 3; 2 gives 1 of 3; a rise to 5 lifts the maximum and drops the value to
    // 0 of 5; 1 gives 4 of 5; 0 clears both.
    const Step steps[] = {{3, 3, 0}, {2, 3, 1}, {5, 5, 0}, {1, 5, 4}, {0, 0, 0}};
    QList<std::pair<qint64, qint64>> reported;
    // The handler writes to a local list by reference, so it has to be removed before the test
    // returns.
    const int token = import->addProgressHandler([&](qint64 value, qint64 max) { reported.append({max, value}); });
    for (const Step& step : steps) {
        import->updateOperationCount(step.count);
        EXPECT_EQ(import->progressMax(), step.max) << step.count;
        EXPECT_EQ(import->progressValue(), step.value) << step.count;
        // The undo group is open exactly while operations remain, so it closes with the last one.
        EXPECT_EQ(undoManager()->groupActive(), step.count != 0) << step.count;
    }
    import->removeProgressHandler(token);
    EXPECT_EQ(reported.size(), 5);
}

TEST_F(ImportBatchTest, JsonRecordsImportOncePerId)
{
    // "b" is in the library already; "a" comes twice; a number id is matched by its text.
    ASSERT_EQ(runImport([] {
                  // This record goes in as a run of its own, so that its id is already stored when
                  // the mixed batch below meets it again.
                  QBHeadlessImportRequest r;
                  r.jsonRecords = {R"({"id": "b", "title": "Old"})"};
                  return r;
              }())
                  .imported,
              1);
    QBHeadlessImportRequest request;
    // The first entry is an array with another array nested in it; the records at both levels are
    // expected to be imported one by one.
    request.jsonRecords = {
        R"([{"id": "a", "title": "Alpha", "amountsOriginal": {"gross": "12.50", "currency": "usd"}},
            {"id": "b", "title": "Beta"}, [{"id": "a", "title": "Alpha again"}], {"id": 7, "title": "Seven"}])",
        R"({"id": "7", "title": "Seven as text"})",
        R"("just a text")",
        R"({"title": "No id"})",
        "{not json",
    };
    const QBHeadlessImportSummary summary = runImport(request);
    // Six usable records have ids and one has none. Imported are one "a", one "7" and the one
    // without an id; duplicates are the other "a", "b" and the other "7".
    EXPECT_EQ(summary.imported, 3);
    EXPECT_EQ(summary.duplicates, 3);
    ASSERT_EQ(summary.failed.size(), 2);
    // Failures are named by position in the request, counted from 1. The array counts as record 1
    // whatever it holds, so the plain text is record 3 and the broken one record 5.
    EXPECT_EQ(summary.failed.at(0).item, QStringLiteral("JSON record 3"));
    EXPECT_EQ(summary.failed.at(1).item, QStringLiteral("JSON record 5"));

    QStringList titles;
    for (DocumentEntity* document : documents())
        titles.append(document->title());
    titles.sort();
    EXPECT_EQ(titles.size(), 4);
    EXPECT_TRUE(titles.contains(QStringLiteral("Old")));
    EXPECT_TRUE(titles.contains(QStringLiteral("No id")));
    // The filter matches part of a title, so it finds the document whichever of the two records
    // with this id was stored.
    EXPECT_EQ(titles.filter(QStringLiteral("Alpha")).size(), 1);
    EXPECT_EQ(titles.filter(QStringLiteral("Seven")).size(), 1);
    DocumentEntity* alpha = documentTitled(titles.filter(QStringLiteral("Alpha")).first());
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->uid(), QStringLiteral("a"));
    // Which record of the pair wins is not fixed. Only the first carries amounts, so they are
    // checked only when it won; its currency is given in small letters and stored in capitals.
    if (alpha->title() == QStringLiteral("Alpha")) {
        EXPECT_EQ(alpha->gross(), Decimal::fromString(u"12.50"));
        EXPECT_EQ(alpha->currencyCode(), QStringLiteral("USD"));
    }
}

TEST_F(ImportBatchTest, ManyRecordsWithOneIdAtOnceMakeOneDocument)
{
    // Eight operations at a time race for the same id.
    QByteArray records = "[";
    // Builds one array of forty objects that differ only in their titles, T0 to T39; the comma
    // goes before each object but the first.
    for (int i = 0; i < 40; ++i)
        records += (i ? "," : "") + QByteArray(R"({"id": "same", "title": "T)") + QByteArray::number(i) + "\"}";
    records += "]";
    QBHeadlessImportRequest request;
    request.jsonRecords = {records};
    const QBHeadlessImportSummary summary = runImport(request);
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.duplicates, 39);
    // Counts in the store itself, so the test does not rest on the summary's figures alone.
    EXPECT_EQ(library->moc()->qzCount(DocumentEntity::entityName(), Predicate::withFormat(QStringLiteral("uid == %@"),
                                                                                         {PropertyValue(QStringLiteral("same"))})),
              1);
}

// Record files are found by expanding a folder, just like PDFs and images, and each one is read
// for the records in it.
TEST_F(ImportBatchTest, JsonFilesAmongFilesAreReadAsRecords)
{
    const QString folder = path(QStringLiteral("drop"));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("records.json")), R"([{"id": "r1", "title": "From file"}])"));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("broken.json")), "{"));
    const QBHeadlessImportSummary summary = importPaths({folder});
    EXPECT_EQ(summary.imported, 1);
    ASSERT_EQ(summary.failed.size(), 1);
    // A record file that cannot be parsed is reported under its own path, not under a record
    // number as for records passed in the request.
    EXPECT_EQ(QFileInfo(summary.failed.first().item).fileName(), QStringLiteral("broken.json"));
    ASSERT_NE(documentTitled(QStringLiteral("From file")), nullptr);
    // The same file again gives no second document.
    EXPECT_EQ(importPaths({QDir(folder).filePath(QStringLiteral("records.json"))}).duplicates, 1);
    EXPECT_EQ(documents().size(), 1);
}

TEST_F(ImportBatchTest, HeadlessRefusesWhatItCannotReadAndCompletesEmptyRequests)
{
    QBHeadlessImportRequest request;
    // Neither scheme is accepted, and each address gets a failure entry of its own.
    request.urls = {QUrl(QStringLiteral("ftp://example.org/a.pdf")), QUrl(QStringLiteral("javascript:alert(1)"))};
    const QBHeadlessImportSummary summary = runImport(request);
    EXPECT_EQ(summary.imported, 0);
    EXPECT_EQ(summary.failed.size(), 2);
    // The flag speaks of the request as a whole: it stays false even though every item failed, and
    // is true further down, where there is no library.
    EXPECT_FALSE(summary.refused);

    // runImport waits for the summary, so a request with nothing in it that never completed would
    // show up as a timeout.
    const QBHeadlessImportSummary empty = runImport({});
    EXPECT_EQ(empty.imported, 0);
    EXPECT_TRUE(empty.failed.isEmpty());

    std::optional<QBHeadlessImportSummary> closed;
    // Called directly because runImport passes the fixture's open library, and this case needs
    // none.
    QBHeadlessImport::run(nullptr, {}, {}, [&](const QBHeadlessImportSummary& s) { closed = s; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return closed.has_value(); }));
    EXPECT_TRUE(closed->refused);
}

TEST_F(ImportBatchTest, ARecordNeverReadsLocalFilesItNames)
{
    const QString secret = path(QStringLiteral("private.pdf"));
    // The file is a real, readable PDF, so an empty asset further down cannot be explained by a
    // bad file.
    ASSERT_TRUE(writeFile(secret, textPdf(QStringLiteral("Geheim GmbH"), QStringLiteral("01.01.2024"), QStringLiteral("1,00 €"))));
    QBHeadlessImportRequest request;
    // Both places marked %1 are filled by the single arg call, so the record names the same local
    // file in its asset and in its asset URL.
    request.jsonRecords = {QStringLiteral(R"({"id": "x1", "title": "Pointing", "asset": {"url": "%1", "uti": "com.adobe.pdf"},
                                             "assetUrl": "%1"})")
                               .arg(QUrl::fromLocalFile(secret).toString())
                               .toUtf8()};
    const QBHeadlessImportSummary summary = runImport(request);
    EXPECT_EQ(summary.imported, 1);
    DocumentEntity* document = documentTitled(QStringLiteral("Pointing"));
    ASSERT_NE(document, nullptr);
    // The record itself is imported with its title; only the file it points to is left out.
    EXPECT_TRUE(assetBytes(document->filePath()).isEmpty());
    // The document must not be left marked busy, as if it were still waiting for that file; an
    // unset flag counts as not busy.
    EXPECT_FALSE(document->busy().value_or(false));
}
