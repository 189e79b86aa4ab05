// One file's road into the library and the ways it can end: stored with its values and assets,
// quietly (duplicate, unsupported), or failed without losing anything.

#include "import/pipeline/ImportFixture.h"

#include "model/DocumentEntityAccessors.h"
#include "model/TaxValueEntity.h"
#include "model/library/AssetInfo.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelLog.h"
#include "platform/pdf/PdfFile.h"

#include "support/HeicFixture.h"

using namespace importtest;

namespace {

// Runs files through the whole import of a library and checks what comes out: the counts and
// failures in the summary, the documents in the main context, and the bytes of their assets. Tests
// write their input to disk, then either call a helper that returns the summary or hand the files
// to the controller and wait for its queue. Text recognition sits behind a replaceable function,
// so a test can fix its result or cancel the run from inside it. Where the import or an analysis
// changed documents already loaded, the context is refreshed and the documents are fetched again
// before they are checked.
class ImportPipelineTest : public ImportTest {};

}  // namespace

// Follows one PDF with readable text from disk to document. The German notation has to be
// understood on the way: "14.03.2024" becomes 14 March 2024 and "123,45 €" becomes 123.45 with
// currency EUR.
TEST_F(ImportPipelineTest, TextPdfBecomesADocumentWithItsValuesAndPdfAndIsCounted)
{
    const QString file = path(QStringLiteral("in/Muster Rechnung.pdf"));
    const QByteArray pdf = textPdf(QStringLiteral("Müller Bürobedarf GmbH"), QStringLiteral("14.03.2024"),
                                   QStringLiteral("123,45 €"));
    ASSERT_TRUE(writeFile(file, pdf));

    QStringList announced;
    // The observer writes into a local list by reference. It is removed right after the import,
    // ahead of the first assertion that could leave the test early.
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NOTIFICATION_didImportItem"), nullptr,
                                                    [&](const Notification& n) {
                                                        announced.append(n.userInfo.value(QStringLiteral("docUID")).toString());
                                                    });
    const QBHeadlessImportSummary summary = importPaths({file});
    NotificationCenter::defaultCenter().removeObservers(this);

    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.duplicates, 0);
    EXPECT_TRUE(summary.failed.isEmpty());
    const QList<DocumentEntity*> all = documents();
    // Fatal, because first() on an empty list is not allowed.
    ASSERT_EQ(all.size(), 1);
    DocumentEntity* document = all.first();
    EXPECT_EQ(document->title(), QStringLiteral("Muster Rechnung.pdf"));
    EXPECT_EQ(document->gross(), Decimal::fromString(u"123.45"));
    // The 19 percent contained in the gross amount: 123.45 × 19 / 119 = 19.71 after rounding.
    EXPECT_EQ(document->tax(), Decimal::fromString(u"19.71"));
    EXPECT_EQ(document->date().date(), QDate(2024, 3, 14));
    EXPECT_EQ(document->currencyCode(), QStringLiteral("EUR"));
    EXPECT_TRUE(document->content().contains(QStringLiteral("Gesamtbetrag")));
    // The defaults decide what an unset value means. An unset busy flag would fail here, so the
    // import has to clear it explicitly, while an unset ocr flag is accepted as "no recognition
    // took place".
    EXPECT_FALSE(document->busy().value_or(true));
    EXPECT_FALSE(document->ocr().value_or(false));
    ASSERT_EQ(document->taxValues().size(), 1);
    EXPECT_EQ(document->taxValues().first()->percent(), Decimal(19));
    // The PDF is the file itself, so no second original is kept; the source is remembered.
    EXPECT_EQ(assetBytes(document->filePath()), pdf);
    EXPECT_TRUE(document->originalFilePath().isEmpty());
    // The URL is compared in its fully encoded form, in which the space in the file name is
    // written as %20.
    EXPECT_EQ(document->urlString(), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
    EXPECT_TRUE(document->importGroupDate().isValid());
    // Comparing whole lists also proves that the notification came exactly once and carried the
    // uid of the stored document.
    EXPECT_EQ(announced, QStringList{document->uid()});
    // The source stays where it was.
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(ImportPipelineTest, OneUndoRemovesEveryDocumentOfTheRun)
{
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files.append(path(QStringLiteral("in/r%1.pdf").arg(i)));
        // Company, date and amount all depend on i (01.02.2024 with 10,00 € up to 03.02.2024 with
        // 12,00 €), so the three files differ in content and none is taken for a duplicate of
        // another.
        ASSERT_TRUE(writeFile(files.last(), textPdf(QStringLiteral("Firma %1 GmbH").arg(i), QStringLiteral("0%1.02.2024").arg(i + 1),
                                                     QStringLiteral("%1,00 €").arg(10 + i))));
    }
    const QBHeadlessImportSummary summary = importPaths(files);
    // The queue has to be idle before the undo history is examined, as a run still going on could
    // keep adding to its undo group.
    waitForQueue();
    ASSERT_EQ(summary.imported, 3);
    ASSERT_EQ(documents().size(), 3);
    ASSERT_TRUE(undoManager()->canUndo());

    undoManager()->undo();
    // Lets the context work through the changes made by the undo before the documents are counted.
    library->moc()->processPendingChanges();
    EXPECT_EQ(documents(QString()).size(), 0);
    ASSERT_TRUE(undoManager()->canRedo());
    undoManager()->redo();
    // Redo has to bring back all three documents in one step too, so the group is kept whole in
    // both directions.
    EXPECT_EQ(documents().size(), 3);
}

// The set-up that runs ahead of the first import clears the undo history, which also closes the
// undo group of a run queued behind it. The run's first documents can reach the main context
// before the queue's next count change, so the group must be open again as the set-up ends.
TEST_F(ImportPipelineTest, TheSetUpAheadOfAQueuedRunLeavesTheRunOneUndoStep)
{
    // Passes each log message on to a function, which lets the test look at the undo manager at
    // the very moment the set-up reports its end.
    struct Probe : VelLogHandler {
        std::function<void(const QString&)> onMessage;
        void logLevel(VelLogLevel, const char*, const char*, unsigned, const QString&, const QString& message) override
        {
            onMessage(message);
        }
    };
    QBUndoManager* undo = undoManager();
    // Three states are needed: empty means the message never came, otherwise the value tells
    // whether the group was open. A plain bool could not tell a closed group from a missed
    // message.
    std::optional<bool> openAsTheSetUpEnds;
    auto probe = std::make_shared<Probe>();
    probe->onMessage = [&](const QString& message) {
        // The test depends on this exact log text. If the wording changes, the optional stays
        // empty and the has_value() check fails, so the test cannot pass without having looked.
        if (message == QStringLiteral("Finished Source Tracking Setup"))
            openAsTheSetUpEnds = undo->groupActive();
    };
    VelLog::sharedObject()->addLogHandler(probe);
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files.append(path(QStringLiteral("in/s%1.pdf").arg(i)));
        ASSERT_TRUE(writeFile(files.last(), textPdf(QStringLiteral("Setup %1 GmbH").arg(i), QStringLiteral("0%1.03.2024").arg(i + 1),
                                                     QStringLiteral("%1,00 €").arg(20 + i))));
    }
    const QBHeadlessImportSummary summary = importPaths(files);
    waitForQueue();
    // The lambda refers to locals of this test, so the handler is taken off before the assertions
    // below can return early.
    VelLog::sharedObject()->removeLogHandler(probe);

    ASSERT_TRUE(openAsTheSetUpEnds.has_value());
    EXPECT_TRUE(*openAsTheSetUpEnds);
    ASSERT_EQ(summary.imported, 3);
    // Once the queue is done the group has to be closed. Only then does the single undo that
    // follows take back the run as a whole.
    EXPECT_FALSE(undo->groupActive());
    undo->undo();
    library->moc()->processPendingChanges();
    EXPECT_TRUE(documents(QString()).isEmpty());
}

// Covers two kinds of repetition: within one batch, where the document stays unmarked, and in a
// later batch by hand, where the existing document is marked and moved to the new batch.
TEST_F(ImportPipelineTest, DuplicatesMakeNoDocumentAndJoinTheManualBatch)
{
    const QString first = path(QStringLiteral("in/a.pdf"));
    const QString copy = path(QStringLiteral("in/sub/a copy.pdf"));
    const QByteArray pdf = textPdf(QStringLiteral("Alpha GmbH"), QStringLiteral("01.04.2024"), QStringLiteral("50,00 €"));
    ASSERT_TRUE(writeFile(first, pdf));
    ASSERT_TRUE(writeFile(copy, pdf));

    // The same file twice and a copy in one batch: one document.
    QBHeadlessImportSummary summary = importPaths({first, first, copy});
    EXPECT_EQ(summary.imported, 1);
    // Three entries give one import and one duplicate. The path listed twice is therefore not
    // counted a second time, while the copy under another path with the same bytes is.
    EXPECT_EQ(summary.duplicates, 1);
    ASSERT_EQ(documents().size(), 1);
    DocumentEntity* document = documents().first();
    // Kept as a value, because the document is fetched again later and its group date will have
    // changed by then.
    const QDateTime firstGroup = document->importGroupDate();
    EXPECT_FALSE(document->statusCode().has_value());

    // Found again by hand while in the Trash: it comes back, marked, in the new batch.
    document->setArchived(true);
    // Saves the archived state, so that the next import meets the document as archived in the
    // store and not just as an unsaved change in this context.
    library->moc()->qzSaveAndHandleError();
    summary = importPaths({copy});
    EXPECT_EQ(summary.imported, 0);
    EXPECT_EQ(summary.duplicates, 1);
    ASSERT_EQ(documents().size(), 1);
    // The import's changes have to be read anew, since this context may still hold the old values
    // of the document. The pointer is fetched again for the same reason.
    library->moc()->refreshAllObjects();
    document = documents().first();
    EXPECT_EQ(document->statusCode(), std::optional<qint64>(DocumentEntityAccessors::duplicateStatusCode));
    EXPECT_FALSE(document->archived().value_or(true));
    EXPECT_GT(document->importGroupDate(), firstGroup);
}

// An image yields two assets: the PDF returned by recognition becomes the document's file, and the
// untouched image bytes become its original.
TEST_F(ImportPipelineTest, ImageBecomesAPdfAndKeepsItsOriginal)
{
    // Recognition is replaced: what matters here is which bytes become which asset.
    const QByteArray recognized = textPdf(QStringLiteral("Bild GmbH"), QStringLiteral("02.05.2024"), QStringLiteral("77,00 €"));
    // Returns the same prepared PDF whatever it is given. The image is plain white, so the gross
    // amount of 77 checked below can only have been read from the recognized PDF.
    QBImportOperation::setRecognizer([recognized](const QByteArray&, const QString&) { return std::optional<QByteArray>(recognized); });
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QByteArray png = encodedImage(image, "png");
    const QString file = path(QStringLiteral("in/beleg.png"));
    ASSERT_TRUE(writeFile(file, png));

    const QBHeadlessImportSummary summary = importPaths({file});
    ASSERT_EQ(summary.imported, 1);
    DocumentEntity* document = documents().first();
    EXPECT_EQ(document->gross(), Decimal(77));
    EXPECT_EQ(assetBytes(document->filePath()), recognized);
    EXPECT_EQ(assetBytes(document->originalFilePath()), png);
    const std::optional<AssetInfo> original = assetInfoFromAssetUrl(document->originalFilePath());
    ASSERT_TRUE(original);
    EXPECT_EQ(original->type, QStringLiteral("image/png"));
    EXPECT_EQ(original->name, QStringLiteral("beleg.png"));
}

// A phone's HEIC photo is imported as its JPEG would be: upright on a page that carries it as
// a JPEG, with the HEIC kept as the original.
TEST_F(ImportPipelineTest, HeicPhotoBecomesAPdfLikeAJpegAndKeepsItsOriginal)
{
    REQUIRE_HEIF_ENCODER();
    // Twice as wide as high on purpose: if the turn stored in the file were ignored, the page
    // would come out wider than high and the last check would fail. A square picture could not
    // show this.
    QImage photo(320, 160, QImage::Format_RGB32);
    photo.fill(Qt::lightGray);
    QString error;
    const QByteArray heic = testsupport::heicOf(photo, 6, &error);
    ASSERT_FALSE(heic.isEmpty()) << error.toStdString();
    // The extension is in capitals, so the import has to accept it regardless of case.
    const QString file = path(QStringLiteral("in/IMG_0001.HEIC"));
    ASSERT_TRUE(writeFile(file, heic));

    const QBHeadlessImportSummary summary = importPaths({file});
    // Prints the reason of the first failure if there is one. The list is checked first because it
    // may be empty even when the count is wrong.
    ASSERT_EQ(summary.imported, 1) << (summary.failed.isEmpty() ? QString() : summary.failed.first().reason).toStdString();
    DocumentEntity* document = documents().first();
    EXPECT_EQ(assetBytes(document->originalFilePath()), heic);
    const std::optional<AssetInfo> original = assetInfoFromAssetUrl(document->originalFilePath());
    ASSERT_TRUE(original);
    EXPECT_EQ(original->type, QStringLiteral("image/heic"));
    const QByteArray pdf = assetBytes(document->filePath());
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    // DCTDecode is the PDF filter name for JPEG data, so finding it in the file shows that the
    // picture is embedded as a JPEG and not as unpacked pixels.
    EXPECT_TRUE(pdf.contains("/DCTDecode"));
    const Result<std::shared_ptr<const PdfFile>> parsed = PdfFile::load(pdf);
    ASSERT_TRUE(parsed);
    // Fatal, because the geometry of page 0 is read next.
    ASSERT_EQ((*parsed)->pageCount(), 1);
    // Upright: the photo stood on its side in the file.
    const QRectF box = (*parsed)->geometry(0).mediaBox;
    EXPECT_LT(box.width(), box.height());
}

// Both files begin as their format demands but hold no picture, so they are accepted as images by
// type and fail only when decoded. Either format has to give the same reason.
TEST_F(ImportPipelineTest, AnImageThatDoesNotDecodeSaysSo)
{
    const QString jpeg = path(QStringLiteral("in/kaputt.jpg"));
    const QString heic = path(QStringLiteral("in/kaputt.heic"));
    // The text has 23 bytes, so a length of 24 takes in the terminating zero as well.
    ASSERT_TRUE(writeFile(jpeg, QByteArray("\xff\xd8\xff\xe0 no picture follows", 24)));
    // The length has to be given, since the data starts with zero bytes and would otherwise end up
    // empty. The four parts, 4 + 8 + 4 + 8, make 24 bytes, which is the 0x18 in the size field.
    // The literal is split after \x18 because the "f" of "ftyp" is a hex digit and would be read
    // as part of the escape.
    ASSERT_TRUE(writeFile(heic, QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)));
    const QBHeadlessImportSummary summary = importPaths({jpeg, heic});
    EXPECT_EQ(summary.imported, 0);
    ASSERT_EQ(summary.failed.size(), 2);
    for (const QBHeadlessImportFailure& failure : summary.failed)
        EXPECT_EQ(failure.reason, QStringLiteral("The image cannot be read")) << failure.item.toStdString();
    EXPECT_TRUE(documents(QString()).isEmpty());
}

// Puts four bad paths and one good file into the same run. Each bad path has to be reported, and
// none may keep the good file from being imported.
TEST_F(ImportPipelineTest, FailuresAreReportedWithTheirReasonAndLeaveNoDocument)
{
    const QString broken = path(QStringLiteral("in/kaputt.pdf"));
    const QString empty = path(QStringLiteral("in/leer.pdf"));
    const QString text = path(QStringLiteral("in/notiz.txt"));
    const QString good = path(QStringLiteral("in/gut.pdf"));
    ASSERT_TRUE(writeFile(broken, "%PDF-1.4\nthis is no PDF at all\n"));
    ASSERT_TRUE(writeFile(empty, QByteArray()));
    ASSERT_TRUE(writeFile(text, "plain words"));
    ASSERT_TRUE(writeFile(good, textPdf(QStringLiteral("Gut GmbH"), QStringLiteral("03.06.2024"), QStringLiteral("12,00 €"))));

    const QBHeadlessImportSummary summary = importPaths({broken, empty, text, good, path(QStringLiteral("in/missing.pdf"))});
    EXPECT_EQ(summary.imported, 1);
    // A map sorts its keys, so the expected names can be listed alphabetically and the order in
    // which the files failed does not matter.
    QMap<QString, QString> reasons;
    for (const QBHeadlessImportFailure& failure : summary.failed)
        reasons.insert(QFileInfo(failure.item).fileName(), failure.reason);
    EXPECT_EQ(reasons.keys(), (QStringList{QStringLiteral("kaputt.pdf"), QStringLiteral("leer.pdf"),
                                           QStringLiteral("missing.pdf"), QStringLiteral("notiz.txt")}));
    EXPECT_EQ(reasons.value(QStringLiteral("kaputt.pdf")), QStringLiteral("The file is damaged or not a readable document."));
    EXPECT_EQ(reasons.value(QStringLiteral("leer.pdf")), QStringLiteral("File has no content"));
    EXPECT_EQ(reasons.value(QStringLiteral("notiz.txt")), QStringLiteral("Unsupported file type"));
    const QList<DocumentEntity*> all = documents(QString());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first()->title(), QStringLiteral("gut.pdf"));
    // The failure alert lists the failed items by title.
    EXPECT_EQ(ui->alertMessages(), QStringList{QStringLiteral("2 entries failed to import.")});
    for (const QString& file : {broken, empty, text, good})
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
}

TEST_F(ImportPipelineTest, AFailedAssetStoreFailsTheImportAndKeepsTheSourceFile)
{
    // The client's asset folder cannot be made: a file stands where it belongs.
    const QString assets = QDir(library->fileURL()).filePath(QStringLiteral("assets"));
    ASSERT_TRUE(QDir().mkpath(assets));
    // Occupies the name of the client's folder with a plain file, so making a folder of that name
    // fails and with it the storing of any asset.
    ASSERT_TRUE(writeFile(QDir(assets).filePath(library->sync()->localClientId()), "in the way"));
    const QString file = path(QStringLiteral("in/r.pdf"));
    ASSERT_TRUE(writeFile(file, textPdf(QStringLiteral("Store GmbH"), QStringLiteral("04.07.2024"), QStringLiteral("9,99 €"))));

    QBHeadlessImportRequest request;
    request.paths = {file};
    // Without this the source would stay in place anyway and the check that it survives would
    // prove nothing. It may be deleted only after its contents are safely stored.
    request.deleteAfterImport = true;
    QBHeadlessImportSummary summary = runImport(request);
    // Keeps events running for a while after the run, so that a deletion or a document arriving
    // late would still be noticed by the checks below.
    testsupport::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(summary.imported, 0);
    ASSERT_EQ(summary.failed.size(), 1);
    EXPECT_EQ(summary.failed.first().reason, QStringLiteral("The document could not be stored in the library."));
    EXPECT_TRUE(documents(QString()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file));

    // Its contents are not taken for a duplicate afterwards: once storing works, it imports.
    ASSERT_TRUE(QFile::remove(QDir(assets).filePath(library->sync()->localClientId())));
    summary = importPaths({file});
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.duplicates, 0);
}

TEST_F(ImportPipelineTest, ReanalysisReadsTheStoredPdf)
{
    const QString file = path(QStringLiteral("in/r.pdf"));
    ASSERT_TRUE(writeFile(file, textPdf(QStringLiteral("Again GmbH"), QStringLiteral("05.08.2024"), QStringLiteral("42,00 €"))));
    ASSERT_EQ(importPaths({file}).imported, 1);
    // With the source gone, the PDF in the library is the only place left from which the values
    // can be read.
    ASSERT_TRUE(QFile::remove(file));

    DocumentEntity* document = documents().first();
    // Gross and content are emptied and busy is set, so each check at the end can succeed only if
    // the new analysis filled in or reset the value. Leftovers of the first import cannot satisfy
    // them.
    document->setGross(std::nullopt);
    document->setContent(QString());
    document->setBusy(true);
    library->moc()->qzSaveAndHandleError();
    ASSERT_TRUE(import->analyzePosition(document->objectID()));
    waitForQueue();

    // Discards the cleared values held by this context before the document is fetched again.
    library->moc()->refreshAllObjects();
    ASSERT_EQ(documents().size(), 1);
    document = documents().first();
    EXPECT_EQ(document->gross(), Decimal(42));
    EXPECT_TRUE(document->content().contains(QStringLiteral("Again GmbH")));
    EXPECT_FALSE(document->busy().value_or(true));
}

// Counterpart to the next test. Both cancel inside recognition, but here the document existed
// before the run, so it has to survive with its file and without the busy mark.
TEST_F(ImportPipelineTest, CancellingNeverRemovesADocumentThatWasThereBefore)
{
    // A scan without text: its analysis again reaches recognition, where it is stopped.
    const QString file = path(QStringLiteral("in/scan.pdf"));
    ASSERT_TRUE(writeFile(file, scans::pdfOf({})));
    // Hands the data back unchanged, so the first import succeeds and the stored PDF still has no
    // text. That is what makes the second analysis ask for recognition again.
    QBImportOperation::setRecognizer([](const QByteArray& data, const QString&) { return std::optional<QByteArray>(data); });
    ASSERT_EQ(importPaths({file}).imported, 1);
    DocumentEntity* document = documents().first();
    // The object ID is what proves that the same document survived, and not a new one made in its
    // place.
    const ObjectID id = document->objectID();

    QBImportController* controller = import;
    // Cancelling from within the recognizer makes the moment certain: the operation is always
    // under way and in the middle of recognition, which a cancel from outside could miss.
    QBImportOperation::setRecognizer([controller](const QByteArray& data, const QString&) {
        controller->importQueue().cancelAllOperations();
        return std::optional<QByteArray>(data);
    });
    ASSERT_TRUE(import->analyzePosition(id));
    waitForQueue();

    library->moc()->refreshAllObjects();
    const QList<DocumentEntity*> all = documents(QString());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first()->objectID(), id);
    EXPECT_FALSE(all.first()->busy().value_or(true));
    EXPECT_FALSE(all.first()->filePath().isEmpty());
}

// Here the busy document was made by the cancelled run itself, so nothing of it may remain.
TEST_F(ImportPipelineTest, CancellingANewImportRemovesItsBusyDocument)
{
    QBImportController* controller = import;
    QBImportOperation::setRecognizer([controller](const QByteArray& data, const QString&) {
        controller->importQueue().cancelAllOperations();
        return std::optional<QByteArray>(data);
    });
    const QString file = path(QStringLiteral("in/scan.pdf"));
    ASSERT_TRUE(writeFile(file, scans::pdfOf({})));
    QList<QVariant> items{file};
    import->importFiles(items, nullptr, {});
    import->kickOffImports();
    waitForQueue();
    EXPECT_TRUE(documents(QString()).isEmpty());
}

TEST_F(ImportPipelineTest, TheLibraryKeepsExactlyTheAssetFilesItsDocumentsName)
{
    // A PDF's file is written while its values are read. Recognition may then replace the PDF,
    // leave it as it was, or the run may be stopped; the library ends with the files its
    // documents name and no other.
    const QByteArray recognized = textPdf(QStringLiteral("Scan GmbH"), QStringLiteral("03.06.2024"), QStringLiteral("12,50 €"));
    enum class Recognition { Replaces, KeepsTheBytes, IsStopped };
    // One way recognition can end and what it leaves: stored tells whether a document remains,
    // keepsOriginal whether the scan is kept as a second asset beside the PDF that replaced it.
    struct Case {
        const char* name;
        Recognition recognition;
        bool stored;
        bool keepsOriginal;
    };
    const Case cases[] = {
        {"recognition replaces the PDF", Recognition::Replaces, true, true},
        {"recognition keeps the bytes", Recognition::KeepsTheBytes, true, false},
        {"the run is stopped in recognition", Recognition::IsStopped, false, false},
    };
    QBImportController* controller = import;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        const Recognition recognition = c.recognition;
        // Captures by value, so the function does not depend on the loop variable of this round.
        // Each round installs its own.
        QBImportOperation::setRecognizer([=](const QByteArray& data, const QString&) {
            if (recognition == Recognition::IsStopped)
                controller->importQueue().cancelAllOperations();
            return std::optional<QByteArray>(recognition == Recognition::Replaces ? recognized : data);
        });
        // The page is one point wider each time, 596, 597 and 598, so the scans differ in their
        // bytes and no later case is taken for a duplicate of an earlier one.
        const QByteArray scan = scans::pdfOf({}, QSizeF(595 + number, 842));
        const QString file = path(QStringLiteral("in/scan-%1.pdf").arg(number));
        ASSERT_TRUE(writeFile(file, scan));
        const qsizetype before = documents(QString()).size();
        QList<QVariant> items{file};
        import->importFiles(items, nullptr, {});
        import->kickOffImports();
        waitForQueue();

        const QList<DocumentEntity*> all = documents(QString());
        // Documents pile up over the cases, so only the difference counts: 0 to 1, 1 to 2, and for
        // the stopped run 2 to 2.
        ASSERT_EQ(all.size(), before + (c.stored ? 1 : 0));
        // Compares the files of the whole library in both directions: a file left over from a
        // stopped or replaced PDF fails, and so does a document naming a file that is not there.
        EXPECT_EQ(assetFiles(), filesOfDocuments());
        if (!c.stored)
            continue;
        // The list also holds documents of earlier cases, so the right one is found by its title
        // and not by its position.
        DocumentEntity* document = nullptr;
        for (DocumentEntity* candidate : all)
            if (candidate->title() == QFileInfo(file).fileName())
                document = candidate;
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(assetBytes(document->filePath()), c.keepsOriginal ? recognized : scan);
        // Where recognition kept the bytes there is no second original, and reading the missing
        // asset is expected to give empty bytes.
        EXPECT_EQ(assetBytes(document->originalFilePath()), c.keepsOriginal ? scan : QByteArray());
    }
}

// Eight files go in and all are accounted for: six imported, one duplicate (first.pdf and its
// copy) and one failure (broken.pdf).
TEST_F(ImportPipelineTest, AFolderOfMixedInputsBecomesDocumentsAndOneUndoTakesThemAway)
{
    const QString folder = path(QStringLiteral("Mixed"));
    const QByteArray first = textPdf(QStringLiteral("Erste Handels GmbH"), QStringLiteral("10.01.2024"), QStringLiteral("110,00 €"));
    const QByteArray second = textPdf(QStringLiteral("Zweite Werkstatt KG"), QStringLiteral("11.02.2024"), QStringLiteral("220,50 €"));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("first.pdf")), first));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("second.pdf")), second));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("copy of first.pdf")), first));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("broken.pdf")), "%PDF-1.7\n1 0 obj <<"));
    // A scan (an image of text) as PNG, and a photo as JPEG.
    const QImage scan = scans::scanOf(receiptLines(QStringLiteral("Scan Service GmbH"), QStringLiteral("12.03.2024"),
                                                   QStringLiteral("330,00 €")),
                                      150);
    ASSERT_FALSE(scan.isNull()) << "pdftoppm is needed to make the scan";
    const QByteArray png = encodedImage(scan, "png");
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("scan.png")), png));
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(Qt::lightGray);
    const QByteArray jpeg = encodedImage(photo, "jpeg");
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("photo.jpg")), jpeg));
    // An e-mail whose PDF attachment is the document.
    const QByteArray attached = textPdf(QStringLiteral("Post Versand AG"), QStringLiteral("13.04.2024"), QStringLiteral("55,00 €"));
    // The mail has a plain text part ahead of the attachment, so the import has to pick out the
    // PDF part and decode its base64. The document is later looked up by the attachment's name,
    // not by the subject or the name of the mail file.
    const QByteArray mail = "From: shop@example.org\r\nTo: me@example.org\r\nSubject: Ihre Rechnung\r\n"
                            "Date: Sat, 13 Apr 2024 10:00:00 +0200\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                            "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAnbei die Rechnung.\r\n"
                            "--b1\r\nContent-Type: application/pdf; name=\"rechnung-4711.pdf\"\r\n"
                            "Content-Disposition: attachment; filename=\"rechnung-4711.pdf\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n"
                            + attached.toBase64() + "\r\n--b1--\r\n";
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("rechnung.eml")), mail));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("record.json")),
                          R"({"id": "rec-1", "title": "Record", "amountsOriginal": {"gross": "44.00", "currency": "EUR"}})"));

    const QBHeadlessImportSummary summary = importPaths({folder});
    waitForQueue();

    EXPECT_EQ(summary.imported, 6);
    EXPECT_EQ(summary.duplicates, 1);
    ASSERT_EQ(summary.failed.size(), 1);
    EXPECT_EQ(QFileInfo(summary.failed.first().item).fileName(), QStringLiteral("broken.pdf"));
    EXPECT_FALSE(summary.failed.first().reason.isEmpty());

    ASSERT_EQ(documents().size(), 6);
    DocumentEntity* firstDoc = documentTitled(QStringLiteral("first.pdf"));
    // Either of the two identical files may be taken first, and the other is then the duplicate.
    // The document can therefore bear either name.
    if (!firstDoc)
        firstDoc = documentTitled(QStringLiteral("copy of first.pdf"));
    ASSERT_NE(firstDoc, nullptr);
    EXPECT_EQ(firstDoc->gross(), Decimal(110));
    EXPECT_EQ(assetBytes(firstDoc->filePath()), first);
    DocumentEntity* secondDoc = documentTitled(QStringLiteral("second.pdf"));
    ASSERT_NE(secondDoc, nullptr);
    EXPECT_EQ(secondDoc->gross(), Decimal::fromString(u"220.50"));
    EXPECT_EQ(secondDoc->date().date(), QDate(2024, 2, 11));

    DocumentEntity* scanDoc = documentTitled(QStringLiteral("scan.png"));
    ASSERT_NE(scanDoc, nullptr);
    // The PNG holds pixels and no text, so this word can only come from recognition. On failure
    // the recognized text is printed to show what was read instead.
    EXPECT_TRUE(scanDoc->content().contains(QStringLiteral("Gesamtbetrag"))) << scanDoc->content().toStdString();
    EXPECT_EQ(scanDoc->gross(), Decimal(330));
    EXPECT_TRUE(scanDoc->ocr().value_or(false));
    EXPECT_EQ(assetBytes(scanDoc->originalFilePath()), png);
    EXPECT_TRUE(assetBytes(scanDoc->filePath()).startsWith("%PDF"));

    // The photo is plain grey and has no text to find. It still has to become a document with a
    // PDF and its original.
    DocumentEntity* photoDoc = documentTitled(QStringLiteral("photo.jpg"));
    ASSERT_NE(photoDoc, nullptr);
    EXPECT_EQ(assetBytes(photoDoc->originalFilePath()), jpeg);
    EXPECT_TRUE(assetBytes(photoDoc->filePath()).startsWith("%PDF"));

    DocumentEntity* mailDoc = documentTitled(QStringLiteral("rechnung-4711.pdf"));
    ASSERT_NE(mailDoc, nullptr);
    EXPECT_EQ(mailDoc->gross(), Decimal(55));
    // The document's file is the decoded attachment, byte for byte, while the whole mail is kept
    // as the original.
    EXPECT_EQ(assetBytes(mailDoc->filePath()), attached);
    EXPECT_EQ(assetBytes(mailDoc->originalFilePath()), mail);

    DocumentEntity* record = documentTitled(QStringLiteral("Record"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->uid(), QStringLiteral("rec-1"));
    EXPECT_EQ(record->gross(), Decimal(44));

    // One run, one undo step.
    undoManager()->undo();
    library->moc()->processPendingChanges();
    EXPECT_TRUE(documents(QString()).isEmpty());
}
