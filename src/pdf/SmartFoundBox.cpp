/*
 * Converts between rectangles and boxes, turning y over when asked.
 */
#include "pdf/SmartFoundBox.h"

SmartFoundBox SmartFoundBox::from(const QRectF& rect, bool flipped, std::optional<QSizeF> size)
{
    SmartFoundBox box;
    box.x = rect.x();
    box.w = rect.width();
    box.h = rect.height();
    // With a size 800 high, y 100 and height 50 give 650.
    box.y = flipped ? (size ? size->height() : 0.0) - rect.y() - rect.height() : rect.y();
    return box;
}

std::optional<QRectF> SmartFoundBox::rect() const
{
    if (!x || !y || !w || !h)
        return std::nullopt;
    return QRectF(*x, *y, *w, *h);
}
