/*
 * Draws the rows of the source list in two steps: layoutFor decides from the node and the hover
 * state what a row shows, and paint turns that decision into pixels. paint gets the node from
 * QBSourceListModel and matches it by pointer against the hovered node, so the hover must be set
 * before the row is repainted. The title frame from layoutFor is relative to the row, and paint
 * shifts it into place.
 */
#include "ui/window/QBTreeTableCellView.h"

#include "model/BaseEntity.h"
#include "platform/store/ManagedObject.h"
#include "ui/window/QBSourceListModel.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

QBTreeTableCellView::QBTreeTableCellView(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QBTreeTableCellView::Layout QBTreeTableCellView::layoutFor(const QBTreeObject& node, bool inside, double rowWidth)
{
    Layout layout;
    const std::optional<QString> badge = node.badge();
    const bool hasSettings = !node.settingsViewControllerClass().isEmpty();
    // The wide margin keeps the title clear of the action button. In a 200 pixel row starting at 0
    // the title is 154 wide; paint moves its start from 23 to 5, so it ends at 159, just before
    // the button at 161.
    layout.rightMargin = badge || (inside && hasSettings) ? 46 : 16;
    layout.badgeTitle = badge.value_or(QString());
    ManagedObject* entity = node.entity();
    // Badge and button use the same end of the row, so neither branch shows both. The button also
    // needs a resolved entity: a node whose entity is gone keeps its badge even under the pointer.
    if (hasSettings && entity) {
        layout.actionButtonHidden = !inside;
        layout.badgeHidden = inside || !badge;
    } else {
        layout.actionButtonHidden = true;
        layout.badgeHidden = !badge;
    }
    if (entity) {
        // The cast is unchecked, so it relies on a node's entity deriving from BaseEntity. An
        // unset archived value counts as not archived.
        auto* base = static_cast<BaseEntity*>(entity);
        layout.dimmed = base->archived().value_or(false);
        layout.toolTip = base->notes();
    }
    layout.titleFrame = QRectF(23, 0, rowWidth - layout.rightMargin, 18);
    return layout;
}

QRect QBTreeTableCellView::actionButtonRect(const QRect& row)
{
    return QRect(row.right() - 38, row.top() + 1, 28, row.height() - 2);
}

QSize QBTreeTableCellView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    Q_UNUSED(index);
    return QSize(option.rect.width() > 0 ? option.rect.width() : 180, rowHeight + 2);
}

void QBTreeTableCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QBTreeObject* node = QBSourceListModel::nodeAt(index);
    if (!node) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const bool selected = option.state & QStyle::State_Selected;
    QRect rect = option.rect;
    painter->save();
    if (node->isSourceGroup()) {
        QFont font = option.font;
        font.setBold(true);
        // pointSizeF is -1 for a font sized in pixels, hence the fixed fallback.
        font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 0.9 : 8);
        painter->setFont(font);
        painter->setPen(option.palette.color(group, QPalette::PlaceholderText));
        painter->drawText(rect.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignBottom, node->title().toUpper());
        painter->restore();
        return;
    }
    QStyleOptionViewItem panel = option;
    panel.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);
    const Layout layout = layoutFor(*node, m_hovered == node, rect.width());
    QColor text = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    // Selection wins over dimming, so the text keeps the colour meant for the highlight.
    if (layout.dimmed && !selected)
        text = option.palette.color(QPalette::Disabled, QPalette::Text);
    painter->setPen(text);
    const QRectF title = layout.titleFrame.translated(rect.left() - 18, rect.top() + 1);
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(node->title(), Qt::ElideRight, int(title.width())));
    if (!layout.badgeHidden) {
        QFont small = option.font;
        small.setBold(true);
        small.setPointSizeF(small.pointSizeF() > 0 ? small.pointSizeF() * 0.85 : 8);
        painter->setFont(small);
        // A text 8 pixels wide would give 20, which is raised to 22. In a row of 22 pixels the
        // badge is 16 high, and the radius of 8 rounds its ends fully.
        const int width = std::max(22, QFontMetrics(small).horizontalAdvance(layout.badgeTitle) + 12);
        const QRectF badge(rect.right() - 8 - width, rect.top() + 3, width, rect.height() - 6);
        QPainterPath path;
        path.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = selected ? option.palette.color(group, QPalette::HighlightedText)
                               : option.palette.color(group, QPalette::Mid);
        fill.setAlpha(selected ? 80 : 160);
        painter->fillPath(path, fill);
        painter->setPen(selected ? option.palette.color(group, QPalette::HighlightedText)
                                 : option.palette.color(group, QPalette::Base));
        painter->drawText(badge, Qt::AlignCenter, layout.badgeTitle);
    }
    if (!layout.actionButtonHidden) {
        const QRect button = actionButtonRect(rect);
        painter->setPen(text);
        painter->drawText(button, Qt::AlignCenter, QStringLiteral("\u24D8"));
    }
    painter->restore();
}
