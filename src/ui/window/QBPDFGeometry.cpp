/*
 * Maps points and rectangles between the page's spaces by flipping y and turning in quarter steps.
 * displayedPoint moves a point to the crop box's top left and then turns it. pagePoint undoes the
 * turn first and the move last, so a change to a case in one needs its inverse in the other.
 */
#include "ui/window/QBPDFGeometry.h"

#include <algorithm>

namespace {

// The remainder of a negative number is negative in C++, so a full turn is added: -90 becomes 270.
// Angles in between drop to the quarter below, 100 to 90.
int quarter(int degrees)
{
    const int r = ((degrees % 360) + 360) % 360;
    return r - r % 90;
}

} // namespace

QSizeF QBPDFPageGeometry::displayedSize() const
{
    return quarter(rotation) % 180 == 0 ? cropBox.size() : cropBox.size().transposed();
}

QPointF QBPDFPageGeometry::displayedPoint(QPointF p) const
{
    // Unturned, from the crop box's top left, y downwards.
    const double x = p.x() - cropBox.left();
    const double y = cropBox.bottom() - p.y();
    const double w = cropBox.width(), h = cropBox.height();
    switch (quarter(rotation)) {
    case 90:
        // With a 600 by 800 crop box at the origin, the page's upper left (0, 800) gives x = 0 and
        // y = 0 and lands at (800, 0), the top right of the turned page.
        return {h - y, x};
    case 180:
        return {w - x, h - y};
    case 270:
        return {y, w - x};
    default:
        return {x, y};
    }
}

QRectF QBPDFPageGeometry::displayedRect(const QRectF& r) const
{
    // The flip and the turn change which corner is the upper left, so the corners are sorted again
    // to keep width and height positive.
    const QPointF a = displayedPoint(r.topLeft()), b = displayedPoint(r.bottomRight());
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

QPointF QBPDFPageGeometry::pagePoint(QPointF d) const
{
    const double w = cropBox.width(), h = cropBox.height();
    double x = 0, y = 0;
    switch (quarter(rotation)) {
    case 90:
        x = d.y();
        y = h - d.x();
        break;
    case 180:
        x = w - d.x();
        y = h - d.y();
        break;
    case 270:
        x = w - d.y();
        y = d.x();
        break;
    default:
        x = d.x();
        y = d.y();
        break;
    }
    return {cropBox.left() + x, cropBox.bottom() - y};
}

QRectF QBPDFPageGeometry::pageRectFromFound(const QRectF& f) const
{
    // y′ = h − y − height, counted from the media box's own origin.
    return QRectF(mediaBox.left() + f.x(), mediaBox.top() + mediaBox.height() - f.y() - f.height(), f.width(),
                  f.height());
}
