/*
 * Draws a document's page stack into a scroll area, with the scale taken from the viewport's
 * width. The stack view's signals and resizing refresh the scroll range, and painting works out
 * its position from the scroll value each time, so no separate offset is stored.
 */
#include "ui/export/QBPrintPreviewView.h"

#include "export/print/ZPPrintDocument.h"
#include "export/print/ZPPrintDocumentView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

QBPrintPreviewView::QBPrintPreviewView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Preview"));
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
}

void QBPrintPreviewView::setDocument(ZPPrintDocument* document)
{
    // The old stack's signals are cut first, or it would go on refreshing this view after another
    // document is shown.
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    m_document = document;
    m_view = document ? document->documentView() : nullptr;
    if (m_view) {
        connect(m_view, &ZPPrintDocumentView::frameChanged, this, [this] { updateScrollBars(); viewport()->update(); });
        connect(m_view, &ZPPrintDocumentView::pageAdded, this, [this] { viewport()->update(); });
        connect(m_view, &ZPPrintDocumentView::renderingCompleted, this, [this] { updateScrollBars(); viewport()->update(); });
    }
    verticalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

double QBPrintPreviewView::scale() const
{
    if (!m_view || m_view->pageWidth() <= 0)
        return 1.0;
    const double width = m_view->frame().width();
    // A 900 pixel wide viewport over a 600 point frame gives 1.5; the floor of 0.1 keeps the scale
    // positive in a very narrow view.
    return std::max(0.1, viewport()->width() / width);
}

void QBPrintPreviewView::updateScrollBars()
{
    const double height = m_view ? m_view->frame().height() * scale() : 0;
    // The range covers only what does not fit: 2400 points at 1.5 are 3600 pixels, which in an 800
    // pixel viewport leaves 2800 to scroll.
    const int range = std::max(0, static_cast<int>(std::ceil(height)) - viewport()->height());
    verticalScrollBar()->setRange(0, range);
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setRange(0, 0);
}

void QBPrintPreviewView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width changes the scale and with it the content's height, so the range is computed
    // again.
    updateScrollBars();
}

void QBPrintPreviewView::scrollContentsBy(int, int)
{
    // Repaints everything instead of shifting pixels, since paintEvent() reads the new scroll
    // value itself.
    viewport()->update();
}

void QBPrintPreviewView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    QAbstractScrollArea::mousePressEvent(event);
}

void QBPrintPreviewView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    QColor background = m_document ? m_document->backgroundColor() : QColor();
    if (!background.isValid())
        background = palette().color(QPalette::Mid);
    painter.fillRect(event->rect(), background);
    if (!m_view)
        return;
    const double s = scale();
    const double contentHeight = m_view->frame().height() * s;
    double top = -verticalScrollBar()->value();
    // A short stack is centred on a whole pixel: 600 pixels in 800 start at 100.
    if (contentHeight < viewport()->height())
        top = std::floor((viewport()->height() - contentHeight) * 0.5);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(0, top);
    painter.scale(s, s);
    // The viewport mapped back into points: scrolled by 300 pixels at 1.5, the visible part starts
    // at y = 200.
    const QRectF visible(0, -top / s, viewport()->width() / s, viewport()->height() / s);
    m_view->paint(painter, visible);
}
