/*
 * Computes where images go in a rectangle, draws them there, and makes faded or tinted copies. The
 * geometry functions work in device-independent pixels and paint nothing; the two drawing
 * functions pass their results to the painter. Tinted copies with a name go through the shared
 * ZPColorImageCache, while unnamed ones are made afresh on each call.
 */
#include "ui/kit/QBImageDrawing.h"

#include "ui/kit/ZPColorImageCache.h"

#include <cmath>

namespace {

QSizeF logicalSize(const QImage& image)
{
    return image.deviceIndependentSize();
}

} // namespace

QRect proportionalRect(const QSizeF& imageSize, const QRectF& rect, bool scaleUp)
{
    if (imageSize.width() <= 0 || imageSize.height() <= 0 || rect.width() <= 0 || rect.height() <= 0)
        return {};
    // Single precision, as the ratios have always been compared.
    const float a = float(imageSize.width()) / float(imageSize.height());
    const float r = float(rect.width()) / float(rect.height());
    double width = 0;
    double height = 0;
    // The relatively wider shape decides which side limits the size. A 200x100 image in a 100x100
    // rectangle has a = 2 and r = 1, so it fills the width and becomes 100x50, placed at y = 25.
    if (a > r) {
        width = rect.width();
        height = rect.width() / a;
    } else {
        width = rect.height() * a;
        height = rect.height();
    }
    // Both sides reach their limit together because the aspect ratio is the same, so the cap does
    // not distort: 40x20 in 100x100 is first fitted to 100x50, then held at 40x20.
    if (!scaleUp) {
        width = std::min(width, imageSize.width());
        height = std::min(height, imageSize.height());
    }
    const double x = rect.x() + (rect.width() - width) * 0.5;
    const double y = rect.y() + (rect.height() - height) * 0.5;
    // Integral: the smallest whole-pixel rectangle that holds the exact one.
    const int left = int(std::floor(x));
    const int top = int(std::floor(y));
    const int right = int(std::ceil(x + width));
    const int bottom = int(std::ceil(y + height));
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

void drawProportionalInRect(QPainter& painter, const QImage& image, const QRectF& rect, bool scaleUp)
{
    const QRect target = proportionalRect(logicalSize(image), rect, scaleUp);
    // An empty target comes from an image or rectangle without area, and then the painter is left
    // untouched.
    if (target.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
}

// Pieces come in drawing order from left to right. For a 30 wide image, caps of 12 and a 100 wide
// rectangle, the tile is 6 and the middle 76: twelve tiles cover 12 to 84, a remainder of 4
// reaches 88, and the right cap ends at 100.
QList<TiledPiece> tiledPieces(const QSizeF& imageSize, const QRectF& rect, double capWidth)
{
    QList<TiledPiece> pieces;
    const double iw = imageSize.width();
    const double ih = imageSize.height();
    if (iw <= 0 || ih <= 0 || rect.width() <= 0 || rect.height() <= 0)
        return pieces;
    // Half the image is the most a cap may take, so the two caps never share source columns. A 20
    // wide image with caps of 12 gets caps of 10 and no middle.
    const double o = std::clamp(capWidth, 0.0, iw / 2);
    const double x = rect.x();
    const double y = rect.y();
    const double w = rect.width();
    const double h = rect.height();
    pieces.append({QRectF(0, 0, o, ih), QRectF(x, y, o, h)});
    const float t = float(iw - 2 * o);
    const float m = float(w - 2 * o);
    // When the caps alone fill the rectangle, no middle piece is added.
    if (m > 0) {
        if (t > 0) {
            const long n = long(m / t);
            double left = x + o;
            for (long i = 0; i < n; ++i, left += t)
                pieces.append({QRectF(o, 0, t, ih), QRectF(left, y, t, h)});
            // The last tile is cut rather than squeezed, keeping its columns at the same scale as
            // the whole tiles.
            const double rest = double(m) - double(n) * double(t);
            if (rest > 0)
                pieces.append({QRectF(o, 0, rest, ih), QRectF(left, y, rest, h)});
        } else {
            // No middle columns to repeat: the centre column of the image stretches over the
            // middle once, so the drawing never loops.
            const double centre = std::min(std::floor(iw / 2), iw - 1);
            pieces.append({QRectF(std::max(0.0, centre), 0, 1, ih), QRectF(x + o, y, m, h)});
        }
    }
    pieces.append({QRectF(iw - o, 0, o, ih), QRectF(x + w - o, y, o, h)});
    return pieces;
}

void drawTiledInRect(QPainter& painter, const QImage& image, const QRectF& rect, double capWidth)
{
    const double ratio = image.devicePixelRatio();
    for (const TiledPiece& piece : tiledPieces(logicalSize(image), rect, capWidth)) {
        // A cap width of 0 yields caps without columns, which are skipped here.
        if (piece.source.width() <= 0 || piece.target.width() <= 0)
            continue;
        // The painter reads source rectangles in the image's own pixels, so at a ratio of 2 a
        // piece starting at 12 is read from 24.
        const QRectF source(piece.source.x() * ratio, piece.source.y() * ratio,
                            piece.source.width() * ratio, piece.source.height() * ratio);
        painter.drawImage(piece.target, image, source);
    }
}

QImage imageWithAlpha(const QImage& image, double alpha)
{
    QImage copy(image.size(), QImage::Format_ARGB32_Premultiplied);
    copy.setDevicePixelRatio(image.devicePixelRatio());
    // A new QImage holds uninitialised pixels, and at partial opacity the Source mode blends with
    // what is already there, so the copy must start transparent.
    copy.fill(Qt::transparent);
    QPainter painter(&copy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(alpha);
    painter.drawImage(QPointF(0, 0), image);
    return copy;
}

QImage imageWithColor(const QImage& image, const QColor& color, const QString& name)
{
    // The key joins colour and logical size, so one name can hold several tints.
    const QString key = ZPColorImageCache::tintKey(color, logicalSize(image).toSize());
    if (!name.isEmpty()) {
        const QImage cached = ZPColorImageCache::sharedCache().image(name, key);
        if (!cached.isNull())
            return cached;
    }
    QImage tinted(image.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(image.devicePixelRatio());
    // The whole copy is filled first; the image's alpha then cuts the shape out of it.
    tinted.fill(color);
    {
        // The inner block ends the painter before the image is shared with the cache or returned.
        QPainter painter(&tinted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The colour stays only where the image is opaque, with the image's alpha.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(QPointF(0, 0), image);
    }
    if (!name.isEmpty())
        ZPColorImageCache::sharedCache().insert(name, key, tinted);
    return tinted;
}

// Truncation makes 0.5 into 127, written 7f. An invalid colour gives "#00000000", and colours in
// other models such as HSV are converted to RGB first.
QString colorKey(const QColor& color)
{
    const QColor rgb = color.isValid() ? color.toRgb() : QColor(0, 0, 0, 0);
    auto component = [](float value) { return int(value * 255.0f); };
    const int red = color.isValid() ? component(rgb.redF()) : 0;
    const int green = color.isValid() ? component(rgb.greenF()) : 0;
    const int blue = color.isValid() ? component(rgb.blueF()) : 0;
    const int alpha = color.isValid() ? component(rgb.alphaF()) : 0;
    return QString::asprintf("#%02x%02x%02x%02x", red, green, blue, alpha);
}
