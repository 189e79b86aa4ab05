/*
 * Draws a dashed drop area and turns a drag of supported files into an import by the delegate.
 * Enter and move judge the drag by its mime data alone through acceptsDrag. The delegate comes in
 * at the drop, and its answer decides whether that event is accepted. m_dragging carries the state
 * from the events to paintEvent, which picks the border colour from it.
 */
#include "ui/window/QBPDFDropTargetView.h"

#include "import/QBPasteboardHelper.h"
#include "platform/foundation/Localization.h"
#include "ui/window/QBPDFDetailViewController.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

QBPDFDropTargetView::QBPDFDropTargetView(QWidget* parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
    setObjectName(QStringLiteral("pdfDropTarget"));
    setToolTip(lc(QStringLiteral("Drop a file here to read it into this document")));
    setAccessibleName(toolTip());
    setMinimumHeight(44);
}

QBPDFDetailViewController* QBPDFDropTargetView::delegate() const { return m_delegate; }
void QBPDFDropTargetView::setDelegate(QBPDFDetailViewController* delegate) { m_delegate = delegate; }

bool QBPDFDropTargetView::acceptsDrag(const QMimeData* data)
{
    if (!data)
        return false;
    const QBMimePasteboard pasteboard(data, QBPasteboard::Kind::Drag);
    return QBPasteboardHelper::containsSupportedFileType(pasteboard);
}

bool QBPDFDropTargetView::performDragOperation(const QMimeData* data)
{
    // m_delegate is a QPointer, so a destroyed controller reads as null and the drop is refused,
    // as it is without data.
    return m_delegate && data ? m_delegate->performDragOperation(data) : false;
}

void QBPDFDropTargetView::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsDrag(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        m_dragging = true;
        update();
    } else {
        event->ignore();
    }
}

void QBPDFDropTargetView::dragMoveEvent(QDragMoveEvent* event)
{
    if (acceptsDrag(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QBPDFDropTargetView::dropEvent(QDropEvent* event)
{
    m_dragging = false;
    update();
    if (performDragOperation(event->mimeData())) {
        // Copy is set whatever the source proposed, since after a move the source may delete its
        // own file.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QBPDFDropTargetView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the whole 1.5 wide line inside the widget, which clips what lies beyond its
    // edge: 200 by 44 leaves an area of 187 by 31.
    const QRectF area = QRectF(rect()).adjusted(6.5, 6.5, -6.5, -6.5);
    QPen pen(palette().color(m_dragging ? QPalette::Highlight : QPalette::Mid));
    pen.setStyle(Qt::DashLine);
    pen.setWidthF(1.5);
    painter.setPen(pen);
    painter.drawRoundedRect(area, 6, 6);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, lc(QStringLiteral("Drop a file here to read it into this document")));
}
