#pragma once

// Where things of a PDF page stand on the screen. Three spaces meet here:
// - page space: points, origin at the lower left of the unrotated page, y upwards (word boxes
//   of the text reader, the media and crop boxes);
// - found space: points from the top left of the unrotated media box, y downwards (the boxes
//   the extraction script answers);
// - displayed space: points from the top left of the page as it is shown, y downwards: the
//   crop box, turned by the page's rotation.
// The pane scales displayed space into its widgets; everything else goes through these
// functions, so overlays, selections and highlights agree with the pixels.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

struct QBPDFPageGeometry {
    QRectF mediaBox;  // page space
    QRectF cropBox;   // page space, inside the media box
    int rotation = 0; // clockwise, 0, 90, 180 or 270

    // The size of the page as shown, in points.
    QSizeF displayedSize() const;
    // Page space to displayed space and back.
    QPointF displayedPoint(QPointF pagePoint) const;
    QRectF displayedRect(const QRectF& pageRect) const;
    QPointF pagePoint(QPointF displayedPoint) const;
    // A box of found space (from the media box's top left, y downwards) in page space.
    QRectF pageRectFromFound(const QRectF& foundRect) const;
};
