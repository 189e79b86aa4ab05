#pragma once

#include <QStyledItemDelegate>

// The painter of the images of table rows: the cell's image (its decoration) drawn centred and
// proportionally, never scaled up; on a selected row the image is drawn white. It never accepts
// drops: drops reach the table behind it.
class QBImageView : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The image of a cell's decoration (an image, a pixmap or an icon), or a null image.
    static QImage imageOf(const QVariant& decoration, const QSize& size);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
