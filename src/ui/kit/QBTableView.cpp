/*
 * Wires the custom header and cell delegate into a table view and runs its column menu, context
 * menu and keyboard moves. The column menu is thrown away and rebuilt whenever the model or its
 * set of columns changes, since its items refer to columns by number. Row moves start from
 * selectedRow(), commit any open edit and only then work out the target against the model as it
 * stands.
 */
#include "ui/kit/QBTableView.h"

#include "ui/kit/QBTableCellDelegate.h"
#include "ui/kit/QBTableHeaderView.h"

#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBMenuDelegate.h"
#include "ui/kit/QBWindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPainter>

#include <algorithm>

QBTableView::QBTableView(QWidget* parent)
    : QTableView(parent)
{
    // Must come before the horizontalHeader() calls below, which would otherwise configure the
    // header that this one replaces.
    setHorizontalHeader(new QBTableHeaderView(this));
    setItemDelegate(new QBTableCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(horizontalHeader(), &QWidget::customContextMenuRequested, this, &QBTableView::showHeaderMenu);
}

void QBTableView::setModel(QAbstractItemModel* model)
{
    // Without this a replaced model that lives on would keep rebuilding this table's menu.
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    if (model) {
        connect(model, &QAbstractItemModel::columnsInserted, this, &QBTableView::configureHeaderMenu);
        connect(model, &QAbstractItemModel::columnsRemoved, this, &QBTableView::configureHeaderMenu);
        connect(model, &QAbstractItemModel::modelReset, this, &QBTableView::configureHeaderMenu);
        connect(model, &QAbstractItemModel::headerDataChanged, this, &QBTableView::configureHeaderMenu);
    }
    configureHeaderMenu();
}

QMenu* QBTableView::buildHeaderMenu()
{
    auto* menu = new QMenu(this);
    if (QAbstractItemModel* model = this->model()) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QString header = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            QAction* item = menu->addAction(localize(header));
            item->setCheckable(true);
            item->setData(column);
            // The new state comes from the column itself, not from the item's check mark, so a
            // stale mark cannot reverse the choice.
            connect(item, &QAction::triggered, this, [this, column] { setColumnHidden(column, !isColumnHidden(column)); });
        }
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* item : menu->actions())
            item->setChecked(!isColumnHidden(item->data().toInt()));
    });
    return menu;
}

void QBTableView::configureHeaderMenu()
{
    delete m_headerMenu;
    m_headerMenu = buildHeaderMenu();
}

void QBTableView::showHeaderMenu(const QPoint& position)
{
    if (m_headerMenu)
        m_headerMenu->popup(horizontalHeader()->mapToGlobal(position));
}

void QBTableView::setColumnImageName(int column, const QString& name)
{
    if (name.isEmpty())
        m_imageNames.remove(column);
    else
        m_imageNames.insert(column, name);
    // The sections are painted on the header's viewport, so that is the widget to repaint.
    horizontalHeader()->viewport()->update();
}

int QBTableView::selectedRow() const
{
    // There is no selection model until a model has been set.
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    // selectedRows() lists only rows selected in full, so a selection of single cells falls back
    // to its first index. With whole rows 5 and 2 selected the answer is 2, whatever the order of
    // selection.
    if (rows.isEmpty()) {
        const QModelIndexList indexes = selectionModel()->selectedIndexes();
        return indexes.isEmpty() ? -1 : indexes.first().row();
    }
    return std::min_element(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) {
               return a.row() < b.row();
           })->row();
}

void QBTableView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_menuDelegate) {
        QTableView::contextMenuEvent(event);
        return;
    }
    // The delegate builds the menu for this click; no menu, no context menu.
    QMenu* menu = m_menuDelegate->menuForView(this, event);
    if (!menu)
        return;
    // exec() runs a nested event loop in which the table may be destroyed or its delegate unset,
    // so both are checked again before the closing call.
    QPointer<QBTableView> self(this);
    menu->exec(event->globalPos());
    if (self && m_menuDelegate)
        m_menuDelegate->didCloseMenu(menu, event);
}

void QBTableView::moveSelection(int delta)
{
    const int row = selectedRow();
    // Committing may change the model, so the model and its row count are read only after this,
    // while `row` keeps the position from before.
    forceEndEditing(window());
    if (!model() || !selectionModel())
        return;
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0)
        return;
    // With 5 rows, moving down from row 4 gives 5, clamped back to 4. If the commit left only 3
    // rows, old row 4 ends on row 2.
    int target = row < 0 ? 0 : std::clamp(row + delta, 0, rows - 1);
    if (row >= rows)
        target = rows - 1;
    // Keeps the current column; with no current index the column is -1, which would give an
    // invalid index, so 0 is used.
    const QModelIndex index = model()->index(target, std::max(0, currentIndex().column()), rootIndex());
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void QBTableView::doMoveUp()
{
    moveSelection(-1);
}

void QBTableView::doMoveDown()
{
    moveSelection(1);
}
