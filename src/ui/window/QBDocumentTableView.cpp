/*
 * Sets up a read-only table with whole-row selection and settles, once per press, whether a held
 * left button drags documents out or extends the selection. The press stores its position and
 * clears the decision, the first move past the drag distance decides, and the release resets both
 * the decision and the drag setting.
 */
#include "ui/window/QBDocumentTableView.h"

#include "ui/window/QBDocumentRowDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>

#include <cstdlib>

QBDocumentTableView::QBDocumentTableView(QWidget* parent)
    : QBTableView(parent)
{
    setObjectName(QStringLiteral("documentTable"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setShowGrid(false);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(QBDocumentRowDelegate::rowHeight);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    setAccessibleName(QStringLiteral("Documents"));
}

bool QBDocumentTableView::startsDrag(const QPoint& delta)
{
    return delta.manhattanLength() >= QApplication::startDragDistance() && std::abs(delta.x()) > std::abs(delta.y());
}

void QBDocumentTableView::mousePressEvent(QMouseEvent* event)
{
    m_pressPosition = event->position().toPoint();
    m_decided = false;
    setDragEnabled(true);
    QBTableView::mousePressEvent(event);
}

void QBDocumentTableView::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) && !m_decided) {
        const QPoint delta = event->position().toPoint() - m_pressPosition;
        // With a drag distance of 10, a move of (3, 12) has length 15 and is decided as a
        // selection, while (12, 3) stays a drag; shorter moves wait undecided.
        if (delta.manhattanLength() >= QApplication::startDragDistance()) {
            m_decided = true;
            // An up or down motion selects; only a sideways one drags.
            if (!startsDrag(delta)) {
                setDragEnabled(false);
                // The press may already have put the base view in its dragging state, so switching
                // drags off alone would not be enough; the state has to change before the base
                // class sees this move.
                setState(QAbstractItemView::DragSelectingState);
            }
        }
    }
    QBTableView::mouseMoveEvent(event);
}

void QBDocumentTableView::mouseReleaseEvent(QMouseEvent* event)
{
    QBTableView::mouseReleaseEvent(event);
    m_decided = false;
    setDragEnabled(true);
}
