/*
 * Draws and measures item-view cells that show a picture. Painting lets the style draw the cell
 * with its text and decoration stripped, then puts the picture found by imageOf() on top. Sizing
 * goes through the same lookup, so both agree on which decorations count as pictures.
 */
#include "ui/kit/QBImageView.h"

#include "ui/kit/QBImageDrawing.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

QImage QBImageView::imageOf(const QVariant& decoration, const QSize& size)
{
    switch (decoration.typeId()) {
    case QMetaType::QImage:
        return decoration.value<QImage>();
    case QMetaType::QPixmap:
        return decoration.value<QPixmap>().toImage();
    case QMetaType::QIcon: {
        // Only an icon depends on `size`; an image or a pixmap comes back at its own resolution.
        const QIcon icon = decoration.value<QIcon>();
        return icon.isNull() ? QImage() : icon.pixmap(size).toImage();
    }
    default:
        return {};
    }
}

void QBImageView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // Row background and selection without the decoration or text.
    item.features &= ~QStyleOptionViewItem::HasDecoration;
    item.icon = QIcon();
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    QImage image = imageOf(index.data(Qt::DecorationRole), option.rect.size());
    if (image.isNull())
        return;
    if (option.state & QStyle::State_Selected)
        // Row images are few and shared: their white copies are cached by the image's identity.
        image = imageWithColor(image, Qt::white, QStringLiteral("row-image-%1").arg(image.cacheKey()));
    painter->save();
    // The one pixel taken off each side is the margin that sizeHint() adds: a 16x16 image asks for
    // an 18x18 cell and gets its 16x16 back here.
    drawProportionalInRect(*painter, image, QRectF(option.rect).adjusted(1, 1, -1, -1), false);
    painter->restore();
}

QSize QBImageView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QImage image = imageOf(index.data(Qt::DecorationRole), option.decorationSize);
    if (image.isNull())
        return QStyledItemDelegate::sizeHint(option, index);
    return image.deviceIndependentSize().toSize() + QSize(2, 2);
}
