/*
 * Turns mouse movement on the divider into proposed positions for the split view. A left press
 * records the pointer and the first pane's extent, and moves and the release pass on the position
 * derived from both.
 */
#include "ui/kit/QBSplitViewHandle.h"

#include "ui/kit/QBSplitView.h"

#include <QMouseEvent>
#include <QPainter>

QBSplitViewHandle::QBSplitViewHandle(Qt::Orientation orientation, QBSplitView* parent)
    : QSplitterHandle(orientation, parent)
{
}

int QBSplitViewHandle::positionFor(QMouseEvent* event) const
{
    // From where the divider was when pressed, by how far the pointer has moved since.
    const QPoint moved = event->globalPosition().toPoint() - m_pressedAt;
    // Pressed at x 640 with a first pane of 200, a pointer now at 655 proposes 215. Global
    // coordinates matter because the handle itself moves during the drag.
    return m_startPosition + (orientation() == Qt::Horizontal ? moved.x() : moved.y());
}

void QBSplitViewHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_pressedAt = event->globalPosition().toPoint();
    const QList<int> extents = splitter()->sizes();
    m_startPosition = extents.isEmpty() ? 0 : extents.first();
}

void QBSplitViewHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    // The cast holds because the constructor accepts only a QBSplitView as parent.
    static_cast<QBSplitView*>(splitter())->dividerDragged(positionFor(event));
}

void QBSplitViewHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    static_cast<QBSplitView*>(splitter())->dividerDragged(positionFor(event));
}

void QBSplitViewHandle::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Doesn't start a drag, so the release that follows a double click is ignored and can't move
    // the divider again.
    if (event->button() == Qt::LeftButton)
        static_cast<QBSplitView*>(splitter())->dividerDoubleClicked();
}

void QBSplitViewHandle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Mid));
}
