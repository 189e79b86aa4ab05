#include "pdf/SmartPDFImagePreparation.h"

#include "PdfFixtures.h"
#include "pdf/SmartPDFDocument.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

SmartPDFSqueezeMode preset(int dpi, int quality)
{
    return SmartPDFSqueezeMode(dpi, quality, SmartPDFSqueezeColors::colors, SmartPDFSqueezeMethod::best,
                               QStringLiteral("test"), QStringLiteral("Test"));
}

// An image of `points` shown at `dpi`: flat white, or noise (which JPEG stores far smaller).
SmartImage imageOf(QSizeF points, int dpi, bool noise)
{
    QImage bitmap(int(points.width() * dpi / 72), int(points.height() * dpi / 72), QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    if (noise) {
        QRandomGenerator random(5);
        for (int y = 0; y < bitmap.height(); ++y)
            for (int x = 0; x < bitmap.width(); ++x)
                bitmap.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    }
    return SmartImage::fromBitmap(bitmap, points);
}

TEST(SmartPDFImagePreparationTest, reencodingDownSamplesAndKeepsTheSmallerEncoding)
{
    const SmartImage scan = imageOf(QSizeF(144, 72), 300, true);
    ASSERT_EQ(scan.smartDPI(), 300);

    const SmartImageMeta none = optimizeImage(scan, nullptr);
    EXPECT_TRUE(none.image.isSameImage(scan));
    EXPECT_EQ(none.count, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(none.mode, SmartImageMetaMode::undefined);

    const SmartPDFSqueezeMode medium = preset(144, 50);
    const struct {
        const char* name;
        SmartImage image;
        int dpi;
        SmartImageMetaMode mode;
    } cases[] = {
        {"noisy 300 dpi", scan, 144, SmartImageMetaMode::jpg},
        {"flat 300 dpi", imageOf(QSizeF(144, 72), 300, false), 144, SmartImageMetaMode::png},
        {"noisy 72 dpi stays", imageOf(QSizeF(144, 72), 72, true), 72, SmartImageMetaMode::jpg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SmartImageMeta result = optimizeImage(c.image, &medium);
        EXPECT_EQ(result.mode, c.mode);
        EXPECT_EQ(result.image.size(), c.image.size());
        EXPECT_EQ(result.image.smartDPI(), c.dpi);
        // The count is the size of the chosen encoding of the working image.
        const SmartImage working = c.dpi == c.image.smartDPI() ? c.image : smartImageTransform(c.image, c.dpi);
        const std::optional<QByteArray> data = c.mode == SmartImageMetaMode::png
                                                   ? working.smartDataForPNGRepresentation()
                                                   : working.smartDataForJPGRepresentation(0.5);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(result.count, data->size());
        // A JPEG result keeps its bytes, so a page made from it embeds exactly what was measured.
        if (c.mode == SmartImageMetaMode::jpg) {
            EXPECT_EQ(result.image.encodedJPEG().size(), result.count);
        }
    }
}

TEST(SmartPDFImagePreparationTest, resamplingAndResizing)
{
    // Transparency goes onto white when the image is resampled.
    QImage clear(600, 300, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const SmartImage transparent = SmartImage::fromBitmap(clear, QSizeF(144, 72));
    const SmartImage resampled = smartImageTransform(transparent, 150);
    ASSERT_FALSE(resampled.isEmpty());
    EXPECT_EQ(resampled.representations().first().bitmap.size(), QSize(300, 150));
    EXPECT_EQ(resampled.representations().first().bitmap.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_EQ(resampled.size(), QSizeF(144, 72));

    // Targets no bitmap may have give the image itself.
    EXPECT_TRUE(smartImageTransform(transparent, 1'000'000).isSameImage(transparent));
    EXPECT_TRUE(smartImageTransform(SmartImage(QSizeF(10, 10)), 300).isEmpty());

    const SmartImage portrait = imageOf(QSizeF(1190, 1684), 1, false);
    const SmartImage fitted = imageFittingPaper(portrait, 210, 297);
    EXPECT_NEAR(fitted.size().width(), 594.9, 0.1);
    EXPECT_NEAR(fitted.size().height(), 841.9, 0.1);
    const SmartImage landscape = imageOf(QSizeF(842, 595), 1, false);
    EXPECT_TRUE(imageFittingPaper(landscape, 210, 297).isSameImage(landscape));

    EXPECT_EQ(scaledSize(QSizeF(100, 50), 72, 144), QSizeF(200, 100));
}

TEST(SmartPDFImagePreparationTest, recognitionPictureOfAPage)
{
    EXPECT_EQ(ocrImageSide(QSizeF(595, 842)), 4267);
    EXPECT_EQ(ocrImageSide(QSizeF(1200, 1600)), 6667);

    // The picture has the page's proportions and its displayed size in points, so found boxes
    // scale straight onto the page; a turned page gives a turned picture. It is never drawn
    // finer than 300 dpi, though the square would allow it (A4 would come out at 365 dpi, the
    // narrow page at 512), and a page larger than the square is fitted into it.
    const struct {
        const char* mediaBox;
        int rotate;
        int longSide;  // pixels
    } cases[] = {
        {"0 0 300 600", 0, 2500},
        {"0 0 300 600", 90, 2500},
        {"0 0 595 842", 0, 3508},
        {"0 0 2000 1000", 0, 8333},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mediaBox) + " turned " + std::to_string(c.rotate));
        fixtures::Page page;
        page.mediaBox = c.mediaBox;
        page.content = fixtures::text(20, 560, "Seite 1");
        page.rotate = c.rotate;
        const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(fixtures::pdf({page}));
        ASSERT_TRUE(document);
        const QSizeF media = document->page(0)->bounds(PDFDisplayBox::mediaBox).size();
        const SmartImage picture = ocrImage(*document->page(0));
        ASSERT_FALSE(picture.isEmpty());
        const QSize pixels = picture.representations().first().bitmap.size();
        EXPECT_EQ(std::max(pixels.width(), pixels.height()), c.longSide);
        EXPECT_LE(picture.smartDPI(), ocrMaxDPI);
        EXPECT_EQ(picture.size(), c.rotate ? media.transposed() : media);
        EXPECT_EQ(pixels.width() > pixels.height(), picture.size().width() > picture.size().height());
    }
}

TEST(SmartPDFImagePreparationTest, recognitionPictureOfAnImageIsNeverFinerThan300Dpi)
{
    const struct {
        const char* name;
        int dpi;
        int rotation;
        int expectedDpi;
    } cases[] = {
        {"600 dpi comes down", 600, 0, 300},
        {"600 dpi turned comes down", 600, 90, 300},
        {"300 dpi stays", 300, 0, 300},
        {"150 dpi stays", 150, 0, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPDFPageMeta meta;
        meta.originalImage = imageOf(QSizeF(144, 72), c.dpi, false);
        meta.rotation = c.rotation;
        const std::optional<SmartImage> picture = smartOCRImage(meta);
        ASSERT_TRUE(picture.has_value());
        // The point size stays (turned with the record), so boxes found in it fit the page.
        EXPECT_EQ(picture->size(), c.rotation ? QSizeF(72, 144) : QSizeF(144, 72));
        EXPECT_EQ(picture->smartDPI(), c.expectedDpi);
        if (c.dpi == c.expectedDpi && c.rotation == 0) {
            EXPECT_TRUE(picture->isSameImage(*meta.originalImage));
        }
    }
}

}  // namespace
