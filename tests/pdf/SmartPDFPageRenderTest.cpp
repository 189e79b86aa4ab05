// Pages drawn into bitmaps and thumbnails: sizes, orientation, background and refused sizes.
#include "pdf/SmartPDFDocument.h"

#include "support/LogRecorder.h"
#include "pdf/PdfFixtures.h"
#include "pdf/SmartPDFPageError.h"

#include <gtest/gtest.h>

#include <limits>

using namespace fixtures;

namespace {

// An A4 page with a black square of 60 points in its lower left corner.
std::shared_ptr<SmartPDFPage> a4(int rotate = 0)
{
    // The page's default box is relied on to be A4, 595 × 842 points. The page returned is used
    // after the local handle to its document is gone.
    Page page;
    page.rotate = rotate;
    page.content = "0 0 0 rg 0 0 60 60 re f\n";
    return SmartPDFDocument::fromData(pdf({page}))->page(0);
}

}  // namespace

TEST(SmartPDFPageRenderTest, ImagesAtAResolution)
{
    struct Case {
        int rotate;
        int dpi;
        QSize pixels;
        QSizeF points;
        QPoint black;  // inside the square, as displayed
    };
    // Pixels are points × dpi / 72, so 595 × 300 / 72 = 2479.17 gives 2479. Turning the page
    // clockwise by 90 moves the lower left square to the top left, 180 to the top right and 270 to
    // the bottom right. At 144 dpi the square is 120 pixels wide, so a probe 20 pixels from both
    // edges lies well inside it.
    const Case cases[] = {
        {0, 144, {1190, 1684}, {595, 842}, {20, 1664}},
        {90, 144, {1684, 1190}, {842, 595}, {20, 20}},
        {270, 144, {1684, 1190}, {842, 595}, {1664, 1170}},
        {180, 72, {595, 842}, {595, 842}, {585, 10}},
        {0, 72, {595, 842}, {595, 842}, {10, 832}},
        {0, 300, {2479, 3508}, {595, 842}, {50, 3450}},
    };
    for (const Case& c : cases) {
        const Result<SmartImage> image = a4(c.rotate)->renderImage(c.dpi);
        ASSERT_TRUE(image) << c.rotate;
        EXPECT_EQ(image->size(), c.points);
        ASSERT_EQ(image->representations().size(), 1);
        const QImage& bitmap = image->representations().first().bitmap;
        EXPECT_EQ(bitmap.size(), c.pixels) << c.rotate << " " << c.dpi;
        EXPECT_EQ(image->representations().first().size, c.points);
        EXPECT_EQ(bitmap.pixelColor(c.black), QColor(Qt::black)) << c.rotate;
        // The middle is outside the square in each case, so white here shows that the background
        // was filled.
        EXPECT_EQ(bitmap.pixelColor(c.pixels.width() / 2, c.pixels.height() / 2), QColor(Qt::white));
        EXPECT_EQ(image->smartDPI(), c.dpi == 300 ? 300 : c.dpi);
    }
}

TEST(SmartPDFPageRenderTest, BitmapsOfAGivenSize)
{
    const std::shared_ptr<SmartPDFPage> page = a4();
    // Fractions of a pixel are dropped, not rounded: 100.9 becomes 100. The upright page is drawn
    // into a bitmap lying across, so its proportions do not limit the size.
    const Result<QImage> stretched = page->renderBitmap(100.9, 50.2);
    ASSERT_TRUE(stretched);
    EXPECT_EQ(stretched->size(), QSize(100, 50));
    EXPECT_EQ(SmartPDFPage::makeBitmap(100.9, 50.2)->size(), QSize(100, 50));
    EXPECT_EQ(SmartPDFPage::makeBitmap(7, 3)->format(), QImage::Format_RGBA8888);

    LogRecorder log;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN fails every comparison, so a plain test for "zero or less" would let it through. 40000 ×
    // 10 needs just 1.6 MB at four bytes a pixel, yet is refused for its length; 20000 × 20000
    // would need 1.6 GB.
    for (const auto& [w, h] : {std::pair{0.0, 10.0}, {10.0, -1.0}, {nan, 10.0}, {10.0, inf}, {1e12, 1e12}, {40000.0, 10.0},
                               {20000.0, 20000.0}}) {
        EXPECT_EQ(smartPDFPageError(SmartPDFPage::makeBitmap(w, h).error()), SmartPDFPageError::cannotCreateBitmap) << w;
        EXPECT_EQ(smartPDFPageError(page->renderBitmap(w, h).error()), SmartPDFPageError::cannotCreateBitmap) << w;
    }
    EXPECT_EQ(caseName(SmartPDFPageError::cannotGetPageAndContext), QStringLiteral("cannotGetPageAndContext"));
}

TEST(SmartPDFPageRenderTest, ThumbnailsMeasureTheirPixels)
{
    // Set up before the drawing, so that a warning logged by it is seen by the last check.
    LogRecorder log;
    const SmartImage thumbnail = a4(90)->thumbnail72DPI(QSize(200, 200));
    EXPECT_EQ(thumbnail.size(), QSizeF(200, 200));
    EXPECT_EQ(thumbnail.smartDPI(), 72);
    const QImage bitmap = *thumbnail.smartCGImage();
    EXPECT_EQ(bitmap.size(), QSize(200, 200));
    // The page lies across, fitted and centred: transparent above and below it.
    EXPECT_EQ(bitmap.pixelColor(100, 2).alpha(), 0);
    EXPECT_EQ(bitmap.pixelColor(100, 100), QColor(Qt::white));
    // The turned page is 842 × 595, scaled by 200 / 842 to about 200 × 141 with 29 empty rows
    // above. The square then covers about 14 pixels from (0, 29).
    EXPECT_EQ(bitmap.pixelColor(3, 33), QColor(Qt::black));  // the square, turned into the top left corner
    EXPECT_TRUE(log.messages(VelLogLevel::Warning).isEmpty());
}
