#pragma once

// The source list's tree view: it asks its menu delegate for the right-click menu, follows the
// pointer for the rows' hover button, and opens a row's settings popover from that button.

#include <QModelIndex>
#include <QTreeView>

#include <functional>

class ManagedObjectContext;
class QBTreeObject;

class QBMenuDelegate;
class QBTreeTableCellView;

class QBOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit QBOutlineView(QWidget* parent = nullptr);

    QBMenuDelegate* menuDelegate() const { return m_menuDelegate; }
    void setMenuDelegate(QBMenuDelegate* delegate) { m_menuDelegate = delegate; }
    QBTreeTableCellView* cellView() const { return m_cells; }
    QModelIndex hoveredIndex() const { return m_hovered; }
    // The context documents dropped on a node are looked up in (the library's main context).
    std::function<ManagedObjectContext*()> dropContext;
    // The node a drop at the point goes to: the row under it, or for a drop between rows the
    // parent the view names; nullptr for none.
    QBTreeObject* dropTargetAt(const QPoint& point) const;
    // Whether a row's title is being edited.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

signals:
    // A title's editor closed (committed or not).
    void editingEnded();
    // The hover button of the row was pressed.
    void actionButtonClicked(const QModelIndex& index, const QRect& buttonRect);

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setHovered(const QModelIndex& index);

    QBMenuDelegate* m_menuDelegate = nullptr;
    QBTreeTableCellView* m_cells = nullptr;
    QPersistentModelIndex m_hovered;
};
