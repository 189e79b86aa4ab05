/*
 * Drives whole documents through the event loop and checks what comes out: page positions,
 * progress signals, cancelling, written PDFs and rows that arrive late. A document is given its
 * sections, its view then gains pages while events are processed, and queued save or print
 * operations run once the last page is there. The tests therefore connect and queue first and only
 * then spin the loop, with waitFor or processEvents. Page breaks come from a breakAfter callback
 * on the scripted sections, which keeps page counts predictable.
 */
#include "PrintFixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Counts the document's callbacks and keeps the sections as plain pointers it does not own, so
// they are valid only as long as the document's sections live. takeWindow is the answer given to
// both window callbacks.
class RecordingDelegate : public ZPPrintDocumentDelegate {
public:
    int finished = 0;
    QList<ZPPrintDocumentSection*> sections;
    int presented = 0;
    int dismissed = 0;
    bool takeWindow = false;
    void printDocumentDidFinishRenderingPages(ZPPrintDocument&, const QList<std::shared_ptr<ZPPrintPageView>>&) override
    {
        ++finished;
    }
    void printDocumentDidAddSection(ZPPrintDocument&, ZPPrintDocumentSection& section) override
    {
        sections.append(&section);
    }
    bool printDocumentPresentProgressWindow(ZPPrintDocument&, ZPPrintBusyWindow&) override
    {
        ++presented;
        return takeWindow;
    }
    bool printDocumentDismissProgressWindow(ZPPrintDocument&, ZPPrintBusyWindow&) override
    {
        ++dismissed;
        return takeWindow;
    }
};

// Builds a section with one column whose texts run from "Row 1" to the given count. A count of 0
// still sets an empty list of values, which makes the section finished and empty, unlike one whose
// values are pending.
std::shared_ptr<ScriptedSection> sectionOf(QSizeF size, int rows)
{
    auto section = std::make_shared<ScriptedSection>();
    section->setPageSize(size);
    section->setColumns({ZPPrintColumn::columnWithIdentifier(QStringLiteral("a"))});
    QList<Value::Dictionary> values;
    for (int i = 0; i < rows; ++i)
        values.append(row({{"a", Value(QStringLiteral("Row %1").arg(i + 1))}}));
    section->setValues(values);
    return section;
}

}  // namespace

TEST(PrintRendering, StacksPagesOfAllSections)
{
    {
        // No sections: complete at once, no pages, only the margins.
        RecordingDelegate delegate;
        ZPPrintDocument document(&delegate);
        ZPPrintDocumentView* view = renderFully(document);
        EXPECT_TRUE(view->pages().isEmpty());
        // The width is 20 on either side; the height is the single gap of 20 that would stand
        // above a first page.
        EXPECT_EQ(view->frame().size(), QSizeF(40, 20));
        EXPECT_TRUE(document.isCompleted());
        EXPECT_EQ(delegate.finished, 1);
    }
    RecordingDelegate delegate;
    ZPPrintDocument document(&delegate);
    auto empty = sectionOf(QSizeF(595, 842), 0);
    auto portrait = sectionOf(QSizeF(595, 842), 3);
    auto landscape = sectionOf(QSizeF(842, 595), 3);
    // Breaking after every row gives one page for each of the three rows. The break after the last
    // row adds no blank page.
    landscape->breakAfter = [](const Value::Dictionary&) { return true; };
    document.setSections({empty, portrait, landscape});
    ZPPrintDocumentView* view = renderFully(document);
    ASSERT_EQ(view->pages().size(), 4);  // one portrait page, three landscape pages
    EXPECT_EQ(delegate.sections.size(), 3);  // the empty section is told too
    EXPECT_TRUE(empty->pages().isEmpty());
    // The widest page decides: 842 plus 20 on both sides.
    EXPECT_DOUBLE_EQ(view->frame().width(), 882);
    // Narrower pages are centred and the position is rounded down: (882 - 595) / 2 is 143.5, which
    // becomes 143. The landscape page fills the width and starts at 20.
    EXPECT_DOUBLE_EQ(view->pages()[0]->frame().x(), 143);
    EXPECT_DOUBLE_EQ(view->pages()[1]->frame().x(), 20);
    EXPECT_DOUBLE_EQ(view->pages()[0]->frame().y(), 20);
    // The gap of 20 is the same between sections as within one: the portrait page ends at 862, so
    // the first landscape page starts at 882.
    for (int i = 1; i < view->pages().size(); ++i)
        EXPECT_DOUBLE_EQ(view->pages()[i]->frame().y(), view->pages()[i - 1]->frame().bottom() + 20);
    EXPECT_DOUBLE_EQ(view->frame().height(), view->pages().last()->frame().bottom() + 20);
    // The index counts through the whole document and does not start again with a new section.
    for (int i = 0; i < view->pages().size(); ++i)
        EXPECT_EQ(view->pages()[i]->index(), i);
}

TEST(PrintRendering, RefitsTheFrameForTheFirstPagesAndEveryTwentyFifth)
{
    ZPPrintDocument document;
    auto section = sectionOf(QSizeF(595, 842), 60);
    section->breakAfter = [](const Value::Dictionary&) { return true; };
    document.setSections({section});
    ZPPrintDocumentView* view = document.documentView();
    QList<int> refits;
    // Nothing has been rendered when documentView() returns, so a connection made here still sees
    // the first page.
    QObject::connect(view, &ZPPrintDocumentView::frameChanged, view, [&] { refits.append(view->pages().size()); });
    ASSERT_TRUE(waitFor([&] { return view->isCompleted(); }));
    // The counts 1 to 5 are the first pages, 26 and 51 are the pages with index 25 and 50, and 60
    // comes from completion. Without that last refit the frame would still end at page 51.
    EXPECT_EQ(refits, (QList<int>{1, 2, 3, 4, 5, 26, 51, 60}));
}

TEST(PrintRendering, CancelStopsBeforeTheNextPageAndDropsTheQueue)
{
    ZPPrintDocument document;
    auto section = sectionOf(QSizeF(595, 842), 200);
    section->breakAfter = [](const Value::Dictionary&) { return true; };
    document.setSections({section});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("never.pdf"));
    bool completed = false;
    document.writeToURL(file, [&](Result<void>) { completed = true; });
    ZPPrintDocumentView* view = document.documentView();
    // The slot runs directly inside the signal, when the page with index 2 is already in the view.
    // Cancelling there must leave exactly three pages of the 200.
    QObject::connect(view, &ZPPrintDocumentView::pageAdded, view, [&](int index) {
        if (index == 2)
            document.cancel();
    });
    ASSERT_TRUE(waitFor([&] { return view->pages().size() >= 3; }));
    // Gives a page that was still scheduled the chance to appear before the pages are counted.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    const qsizetype pages = view->pages().size();
    EXPECT_EQ(pages, 3);
    // The queued write is dropped, so nothing waits for a rendering that never completes.
    EXPECT_TRUE(waitFor([&] { return document.operationCount() == 0; }));
    EXPECT_EQ(view->pages().size(), pages);
    EXPECT_FALSE(view->isCompleted());
    EXPECT_FALSE(document.isCompleted());
    // A dropped write does not call its callback at all, not even with an error, so callers must
    // not wait for one after cancelling.
    EXPECT_FALSE(completed);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(document.busyWindow(), nullptr);
}

TEST(PrintRendering, SavesAndPrintsOnceRenderingIsDone)
{
    QTemporaryDir dir;
    RecordingDelegate delegate;
    delegate.takeWindow = true;
    ZPPrintDocument document(&delegate);
    auto section = sectionOf(QSizeF(842, 595), 40);
    // Breaks after rows 10, 20, 30 and 40, which makes four pages as long as ten rows fit on one.
    section->breakAfter = [](const Value::Dictionary& v) { return v.value("a").stringValue().endsWith('0'); };
    document.setSections({section});
    // Queued before rendering has even started: they wait for the last page.
    const QString file = dir.filePath(QStringLiteral("report.pdf"));
    std::optional<Result<void>> saved;
    document.writeToURL(file, [&](Result<void> outcome) { saved = outcome; });
    QString printed;
    // Starts at a value no page count can have, so a callback that never ran cannot pass for one
    // that saw no pages.
    int pagesWhenPrinted = -1;
    document.printDocument([&](const QString& pdf) {
        printed = pdf;
        pagesWhenPrinted = static_cast<int>(document.documentView()->pages().size());
    });
    // No events have been processed yet, so the window is presented while the operations are being
    // queued.
    EXPECT_EQ(delegate.presented, 1);  // one busy window for both
    ASSERT_TRUE(waitFor([&] { return saved && !printed.isEmpty(); }));
    EXPECT_TRUE(saved->ok());
    const int pages = static_cast<int>(document.documentView()->pages().size());
    EXPECT_EQ(pages, 4);
    EXPECT_EQ(pagesWhenPrinted, pages);
    EXPECT_EQ(pdfPageCount(file), pages);
    // The second operation used the kept PDF: the same bytes.
    QFile a(file), b(printed);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    // The path handed to the callback is a file of its own, which the test has to delete itself.
    QFile::remove(printed);
    // Two dismissals follow the single presentation, so a delegate has to cope with being asked
    // again.
    EXPECT_EQ(delegate.dismissed, 2);
    EXPECT_TRUE(waitFor([&] { return document.busyWindow() == nullptr; }));
    int code = -1;
    // qpdf exits with 0 only when it finds neither errors nor warnings; the -1 set before cannot
    // be taken for that.
    runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}, &code);
    EXPECT_EQ(code, 0);
    const QStringList texts = pdfPageTexts(file);
    ASSERT_EQ(texts.size(), pages);
    EXPECT_TRUE(texts[0].contains(QLatin1String("Row 10")));
    EXPECT_FALSE(texts[0].contains(QLatin1String("Row 11")));
    EXPECT_TRUE(texts[3].contains(QLatin1String("Row 40")));
}

TEST(PrintRendering, ReportsAFailedWrite)
{
    QTemporaryDir dir;
    // A regular file where a folder is needed: root ignores permissions, not this.
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ZPPrintDocument document;
    document.setSections({sectionOf(QSizeF(595, 842), 2)});
    std::optional<Result<void>> outcome;
    document.writeToURL(blocker + QStringLiteral("/report.pdf"), [&](Result<void> r) { outcome = r; });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->ok());
    EXPECT_FALSE(outcome->error().message.isEmpty());
    // Callers tell a cancelled operation from a failed one by this code, so a real write error
    // must not carry it.
    EXPECT_NE(outcome->error().code, ZPPrintDocument::cancelledCode);
}

TEST(PrintRendering, SectionsWithChunkedRowsWaitForThem)
{
    ZPPrintDocument document;
    auto section = sectionOf(QSizeF(595, 842), 0);
    // Marks the rows as still to come. Without it the empty section would count as finished and
    // the document would complete with no pages.
    section->setValuesPending();
    document.setSections({section});
    ZPPrintDocumentView* view = document.documentView();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(view->pages().isEmpty());
    EXPECT_FALSE(view->isCompleted());
    QList<Value::Dictionary> chunk;
    for (int i = 0; i < 150; ++i)
        chunk.append(row({{"a", Value(QString::number(i))}}));
    // The flag says whether this chunk is the last. With false the section stays open, however
    // many pages the 150 rows may already fill.
    section->appendValues(chunk, false);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(view->isCompleted());
    section->appendValues(chunk, true);
    ASSERT_TRUE(waitFor([&] { return view->isCompleted(); }));
    int rows = 0;
    for (const auto& page : view->pages())
        rows += static_cast<int>(page->rows().size());
    // Both chunks must arrive whole, with no row lost or doubled where they meet. Header rows
    // would be counted too, but these sections have none.
    EXPECT_EQ(rows, 300);
}
