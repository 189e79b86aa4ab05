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
    // scale straight onto the page; a turned page gives a turned picture.
    fixtures::Page page;
    page.mediaBox = "0 0 300 600";
    page.content = fixtures::text(20, 560, "Seite 1");
    for (const int rotate : {0, 90}) {
        SCOPED_TRACE(rotate);
        page.rotate = rotate;
        const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(fixtures::pdf({page}));
        ASSERT_TRUE(document);
        const SmartImage picture = ocrImage(*document->page(0));
        ASSERT_FALSE(picture.isEmpty());
        const QSize pixels = picture.representations().first().bitmap.size();
        EXPECT_EQ(rotate ? pixels.width() : pixels.height(), 4267);
        EXPECT_EQ(picture.size(), rotate ? QSizeF(600, 300) : QSizeF(300, 600));
    }
}

}  // namespace
