// The document manager: loading, every page edit with its index rules, undo and redo, change
// notifications, byte counts, edits from other threads and the PDF data it writes.
#include "pdf/SmartPDFDocumentManagerGeneric.h"

#include "support/LogRecorder.h"
#include "pdf/MainQueue.h"
#include "pdf/PdfFixtures.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/store/UndoManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>

using namespace fixtures;

namespace {

// A document of one text page per label.
QByteArray labelled(const QStringList& labels)
{
    QList<Page> pages;
    for (const QString& label : labels)
        pages.append(textPage({label.toUtf8()}));
    return pdf(pages);
}

// Parsing freshly built PDF data gives page objects that belong to no manager yet, so tests can
// hand them to one and compare pointers afterwards.
std::shared_ptr<SmartPDFDocument> documentOf(const QStringList& labels)
{
    return SmartPDFDocument::fromData(labelled(labels));
}

// The text of every page, in order.
QStringList labelsOf(const SmartPDFDocumentManagerGeneric& manager)
{
    QStringList labels;
    // A page without text becomes "-" instead of being skipped, so entry i of the list stays page
    // i.
    for (const std::shared_ptr<SmartPDFPage>& page : manager.pdfDoc()->smartPages())
        labels.append(page->string().value_or(QStringLiteral("-")));
    return labels;
}

// Record i describes page i.
void expectRecordsFollowPages(const SmartPDFDocumentManagerGeneric& manager)
{
    const QList<SmartPDFPageMeta> records = manager.pagesMeta();
    // A failed ASSERT leaves only this helper, not the calling test; it is there to keep the loop
    // from indexing records that have no page.
    ASSERT_EQ(records.size(), manager.pdfDoc()->pageCount());
    // The comparison is by pointer: a record must hold the very page object that stands at its
    // index, not one with the same content.
    for (qsizetype i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].originalPage, manager.page(i)) << i;
}

// Counts the manager's notifications and delegate calls, and the threads they came on.
class Observer : public SmartPDFDocumentManagerDelegate {
public:
    // Listens through the notification center from construction on, while delegate calls arrive
    // only once a test also passes the observer to setDelegate. The handler reads the manager
    // through a reference, so the manager has to outlive the observer.
    explicit Observer(SmartPDFDocumentManagerGeneric& manager) : m_manager(manager)
    {
        for (const QString& name : {SmartPDFDocumentManagerGeneric::contentChangedNotification,
                                    SmartPDFDocumentManagerGeneric::bytesChangedNotification})
            NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this](const Notification& n) {
                // Notifications carry the document, not the manager, as their object. It is looked
                // up at each notification, so the comparison is with the document held at that
                // moment.
                if (n.object != m_manager.pdfDoc().get())
                    ++wrongObject;
                if (n.name == SmartPDFDocumentManagerGeneric::contentChangedNotification)
                    ++contentChanges;
                else
                    ++byteChanges;
                // The comparison yields 0 or 1, so this counts the notifications that came on a
                // thread other than the application's.
                offMain += QThread::currentThread() != QCoreApplication::instance()->thread();
            });
    }
    // The handler captured this, so it has to be unregistered before the observer is gone.
    ~Observer() override { NotificationCenter::defaultCenter().removeObservers(this); }

    void documentManagerDidChangeContent() override
    {
        ++delegateCalls;
        offMain += QThread::currentThread() != QCoreApplication::instance()->thread();
    }
    void documentManagerDidMakePage(const std::shared_ptr<SmartPDFPage>&) override {}

    // Atomic because a call on the wrong thread is one of the things being tested for, and
    // counting it must not itself be a data race.
    std::atomic<int> contentChanges = 0;
    std::atomic<int> byteChanges = 0;
    std::atomic<int> delegateCalls = 0;
    std::atomic<int> offMain = 0;
    std::atomic<int> wrongObject = 0;

private:
    SmartPDFDocumentManagerGeneric& m_manager;
};

// Lets the main queue close the undo group of the current event.
void endOfEvent()
{
    // Tests call this between an edit and the undo that follows, and before starting new edits, so
    // that the edits on either side do not end up in one undo step.
    testsupport::spinFor(std::chrono::milliseconds(2));
}

}  // namespace

// Failed loads come first, on a manager that is still empty, to show that they leave no trace;
// then the same manager loads a good file and its records are checked page by page.
TEST(SmartPDFDocumentManagerTest, LoadsPdfDataIntoRecords)
{
    LogRecorder log;
    SmartPDFDocumentManagerGeneric manager;
    Observer observer(manager);
    EXPECT_EQ(manager.pdfDoc()->pageCount(), 0);
    EXPECT_EQ(manager.id().size(), 36);
    EXPECT_EQ(manager.id(), manager.id().toUpper());
    EXPECT_NE(manager.id(), SmartPDFDocumentManagerGeneric().id());

    // One load fails on the content, the other on a missing file. Both return false and leave the
    // page count, the records and both byte counts as they were, without a notification. The log
    // is looked at once after both, so it does not tell which of them wrote the warning.
    EXPECT_FALSE(manager.load(QByteArray("%PDF-1.4 not really")));
    EXPECT_FALSE(manager.load(QUrl::fromLocalFile(QStringLiteral("/nonexistent/file.pdf"))));
    EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("Error loading document from ")));
    EXPECT_EQ(manager.pdfDoc()->pageCount(), 0);
    EXPECT_TRUE(manager.pagesMeta().isEmpty());
    EXPECT_EQ(manager.originalBytes(), 0);
    EXPECT_EQ(manager.documentBytes(), 0);
    EXPECT_EQ(observer.byteChanges, 0);

    Page turned = textPage({"turned"});
    turned.rotate = 270;
    Page blank;
    // Three spaces are drawn on this page, yet it is expected to count as having no text: white
    // space alone is not enough.
    blank.content = text(72, 700, "   ");
    const QByteArray data = pdf({textPage({"text"}), turned, blank});
    ASSERT_TRUE(manager.load(data));
    // Both counts are the size of the data handed in, so loading does not write the document out
    // again to measure it.
    EXPECT_EQ(manager.originalBytes(), data.size());
    EXPECT_EQ(manager.documentBytes(), data.size());
    EXPECT_FALSE(manager.needsUpdateDocumentBytes());
    // A load announces new bytes but no content change; only edits do the latter.
    EXPECT_EQ(observer.byteChanges, 1);
    EXPECT_EQ(observer.contentChanges, 0);
    EXPECT_EQ(manager.pdfDoc()->producer(), manager.pdfProducer());
    EXPECT_TRUE(manager.pdfProducer().startsWith(QStringLiteral("Billvane/")));

    const QList<SmartPDFPageMeta> records = manager.pagesMeta();
    ASSERT_EQ(records.size(), 3);
    // Has-text flag and rotation for each page, in page order.
    const QList<std::tuple<bool, int>> expected = {{true, 0}, {true, 270}, {false, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(records[i].fresh);
        EXPECT_EQ(records[i].originalPage, manager.page(i));
        EXPECT_EQ(records[i].originalPageHasText, std::get<0>(expected[i])) << i;
        EXPECT_EQ(records[i].originalPageRotation, std::get<1>(expected[i])) << i;
        // The annotations of a page without any are an empty list, not an absent one.
        EXPECT_TRUE(records[i].originalAnnotations && records[i].originalAnnotations->isEmpty());
        EXPECT_EQ(records[i].id().size(), 36);
    }
    EXPECT_NE(records[0].id(), records[1].id());

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("in.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    // Closing flushes what QFile has buffered; the manager below opens the file by its path and
    // would otherwise find it incomplete.
    file.close();
    SmartPDFDocumentManagerGeneric fromUrl(QUrl::fromLocalFile(file.fileName()));
    EXPECT_EQ(fromUrl.pagesMeta().size(), 3);
}

// Runs each edit at indexes inside, on and beyond its limits, each time on a new manager with
// three pages, and checks that a refused edit changes no page, record or flag and is logged.
TEST(SmartPDFDocumentManagerTest, IndexesAreCheckedAgainstWhatEachEditAllows)
{
    enum class Edit { insert, replace, remove };
    struct Case {
        Edit edit;
        qsizetype index;
        bool changes;
        QStringList after;
    };
    // With three pages, insert accepts 0 to 3 as well as -1, which appends. Replace and remove
    // accept 0 to 2 only, so 3 is good for an insert but refused by the other two, and -1 does not
    // mean the last page to them.
    const QList<Case> cases = {
        {Edit::insert, -1, true, {"a", "b", "c", "new"}},
        {Edit::insert, 0, true, {"new", "a", "b", "c"}},
        {Edit::insert, 3, true, {"a", "b", "c", "new"}},
        {Edit::insert, 4, false, {"a", "b", "c"}},
        {Edit::insert, -2, false, {"a", "b", "c"}},
        {Edit::replace, 0, true, {"new", "b", "c"}},
        {Edit::replace, 2, true, {"a", "b", "new"}},
        {Edit::replace, 3, false, {"a", "b", "c"}},
        {Edit::replace, -1, false, {"a", "b", "c"}},
        {Edit::remove, 2, true, {"a", "b"}},
        {Edit::remove, 3, false, {"a", "b", "c"}},
        {Edit::remove, -1, false, {"a", "b", "c"}},
        {Edit::remove, SmartPDFDocumentManagerGeneric::notFound, false, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        SmartPDFDocumentManagerGeneric manager;
        ASSERT_TRUE(manager.load(labelled({"a", "b", "c"})));
        Observer observer(manager);
        const std::shared_ptr<SmartPDFPage> page = documentOf({"new"})->page(0);
        switch (c.edit) {
        case Edit::insert:
            // The record passed in names no page, yet expectRecordsFollowPages must hold
            // afterwards, so insert has to fill in the original page itself.
            manager.insert(page, c.index, SmartPDFPageMeta());
            break;
        case Edit::replace: {
            SmartPDFPageMeta meta;
            // Set by hand because expectRecordsFollowPages compares this field with the page in
            // the document.
            meta.originalPage = page;
            manager.replace(c.index, page, meta, false);
            break;
        }
        case Edit::remove:
            manager.remove(c.index);
            break;
        }
        EXPECT_EQ(labelsOf(manager), c.after) << int(c.edit) << " at " << c.index;
        expectRecordsFollowPages(manager);
        EXPECT_EQ(observer.contentChanges, c.changes ? 1 : 0);
        EXPECT_EQ(manager.needsUpdateDocumentBytes(), c.changes);
        // The warning must appear exactly when the edit was refused: a missing one fails the test,
        // and so does one after an edit that worked.
        EXPECT_EQ(log.contains(VelLogLevel::Warning, QStringLiteral("Tried to ")), !c.changes) << c.index;
    }

    // Putting the very page that stands there in its place changes nothing.
    LogRecorder log;
    SmartPDFDocumentManagerGeneric manager;
    ASSERT_TRUE(manager.load(labelled({"a", "b"})));
    // Records have ids of their own, so an unchanged id shows that the default record passed below
    // was not taken over. The replace is a forced one, so forcing does not get round the check
    // either.
    const QString id = manager.meta(0)->id();
    manager.replace(0, manager.page(0), SmartPDFPageMeta(), true);
    EXPECT_EQ(manager.meta(0)->id(), id);
    EXPECT_TRUE(log.contains(VelLogLevel::Verbose,
                             QStringLiteral("Replacing pages only allowed with different page object, not equal ones!")));
    // A page that is not in the document is not removed.
    manager.remove(documentOf({"x"})->page(0));
    EXPECT_EQ(labelsOf(manager), QStringList({"a", "b"}));
}

// Three pages go in with one call, which has to count as one content change and one undo step, and
// redo has to bring back the same record ids, not new ones.
TEST(SmartPDFDocumentManagerTest, InsertingADocumentIsOneStepToUndoAndRedo)
{
    auto undo = std::make_shared<UndoManager>();
    SmartPDFDocumentManagerGeneric manager;
    manager.setUndoManager(undo);
    ASSERT_TRUE(manager.load(labelled({"a", "b"})));
    Observer observer(manager);

    // The ids come back in page order. With the insert at 1, ids[0] is at index 1, ids[1] at 2 and
    // ids[2] at 3.
    const QStringList ids = manager.insert(documentOf({"x", "y", "z"}), 1);
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(labelsOf(manager), QStringList({"a", "x", "y", "z", "b"}));
    expectRecordsFollowPages(manager);
    EXPECT_EQ(observer.contentChanges, 1);
    // This observer was never set as the delegate, so it hears notifications only.
    EXPECT_EQ(observer.delegateCalls, 0);
    EXPECT_EQ(manager.index(ids[1]), 2);
    const SmartPDFPageMeta inserted = *manager.meta(ids[0]);
    EXPECT_FALSE(inserted.fresh);
    EXPECT_TRUE(inserted.originalPageHasText);
    endOfEvent();

    ASSERT_TRUE(undo->canUndo());
    undo->undo();
    EXPECT_EQ(labelsOf(manager), QStringList({"a", "b"}));
    EXPECT_EQ(manager.pagesMeta().size(), 2);
    // An id whose page was taken out by undo is unknown again, but the caller may keep it: after
    // the redo it finds its page once more.
    EXPECT_EQ(manager.index(ids[0]), SmartPDFDocumentManagerGeneric::notFound);
    ASSERT_TRUE(undo->canRedo());
    undo->redo();
    EXPECT_EQ(labelsOf(manager), QStringList({"a", "x", "y", "z", "b"}));
    EXPECT_EQ(manager.index(ids[2]), 3);
    expectRecordsFollowPages(manager);

    // Appending, and an index outside the document.
    EXPECT_EQ(manager.insert(documentOf({"end"})).size(), 1);
    EXPECT_EQ(labelsOf(manager).last(), QStringLiteral("end"));
    LogRecorder log;
    EXPECT_TRUE(manager.insert(documentOf({"far"}), 99).isEmpty());
    // Five pages after the redo and one appended make six; the refused document adds none and
    // returns no ids.
    EXPECT_EQ(manager.pdfDoc()->pageCount(), 6);
}

// Covers undo and redo of a remove, a plain replace and a forced replace, each starting from the
// pages a, b, c.
TEST(SmartPDFDocumentManagerTest, UndoPutsRemovedAndReplacedPagesBack)
{
    auto undo = std::make_shared<UndoManager>();
    SmartPDFDocumentManagerGeneric manager;
    manager.setUndoManager(undo);
    ASSERT_TRUE(manager.load(labelled({"a", "b", "c"})));

    // The page object and the id are kept to show that undo puts back the same page and record,
    // not look-alikes.
    const std::shared_ptr<SmartPDFPage> b = manager.page(1);
    const QString bId = manager.meta(1)->id();
    manager.remove(1);
    EXPECT_EQ(labelsOf(manager), QStringList({"a", "c"}));
    endOfEvent();
    undo->undo();
    EXPECT_EQ(manager.page(1), b);
    EXPECT_EQ(manager.meta(1)->id(), bId);
    undo->redo();
    EXPECT_EQ(labelsOf(manager), QStringList({"a", "c"}));
    // Leaves a, b, c in place for the replacements below, and the end of the event keeps those out
    // of this step.
    undo->undo();
    endOfEvent();

    // A plain replace swaps in exactly the page given; a forced one a copy made through PDF data.
    for (const bool force : {false, true}) {
        const std::shared_ptr<SmartPDFPage> old = manager.page(0);
        const SmartPDFPageMeta oldMeta = *manager.meta(0);
        const std::shared_ptr<SmartPDFPage> replacement = documentOf({"new"})->page(0);
        SmartPDFPageMeta meta = oldMeta;
        // The rotation tells the two records apart later: 90 belongs to the replacement, 0 to the
        // record that undo restores.
        meta.rotation = 90;
        // The found page lists no items and so brings no text of its own; the page still reads
        // "new" after either kind of replace.
        meta.foundPage = SmartFoundPage{.size = SmartFoundSize{1, 1}, .items = QList<SmartFoundItem>()};
        manager.replace(0, replacement, meta, force);
        // Reads as: the same object exactly when the replace was not forced.
        EXPECT_EQ(manager.page(0) == replacement, !force);
        EXPECT_EQ(manager.page(0)->string(), QStringLiteral("new"));
        EXPECT_EQ(manager.meta(0)->rotation, 90);
        endOfEvent();
        undo->undo();
        // Undoing a plain replace brings back the old object itself. After a forced one the old
        // page returns as another object, so code must not hold on to the pointer; its text and
        // record id still match.
        EXPECT_EQ(manager.page(0) == old, !force) << force;
        EXPECT_EQ(manager.page(0)->string(), QStringLiteral("a"));
        EXPECT_EQ(manager.meta(0)->id(), oldMeta.id());
        EXPECT_EQ(manager.meta(0)->rotation, 0);
        undo->redo();
        EXPECT_EQ(manager.page(0)->string(), QStringLiteral("new"));
        // Ends each pass with page "a" in front again, so that the forced pass starts from the
        // same state as the plain one.
        undo->undo();
        endOfEvent();
        EXPECT_EQ(labelsOf(manager), QStringList({"a", "b", "c"}));
    }
}

// The target is a gap in the numbering before the move, so pages lifted from in front of it do not
// shift it. Moving 0 and 2 to 4 leaves 1, 3, 4 and puts the two in front of the old page 4, giving
// 1, 3, 0, 2, 4.
TEST(SmartPDFDocumentManagerTest, MovesPagesInFrontOfTheTarget)
{
    struct Case {
        QList<qsizetype> indexes;
        qsizetype target;
        QStringList after;
        bool moves = true;
    };
    // The moved pages stand in the order in which they are listed, not in document order: {3, 1}
    // to 0 gives 3, 1, 0, 2, 4. A target equal to the page count, here 5, means the end.
    const QList<Case> cases = {
        {{0, 2}, 4, {"1", "3", "0", "2", "4"}},
        {{4}, 0, {"4", "0", "1", "2", "3"}},
        {{0}, 5, {"1", "2", "3", "4", "0"}},
        {{3, 1}, 0, {"3", "1", "0", "2", "4"}},
        {{1, 1, 9, -1}, 3, {"0", "2", "1", "3", "4"}},        // repeats and strangers are left out
        {{1}, 6, {"0", "1", "2", "3", "4"}, false},           // a target past the end changes nothing
        {{}, 2, {"0", "1", "2", "3", "4"}, false},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        auto undo = std::make_shared<UndoManager>();
        SmartPDFDocumentManagerGeneric manager;
        manager.setUndoManager(undo);
        ASSERT_TRUE(manager.load(labelled({"0", "1", "2", "3", "4"})));
        Observer observer(manager);
        manager.move(c.indexes, c.target);
        EXPECT_EQ(labelsOf(manager), c.after) << c.target;
        expectRecordsFollowPages(manager);
        // Moving several pages is announced once, not once for each page.
        EXPECT_EQ(observer.contentChanges, c.moves ? 1 : 0) << c.target;
        endOfEvent();
        // Nothing was changed, so there is nothing to take back and the undo half does not apply.
        if (!c.moves)
            continue;
        undo->undo();
        EXPECT_EQ(labelsOf(manager), QStringList({"0", "1", "2", "3", "4"})) << c.target;
        expectRecordsFollowPages(manager);
        undo->redo();
        EXPECT_EQ(labelsOf(manager), c.after) << c.target;
    }
}

// The edits must work with no undo manager set. From a, b they give a, b, x after the insert, x,
// a, b after the move, x, b after the remove and x, y after the replace.
TEST(SmartPDFDocumentManagerTest, EditsWithoutAnUndoManager)
{
    SmartPDFDocumentManagerGeneric manager;
    ASSERT_TRUE(manager.load(labelled({"a", "b"})));
    manager.insert(documentOf({"x"})->page(0));
    manager.move({2}, 0);
    manager.remove(1);
    manager.replace(1, documentOf({"y"})->page(0), SmartPDFPageMeta(), true);
    EXPECT_EQ(labelsOf(manager), QStringList({"x", "y"}));

    // A record handed in fresh is refreshed from its original page.
    SmartPDFDocumentManagerGeneric empty;
    const std::shared_ptr<SmartPDFPage> page = documentOf({"only"})->page(0);
    SmartPDFPageMeta meta;
    meta.originalPage = page;
    // The rotation is set after the record was given the page. The record shares the page object,
    // so the 90 expected below is read when the page is inserted.
    page->setRotation(90);
    empty._insert(page, -1, meta);
    ASSERT_EQ(empty.pagesMeta().size(), 1);
    EXPECT_FALSE(empty.meta(0)->fresh);
    EXPECT_TRUE(empty.meta(0)->originalPageHasText);
    EXPECT_EQ(empty.meta(0)->originalPageRotation, 90);
}

// Checks the two ways from an image to a page: an image inserted directly, and images taken out of
// the pages of an inserted document.
TEST(SmartPDFDocumentManagerTest, ImagesBecomePages)
{
    SmartPDFDocumentManagerGeneric manager;
    QImage bitmap(300, 150, QImage::Format_RGB32);
    bitmap.fill(Qt::yellow);
    const SmartImage image = SmartImage::fromBitmap(bitmap, QSizeF(72, 36));
    const QString id = manager.insert(image, SmartPDFPageMeta());
    ASSERT_EQ(manager.pdfDoc()->pageCount(), 1);
    // The page takes the size given with the image, 72 by 36, and not its 300 by 150 pixels.
    EXPECT_EQ(manager.page(0)->bounds(PDFDisplayBox::mediaBox), QRectF(0, 0, 72, 36));
    const SmartPDFPageMeta meta = *manager.meta(id);
    ASSERT_TRUE(meta.originalImage);
    EXPECT_TRUE(meta.originalImage->isSameImage(image));
    // The record of an image page keeps the image as its original and leaves the original page
    // empty; readers of a record have to allow for either.
    EXPECT_FALSE(meta.originalPage);
    EXPECT_FALSE(meta.originalPageHasText);

    // A document asking for its embedded images: a page with an image gives a page of its
    // last image, taken as a 300 dpi scan; a page without one gives itself.
    QImage scan(1200, 1800, QImage::Format_RGB32);
    scan.fill(Qt::cyan);
    // The page is made 500 by 700 on purpose, unlike the size the scan works out to: 1200 / 300 *
    // 72 = 288 and 1800 / 300 * 72 = 432. The expectation of 288 by 432 shows that the size comes
    // from the pixels, not from the page.
    const std::shared_ptr<SmartPDFPage> scanned = SmartPDFPage::fromImage(SmartImage::fromBitmap(scan, QSizeF(500, 700)));
    const std::shared_ptr<SmartPDFPage> blank = SmartPDFPage::make();
    auto sidecar = std::make_shared<SmartPDFDocument>();
    sidecar->insertPage(scanned, 0);
    sidecar->insertPage(blank, 1);
    // This entry is how the document asks for its images. Its value is false and the images are
    // still taken, so the value does not switch the request off.
    sidecar->userInfo().insert(QStringLiteral("sidecar"), false);
    const QStringList ids = manager.insert(sidecar, 0);
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(manager.page(0)->bounds(PDFDisplayBox::mediaBox), QRectF(0, 0, 288, 432));
    EXPECT_TRUE(manager.meta(ids[0])->originalImage);
    EXPECT_FALSE(manager.meta(ids[0])->originalPage);
    // The page without an image goes in as the same object, and its record names it as the
    // original page.
    EXPECT_EQ(manager.page(1), blank);
    EXPECT_EQ(manager.meta(ids[1])->originalPage, blank);
    // The first image page was at 0 and has been pushed to 2 by the two pages inserted in front of
    // it.
    EXPECT_EQ(manager.page(2)->bounds(PDFDisplayBox::mediaBox), QRectF(0, 0, 72, 36));

    // Embedded images are found on the page, too.
    const QList<SmartImage> images = scanned->extractEmbeddedImages();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images.first().size(), QSizeF(288, 432));
    EXPECT_TRUE(blank->extractEmbeddedImages().isEmpty());
}

// One observer serves as listener and delegate here. The test follows the flag that marks the byte
// count as out of date from an edit to the next count, then swaps the whole document.
TEST(SmartPDFDocumentManagerTest, AnnouncesChangesAndByteCounts)
{
    SmartPDFDocumentManagerGeneric manager;
    ASSERT_TRUE(manager.load(labelled({"a", "b"})));
    const auto delegate = std::make_shared<Observer>(manager);
    manager.setDelegate(delegate);

    manager.remove(0);
    EXPECT_EQ(delegate->contentChanges, 1);
    EXPECT_EQ(delegate->delegateCalls, 1);
    EXPECT_TRUE(manager.needsUpdateDocumentBytes());
    // While silent, the insert still adds its page, as the labels b, c show at the end, but the
    // count of content changes stays at 1.
    manager.setSilent(1);
    manager.insert(documentOf({"c"})->page(0));
    EXPECT_EQ(delegate->contentChanges, 1);
    manager.setSilent(0);
    EXPECT_EQ(delegate->wrongObject, 0);

    // The byte size is written out only when asked, and announced only when it changed.
    const qint64 loaded = manager.documentBytes();
    const int byteChanges = delegate->byteChanges;
    manager.updateDocumentBytesIfNeeded();
    const qint64 written = manager.dataRepresentation()->size();
    EXPECT_EQ(manager.documentBytes(), written);
    EXPECT_NE(written, loaded);
    EXPECT_FALSE(manager.needsUpdateDocumentBytes());
    EXPECT_EQ(delegate->byteChanges, byteChanges + 1);
    // With the flag cleared this call has nothing to do. Setting the flag again and storing the
    // same size clears it, but since the number is unchanged no second notification follows.
    manager.updateDocumentBytesIfNeeded();
    manager.setNeedsUpdateDocumentBytes(true);
    manager.setDocumentBytes(written);
    EXPECT_FALSE(manager.needsUpdateDocumentBytes());
    EXPECT_EQ(delegate->byteChanges, byteChanges + 1);

    // Swapping in another document keeps the records and can be undone.
    auto undo = std::make_shared<UndoManager>();
    // Set only now, so the remove and the insert above were not recorded and the swap is the one
    // step to undo.
    manager.setUndoManager(undo);
    // Two pages, like the document it takes the place of, because the records stay and have to go
    // on matching page for page.
    const QByteArray other = labelled({"p", "q"});
    manager.replaceDocument(other);
    EXPECT_EQ(labelsOf(manager), QStringList({"p", "q"}));
    EXPECT_EQ(manager.originalBytes(), other.size());
    EXPECT_EQ(manager.pagesMeta().size(), 2);
    endOfEvent();
    undo->undo();
    EXPECT_EQ(labelsOf(manager), QStringList({"b", "c"}));
    LogRecorder quiet;
    // Data that cannot be read as a PDF leaves the current document in place.
    manager.replaceDocument("no pdf");
    EXPECT_EQ(labelsOf(manager), QStringList({"b", "c"}));
}

// A worker makes four edits while the main thread runs the queue. From a, b, c they give a, x, y,
// b, c after the insert, x, y, b, c after the remove, y, b, x, c after the move and z, b, x, c
// after the replace.
TEST(SmartPDFDocumentManagerTest, EditsFromOtherThreadsRunOnTheMainQueue)
{
    auto undo = std::make_shared<UndoManager>();
    SmartPDFDocumentManagerGeneric manager;
    manager.setUndoManager(undo);
    ASSERT_TRUE(manager.load(labelled({"a", "b", "c"})));
    const auto delegate = std::make_shared<Observer>(manager);
    manager.setDelegate(delegate);
    const std::shared_ptr<SmartPDFDocument> extra = documentOf({"x", "y"});

    std::atomic<bool> done = false;
    // Starts as true, the failing value, so the check below passes only if the worker really asked
    // and was told no.
    std::atomic<bool> workerSawMainQueue = true;
    std::thread worker([&] {
        workerSawMainQueue = isMainQueue();
        manager.insert(extra, 1);
        manager.remove(0);
        manager.move({0}, 3);
        SmartPDFPageMeta meta = *manager.meta(0);
        meta.rotation = -90;
        manager.replace(0, documentOf({"z"})->page(0), meta, true);
        manager.updateDocumentBytesIfNeeded();
        // Waits for the manager's work before the flag is raised; otherwise the main thread could
        // stop spinning with edits still to run.
        manager.wait();
        done = true;
    });
    // The main thread has to keep the queue running before it joins. Joining at once would block
    // the queue the worker's edits need, and neither thread could go on.
    EXPECT_TRUE(testsupport::spinUntil([&] { return done.load(); }, std::chrono::seconds(20)));
    worker.join();
    EXPECT_FALSE(workerSawMainQueue);
    EXPECT_EQ(labelsOf(manager), QStringList({"z", "b", "x", "c"}));
    EXPECT_EQ(delegate->offMain, 0);
    // Insert, remove, move and replace make four; updating the byte count is not a content change.
    EXPECT_EQ(delegate->contentChanges, 4);
    EXPECT_FALSE(manager.needsUpdateDocumentBytes());
    // Each edit was an event of the main queue of its own, so each is a step to undo.
    endOfEvent();
    EXPECT_EQ(undo->undoCount(), 4);
    for (int i = 0; i < 4; ++i)
        undo->undo();
    EXPECT_EQ(labelsOf(manager), QStringList({"a", "b", "c"}));
    expectRecordsFollowPages(manager);
}

// Reads the marks back from written data, since the creator and producer stored in the PDF are
// what a later manager has to go by.
TEST(SmartPDFDocumentManagerTest, WritesTheProducerAndKeepsTheRecognitionMark)
{
    SmartPDFDocumentManagerGeneric manager;
    ASSERT_TRUE(manager.load(labelled({"printed", "also printed"})));
    EXPECT_FALSE(manager.isRecognised());
    const std::shared_ptr<SmartPDFDocument> plain = SmartPDFDocument::fromData(*manager.dataRepresentation());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->producer(), manager.pdfProducer());
    EXPECT_EQ(plain->creator(), manager.pdfProducer());
    EXPECT_FALSE(SmartPDFDocumentManagerGeneric::hasRecognitionMark(plain->creator()));

    // Recognised text replaced into a page marks the document.
    SmartPDFPageMeta meta = *manager.meta(0);
    meta.foundPage = SmartFoundPage{.size = SmartFoundSize{842, 595},
                                    .items = QList<SmartFoundItem>{SmartFoundItem{
                                        .box = SmartFoundBox{1, 1, 10, 10}, .text = QStringLiteral("Total"), .cf = 0.8}}};
    // The page built from such a record draws the text as its layer; the forced replace makes
    // it part of the page's content, so every reader finds the word.
    const std::shared_ptr<SmartPDFPage> scan = documentOf({"scan"})->page(0);
    scan->setFoundPage(meta.foundPage);
    manager.replace(0, scan, meta, true);
    EXPECT_TRUE(manager.isRecognised());
    // The text has become page content, so the page in the document no longer carries a found page
    // beside it.
    EXPECT_FALSE(manager.page(0)->foundPage());
    const QByteArray recognised = *manager.dataRepresentation();
    EXPECT_TRUE(qpdfAccepts(recognised));
    // If pdftotext yields no text at all, the empty string makes this check fail instead of
    // reading a missing value.
    EXPECT_TRUE(pdftotext(recognised).value_or(QString()).contains(QStringLiteral("Total")));
    const std::shared_ptr<SmartPDFDocument> marked = SmartPDFDocument::fromData(recognised);
    EXPECT_TRUE(SmartPDFDocumentManagerGeneric::hasRecognitionMark(marked->creator())) << marked->creator().toStdString();
    EXPECT_TRUE(marked->creator().endsWith(QStringLiteral(" (OCR)")));

    // Later edits of the recognised PDF, in a manager of their own, keep the mark.
    SmartPDFDocumentManagerGeneric later;
    // This manager never saw a found page; it can know of the recognition only from the data it
    // loads.
    ASSERT_TRUE(later.load(recognised));
    later.remove(1);
    later.insert(documentOf({"appended"}));
    const std::shared_ptr<SmartPDFDocument> edited = SmartPDFDocument::fromData(*later.dataRepresentation());
    EXPECT_TRUE(SmartPDFDocumentManagerGeneric::hasRecognitionMark(edited->creator()));
    // The loaded creator already ends in the mark, so writing the document again must not add a
    // second one.
    EXPECT_EQ(edited->creator().count(QStringLiteral("(OCR)")), 1);
    const QString laterText = pdftotext(*later.dataRepresentation()).value_or(QString());
    for (const char* word : {"scan", "Total", "appended"})
        EXPECT_TRUE(laterText.contains(QString::fromLatin1(word))) << word;
    EXPECT_FALSE(laterText.contains(QStringLiteral("also printed")));

    // The mark is asked for explicitly, too, and is added once.
    SmartPDFDocumentManagerGeneric explicitly;
    explicitly.markRecognised();
    explicitly.markRecognised();
    EXPECT_EQ(explicitly.pdfProducer(), SmartPDFDocumentManagerGeneric::defaultPdfProducer() + QStringLiteral(" (OCR)"));

    struct Case {
        const char* creator;
        bool marked;
    };
    // The match ignores case and allows further words between the version and the mark. The text
    // has to begin with the producer's own name, so another program's "(OCR)" does not count, nor
    // does the name further along in the text.
    for (const Case& c : {Case{"Billvane/1.0 (OCR)", true}, Case{"billvane/2.3.1 beta (ocr)", true},
                          Case{"Billvane/1.0", false}, Case{"Scanner (OCR)", false}, Case{"x Billvane/1.0 (OCR)", false}})
        EXPECT_EQ(SmartPDFDocumentManagerGeneric::hasRecognitionMark(QString::fromUtf8(c.creator)), c.marked) << c.creator;
}

// Starts with an empty manager, where look-ups must come back empty rather than fail, then checks
// what is reported for one page with found content and one without.
TEST(SmartPDFDocumentManagerTest, LookUpsFoundContentAndDiagnostics)
{
    SmartPDFDocumentManagerGeneric manager;
    // With no pages the "pages" entry is an empty array, not left out, so readers can rely on the
    // key.
    EXPECT_EQ(manager.debugInfo(), Value(Value::Dictionary{{QStringLiteral("count"), 0},
                                                            {QStringLiteral("pages"), Value(Value::Array())}}));
    EXPECT_FALSE(manager.meta(QStringLiteral("no such id")));
    EXPECT_EQ(manager.index(QStringLiteral("no such id")), SmartPDFDocumentManagerGeneric::notFound);
    EXPECT_FALSE(manager.meta(0));
    EXPECT_FALSE(manager.page(0));

    ASSERT_TRUE(manager.load(labelled({"abc", "de"})));
    // Starting from the existing record keeps its id through the replace, which the last check of
    // this test relies on.
    SmartPDFPageMeta meta = *manager.meta(1);
    meta.foundPage = SmartFoundPage{.size = SmartFoundSize{10, 10}, .items = QList<SmartFoundItem>()};
    manager.replace(1, documentOf({"de"})->page(0), meta, false);
    const SmartFoundDocument found = manager.foundDocument();
    EXPECT_FALSE(found.author || found.creator || found.source);
    ASSERT_EQ(found.pages->size(), 2);
    // A page without found content still gets an entry, one without a size, so the found pages
    // keep the numbering of the document.
    EXPECT_FALSE((*found.pages)[0].size);
    EXPECT_EQ((*found.pages)[1].size->h, 10);

    const Value info = manager.debugInfo();
    EXPECT_EQ(info[QStringLiteral("count")].integerValue(), 2);
    // The count is that of the page's characters, 3 for "abc".
    EXPECT_EQ(info[QStringLiteral("pages")].at(0)[QStringLiteral("page")][QStringLiteral("stringCount")].integerValue(), 3);
    EXPECT_EQ(info[QStringLiteral("pages")].at(1)[QStringLiteral("meta")][QStringLiteral("id")].stringValue(), meta.id());
}
