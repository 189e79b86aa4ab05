/*
 * Checks generated sample libraries from two sides: the files the generator writes, and what a
 * library makes of them once it is opened. The folder tests generate into a temporary directory
 * and parse the results back, comparing the transaction with the records in fake.json. The library
 * tests open such a folder, let the import queue turn the requests in fake.json into PDFs, and
 * count the renderings with a shared counter. That file is the link between the two sides: it
 * disappears when its requests are done and stays when they are malformed or were stopped.
 */
#include "import/generator/QBFakeData.h"
#include "import/js/ScriptFixtures.h"
#include "import/pipeline/ImportFixture.h"
#include "model/DocumentEntityAccessors.h"
#include "model/library/QBSyncEngine.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Plist.h"
#include "sync/SyncTransaction.h"

#include "import/einvoice/JavascriptEInvoiceAPI.h"

#include <QDirIterator>

#include <thread>

namespace {

using namespace importtest;

// A stand-in for "dump03" that answers the given JavaScript value for every count.
class StandInScript : public JavascriptFakeAPI {
public:
    // The answer is pasted into the function as JavaScript source, not as a string, so "undefined"
    // returns the value undefined and "{...}" an object. The count and the language passed in are
    // ignored.
    explicit StandInScript(const QString& answer)
        : JavascriptFakeAPI(scripts::uniqueName(QStringLiteral("fake")),
                            scripts::loaderFor(QStringLiteral("function swiftSyncCreateFakeContent(count, language) { return ")
                                               + answer + QStringLiteral("; }")))
    {
    }
};

// Gives the name of the single subfolder, or an empty string when there is none or more than one.
// Plain files are not counted. The tests use it to find the client id, which names the folder
// under "transactions".
QString onlyEntry(const QString& folder)
{
    const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return entries.size() == 1 ? entries.first() : QString();
}

QByteArray readAll(const QString& file) { return testsupport::readFile(file); }

class FakeDataFolderTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    // Only builds a path; nothing is created. The generator has to make the folder itself, and a
    // folder that already holds something is refused.
    QString folder(const QString& name) const { return root.filePath(name); }
};

TEST_F(FakeDataFolderTest, WritesALibraryFolderWithTheScriptsRecords)
{
    // The parent "new" does not exist either, so the generator has to create the folders in
    // between as well.
    const QString library = folder(QStringLiteral("new/Sample.billvane"));
    ASSERT_TRUE(generateFakeData(library).ok());

    const Result<Value> info = parseJson(readAll(library + QStringLiteral("/info.json")));
    ASSERT_TRUE(info.ok());
    const Value::Dictionary infoFields = info.value().dictionaryValue();
    // The client id ties the files together: it names both the asset folder and the transaction
    // folder checked below. The workspace id has the same length but must be a different value.
    const QString clientId = infoFields.value(QStringLiteral("createClientId")).stringValue();
    EXPECT_EQ(clientId.size(), 26);
    EXPECT_EQ(infoFields.value(QStringLiteral("workspaceId")).stringValue().size(), 26);
    EXPECT_NE(infoFields.value(QStringLiteral("workspaceId")).stringValue(), clientId);

    const Result<Value> settings = readPlistFile(library + QStringLiteral("/Settings.plist"));
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(settings.value().dictionaryValue().value(QStringLiteral("QBDefaultCurrency")).stringValue(), QStringLiteral("EUR"));
    EXPECT_EQ(settings.value().dictionaryValue().value(QStringLiteral("QBPrefRatesVAT")).arrayValue().size(), 2);
    EXPECT_TRUE(QFileInfo(library + QStringLiteral("/assets/") + clientId).isDir());
    EXPECT_EQ(onlyEntry(library + QStringLiteral("/transactions")), clientId);

    const QByteArray bytes = readAll(library + QStringLiteral("/transactions/") + clientId + QStringLiteral("/1/0"));
    const Result<SyncTransaction> transaction = decodeTransaction(bytes);
    ASSERT_TRUE(transaction.ok());
    // The time is in seconds and may be off by a minute in either direction, which leaves room for
    // a slow run but catches milliseconds or a fixed date.
    EXPECT_LE(std::abs(transaction.value().header.t - QDateTime::currentSecsSinceEpoch()), 60);

    const Result<Value> fake = parseJson(readAll(library + QStringLiteral("/fake.json")));
    ASSERT_TRUE(fake.ok());
    const Value::Array items = fake.value().dictionaryValue().value(QStringLiteral("items")).arrayValue();
    const Value::Array requests = fake.value().dictionaryValue().value(QStringLiteral("pdf")).arrayValue();
    EXPECT_EQ(requests.size(), fakeDocumentCount);
    // Asserted and not just expected, because the loop below reads both lists with the same index.
    ASSERT_EQ(transaction.value().records.size(), items.size());

    // Same records, same order; amounts as number tokens, dates as day numbers.
    int documents = 0;
    // Records of other types are compared by id alone. For documents, fake.json holds the script's
    // own form, so its gross is normalised before it is compared with the one in the transaction.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Value::Dictionary written = transaction.value().records[i].dictionaryValue();
        EXPECT_EQ(written.value(QStringLiteral("_id")), items[i].dictionaryValue().value(QStringLiteral("_id")));
        if (written.value(QStringLiteral("_type")).stringValue() != QLatin1String("doc"))
            continue;
        ++documents;
        EXPECT_TRUE(written.value(QStringLiteral("gross")).isNumber());
        EXPECT_TRUE(written.value(QStringLiteral("date")).isInteger());
        EXPECT_EQ(written.value(QStringLiteral("gross")), normalizedFakeRecord(items[i]).dictionaryValue().value(QStringLiteral("gross")));
    }
    // Without this count the loop would also pass if no record had the type "doc".
    EXPECT_EQ(documents, fakeDocumentCount);
    EXPECT_FALSE(bytes.contains("\"gross\":\""));
}

TEST_F(FakeDataFolderTest, GeneratedRequestsRenderWithTheEInvoiceScript)
{
    const QString library = folder(QStringLiteral("Render.billvane"));
    ASSERT_TRUE(generateFakeData(library).ok());
    const Result<Value> fake = parseJson(readAll(library + QStringLiteral("/fake.json")));
    ASSERT_TRUE(fake.ok());
    const Value::Array requests = fake.value().dictionaryValue().value(QStringLiteral("pdf")).arrayValue();
    // Two requests are needed, since the test compares their renderings with each other.
    ASSERT_GE(requests.size(), 2);
    // Blocking script calls are refused on the main thread.
    std::optional<QByteArray> first;
    std::optional<QByteArray> second;
    // The worker fills the two results and the main thread reads them only after join, so they
    // need no lock.
    std::thread worker([&] {
        first = JavascriptEInvoiceAPI().pdfFromJson(requests[0].dictionaryValue());
        second = JavascriptEInvoiceAPI().pdfFromJson(requests[1].dictionaryValue());
    });
    worker.join();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(first->startsWith("%PDF-"));
    // Different requests must give different PDFs; a rendering that ignored its request would pass
    // the other checks.
    EXPECT_NE(*first, *second);
}

TEST_F(FakeDataFolderTest, NormalisesAmountsAndDaysExactly)
{
    // Covers the forms an amount can arrive in: as text with a trailing zero, and as a double
    // whose sum is really 0.30000000000000004. Both have to become 0.3. The same day text appears
    // under "date" and "title", and only the former may turn into a day number, so the key decides
    // and not the look of the value.
    const Value record = normalizedFakeRecord(Value(Value::Dictionary{
        {QStringLiteral("gross"), Value(QStringLiteral("0.30"))},
        {QStringLiteral("amount"), Value(0.1 + 0.2)},
        {QStringLiteral("date"), Value(QStringLiteral("2024-03-14"))},
        {QStringLiteral("title"), Value(QStringLiteral("2024-03-14"))},
    }));
    const Result<QByteArray> json = writeJson(record);
    ASSERT_TRUE(json.ok());
    // Exact number tokens, never a text and never a double's binary expansion.
    EXPECT_TRUE(json.value().contains("\"gross\":0.3,")) << json.value().constData();
    // The comma after the number is part of the check: without it a longer number such as
    // 0.30000000000000004 would match as well.
    EXPECT_TRUE(json.value().contains("\"amount\":0.3,")) << json.value().constData();
    EXPECT_TRUE(record.dictionaryValue().value(QStringLiteral("gross")).isDecimal());
    EXPECT_TRUE(json.value().contains("\"title\":\"2024-03-14\""));
    EXPECT_EQ(dateFromDays(record.dictionaryValue().value(QStringLiteral("date")).integerValue()).date(), QDate(2024, 3, 14));
}

TEST_F(FakeDataFolderTest, NeverWritesIntoAFolderThatHoldsSomething)
{
    const QString existing = folder(QStringLiteral("Existing.billvane"));
    ASSERT_TRUE(QDir().mkpath(existing));
    {
        // The inner block closes the file before the generator runs, so its content is on disk by
        // then.
        QFile info(existing + QStringLiteral("/info.json"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write("{\"keep\":true}");
    }
    EXPECT_FALSE(generateFakeData(existing).ok());
    EXPECT_EQ(readAll(existing + QStringLiteral("/info.json")), QByteArray("{\"keep\":true}"));
    // Together with the unchanged content this shows that the refusal comes before anything is
    // written, and not halfway through.
    EXPECT_EQ(QDir(existing).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);

    const QString file = folder(QStringLiteral("plain-file"));
    // Opening for writing is enough to create an empty file, which then occupies the path where
    // the library folder would go.
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_FALSE(generateFakeData(file).ok());
}

TEST_F(FakeDataFolderTest, AnAnswerWithoutItemsGivesAnEmptyLibrary)
{
    int n = 0;
    // The answers stand for three cases: no items at all, no object at all, and items that are not
    // a list. None of them is an error; each gives a library without records.
    for (const QString& answer : {QStringLiteral("{\"pdf\": []}"), QStringLiteral("undefined"), QStringLiteral("{\"items\": 7}")}) {
        // Each round needs a folder of its own, because the generator refuses the one filled by
        // the round before.
        const QString library = folder(QStringLiteral("Empty-") + QString::number(++n));
        StandInScript script(answer);
        ASSERT_TRUE(generateFakeData(library, &script).ok()) << answer.toStdString();
        EXPECT_TRUE(QFileInfo(library + QStringLiteral("/info.json")).isFile());
        EXPECT_FALSE(QFileInfo(library + QStringLiteral("/fake.json")).exists());
        // The client's transaction folder exists even though it is empty, so the library has the
        // usual layout without an empty transaction in it.
        const QString transactions = library + QStringLiteral("/transactions/") + onlyEntry(library + QStringLiteral("/transactions"));
        EXPECT_TRUE(QDir(transactions).isEmpty()) << answer.toStdString();
    }
}

// A small PDF standing for each rendered invoice (the e-invoice script's rendering has tests of
// its own), so that 250 renderings stay fast.
class FakeLibraryTest : public ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // The renderer holds its own reference to the counter, so a rendering that ends late still
        // has a valid one to increment. It is atomic so that it can be counted up on one thread
        // and read on another.
        renders = std::make_shared<std::atomic<int>>(0);
        // The request's id goes into the bytes, which lets the tests tell whether a document
        // received its own PDF or that of another.
        FakePdfOperation::setRenderer([renders = renders](const Value::Dictionary& request) -> std::optional<QByteArray> {
            ++*renders;
            return QByteArray("%PDF-1.4 fake ") + request.value(QStringLiteral("id")).stringValue().toUtf8();
        });
    }
    void TearDown() override
    {
        // The renderer is set for the whole class and not per library, so it has to be cleared or
        // later tests would get the fake PDFs too.
        FakePdfOperation::setRenderer({});
        ImportTest::TearDown();
    }
    // Closes the current library, opens the one in the folder and points `library` and `import` at
    // it. Both are cleared first because `import` is a plain pointer into the old library. When
    // nothing was opened the result is null and both stay empty.
    std::shared_ptr<QBBillvaneLibrary> openGenerated(const QString& folder)
    {
        controller.closeAllDocuments({});
        library.reset();
        import = nullptr;
        // Kept apart from `opened`, so that a failed opening also ends the wait and is then
        // reported as a failure of its own.
        bool done = false;
        bool opened = false;
        openLibraryInApp(folder, [&](bool ok) {
            opened = ok;
            done = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        EXPECT_TRUE(opened);
        const auto open = controller.documents();
        std::shared_ptr<QBBillvaneLibrary> document = open.isEmpty() ? nullptr : open.first();
        if (document) {
            library = document;
            import = dynamic_cast<QBImportController*>(library->import());
        }
        return document;
    }
    std::shared_ptr<std::atomic<int>> renders;
};

TEST_F(FakeLibraryTest, GeneratedLibraryOpensWithItsDocumentsAndTheirPdfs)
{
    const QString folder = path(QStringLiteral("Sample.billvane"));
    ASSERT_TRUE(generateFakeData(folder).ok());
    ASSERT_TRUE(openGenerated(folder));
    ASSERT_NE(import, nullptr);
    waitForQueue();
    // The request file goes only after the requests have been handled, so its absence is the sign
    // that filling is complete.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !QFileInfo::exists(folder + QStringLiteral("/fake.json")); }));

    const QList<DocumentEntity*> made = documents();
    ASSERT_EQ(made.size(), fakeDocumentCount);
    EXPECT_EQ(renders->load(), fakeDocumentCount);
    for (DocumentEntity* document : made) {
        ASSERT_FALSE(document->filePath().isEmpty()) << document->uid().toStdString();
        EXPECT_EQ(assetBytes(document->filePath()), QByteArray("%PDF-1.4 fake ") + document->uid().toUtf8());
        EXPECT_TRUE(document->gross().has_value());
        EXPECT_NE(document->sender(), nullptr);
    }

    // A second machine (its own private folders, so its own store and client id) opening the
    // folder gets the documents and the PDFs the first one rendered, without rendering again.
    library->triggerSync();
    const QString firstClient = library->sync()->localClientId();
    // The second machine learns of the PDFs only through the first one's transaction, so that has
    // to be written before the library is closed.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return QFileInfo::exists(folder + QStringLiteral("/transactions/") + firstClient + QStringLiteral("/1/0"));
    }));
    controller.closeAllDocuments({});
    library.reset();
    import = nullptr;
    testsupport::spinFor(std::chrono::milliseconds(20));
    const QString firstRoot = privateFolderRoot();
    // A new private root means a new store and a new client id while the shared folder stays the
    // same. The old root is put back at the end, after the second library is closed.
    setPrivateFolderRoot(path(QStringLiteral("second-machine")));
    ASSERT_TRUE(openGenerated(folder));
    EXPECT_NE(library->sync()->localClientId(), firstClient);
    waitForQueue();
    const QList<DocumentEntity*> arrived = documents();
    EXPECT_EQ(arrived.size(), fakeDocumentCount);
    qsizetype withPdf = 0;
    for (DocumentEntity* document : arrived)
        if (assetBytes(document->filePath()) == QByteArray("%PDF-1.4 fake ") + document->uid().toUtf8())
            ++withPdf;
    EXPECT_EQ(withPdf, fakeDocumentCount);
    // The count has not moved since the first opening, so the PDFs arrived by sync and were not
    // rendered a second time.
    EXPECT_EQ(renders->load(), fakeDocumentCount);
    controller.closeAllDocuments({});
    library.reset();
    testsupport::spinFor(std::chrono::milliseconds(20));
    setPrivateFolderRoot(firstRoot);
}

TEST_F(FakeLibraryTest, FillerLeavesExistingPdfsAndUnknownRequestsAlone)
{
    DocumentEntity* document = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(library->moc().get());
    ASSERT_NE(document, nullptr);
    document->setUid(QStringLiteral("has-pdf"));
    const std::optional<QString> asset = library->assetStoreLocally("%PDF-1.4 original", QStringLiteral("mine.pdf"),
                                                                   QStringLiteral("application/pdf"));
    ASSERT_TRUE(asset.has_value());
    document->setFilePath(*asset);
    DocumentEntity* bare = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(library->moc().get());
    bare->setUid(QStringLiteral("bare"));
    ASSERT_TRUE(library->moc()->save().ok());

    const QString folder = library->fileURL();
    const QString fake = folder + QStringLiteral("/fake.json");
    // Of the four requests only "bare" may be rendered: the first names a document that already
    // has a PDF, "nobody" matches no document, and the last has no id. The file is still removed,
    // so requests that cannot be met do not come back at each opening.
    ASSERT_TRUE(writeFile(fake, R"({"pdf":[{"id":"has-pdf"},{"id":"nobody"},{"id":"bare"},{"type":"invoice"}]})"));
    import->createFakePDFFiles(folder);
    waitForQueue();

    EXPECT_EQ(document->filePath(), *asset);
    EXPECT_EQ(assetBytes(document->filePath()), QByteArray("%PDF-1.4 original"));
    EXPECT_EQ(assetBytes(bare->filePath()), QByteArray("%PDF-1.4 fake bare"));
    EXPECT_EQ(renders->load(), 1);
    EXPECT_FALSE(QFileInfo::exists(fake));

    // A malformed request list is left in place and renders nothing.
    for (const QByteArray& broken : {QByteArray("{not json"), QByteArray(R"({"pdf":[1]})"), QByteArray(R"({"pdf":{}})")}) {
        ASSERT_TRUE(writeFile(fake, broken));
        import->createFakePDFFiles(folder);
        waitForQueue();
        EXPECT_EQ(readFile(fake), broken);
    }
    // Still the single rendering from the first part of the test.
    EXPECT_EQ(renders->load(), 1);
}

TEST_F(FakeLibraryTest, StoppedRenderingsKeepTheRequestsForTheNextOpening)
{
    DocumentEntity* bare = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(library->moc().get());
    bare->setUid(QStringLiteral("bare"));
    ASSERT_TRUE(library->moc()->save().ok());
    const QString fake = library->fileURL() + QStringLiteral("/fake.json");
    // The queue is suspended before the request is handed in, so the stop always meets work that
    // has not begun. Resuming afterwards lets the stopped work drain; without it the wait below
    // would have nothing to finish.
    ASSERT_TRUE(writeFile(fake, R"({"pdf":[{"id":"bare"}]})"));

    import->importQueue().setSuspended(true);
    import->createFakePDFFiles(library->fileURL());
    import->stopAllWithCompletionBlock();
    import->importQueue().setSuspended(false);
    waitForQueue();
    EXPECT_EQ(renders->load(), 0);
    EXPECT_TRUE(bare->filePath().isEmpty());
    // A stop is not completion: the requests stay on disk, so the document can still get its PDF
    // later.
    EXPECT_TRUE(QFileInfo::exists(fake));
}

}  // namespace
