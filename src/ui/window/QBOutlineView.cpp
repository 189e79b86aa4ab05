/*
 * Turns pointer, menu and drag events on the source list into decisions about the row at the
 * event's position and the tree node behind it. The hover is held twice, as an index here and as a
 * node in the cell delegate, and setHovered keeps the two in step. A press is sorted into hover
 * button, group row or normal row before the base class may change the selection. The three drag
 * handlers share one target lookup and one acceptance test, so a drop is judged as the drag before
 * it was.
 */
#include "ui/window/QBOutlineView.h"

#include "ui/kit/QBMenuDelegate.h"
#include "ui/window/QBSourceListModel.h"
#include "ui/window/QBTreeTableCellView.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>

QBOutlineView::QBOutlineView(QWidget* parent)
    : QTreeView(parent)
{
    setObjectName(QStringLiteral("sourceList"));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    // Without tracking, move events arrive only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    setIndentation(14);
    setAnimated(false);
    setFrameShape(QFrame::NoFrame);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    setAccessibleName(QStringLiteral("Source list"));
    m_cells = new QBTreeTableCellView(this);
    setItemDelegate(m_cells);
}

void QBOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_menuDelegate)
        return;
    QMenu* menu = m_menuDelegate->menuForView(this, event);
    if (!menu || menu->isEmpty())
        return;
    // exec() runs its own event loop, in which this view can be deleted or its menu delegate
    // cleared, so both are checked again before the delegate is told.
    QPointer<QBOutlineView> self(this);
    menu->exec(event->globalPos());
    if (self && m_menuDelegate)
        m_menuDelegate->didCloseMenu(menu, event);
}

void QBOutlineView::setHovered(const QModelIndex& index)
{
    if (index == m_hovered)
        return;
    const QModelIndex previous = m_hovered;
    m_hovered = index;
    // The cell delegate gets the new node before the repaints are asked for, so the old and the
    // new row both paint from the new state.
    m_cells->setHoveredNode(QBSourceListModel::nodeAt(index));
    if (previous.isValid())
        update(previous);
    if (index.isValid())
        update(index);
}

void QBOutlineView::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(indexAt(event->position().toPoint()));
    QTreeView::mouseMoveEvent(event);
}

void QBOutlineView::leaveEvent(QEvent* event)
{
    setHovered(QModelIndex());
    QTreeView::leaveEvent(event);
}

void QBOutlineView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    QBTreeObject* node = QBSourceListModel::nodeAt(index);
    if (node && event->button() == Qt::LeftButton) {
        const QRect row = visualRect(index);
        // visualRect starts after the indentation, so the button's place is worked out from a row
        // stretched over the whole viewport width.
        const QRect button = QBTreeTableCellView::actionButtonRect(QRect(0, row.top(), viewport()->width(), row.height()));
        const QBTreeTableCellView::Layout layout = QBTreeTableCellView::layoutFor(*node, true, row.width());
        if (!layout.actionButtonHidden && button.contains(event->position().toPoint())) {
            // Returning here keeps the press from the base class, so using the button does not
            // select the row.
            emit actionButtonClicked(index, button);
            return;
        }
    }
    // A click on a group row or below the rows keeps the selection.
    if (!node || node->isSourceGroup()) {
        if (node && model()->hasChildren(index))
            setExpanded(index, !isExpanded(index));
        return;
    }
    QTreeView::mousePressEvent(event);
}

QBTreeObject* QBOutlineView::dropTargetAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return nullptr;
    // For a row with top 40 and height 20, bottom() is 59: y 40 to 42 and 57 to 59 count as
    // between rows, 43 to 56 as on the row.
    const QRect rect = visualRect(index);
    // Near a row's edge the drop goes between rows, to the parent.
    const bool between = point.y() < rect.top() + 3 || point.y() > rect.bottom() - 3;
    return QBSourceListModel::nodeAt(between ? index.parent() : index);
}

void QBOutlineView::dragEnterEvent(QDragEnterEvent* event)
{
    QBTreeObject* node = dropTargetAt(event->position().toPoint());
    if (node && dropContext && node->acceptsDrop(event->mimeData(), dropContext()) != QBTreeObject::DragOperationNone) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    // Anything else goes on to the window, which imports it.
    event->ignore();
}

void QBOutlineView::dragMoveEvent(QDragMoveEvent* event)
{
    QBTreeObject* node = dropTargetAt(event->position().toPoint());
    if (node && dropContext && node->acceptsDrop(event->mimeData(), dropContext()) != QBTreeObject::DragOperationNone) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    event->ignore();
}

void QBOutlineView::dropEvent(QDropEvent* event)
{
    QBTreeObject* node = dropTargetAt(event->position().toPoint());
    if (!node || !dropContext || node->acceptsDrop(event->mimeData(), dropContext()) == QBTreeObject::DragOperationNone) {
        event->ignore();
        return;
    }
    if (node->performDrop(event->mimeData(), dropContext())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QBOutlineView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // The base class goes first, so the finished edit is over when listeners of editingEnded ask
    // isEditing(); a hint to edit the next item may already have begun another.
    QTreeView::closeEditor(editor, hint);
    emit editingEnded();
}
