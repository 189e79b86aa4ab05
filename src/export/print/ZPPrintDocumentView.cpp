/*
 * Paginates in a chain of zero-delay timer steps: render() hooks up the sections, step() fills one
 * page from the current section and schedules its successor, and finish() hands the pages to the
 * document. The section index and row offset carry the position from one step to the next. A
 * shortage of rows breaks the chain until the section's observer restarts it, while cancelling or
 * finishing ends it for good. paint() can draw whatever part of the stack exists so far.
 */
#include "export/print/ZPPrintDocumentView.h"

#include "export/print/ZPPrintDocument.h"
#include "export/print/ZPPrintPageView.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {

// Rows handed to one page: more than any page holds, so a page is never cut short by the window.
constexpr qsizetype pageWindow = 400;

}  // namespace

ZPPrintDocumentView::ZPPrintDocumentView(ZPPrintDocument* document) : QObject(document), m_document(document)
{
    const ZPPrintMargins m = document->documentMargins();
    m_frame = QRectF(0, 0, m.left + m.right, m.top + m.bottom);
}

ZPPrintDocumentView::~ZPPrintDocumentView() = default;

void ZPPrintDocumentView::render()
{
    m_completed = false;
    m_document->setCompleted(false);
    m_document->notifyHasPagesChanged();
    for (const auto& section : m_document->sections()) {
        // The widest paper must be known before the first page is placed, because addPage()
        // centres narrower pages against it.
        m_pageWidth = std::max(m_pageWidth, section->pageSize().width());
        // The section keeps this callback and may outlive the view, so the view is held weakly.
        QPointer<ZPPrintDocumentView> self(this);
        section->setValuesObserver([self] {
            // Rows that arrive while a step is already due need no wake-up, since step() reads the
            // section's current list.
            if (self && self->m_waitingForRows) {
                self->m_waitingForRows = false;
                self->scheduleStep();
            }
        });
    }
    scheduleStep();
}

void ZPPrintDocumentView::scheduleStep()
{
    if (m_stepScheduled || m_finished)
        return;
    m_stepScheduled = true;
    // With this view as context object, the pending call is dropped if the view is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before step(), which schedules the next step itself and would otherwise be
        // turned away.
        m_stepScheduled = false;
        QElapsedTimer timer;
        timer.start();
        step();
        m_longestStepMs = std::max(m_longestStepMs, timer.nsecsElapsed() / 1e6);
    });
}

void ZPPrintDocumentView::step()
{
    if (m_finished)
        return;
    if (m_document->isCancelled()) {
        // Stopped: no further pages, no completion.
        m_finished = true;
        return;
    }
    const auto& sections = m_document->sections();
    // Exhausted sections are passed over within the same step; the loop returns as soon as one
    // page is filled. A complete section without rows gets no page.
    while (m_sectionIndex < sections.size()) {
        ZPPrintDocumentSection* section = sections.at(m_sectionIndex).get();
        const QList<Value::Dictionary>& values = section->values();
        const qsizetype available = values.size() - m_offset;
        if (available <= 0 && section->valuesComplete()) {
            if (m_document->delegate())
                m_document->delegate()->printDocumentDidAddSection(*m_document, *section);
            ++m_sectionIndex;
            m_offset = 0;
            continue;
        }
        // While rows still arrive, a page starts once it has more than it can hold: rows are at
        // least ten points high.
        const qsizetype pageRows = static_cast<qsizetype>(section->pageSize().height() / 10) + 2;
        // For a page 842 points high, pageRows is 84 + 2 = 86, so an open section with 85 rows
        // left waits.
        if (!section->valuesComplete() && available < pageRows) {
            m_waitingForRows = true;
            return;
        }
        const QList<Value::Dictionary> window = values.mid(m_offset, section->valuesComplete() ? pageWindow : available);
        std::shared_ptr<ZPPrintPageView> page = addPage(section);
        section->addPage(page);
        const QList<Value::Dictionary> rest = page->addValues(window);
        // The page returns the rows it had no room for: 400 handed over and 340 returned move the
        // offset by 60. Rows the page rejected count as used.
        m_offset += window.size() - rest.size();
        section->didAddPageView(*m_document, *page);
        // The frame is refreshed for the first five pages and then for every 25th, which spares
        // listeners a signal per page; finish() brings it up to date.
        if (m_pageCounter < 5 || m_pageCounter % 25 == 0)
            refreshFrame();
        ++m_pageCounter;
        emit pageAdded(page->index());
        scheduleStep();
        return;
    }
    finish();
}

void ZPPrintDocumentView::finish()
{
    m_finished = true;
    m_completed = true;
    refreshFrame();
    m_document->renderingFinished(m_pages);
    emit renderingCompleted();
}

std::shared_ptr<ZPPrintPageView> ZPPrintDocumentView::addPage(ZPPrintDocumentSection* section)
{
    const ZPPrintMargins m = m_document->documentMargins();
    // With margins of 20 and pages 842 high, the first page starts at 20 and the second at 862 +
    // 20 = 882.
    const double y = m_pages.isEmpty() ? m.top : m_pages.last()->frame().bottom() + m.top;
    const QSizeF size = section->pageSize();
    // A page 595 wide in a stack 842 wide starts at 123.5 + 20, floored to 143.
    const double x = std::floor((m_pageWidth - size.width()) * 0.5 + m.left);
    auto page = std::make_shared<ZPPrintPageView>(m_document, section, static_cast<int>(m_pages.size()),
                                                  QRectF(QPointF(x, y), size));
    m_document->notifyHasPagesChanged();
    m_pages.append(page);
    m_document->notifyHasPagesChanged();
    return page;
}

void ZPPrintDocumentView::refreshFrame()
{
    const ZPPrintMargins m = m_document->documentMargins();
    const double height = m_pages.isEmpty() ? m.bottom : m_pages.last()->frame().bottom() + m.bottom;
    const QRectF frame(m_frame.topLeft(), QSizeF(m_pageWidth + m.left + m.right, height));
    if (frame != m_frame) {
        m_frame = frame;
        emit frameChanged(m_frame);
    }
}

void ZPPrintDocumentView::paint(QPainter& painter, const QRectF& visible) const
{
    if (m_pages.isEmpty())
        return;
    QList<const ZPPrintPageView*> shown;
    bool met = false;
    for (const auto& page : m_pages) {
        if (page->frame().intersects(visible)) {
            shown.append(page.get());
            // Pages run from top to bottom, so the first one that misses the visible area after a
            // hit ends the search.
            met = true;
        } else if (met) {
            break;
        }
    }
    // All sheets and shadows are painted before any content, so that the shadow of one page cannot
    // darken the content of another.
    for (const ZPPrintPageView* page : shown) {
        // A soft shadow below the sheet, offset one point down.
        for (int i = 3; i >= 1; --i)
            painter.fillRect(page->frame().translated(0, 1).adjusted(-i, -i, i, i), QColor(0, 0, 0, 20));
        painter.fillRect(page->frame(), Qt::white);
    }
    for (const ZPPrintPageView* page : shown) {
        painter.save();
        painter.translate(page->frame().topLeft());
        painter.setClipRect(page->bounds());
        page->paint(painter);
        painter.restore();
    }
}
