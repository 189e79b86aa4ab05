/*
 * The tests check drawing helpers for images in three groups: fitting an image into a rectangle,
 * filling a rectangle from caps and repeated middle columns, and recolouring. Geometry is tested
 * first on the computed rectangles and pieces, then by painting onto a small white canvas and
 * reading back pixels on both sides of the expected edges. Recolouring is checked by pixel and
 * then through the shared cache, whose entries are told apart by image name, colour and size. That
 * cache outlives a single test, so a name used here must not be reused with another picture.
 */
#include "ui/kit/QBImageDrawing.h"
#include "ui/kit/ZPColorImageCache.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

// The premultiplied format stores colour already multiplied by alpha in eight bits, so half
// transparent pixels can come back one step off after a round trip.
QImage filled(const QSize& size, const QColor& color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

TEST(ImageDrawing, ProportionalRectanglesKeepTheAspectAndScaleUpOnlyWhenAsked)
{
    struct Case {
        QSizeF image;
        QRectF rect;
        bool scaleUp;
        QRect expected;
    };
    // An image smaller than the rectangle is centred at its own size unless scaling up is asked
    // for: 10 by 10 in 100 by 100 starts at 45. The offset of the rectangle is added too, so a
    // width of 50 in 100 starting at 10 gives 10 + 25 = 35. A side of zero, in the image or in the
    // rectangle, has no ratio to keep and gives the null rectangle.
    const Case cases[] = {
        // 50 by 25, centred vertically; made integral (12.5 to 37.5 becomes 12 to 38).
        {{100, 50}, {0, 0, 50, 50}, false, {0, 12, 50, 26}},
        {{10, 10}, {0, 0, 100, 100}, false, {45, 45, 10, 10}},
        {{10, 10}, {0, 0, 100, 100}, true, {0, 0, 100, 100}},
        {{50, 100}, {10, 20, 100, 100}, true, {35, 20, 50, 100}},
        {{200, 100}, {0, 0, 100, 100}, false, {0, 25, 100, 50}},
        {{0, 10}, {0, 0, 100, 100}, true, {}},
        {{10, 10}, {0, 0, 0, 100}, true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proportionalRect(c.image, c.rect, c.scaleUp), c.expected)
            << c.image.width() << "x" << c.image.height() << " scale " << c.scaleUp;
    }
}

TEST(ImageDrawing, ProportionalDrawingPaintsOnlyTheCentredRectangle)
{
    QImage canvas = filled({50, 50}, Qt::white);
    {
        QPainter painter(&canvas);
        drawProportionalInRect(painter, filled({100, 50}, Qt::red), QRectF(0, 0, 50, 50));
    }
    // The picture covers rows 12 to 37, so rows 5 and 45 must still be white, while column 0 in
    // row 20 shows that the full width is used.
    EXPECT_EQ(canvas.pixelColor(25, 5), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(25, 25), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(25, 45), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(0, 20), QColor(Qt::red));
}

TEST(ImageDrawing, TiledDrawingUsesCapsWholeTilesAndTheRemainder)
{
    // 30 wide with caps of 12: tiles of 6; a middle of 76 takes 12 tiles and 4 more.
    const QList<TiledPiece> pieces = tiledPieces({30, 10}, {0, 0, 100, 20}, 12);
    // One left cap, twelve whole tiles, one cut tile and one right cap make 15. The last whole
    // tile, at index 12, starts at 12 + 11 * 6 = 78, and the cut one at 84. Heights are stretched
    // from 10 to 20, but widths are never scaled.
    ASSERT_EQ(pieces.size(), 15);
    EXPECT_EQ(pieces.first().source, QRectF(0, 0, 12, 10));
    EXPECT_EQ(pieces.first().target, QRectF(0, 0, 12, 20));
    EXPECT_EQ(pieces.at(1).source, QRectF(12, 0, 6, 10));
    EXPECT_EQ(pieces.at(12).target, QRectF(78, 0, 6, 20));
    EXPECT_EQ(pieces.at(13).source, QRectF(12, 0, 4, 10));
    EXPECT_EQ(pieces.at(13).target, QRectF(84, 0, 4, 20));
    EXPECT_EQ(pieces.last().source, QRectF(18, 0, 12, 10));
    EXPECT_EQ(pieces.last().target, QRectF(88, 0, 12, 20));
}

TEST(ImageDrawing, TiledDrawingStaysBoundedWithoutMiddleColumns)
{
    struct Case {
        double imageWidth;
        double cap;
    };
    // Tile widths 0 and below: caps as wide as half the image or wider.
    const Case cases[] = {{24, 12}, {20, 12}, {4, 12}, {1, 12}};
    for (const Case& c : cases) {
        const QList<TiledPiece> pieces = tiledPieces({c.imageWidth, 10}, {0, 0, 500, 10}, c.cap);
        ASSERT_LE(pieces.size(), 3) << c.imageWidth;
        for (const TiledPiece& piece : pieces) {
            EXPECT_GE(piece.source.left(), 0) << c.imageWidth;
            EXPECT_LE(piece.source.right(), c.imageWidth) << c.imageWidth;
            EXPECT_GE(piece.target.left(), 0) << c.imageWidth;
            EXPECT_LE(piece.target.right(), 500) << c.imageWidth;
        }
    }
    EXPECT_TRUE(tiledPieces({0, 10}, {0, 0, 500, 10}, 12).isEmpty());
}

TEST(ImageDrawing, TiledDrawingPaintsCapsAndMiddle)
{
    // Left cap red, middle green, right cap blue.
    QImage image(30, 4, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        // The three fills cover all 30 columns, which matters because a new QImage starts with
        // undefined pixels.
        painter.fillRect(0, 0, 12, 4, Qt::red);
        painter.fillRect(12, 0, 6, 4, Qt::green);
        painter.fillRect(18, 0, 12, 4, Qt::blue);
    }
    QImage canvas = filled({200, 8}, Qt::white);
    {
        QPainter painter(&canvas);
        drawTiledInRect(painter, image, QRectF(0, 0, 200, 8));
    }
    EXPECT_EQ(canvas.pixelColor(5, 4), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(100, 4), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(195, 4), QColor(Qt::blue));
}

TEST(ImageDrawing, TintingKeepsTheShapeAndAlpha)
{
    QImage shape(10, 10, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        // Three areas result: opaque black on the left, a half transparent colour at the top
        // right, and nothing at the bottom right. Tinting must replace the colour in the first two
        // and leave the third empty.
        painter.fillRect(0, 0, 5, 10, QColor(0, 0, 0, 255));
        painter.fillRect(5, 0, 5, 5, QColor(200, 100, 0, 128));
    }
    const QImage tinted = imageWithColor(shape, QColor(0, 0, 255));
    EXPECT_EQ(tinted.size(), shape.size());
    EXPECT_EQ(tinted.pixelColor(2, 2), QColor(0, 0, 255));
    EXPECT_EQ(tinted.pixelColor(7, 2).blue(), 255);
    EXPECT_NEAR(tinted.pixelColor(7, 2).alpha(), 128, 1);
    EXPECT_EQ(tinted.pixelColor(7, 2).red(), 0);
    EXPECT_EQ(tinted.pixelColor(7, 7).alpha(), 0);

    const QImage faded = imageWithAlpha(filled({4, 4}, Qt::red), 0.5);
    // Half of 255 is 127.5, so either neighbouring alpha is accepted.
    EXPECT_NEAR(faded.pixelColor(1, 1).alpha(), 128, 1);
    EXPECT_EQ(faded.pixelColor(1, 1).red(), 255);
}

TEST(ImageDrawing, TheCacheAnswersTheSameImageForANameColourAndSize)
{
    const QImage image = filled({16, 16}, Qt::black);
    const QImage first = imageWithColor(image, Qt::red, QStringLiteral("cache-test"));
    const QImage again = imageWithColor(image, Qt::red, QStringLiteral("cache-test"));
    // Equal cache keys mean that both QImage objects share the same pixel data, which comparing
    // the pixels could not show.
    EXPECT_EQ(first.cacheKey(), again.cacheKey());
    const QImage green = imageWithColor(image, Qt::green, QStringLiteral("cache-test"));
    EXPECT_NE(green.cacheKey(), first.cacheKey());
    EXPECT_EQ(green.pixelColor(3, 3), QColor(Qt::green));
    EXPECT_EQ(imageWithColor(image, Qt::green, QStringLiteral("cache-test")).cacheKey(), green.cacheKey());
    EXPECT_FALSE(ZPColorImageCache::sharedCache()
                     .image(QStringLiteral("cache-test"), ZPColorImageCache::tintKey(Qt::green, {16, 16}))
                     .isNull());
    // Unnamed images are tinted afresh every time.
    EXPECT_NE(imageWithColor(image, Qt::red).cacheKey(), imageWithColor(image, Qt::red).cacheKey());
    EXPECT_EQ(ZPColorImageCache::tintKey(Qt::red, {16, 16}), QStringLiteral("#ff0000ff-{16, 16}"));
}

TEST(ImageDrawing, ColourKeysTruncateEachComponent)
{
    EXPECT_EQ(colorKey(QColor(255, 0, 0)), QStringLiteral("#ff0000ff"));
    EXPECT_TRUE(colorKey(QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f)).endsWith(QStringLiteral("7f")));
    // 0.5 * 255 is 127.5, which is cut to 7f where rounding would give 80. The other components
    // are 51, 102 and 153, or 33, 66 and 99 in hexadecimal.
    EXPECT_EQ(colorKey(QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f)), QStringLiteral("#3366997f"));
    EXPECT_EQ(colorKey(QColor::fromHsv(120, 255, 255)), QStringLiteral("#00ff00ff"));
    // An invalid colour gets alpha 00, so its key differs from that of opaque black.
    EXPECT_EQ(colorKey(QColor()), QStringLiteral("#00000000"));
}

} // namespace
