/*
 * Turns laid-out pages into PDF bytes and delivers them as a temporary file for printing or as a
 * file at a chosen path. Requests wait in a queue that runs one operation at a time and stays
 * suspended until the pages are published, so they may be made before layout has finished. An
 * operation paints the PDF or reuses the kept one, then posts its outcome to the main thread,
 * where the busy window is dismissed and the callback runs. Pages and PDF sit behind one mutex
 * because both sides use them.
 */
#include "export/print/ZPPrintDocument.h"

#include "export/print/ZPPrintDocumentView.h"
#include "export/print/ZPPrintPageView.h"
#include "export/print/ZPPrintText.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/OperationQueue.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMutex>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QThread>
#include <QThreadPool>

#include <mutex>

// What the operations share with the document across threads.
struct ZPPrintDocument::Shared {
    // Guards both members below. It is held only to copy, replace or clear them, not while pages
    // are painted.
    QMutex mutex;
    QByteArray pdf;  // the kept PDF
    // The shared pointers keep pages alive for an operation that is painting them, even when the
    // document has dropped its list.
    QList<std::shared_ptr<const ZPPrintPageView>> pages;
};

namespace {

ZPPrintBusyWindow::Maker& busyMaker()
{
    static ZPPrintBusyWindow::Maker maker;
    return maker;
}

// Runs the block on the main thread and waits for it (directly when called there).
void onMainThreadAndWait(const std::function<void()>& block)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the caller's own thread would deadlock, so the block runs directly
    // there. Without an application object there is no event loop to post to.
    if (!app || QThread::currentThread() == app->thread()) {
        block();
        return;
    }
    QMetaObject::invokeMethod(app, block, Qt::BlockingQueuedConnection);
}

// Qt 6 no longer answers whether fonts render off the main thread; the platforms that draw with
// fontconfig and FreeType do, so others paint on the main thread.
bool threadedFontRendering()
{
    static const QStringList threaded{QStringLiteral("xcb"), QStringLiteral("offscreen"), QStringLiteral("wayland"),
                                      QStringLiteral("wayland-egl"), QStringLiteral("minimal"), QStringLiteral("vnc")};
    return threaded.contains(QGuiApplication::platformName());
}

void onMainThread(QObject* context, std::function<void()> block)
{
    // Returns without waiting. Qt drops the block if the context object is destroyed before it is
    // delivered.
    QMetaObject::invokeMethod(context, std::move(block), Qt::QueuedConnection);
}

}  // namespace

void ZPPrintBusyWindow::setMaker(Maker maker)
{
    busyMaker() = std::move(maker);
}

std::unique_ptr<ZPPrintBusyWindow> ZPPrintBusyWindow::make(ZPPrintDocument& document)
{
    // The maker may be unset or return nothing; the silent window then stands in, so callers get a
    // window object in every case.
    if (busyMaker())
        if (auto window = busyMaker()(document))
            return window;
    struct Silent : ZPPrintBusyWindow {
        void show() override {}
        void hide() override {}
        void setProgress(int, int) override {}
    };
    return std::make_unique<Silent>();
}

void ZPPrintBusyWindow::cancelOperation(ZPPrintDocument& document, ZPPrintBusyWindow& window)
{
    document.operationQueue().cancelAllOperations();
    window.hide();
}

ZPPrintDocument::ZPPrintDocument(ZPPrintDocumentDelegate* delegate, QObject* parent)
    : QObject(parent),
      m_delegate(delegate),
      m_font(ZPPrintText::helvetica(8)),
      m_queue(std::make_unique<OperationQueue>(QStringLiteral("print document"))),
      m_shared(std::make_shared<Shared>())
{
    // One at a time also means that a second request finds the PDF kept by the first instead of
    // painting it again.
    m_queue->setMaxConcurrentOperationCount(1);
    // Held back until setCompleted(true), because an operation run earlier would find no finished
    // pages.
    m_queue->setSuspended(true);
    QPointer<ZPPrintDocument> self(this);
    m_countObserver = m_queue->addOperationCountObserver([self](int count) {
        if (self)
            self->operationCountDidChange(count);
    });
}

ZPPrintDocument::~ZPPrintDocument()
{
    // The laid-out pages of a long report are many small objects: they are let go on a worker,
    // so replacing a document costs the main thread nothing.
    struct Garbage {
        QList<std::shared_ptr<ZPPrintDocumentSection>> sections;
        QList<std::shared_ptr<ZPPrintPageView>> pages;
        QList<std::shared_ptr<const ZPPrintPageView>> finished;
    };
    auto garbage = std::make_shared<Garbage>();
    garbage->sections = std::move(m_sections);
    if (m_documentView)
        garbage->pages = m_documentView->takePages();
    {
        QMutexLocker locker(&m_shared->mutex);
        garbage->finished = std::move(m_shared->pages);
        m_shared->pages.clear();
    }
    QThreadPool::globalInstance()->start([garbage]() mutable { garbage.reset(); });
    // Polled by a running operation before each page, so it has to be set before the wait below.
    m_cancelled = true;
    // Removed before the cancelling, so that falling counts no longer call into a document being
    // destroyed.
    m_queue->removeOperationCountObserver(m_countObserver);
    m_queue->cancelAllOperations();
    // A suspended queue holds its operations back, which the wait below could not get past.
    m_queue->setSuspended(false);
    // A running operation reads this document: it ends first (it stops before its next page).
    // Where pages are painted on the main thread, waiting here would stop that painting.
    if (threadedFontRendering())
        m_queue->waitUntilAllOperationsAreFinished();
    if (m_busyWindow)
        m_busyWindow->hide();
}

void ZPPrintDocument::setFont(const QFont& font)
{
    m_font = ZPPrintText::layoutFont(font);
}

void ZPPrintDocument::setSections(QList<std::shared_ptr<ZPPrintDocumentSection>> sections)
{
    // Makes the document usable again after cancel(); otherwise each new operation would stop
    // before its first page.
    m_cancelled = false;
    if (m_documentView) {
        // Dropping the view makes the next documentView() build a new one and lay out the new
        // sections.
        m_documentView->deleteLater();
        m_documentView = nullptr;
    }
    {
        QMutexLocker locker(&m_shared->mutex);
        // makePdf returns a kept PDF without looking at the pages, so one left here would show the
        // old sections.
        m_shared->pdf.clear();
        m_shared->pages.clear();
    }
    for (const auto& section : sections) {
        section->setDocument(this);
        section->clearPages();
    }
    m_sections = std::move(sections);
}

ZPPrintDocumentView* ZPPrintDocument::documentView()
{
    if (!m_documentView) {
        // The member is set before render(), so a call to documentView() during rendering gets
        // this view rather than a second one.
        m_documentView = new ZPPrintDocumentView(this);
        m_documentView->render();
    }
    return m_documentView;
}

bool ZPPrintDocument::hasPages() const
{
    return m_documentView && !m_documentView->pages().isEmpty();
}

void ZPPrintDocument::setCompleted(bool completed)
{
    m_completed = completed;
    // Completion is what opens the queue: true lets waiting operations run, false holds them
    // again.
    m_queue->setSuspended(!completed);
    emit completedChanged(completed);
}

void ZPPrintDocument::cancel()
{
    // Stops the operation that is already running; the two calls below deal with those still
    // waiting.
    m_cancelled = true;
    m_queue->setSuspended(true);
    // Pending operations would otherwise wait forever and keep the busy window up.
    m_queue->cancelAllOperations();
}

void ZPPrintDocument::renderingFinished(const QList<std::shared_ptr<ZPPrintPageView>>& pages)
{
    {
        // The pages are published before setCompleted, which resumes the queue: a waiting
        // operation may read them immediately.
        QMutexLocker locker(&m_shared->mutex);
        m_shared->pages.clear();
        for (const auto& page : pages)
            m_shared->pages.append(page);
    }
    setCompleted(true);
    if (m_delegate)
        m_delegate->printDocumentDidFinishRenderingPages(*this, pages);
    for (const auto& section : m_sections)
        section->didFinishRenderingPages(*this, pages);
}

QList<std::shared_ptr<const ZPPrintPageView>> ZPPrintDocument::finishedPages() const
{
    QMutexLocker locker(&m_shared->mutex);
    // Hands out a copy of the list, so the caller can walk it without the lock; the pages
    // themselves are shared.
    return m_shared->pages;
}

QByteArray ZPPrintDocument::keptPdf() const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->pdf;
}

// Nothing is returned only when the work was cancelled; an empty page list still gives a valid
// PDF.
std::optional<QByteArray> ZPPrintDocument::pdfOfPages(const QList<std::shared_ptr<const ZPPrintPageView>>& pages,
                                                      const QString& title, const std::function<bool()>& cancelled,
                                                      const std::function<void(int, int)>& progress)
{
    QByteArray bytes;
    bool stopped = false;
    const auto paint = [&] {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one unit is one point, so page coordinates go into the PDF unscaled.
        writer.setResolution(72);
        writer.setCreator(QStringLiteral("Billvane"));
        writer.setTitle(title);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // The size has to be set before the painter begins, because that opens the first page.
        // Without pages the blank one is A4 in points, 595 by 842.
        const QSizeF first = pages.isEmpty() ? QSizeF(595, 842) : pages.first()->frame().size();
        writer.setPageSize(QPageSize(first, QPageSize::Point, QString(), QPageSize::ExactMatch));
        QPainter painter;
        if (pages.isEmpty()) {
            // No page at all: QPdfWriter always writes one, so the empty document is one blank page.
            painter.begin(&writer);
            painter.end();
            return;
        }
        for (int i = 0; i < pages.size(); ++i) {
            // Cancelling takes effect between pages: if it arrives while the third page is
            // painted, that page is completed and the fourth is not started.
            if (cancelled && cancelled()) {
                stopped = true;
                break;
            }
            // Counts the pages already done: three pages report 0, 1 and 2 of 3, so the maximum
            // itself is not reported.
            if (progress)
                progress(i, static_cast<int>(pages.size()));
            const ZPPrintPageView& page = *pages.at(i);
            if (i == 0) {
                painter.begin(&writer);
            } else {
                // A new size applies from the next page on, so it is set before newPage(). This
                // lets portrait and landscape pages share one PDF.
                writer.setPageSize(QPageSize(page.frame().size(), QPageSize::Point, QString(), QPageSize::ExactMatch));
                writer.newPage();
            }
            page.paint(painter);
        }
        // When cancelled before the first page, the painter was never begun and must not be ended.
        if (painter.isActive())
            painter.end();
    };
    // The block refers to local variables, so both ways must finish it before this method returns.
    if (threadedFontRendering())
        paint();
    else
        onMainThreadAndWait(paint);
    if (stopped)
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> ZPPrintDocument::makePdf(const std::function<bool()>& cancelled)
{
    // An own reference keeps the mutex and the PDF valid here even if the document lets go of
    // them.
    const std::shared_ptr<Shared> shared = m_shared;
    {
        QMutexLocker locker(&shared->mutex);
        // A kept PDF is returned at once, without asking whether the request was cancelled.
        if (!shared->pdf.isEmpty())
            return shared->pdf;
    }
    QPointer<ZPPrintDocument> self(this);
    const auto progress = [self](int value, int maximum) {
        if (!self)
            return;
        // The window belongs to the main thread, and both document and window may be gone by the
        // time the block runs, so both are tested there again.
        onMainThread(self, [self, value, maximum] {
            if (self && self->m_busyWindow)
                self->m_busyWindow->setProgress(value, maximum);
        });
    };
    std::optional<QByteArray> pdf = pdfOfPages(finishedPages(), m_title, cancelled, progress);
    // A cancelled run keeps nothing, so the next request paints from the first page.
    if (pdf) {
        QMutexLocker locker(&shared->mutex);
        shared->pdf = *pdf;
    }
    return pdf;
}

void ZPPrintDocument::queueOperation(std::function<void()> block)
{
    // One window serves all operations that overlap; operationCountDidChange releases it when the
    // last has ended.
    if (!m_busyWindow) {
        m_busyWindow = ZPPrintBusyWindow::make(*this);
        // A delegate that returns true has presented the window itself, so it is not shown a
        // second time.
        if (!(m_delegate && m_delegate->printDocumentPresentProgressWindow(*this, *m_busyWindow)))
            m_busyWindow->show();
    }
    // Counts the operation about to be added: with one in the queue this gives 2.
    m_operationCount = m_queue->operationCount() + 1;
    m_queue->addOperation(std::move(block));
}

void ZPPrintDocument::addOperation(std::function<void()> block)
{
    queueOperation(std::move(block));
}

void ZPPrintDocument::printDocument(PrintHandler handler)
{
    // Starts the layout if it has not been done. Without it nothing would complete the document,
    // and the suspended queue would never reach this operation.
    documentView();
    QPointer<ZPPrintDocument> self(this);
    queueOperation([self, handler = std::move(handler)] {
        if (!self)
            return;
        std::optional<QByteArray> pdf = self->makePdf([self] { return !self || self->m_cancelled; });
        QString file;
        if (pdf) {
            QTemporaryFile temporary(QDir::temp().filePath(QStringLiteral("Billvane-XXXXXX.pdf")));
            // The file must outlive this object, since only its path travels to the main thread.
            // From here on each path through the code must remove it or hand it over.
            temporary.setAutoRemove(false);
            // A short or failed write removes the file and leaves the path empty, which counts
            // below as nothing to print.
            if (temporary.open() && temporary.write(*pdf) == pdf->size() && temporary.flush())
                file = temporary.fileName();
            else if (!temporary.fileName().isEmpty())
                QFile::remove(temporary.fileName());
        }
        onMainThread(self, [self, file, handler] {
            if (!self) {
                if (!file.isEmpty())
                    QFile::remove(file);
                return;
            }
            self->dismissProgressWindow();
            // Cancelled and failed runs end here without calling the handler.
            if (file.isEmpty())
                return;
            // The handler takes over the file, including its removal; with no handler it is
            // deleted at once.
            if (handler)
                handler(file);
            else
                QFile::remove(file);
        });
    });
}

void ZPPrintDocument::writeToURL(const QString& path, WriteCompletion completion)
{
    documentView();
    QPointer<ZPPrintDocument> self(this);
    queueOperation([self, path, completion = std::move(completion)] {
        if (!self)
            return;
        std::optional<QByteArray> pdf = self->makePdf([self] { return !self || self->m_cancelled; });
        Result<void> outcome = Result<void>();
        // The separate code lets the caller tell a cancelled export from a failed write.
        if (!pdf) {
            outcome = Error::withMessage(QStringLiteral("cancelled"), ZPPrintDocument::cancelledCode);
        } else {
            // QSaveFile writes beside the target and replaces it only on commit, so a failed write
            // leaves an existing file as it was.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(*pdf) != pdf->size() || !file.commit())
                outcome = Error::withMessage(file.errorString());
        }
        onMainThread(self, [self, outcome, completion] {
            if (self)
                self->dismissProgressWindow();
            // Unlike the print handler, the completion is also told of cancellation and write
            // errors.
            if (completion)
                completion(outcome);
        });
    });
}

void ZPPrintDocument::dismissProgressWindow()
{
    if (!m_busyWindow)
        return;
    // True from the delegate means it has dismissed the window itself. The object is kept either
    // way, as further operations may still use it.
    if (!(m_delegate && m_delegate->printDocumentDismissProgressWindow(*this, *m_busyWindow)))
        m_busyWindow->hide();
}

void ZPPrintDocument::operationCountDidChange(int count)
{
    m_operationCount = count;
    emit operationCountChanged(count);
    // With two operations queued, the drop to 1 keeps the window and the drop to 0 releases it, so
    // the next request makes a new one. hide() may come a second time here, after
    // dismissProgressWindow, and has to tolerate that.
    if (count == 0 && m_busyWindow) {
        m_busyWindow->hide();
        m_busyWindow.reset();
    }
}
