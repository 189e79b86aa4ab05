#pragma once

// The stack of a document's pages, one below the other with the document margins around and
// between them, as the preview shows it. Rendering (pagination) runs in steps on the main
// thread's event loop, one page a step, so the preview grows page by page and stays responsive;
// a section whose rows are still arriving waits for them.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <memory>
#include <utility>

class QPainter;
class ZPPrintDocument;
class ZPPrintDocumentSection;
class ZPPrintPageView;

class ZPPrintDocumentView : public QObject {
    Q_OBJECT
public:
    explicit ZPPrintDocumentView(ZPPrintDocument* document);
    ~ZPPrintDocumentView() override;

    ZPPrintDocument* document() const { return m_document; }
    bool isCompleted() const { return m_completed; }
    const QList<std::shared_ptr<ZPPrintPageView>>& pages() const { return m_pages; }
    // Hands the pages over (the view is going away).
    QList<std::shared_ptr<ZPPrintPageView>> takePages() { return std::exchange(m_pages, {}); }
    double pageWidth() const { return m_pageWidth; }
    // In points; the origin stays (0, 0).
    QRectF frame() const { return m_frame; }

    // Starts rendering; called once, when the view is made.
    void render();
    std::shared_ptr<ZPPrintPageView> addPage(ZPPrintDocumentSection* section);
    void refreshFrame();

    // Paints the sheets that meet `visible` (in points), each with its shadow, then the pages.
    void paint(QPainter& painter, const QRectF& visible) const;

    // The longest main-thread step so far, in milliseconds (for the benchmark).
    double longestStepMs() const { return m_longestStepMs; }

signals:
    void pageAdded(int index);
    void frameChanged(const QRectF& frame);
    void renderingCompleted();

private:
    void scheduleStep();
    void step();
    void finish();

    ZPPrintDocument* m_document;
    bool m_completed = false;
    QList<std::shared_ptr<ZPPrintPageView>> m_pages;
    double m_pageWidth = 0;
    QRectF m_frame;
    int m_sectionIndex = 0;
    qsizetype m_offset = 0;  // the rows of the current section already paginated
    int m_pageCounter = 0;
    bool m_stepScheduled = false;
    bool m_waitingForRows = false;
    bool m_finished = false;
    double m_longestStepMs = 0;
};
