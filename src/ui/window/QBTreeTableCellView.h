#pragma once

// Paints the source list's rows: group headers, and node rows with their title (dimmed for an
// archived entity), badge and, while the pointer is over a contact, category or tag row, the
// action button that opens the row's settings popover in place of the badge.

#include "ui/window/QBTreeObject.h"

#include <QRectF>
#include <QStyledItemDelegate>

class QBTreeTableCellView : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 20;

    struct Layout {
        double rightMargin = 16;
        QString badgeTitle;
        bool badgeHidden = true;
        bool actionButtonHidden = true;
        bool dimmed = false;
        QString toolTip;
        QRectF titleFrame;
    };

    // What a row of the node shows, `inside` while the pointer is over it.
    static Layout layoutFor(const QBTreeObject& node, bool inside, double rowWidth);
    // The action button's place in a row of that width (the popover opens from it).
    static QRect actionButtonRect(const QRect& row);

    explicit QBTreeTableCellView(QObject* parent = nullptr);

    // The row under the pointer (-1 for none), set by the outline view.
    void setHoveredNode(const QBTreeObject* node) { m_hovered = node; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QBTreeObject* m_hovered = nullptr;
};
