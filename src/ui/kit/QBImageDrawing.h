#pragma once

// Drawing of images into rectangles and tinted copies of images.
//
// Proportional drawing centres an image in a rectangle at the largest size that keeps its aspect
// ratio (never larger than the image itself unless scaling up is asked for). Stretchable drawing
// fills a rectangle from a left cap, repeated middle tiles and a right cap. Tinted copies keep the
// image's shape and alpha in one colour; copies of named images are cached for the life of the
// process (ZPColorImageCache).
//
// Main thread only.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The rectangle an image of `imageSize` is drawn into inside `rect`: centred, aspect kept,
// limited to the image's own size unless `scaleUp`, made integral (the smallest whole-pixel
// rectangle that holds it).
QRect proportionalRect(const QSizeF& imageSize, const QRectF& rect, bool scaleUp);

// Draws the whole image into proportionalRect() with the painter's composition mode.
void drawProportionalInRect(QPainter& painter, const QImage& image, const QRectF& rect, bool scaleUp = false);

// One piece of stretchable drawing: image columns `source` drawn into `target`.
struct TiledPiece {
    QRectF source;
    QRectF target;
};

// The pieces of stretchable drawing into `rect` with cap width `capWidth` (device-independent
// pixels of the image): left cap, whole middle tiles, the remainder, right cap. An image not wider
// than two caps has no middle tile: its middle columns (or, with none, its centre column) are
// stretched over the middle once, so the drawing stays bounded.
QList<TiledPiece> tiledPieces(const QSizeF& imageSize, const QRectF& rect, double capWidth = 12);
void drawTiledInRect(QPainter& painter, const QImage& image, const QRectF& rect, double capWidth = 12);

// A copy of the same size with the image drawn at `alpha` opacity.
QImage imageWithAlpha(const QImage& image, double alpha);

// A copy of the image's shape in `color`: the colour stays where the image is opaque, with the
// image's alpha. With a name, the copy is looked up in and stored into the shared cache, so the
// same name, colour and size give the same image (equal QImage::cacheKey()).
QImage imageWithColor(const QImage& image, const QColor& color, const QString& name = {});
// The colour's text key: "#rrggbbaa" from the components times 255, truncated.
QString colorKey(const QColor& color);
