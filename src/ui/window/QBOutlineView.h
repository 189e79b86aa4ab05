#pragma once

// The source list's tree view: it asks its menu delegate for the right-click menu, follows the
// pointer for the rows' hover button, and opens a row's settings popover from that button.

#include <QModelIndex>
#include <QTreeView>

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

signals:
    // The hover button of the row was pressed.
    void actionButtonClicked(const QModelIndex& index, const QRect& buttonRect);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(const QModelIndex& index);

    QBMenuDelegate* m_menuDelegate = nullptr;
    QBTreeTableCellView* m_cells = nullptr;
    QPersistentModelIndex m_hovered;
};
