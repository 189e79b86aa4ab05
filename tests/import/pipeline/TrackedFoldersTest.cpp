// Tracked folders: files dropped into a watched folder become documents once, complete, and
// with delete-after-import they go to the Trash once their document is stored.

#include "import/pipeline/ImportFixture.h"

#include "platform/foundation/QBTrash.h"
#include "model/SourceEntity.h"
#include "model/library/SyncInfoFile.h"

using namespace importtest;

namespace {

// Fixture for tests that drop real files into a watched folder. track() sets the folder up and
// lets its first import finish, a test then writes files and spins the event loop until documents
// appear, and documentTitles() gives the result in a form that can be compared whole.
class TrackedFoldersTest : public ImportTest {
protected:
    QBTrackedFolders* sources() { return dynamic_cast<QBTrackedFolders*>(library->sources()); }

    // Tracks the folder and lets the queue run, as the window would.
    SourceEntity* track(const QString& folder, bool deleteAfterImport = false)
    {
        // The folder has to exist before it is tracked; mkpath() also creates missing parents and
        // is content with a folder that is already there.
        QDir().mkpath(folder);
        SourceEntity* source = sources()->addTrackedFolder(folder, false);
        // The flag is set and saved before the imports are kicked off, so that the first pass over
        // the folder already runs with it.
        if (source && deleteAfterImport) {
            source->setDeleteAfterImport(true);
            library->moc()->qzSaveAndHandleError();
        }
        import->kickOffImports();
        // The set-up (and its first import of every folder) is done before the test writes.
        waitForQueue();
        // Null when the folder was not accepted, so callers assert on the result before going on.
        return source;
    }

    // Sorted, because files dropped together need not be imported in the order they were written.
    // Expected lists must therefore be in sorted order too, and a file imported twice shows up as
    // a repeated title.
    QStringList documentTitles()
    {
        QStringList titles;
        for (DocumentEntity* document : documents())
            titles.append(document->title());
        titles.sort();
        return titles;
    }

    // Gives every i its own sender, date and amount: 7 yields "Lieferant 7 GmbH", "17.01.2024" and
    // "27,50 €". Keep i between 0 and 9, since 10 would make the day "110". Tests call it again
    // with the same i to get the bytes they expect, so equal numbers must yield equal files.
    static QByteArray pdfNumber(int i)
    {
        return textPdf(QStringLiteral("Lieferant %1 GmbH").arg(i), QStringLiteral("1%1.01.2024").arg(i),
                       QStringLiteral("%1,50 €").arg(20 + i));
    }
};

}  // namespace

TEST_F(TrackedFoldersTest, FilesDroppedTogetherBecomeDocumentsOnce)
{
    const QString folder = path(QStringLiteral("Belege"));
    ASSERT_NE(track(folder), nullptr);
    ASSERT_TRUE(sources()->isInsideFolder(QDir(folder).filePath(QStringLiteral("x.pdf")), folder));

    // All four files are written without returning to the event loop, so they reach the tracker as
    // one batch.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("r%1.pdf").arg(i)), pdfNumber(i)));
    // Waits for at least four, not exactly four: a surplus document then ends the wait at once and
    // is caught by the comparison of titles below.
    ASSERT_TRUE(testsupport::spinUntil([&] { return documents().size() >= 4; }, std::chrono::milliseconds(20000)));
    // Later reports of the same files (a touch, a rewrite with the same bytes) make nothing new.
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("r0.pdf")), pdfNumber(0)));
    // That nothing happens cannot be waited for as a condition, so the test allows a fixed time
    // for a second import to start and then lets the queue finish whatever did.
    testsupport::spinFor(std::chrono::milliseconds(800));
    waitForQueue();
    EXPECT_EQ(documentTitles(), (QStringList{QStringLiteral("r0.pdf"), QStringLiteral("r1.pdf"), QStringLiteral("r2.pdf"),
                                             QStringLiteral("r3.pdf")}));
    // Each document must also know the tracked folder it came from.
    for (DocumentEntity* document : documents())
        ASSERT_NE(document->source(), nullptr);
}

TEST_F(TrackedFoldersTest, AFileStillBeingWrittenIsImportedOnceComplete)
{
    const QString folder = path(QStringLiteral("Belege"));
    ASSERT_NE(track(folder), nullptr);
    const QByteArray pdf = pdfNumber(7);
    const QString file = QDir(folder).filePath(QStringLiteral("slow.pdf"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Written in pieces, each well within the interval a file must stay unchanged.
    const qsizetype piece = pdf.size() / 4 + 1;
    // The piece size is rounded up so that at most four rounds cover the file: 1000 bytes give
    // pieces of 251 at offsets 0, 251, 502 and 753, and mid() cuts the last one to the 247 bytes
    // that remain.
    for (qsizetype offset = 0; offset < pdf.size(); offset += piece) {
        out.write(pdf.mid(offset, piece));
        // Without the flush the bytes could stay in QFile's buffer until close(), and the folder
        // would see one single write instead of a growing file.
        out.flush();
        testsupport::spinFor(std::chrono::milliseconds(150));
        // Also checked after the last piece, when the file is whole but has only just stopped
        // changing.
        EXPECT_TRUE(documents(QString()).isEmpty());
    }
    out.close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return documents().size() == 1; }, std::chrono::milliseconds(20000)));
    waitForQueue();
    ASSERT_EQ(documents().size(), 1);
    DocumentEntity* document = documents().first();
    // Comparing the stored bytes shows that the whole file was taken and not one of its earlier
    // stages.
    EXPECT_EQ(assetBytes(document->filePath()), pdf);
    // pdfNumber(7) prints 20 + 7 with ",50", so the decimal comma must be read as 27.50.
    EXPECT_EQ(document->gross(), Decimal::fromString(u"27.50"));
}

TEST_F(TrackedFoldersTest, AFileBeingWrittenWhenTrackingStartsIsImportedOnceComplete)
{
    // Long enough that a loaded machine still starts tracking within it.
    QBTrackedFolders::setStableInterval(std::chrono::milliseconds(2000));
    const QString folder = path(QStringLiteral("Belege"));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("settled.pdf")), pdfNumber(1)));
    // Written before tracking starts, so taken as settled.
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-60);
    {
        QFile settled(QDir(folder).filePath(QStringLiteral("settled.pdf")));
        // setFileTime() needs an open file, and ReadWrite leaves the content in place where
        // WriteOnly would truncate it.
        ASSERT_TRUE(settled.open(QIODevice::ReadWrite));
        ASSERT_TRUE(settled.setFileTime(earlier, QFileDevice::FileModificationTime));
    }
    // A scan arriving: the first part of a picture already decodes (the rest grey).
    QImage picture(400, 300, QImage::Format_RGB32);
    // A varied pattern keeps the JPEG from shrinking to little more than its headers, so half of
    // its bytes end inside the picture data. The modulo holds each channel within 0 to 255: at x =
    // 399, y = 299 red is 3690 % 256 = 106.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x ^ y) % 256, (x * y) % 256));
    const QByteArray jpeg = encodedImage(picture, "JPEG");
    QFile out(QDir(folder).filePath(QStringLiteral("slow.jpg")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const qsizetype written = jpeg.size() / 2;
    out.write(jpeg.left(written));
    // Puts the first half on disk before tracking starts, so the start finds an unfinished file.
    out.flush();

    // The record is made by hand because track() would wait for the queue before the checks below
    // could run. It is saved first, then startAll() takes it up from the library.
    auto* source = library->moc()->insertNewObject<SourceEntity>();
    source->setFolderPath(folder);
    source->setTitle(QStringLiteral("Belege"));
    library->moc()->qzSaveAndHandleError();
    sources()->startAll();
    import->kickOffImports();
    // Four rounds of 150 ms make 600 ms, well short of the 2000 ms the file must stay unchanged,
    // so the half picture must not be imported yet even though it can be decoded.
    for (int i = 0; i < 4; ++i) {
        testsupport::spinFor(std::chrono::milliseconds(150));
        EXPECT_EQ(documentTitled(QStringLiteral("slow.jpg")), nullptr);
    }
    // Continues exactly where left(written) ended, so both writes together give the original
    // bytes.
    out.write(jpeg.mid(written));
    out.close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return documents().size() == 2; }, std::chrono::milliseconds(20000)));
    waitForQueue();
    EXPECT_EQ(documentTitles(), (QStringList{QStringLiteral("settled.pdf"), QStringLiteral("slow.jpg")}));
    DocumentEntity* document = documentTitled(QStringLiteral("slow.jpg"));
    ASSERT_NE(document, nullptr);
    // For a picture the dropped bytes are compared with the original file, where the PDF tests
    // read filePath(). Equality with the full JPEG rules out an import of the first half.
    EXPECT_EQ(assetBytes(document->originalFilePath()), jpeg);
}

TEST_F(TrackedFoldersTest, DeleteAfterImportMovesEachFileToTheTrashAfterItsDocumentIsStored)
{
    const QString folder = path(QStringLiteral("Scanner"));
    SourceEntity* source = track(folder, true);
    ASSERT_NE(source, nullptr);
    QStringList files;
    for (int i = 0; i < 2; ++i) {
        files.append(QDir(folder).filePath(QStringLiteral("scan%1.pdf").arg(i)));
        ASSERT_TRUE(writeFile(files.last(), pdfNumber(i)));
    }
    // A file that fails stays where it is.
    const QString broken = QDir(folder).filePath(QStringLiteral("broken.pdf"));
    ASSERT_TRUE(writeFile(broken, "%PDF-1.4 broken"));

    const QString trash = QBTrash::homeTrashFolder();
    // Stops the test here, before the event loop gets to import and move anything, unless the
    // trash lies in the test's own directory.
    ASSERT_TRUE(trash.startsWith(path(QStringLiteral("xdg"))));
    // Waits for the files to vanish, which is the last step for each of them, so that the order
    // "stored first, then trashed" can be checked from its end.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return !QFileInfo::exists(files.at(0)) && !QFileInfo::exists(files.at(1)); }, std::chrono::milliseconds(20000)));
    // By the time a file has gone, its document is in the store with its PDF.
    waitForQueue();
    // The broken file must not leave a document behind either.
    EXPECT_EQ(documentTitles(), (QStringList{QStringLiteral("scan0.pdf"), QStringLiteral("scan1.pdf")}));
    for (int i = 0; i < 2; ++i) {
        const QString name = QStringLiteral("scan%1.pdf").arg(i);
        // The trash keeps the file itself under files/ and its description under info/, with
        // ".trashinfo" added to the same name.
        EXPECT_EQ(readFile(QDir(trash).filePath(QStringLiteral("files/") + name)), pdfNumber(i));
        const QByteArray info = readFile(QDir(trash).filePath(QStringLiteral("info/") + name + QStringLiteral(".trashinfo")));
        EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.constData();
        // "/" is excluded from the encoding, so the separators stay readable. The closing newline
        // makes sure the path ends there and is not just the start of a longer one.
        EXPECT_TRUE(info.contains("Path=" + QUrl::toPercentEncoding(files.at(i), "/") + "\n")) << info.constData();
        EXPECT_TRUE(info.contains("DeletionDate=")) << info.constData();
        DocumentEntity* document = documentTitled(name);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(assetBytes(document->filePath()), pdfNumber(i));
    }
    EXPECT_TRUE(QFileInfo::exists(broken));
}

// A library kept inside a tracked folder that deletes what it imports is never read, let alone
// emptied: neither when tracking starts nor when its files change.
TEST_F(TrackedFoldersTest, ALibraryInsideATrackedFolderIsLeftAlone)
{
    const QString folder = path(QStringLiteral("Inbox"));
    const QString kept = QDir(folder).filePath(QStringLiteral("Taxes.billvane"));
    ASSERT_TRUE(QDir().mkpath(kept));
    ASSERT_TRUE(createInfoFile(QDir(kept).filePath(QStringLiteral("info.json")), QStringLiteral("w1"), QStringLiteral("c1")));
    // This asset exists before tracking starts, so it covers the first pass over the folder;
    // new.pdf below covers changes reported later.
    const QString asset = QDir(kept).filePath(QStringLiteral("c1/1/1/old.pdf"));
    ASSERT_TRUE(writeFile(asset, pdfNumber(1)));
    ASSERT_NE(track(folder, true), nullptr);
    // track() returns only after the first import has run, so an empty list here means that
    // old.pdf was passed over.
    EXPECT_TRUE(documents().isEmpty());

    // A change inside the library, then a real document beside it.
    const QString changed = QDir(kept).filePath(QStringLiteral("c1/1/1/new.pdf"));
    ASSERT_TRUE(writeFile(changed, pdfNumber(2)));
    const QString dropped = QDir(folder).filePath(QStringLiteral("scan.pdf"));
    ASSERT_TRUE(writeFile(dropped, pdfNumber(3)));
    // The file beside the library is written last and must be imported and removed. That proves
    // that watching and deleting work, without which the untouched library files would prove
    // nothing.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !QFileInfo::exists(dropped); }, std::chrono::milliseconds(20000)));
    waitForQueue();
    EXPECT_EQ(documentTitles(), QStringList{QStringLiteral("scan.pdf")});
    EXPECT_TRUE(QFileInfo::exists(asset));
    EXPECT_TRUE(QFileInfo::exists(changed));
}

TEST_F(TrackedFoldersTest, AFolderTakesOnlyFilesInsideItByWholeComponents)
{
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    // "/A/BC" begins with the text "/A/B" but is another folder, so a plain prefix comparison
    // would fail here. The folder does not count as inside itself, a trailing slash makes no
    // difference, and ".." is resolved before comparing: "/A/B/../BC/x.pdf" is really
    // "/A/BC/x.pdf".
    const Case cases[] = {
        {"/A/B/x.pdf", "/A/B", true},   {"/A/B/sub/x.pdf", "/A/B", true}, {"/A/BC/x.pdf", "/A/B", false},
        {"/A/B", "/A/B", false},        {"/A/B/x.pdf", "/A/B/", true},   {"/A/x.pdf", "/A/B", false},
        {"/A/B/../BC/x.pdf", "/A/B", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QBTrackedFolders::isInsideFolder(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.inside)
            << c.path << " in " << c.folder;

    // A leading dot hides a file whether it is on the file or on a folder above it. In the last
    // case the dotted folder is the eleventh above the file and no longer counts, so the search
    // upwards is limited; these cases do not fix the exact limit.
    const struct {
        const char* path;
        bool hidden;
    } hiddenCases[] = {{"/A/B/x.pdf", false}, {"/A/B/.x.pdf", true}, {"/A/.cache/x.pdf", true}, {"/.A/1/2/3/4/5/6/7/8/9/10/x.pdf", false}};
    for (const auto& c : hiddenCases)
        EXPECT_EQ(QBTrackedFolders::isHiddenPath(QString::fromUtf8(c.path)), c.hidden) << c.path;

    // Two folders side by side: each file is imported once, by its own folder.
    const QString b = path(QStringLiteral("A/B"));
    const QString bc = path(QStringLiteral("A/BC"));
    SourceEntity* first = track(b);
    SourceEntity* second = track(bc);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(writeFile(QDir(bc).filePath(QStringLiteral("other.pdf")), pdfNumber(3)));
    ASSERT_TRUE(testsupport::spinUntil([&] { return documents().size() == 1; }, std::chrono::milliseconds(20000)));
    waitForQueue();
    ASSERT_EQ(documents().size(), 1);
    // The path of other.pdf starts with the text of the first folder's path, yet the document must
    // belong to the second.
    EXPECT_EQ(documents().first()->source(), second);
}

TEST_F(TrackedFoldersTest, StartingImportsEveryFolderAndUpgradesOldRecords)
{
    const QString folder = path(QStringLiteral("Old"));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("before.pdf")), pdfNumber(1)));
    // A record written before patterns existed, and one whose folder is gone.
    auto* old = library->moc()->insertNewObject<SourceEntity>();
    // The pattern is left unset on purpose; startAll() has to fill it in.
    old->setFolderPath(folder);
    old->setTitle(QStringLiteral("Old"));
    auto* gone = library->moc()->insertNewObject<SourceEntity>();
    gone->setFolderPath(path(QStringLiteral("Gone")));
    gone->setTitle(QStringLiteral("Gone"));
    library->moc()->qzSaveAndHandleError();
    // The answer must be in place before startAll(), because the missing folder leads to a
    // question.
    ui->answer = 1;  // "Remove Tracker"

    sources()->startAll();
    import->kickOffImports();
    ASSERT_TRUE(testsupport::spinUntil([&] { return documents().size() == 1; }, std::chrono::milliseconds(20000)));
    waitForQueue();
    // The upgrade happens on the existing record: its pattern becomes the folder's UTF-8 path in
    // Base64.
    EXPECT_EQ(QByteArray::fromBase64(old->pattern().toLatin1()), folder.toUtf8());
    EXPECT_TRUE(ui->alertMessages().contains(QStringLiteral("Tracked Folder Not Found")));
    // Two records went in; the one without a folder was removed by the answer given above.
    EXPECT_EQ(library->moc()->qzCount(SourceEntity::entityName()), 1);
    EXPECT_EQ(documents().first()->title(), QStringLiteral("before.pdf"));
}

TEST(QBTrashTest, MovesIntoTheXdgTrashWithInfoAndUniqueNames)
{
    QTemporaryDir root;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // The variable holds for the whole process, so the previous value is kept and put back at the
    // end.
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    const QString folder = root.filePath(QStringLiteral("docs"));
    QDir().mkpath(folder);
    QStringList trashed;
    // The same name is used twice. The first file has left the folder by then, so the clash arises
    // only in the trash.
    for (int i = 0; i < 2; ++i) {
        const QString file = QDir(folder).filePath(QStringLiteral("Beleg März.pdf"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::number(i));
        out.close();
        const Result<QString> moved = QBTrash::moveToTrash(file);
        ASSERT_TRUE(moved.ok());
        trashed.append(moved.value());
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    const QString trash = root.filePath(QStringLiteral("data/Trash"));
    // The number goes before the extension: the second file becomes "Beleg März 2.pdf".
    EXPECT_EQ(trashed, (QStringList{trash + QStringLiteral("/files/Beleg März.pdf"), trash + QStringLiteral("/files/Beleg März 2.pdf")}));
    QFile info(trash + QStringLiteral("/info/Beleg März 2.pdf.trashinfo"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    // The description of the renamed file still gives the original path, without the " 2", as that
    // is where it would be restored to. The space is written as %20 and "ä" as %C3%A4.
    EXPECT_TRUE(info.readAll().contains("Path=" + QUrl::toPercentEncoding(QDir(folder).filePath(QStringLiteral("Beleg März.pdf")), "/")));
    // A missing file is reported through the Result.
    EXPECT_FALSE(QBTrash::moveToTrash(QDir(folder).filePath(QStringLiteral("none.pdf"))).ok());
    // qgetenv() gives an empty value for an unset variable too, so empty is restored as unset.
    if (previous.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previous);
}
