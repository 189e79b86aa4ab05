#include "ui/kit/QBTableView.h"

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
    setHorizontalHeader(new QBTableHeaderView(this));
    setItemDelegate(new QBTableCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(horizontalHeader(), &QWidget::customContextMenuRequested, this, &QBTableView::showHeaderMenu);
}

void QBTableView::setModel(QAbstractItemModel* model)
{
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
    horizontalHeader()->viewport()->update();
}

int QBTableView::selectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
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
    QPointer<QBTableView> self(this);
    menu->exec(event->globalPos());
    if (self && m_menuDelegate)
        m_menuDelegate->didCloseMenu(menu, event);
}

void QBTableView::moveSelection(int delta)
{
    const int row = selectedRow();
    forceEndEditing(window());
    if (!model() || !selectionModel())
        return;
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0)
        return;
    int target = row < 0 ? 0 : std::clamp(row + delta, 0, rows - 1);
    if (row >= rows)
        target = rows - 1;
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

QBTableHeaderView::QBTableHeaderView(QBTableView* table)
    : QHeaderView(Qt::Horizontal, table)
    , m_table(table)
{
    setSectionsClickable(true);
    setHighlightSections(false);
}

QImage QBTableHeaderView::namedImage(const QString& name)
{
    QImage image(QStringLiteral(":/images/%1.png").arg(name));
    if (image.isNull()) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull())
            image = icon.pixmap(14, 14).toImage();
    }
    return image;
}

void QBTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    QHeaderView::paintSection(painter, rect, logicalIndex);
    const QString name = m_table->columnImageName(logicalIndex);
    if (name.isEmpty())
        return;
    const QImage image = namedImage(name);
    if (image.isNull())
        return;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect target(rect.x() + 4, rect.y() + (rect.height() - 14) / 2, 14, 14);
    painter->drawImage(target, image);
    painter->restore();
}

bool QBTableCellDelegate::digitsAdvanceAlike(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal first = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != first)
            return false;
    }
    return true;
}

QList<qreal> QBTableCellDelegate::tabularPositions(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    QList<qreal> positions;
    positions.reserve(text.size() + 1);
    qreal x = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        positions.append(x);
        const QChar c = text.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            x += widest;
        else if (c.isHighSurrogate() && i + 1 < text.size()) {
            // Both halves of a pair start at the same place.
            positions.append(x);
            x += metrics.horizontalAdvance(text.mid(i, 2));
            ++i;
        } else
            x += metrics.horizontalAdvance(c);
    }
    positions.append(x);
    return positions;
}

void QBTableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    const bool hasDigits = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    if (!hasDigits || digitsAdvanceAlike(item.font) || text.contains(QLatin1Char('\n'))) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Background, selection and decoration as usual, the text by hand.
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    QStyleOptionViewItem textOption = option;
    initStyleOption(&textOption, index);
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &textOption, widget).adjusted(3, 0, -3, 0);
    const QList<qreal> positions = tabularPositions(item.font, text);
    const qreal width = positions.last();
    qreal left = textRect.left();
    if (item.displayAlignment & Qt::AlignRight)
        left = textRect.right() + 1 - width;
    else if (item.displayAlignment & Qt::AlignHCenter)
        left = textRect.left() + (textRect.width() - width) / 2;
    const QFontMetricsF metrics(item.font);
    const qreal baseline = textRect.top() + (textRect.height() - metrics.height()) / 2 + metrics.ascent();
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                      : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    const QPalette::ColorRole role = (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->save();
    painter->setClipRect(textRect);
    painter->setFont(item.font);
    QColor color = option.palette.color(group, role);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    if (!(option.state & QStyle::State_Selected) && foreground.canConvert<QBrush>())
        color = foreground.value<QBrush>().color();
    painter->setPen(color);
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        qreal x = left + positions.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            x += (widest - metrics.horizontalAdvance(c)) / 2;
        const bool pair = c.isHighSurrogate() && i + 1 < text.size();
        painter->drawText(QPointF(x, baseline), pair ? text.mid(i, 2) : QString(c));
        if (pair)
            ++i;
    }
    painter->restore();
}
