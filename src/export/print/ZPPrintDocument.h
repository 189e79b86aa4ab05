#pragma once

// A print document: its sections, what all pages share (margins around and between the pages of
// the preview, the default font), the page stack that rendering fills, and the serial queue on
// which print and save operations run once rendering has finished.
//
// Main thread, apart from the operations, which run on the document's queue.

#include "export/print/ZPPrintDocumentSection.h"
#include "export/print/ZPPrintMargins.h"
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class OperationQueue;
class ZPPrintBusyWindow;
class ZPPrintDocument;
class ZPPrintDocumentView;
class ZPPrintPageView;

// Told about rendering and progress; every answer is optional.
class ZPPrintDocumentDelegate {
public:
    virtual ~ZPPrintDocumentDelegate() = default;
    virtual void printDocumentDidFinishRenderingPages(ZPPrintDocument&, const QList<std::shared_ptr<ZPPrintPageView>>&) {}
    virtual void printDocumentDidAddSection(ZPPrintDocument&, ZPPrintDocumentSection&) {}
    // True: the delegate shows (hides) the busy window itself.
    virtual bool printDocumentPresentProgressWindow(ZPPrintDocument&, ZPPrintBusyWindow&) { return false; }
    virtual bool printDocumentDismissProgressWindow(ZPPrintDocument&, ZPPrintBusyWindow&) { return false; }
};

// The small window shown while operations are pending; the window layer makes it.
class ZPPrintBusyWindow {
public:
    virtual ~ZPPrintBusyWindow() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    // Determinate from the first page converted on.
    virtual void setProgress(int value, int maximum) = 0;

    // Cancels every pending operation of the document and hides the window (the window's cancel
    // button and Escape).
    static void cancelOperation(ZPPrintDocument& document, ZPPrintBusyWindow& window);

    using Maker = std::function<std::unique_ptr<ZPPrintBusyWindow>(ZPPrintDocument& document)>;
    // Without a maker (tests, the command line) the busy window shows nothing.
    static void setMaker(Maker maker);
    static std::unique_ptr<ZPPrintBusyWindow> make(ZPPrintDocument& document);
};

class ZPPrintDocument : public QObject {
    Q_OBJECT
public:
    explicit ZPPrintDocument(ZPPrintDocumentDelegate* delegate = nullptr, QObject* parent = nullptr);
    ~ZPPrintDocument() override;

    ZPPrintDocumentDelegate* delegate() const { return m_delegate; }
    void setDelegate(ZPPrintDocumentDelegate* delegate) { m_delegate = delegate; }

    // Clears `cancelled`, drops the page stack and the kept PDF, and takes the sections.
    void setSections(QList<std::shared_ptr<ZPPrintDocumentSection>> sections);
    const QList<std::shared_ptr<ZPPrintDocumentSection>>& sections() const { return m_sections; }

    ZPPrintMargins documentMargins() const { return m_documentMargins; }
    void setDocumentMargins(const ZPPrintMargins& margins) { m_documentMargins = margins; }
    // Behind the pages in the preview; invalid (the default) leaves it to the view's palette.
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    QFont font() const { return m_font; }
    void setFont(const QFont& font);

    // The page stack, made and rendering from the first request on.
    ZPPrintDocumentView* documentView();
    bool hasDocumentView() const { return m_documentView != nullptr; }
    bool hasPages() const;

    bool isCompleted() const { return m_completed; }
    // Also resumes (true) or suspends (false) the operation queue.
    void setCompleted(bool completed);
    bool isCancelled() const { return m_cancelled; }
    // Rendering stops before its next page, and the pending operations are dropped (so the busy
    // window closes).
    void cancel();

    // --- Print and save operations ----------------------------------------------------------
    // Called on the main thread with a temporary PDF file of all pages, once rendering has
    // finished; the receiver owns the file.
    using PrintHandler = std::function<void(const QString& pdfFile)>;
    void printDocument(PrintHandler handler);
    // Writes all pages as one PDF file (atomically); the completion runs on the main thread with
    // the outcome: the error of the file system, or cancelledCode when the write was cancelled.
    static constexpr int cancelledCode = 128;
    using WriteCompletion = std::function<void(Result<void>)>;
    void writeToURL(const QString& path, WriteCompletion completion = {});
    // Queues an operation of the caller's after the kit's (runs on the queue's thread).
    void addOperation(std::function<void()> block);
    int operationCount() const { return m_operationCount; }
    OperationQueue& operationQueue() { return *m_queue; }
    ZPPrintBusyWindow* busyWindow() const { return m_busyWindow.get(); }

    // The PDF of all pages, once made (kept until the sections change).
    QByteArray keptPdf() const;
    // The PDF of the pages, painted page by page; nothing when `cancelled` says stop. Any thread;
    // it paints on the calling thread where threaded font rendering works, else on the main one.
    static std::optional<QByteArray> pdfOfPages(const QList<std::shared_ptr<const ZPPrintPageView>>& pages,
                                                const QString& title, const std::function<bool()>& cancelled,
                                                const std::function<void(int, int)>& progress);

    // For the page stack.
    void notifyHasPagesChanged() { emit hasPagesChanged(); }
    void renderingFinished(const QList<std::shared_ptr<ZPPrintPageView>>& pages);

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

signals:
    void hasPagesChanged();
    void completedChanged(bool completed);
    void operationCountChanged(int count);

private:
    struct Shared;
    void queueOperation(std::function<void()> block);
    void operationCountDidChange(int count);
    void dismissProgressWindow();
    QList<std::shared_ptr<const ZPPrintPageView>> finishedPages() const;
    std::optional<QByteArray> makePdf(const std::function<bool()>& cancelled);

    ZPPrintDocumentDelegate* m_delegate = nullptr;
    QList<std::shared_ptr<ZPPrintDocumentSection>> m_sections;
    ZPPrintMargins m_documentMargins = ZPPrintMargins::margins(20);
    QColor m_backgroundColor;  // invalid: the view's own under-page colour
    QFont m_font;
    QString m_title;
    ZPPrintDocumentView* m_documentView = nullptr;
    bool m_completed = false;
    std::atomic<bool> m_cancelled = false;
    std::unique_ptr<OperationQueue> m_queue;
    int m_countObserver = -1;
    int m_operationCount = 0;
    std::unique_ptr<ZPPrintBusyWindow> m_busyWindow;
    std::shared_ptr<Shared> m_shared;
};
