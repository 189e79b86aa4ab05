// Image additions: resolution, encodings, quarter turns and byte-count texts.
#include "pdf/SmartImage.h"

#include "support/LogRecorder.h"
#include "pdf/SmartImageHEIF.h"

#include "support/HeicFixture.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace {

// Left half red, right half blue, a green pixel in the top left corner.
QImage marked(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, x < width / 2 ? Qt::red : Qt::blue);
    // This has to follow the loop, which would otherwise paint the corner red again. The single
    // green pixel lets a test tell which way the picture was turned.
    image.setPixelColor(0, 0, Qt::green);
    return image;
}

QImage decoded(const std::optional<QByteArray>& data)
{
    // Missing data becomes a null image, which a test can detect with isNull().
    return data ? QImage::fromData(*data) : QImage();
}

}  // namespace

TEST(SmartImageTest, Resolution)
{
    // Resolution is pixels per point times 72: 600 / 200 × 72 = 216. The next case gives 1001 /
    // 240 × 72 = 300.3, rounded to 300; its height alone would give 360, so the width decides.
    EXPECT_EQ(SmartImage::fromBitmap(marked(600, 300), QSizeF(200, 100)).smartDPI(), 216);
    EXPECT_EQ(SmartImage::fromBitmap(marked(1001, 10), QSizeF(240, 2)).smartDPI(), 300);
    // With no bitmap there are no pixels to count, and the result falls back to 72, one pixel per
    // point.
    EXPECT_EQ(SmartImage(QSizeF(100, 100)).smartDPI(), 72);
    EXPECT_EQ(SmartImage().smartDPI(), 72);
    QImage scan = marked(2480, 10);
    // 11811 dots per metre × 0.0254 is 299.9994 dots per inch, so the result must be rounded, not
    // cut off. With no size given, the size follows from the same density: 2480 / 300 × 72 = 595.2
    // points.
    scan.setDotsPerMeterX(11811);  // 300 dpi
    scan.setDotsPerMeterY(11811);
    EXPECT_EQ(SmartImage::fromBitmap(scan).smartDPI(), 300);
    EXPECT_NEAR(SmartImage::fromBitmap(scan).size().width(), 595.2, 0.1);
}

TEST(SmartImageTest, Encodings)
{
    const SmartImage image = SmartImage::fromBitmap(marked(40, 20), QSizeF(40, 20));
    const QImage png = decoded(image.smartDataForPNGRepresentation());
    ASSERT_FALSE(png.isNull());
    // PNG is lossless, so a single pixel can be compared exactly; the JPEG checks below need
    // tolerances.
    EXPECT_EQ(png.pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(png.pixelColor(39, 19), QColor(Qt::blue));
    const QImage deep = decoded(image.ciDataForPNGRepresentation());
    // Four channels of 16 bits make 64, which shows that this encoder writes deeper samples than 8
    // bits per channel.
    EXPECT_EQ(deep.depth(), 64);
    EXPECT_EQ(deep.pixelColor(30, 10), QColor(Qt::blue));

    for (const std::optional<QByteArray>& jpeg : {image.smartDataForJPGRepresentation(0.9), image.ciDataForJPGRepresentation(0.9),
                                                  image.cgDataForJPGRepresentation(0.9)}) {
        ASSERT_TRUE(jpeg);
        // These two bytes are the JPEG start-of-image marker.
        EXPECT_TRUE(jpeg->startsWith("\xff\xd8"));
        // The point lies well inside the red half, away from the green corner and the colour edge
        // at x = 20, where lossy compression would blend the colours.
        const QColor left = decoded(jpeg).pixelColor(5, 10);
        EXPECT_GT(left.red(), 200);
        EXPECT_LT(left.blue(), 60);
    }
    // Lower quality, fewer bytes.
    EXPECT_LT(image.smartDataForJPGRepresentation(0.1)->size(), image.smartDataForJPGRepresentation(1.0)->size());

    // Transparency goes onto white in JPEG.
    QImage clear(8, 8, QImage::Format_ARGB32);
    // JPEG has no alpha channel. Qt::transparent is black with zero alpha, so merely dropping the
    // alpha would give a lightness near 0 instead of one above 245.
    clear.fill(Qt::transparent);
    const QColor ground = decoded(SmartImage::fromBitmap(clear).smartDataForJPGRepresentation(0.8)).pixelColor(4, 4);
    EXPECT_GT(ground.lightness(), 245);

    // Without a bitmap there is nothing to encode.
    EXPECT_FALSE(SmartImage(QSizeF(5, 5)).smartDataForPNGRepresentation());
    EXPECT_FALSE(SmartImage(QSizeF(5, 5)).cgDataForJPGRepresentation(0.5));
    EXPECT_FALSE(SmartImage(QSizeF(5, 5)).smartCGImage());
}

TEST(SmartImageTest, QualityOutsideItsRangeIsWarnedAboutAndUsed)
{
    const SmartImage image = SmartImage::fromBitmap(marked(16, 16));
    struct Case {
        double quality;
        bool warns;
    };
    // The accepted range leaves out 0 and includes 1. Values outside it bring a warning but still
    // have to produce data.
    for (const Case& c : {Case{1.0, false}, Case{0.5, false}, Case{0.0, true}, Case{1.5, true}, Case{-0.2, true}}) {
        LogRecorder log;
        EXPECT_TRUE(image.smartDataForJPGRepresentation(c.quality)) << c.quality;
        (void)image.smartDataForJPG2000(c.quality);
        EXPECT_EQ(log.contains(VelLogLevel::Warning, QStringLiteral("Only values between >0 and <=1 allowed, received ")),
                  c.warns)
            << c.quality;
        // Two encoders ran, and each must warn once. All warnings are counted here, so a quality
        // in range must cause none of any kind.
        EXPECT_EQ(log.messages(VelLogLevel::Warning).size(), c.warns ? 2 : 0);
    }
}

TEST(SmartImageTest, QuarterTurns)
{
    // The bitmap has 40 × 20 pixels but measures 80 × 40 points, so a turn that swapped one pair
    // of sides and not the other would show.
    const SmartImage image = SmartImage::fromBitmap(marked(40, 20), QSizeF(80, 40));
    struct Case {
        int degrees;
        int orientation;  // 0: the image itself
        QPoint green;     // where the top left pixel went
    };
    // Degrees are cut toward zero to whole quarters and then wrapped to one full turn: 135 gives 1
    // quarter, 450 gives 5 and so 1, and −100 gives −1, the same as 270. Positive angles turn
    // clockwise, which takes the top left pixel to the top right for 90.
    const Case cases[] = {
        {0, 0, {0, 0}},    {45, 0, {0, 0}},     {360, 0, {0, 0}},    {90, 6, {19, 0}},   {-270, 6, {19, 0}},
        {135, 6, {19, 0}}, {180, 3, {39, 19}},  {-180, 3, {39, 19}}, {270, 8, {0, 39}},  {-90, 8, {0, 39}},
        {-100, 8, {0, 39}}, {450, 6, {19, 0}},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        const SmartImage turned = image.smartImageWithRotation(c.degrees);
        if (c.orientation == 0) {
            EXPECT_TRUE(turned.isSameImage(image)) << c.degrees;
            // The picture is unchanged here, so the checks below, which expect a turn and its log
            // message, do not apply.
            continue;
        }
        // The chosen orientation is visible in a verbose message, which LogRecorder receives
        // because it lowers the minimum level to Verbose.
        EXPECT_TRUE(log.contains(VelLogLevel::Verbose, QStringLiteral("orientation %1").arg(c.orientation))) << c.degrees;
        const QImage bitmap = *turned.smartCGImage();
        // Orientation 3 is the half turn and keeps the sides; the others that get this far, 6 and
        // 8, are quarter turns and swap them.
        const bool sideways = c.orientation != 3;
        EXPECT_EQ(bitmap.size(), sideways ? QSize(20, 40) : QSize(40, 20)) << c.degrees;
        EXPECT_EQ(turned.size(), sideways ? QSizeF(40, 80) : QSizeF(80, 40)) << c.degrees;
        EXPECT_EQ(bitmap.pixelColor(c.green), QColor(Qt::green)) << c.degrees;
    }
}

TEST(SmartImageTest, DecodedJpegKeepsItsBytesUntilChanged)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    marked(32, 16).save(&buffer, "JPEG", 80);
    const std::optional<SmartImage> image = SmartImage::fromData(jpeg);
    ASSERT_TRUE(image);
    // The very bytes that came in are handed back, not a second encoding, which would lose quality
    // again.
    EXPECT_EQ(image->encodedJPEG(), jpeg);
    // After a turn the old bytes no longer show the same picture, so none may be offered. A
    // picture decoded from PNG has no JPEG bytes to begin with.
    EXPECT_TRUE(image->smartImageWithRotation(90).encodedJPEG().isEmpty());
    EXPECT_TRUE(SmartImage::fromData(*image->smartDataForPNGRepresentation())->encodedJPEG().isEmpty());
    EXPECT_FALSE(SmartImage::fromData("not an image"));
}

// A photo whose camera stored it sideways, with an orientation tag, arrives upright: as a
// picture and on a page, where its stored bytes would show it sideways.
TEST(SmartImageTest, PhotosAreTurnedAsTheirOrientationTagSays)
{
    QImage stored(32, 16, QImage::Format_RGB32);
    stored.fill(Qt::red);
    // An 8 × 8 patch is used because a single green pixel would not survive JPEG compression
    // recognisably.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            stored.setPixelColor(x, y, Qt::green);
    QByteArray plain;
    QBuffer buffer(&plain);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(stored.save(&buffer, "JPEG", 90));
    // An Exif segment right after the start marker: one entry, orientation 6 (turn a quarter
    // clockwise to show).
    static const char exif[] = "\xFF\xE1\x00\x22"
                               "Exif\0\0"
                               "MM\x00\x2A\x00\x00\x00\x08"
                               "\x00\x01"
                               "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                               "\x00\x00\x00\x00";
    // The segment goes between the two-byte start marker and the rest of the file. Its length is
    // passed explicitly because the data contains zero bytes, and the 1 taken off is the
    // terminator of the string literal.
    const QByteArray tagged = plain.left(2) + QByteArray(exif, sizeof exif - 1) + plain.mid(2);

    const std::optional<SmartImage> image = SmartImage::fromData(tagged);
    ASSERT_TRUE(image);
    const QImage bitmap = *image->smartCGImage();
    EXPECT_EQ(bitmap.size(), QSize(16, 32));
    // The green corner, top left as stored, is top right once turned.
    const QColor corner = bitmap.pixelColor(12, 3);
    // A clockwise turn moves stored (x, y) to (15 − y, x), so the patch now covers x 8 to 15 and y
    // 0 to 7, and the sampled point is near its middle. The limits leave room for compression
    // loss.
    EXPECT_GT(corner.green(), 150);
    EXPECT_LT(corner.red(), 100);
    EXPECT_TRUE(image->encodedJPEG().isEmpty());
    // An upright photo keeps its bytes.
    EXPECT_EQ(SmartImage::fromData(plain)->encodedJPEG(), plain);
}

// A phone's HEIC photo decodes like its JPEG would: upright as its rotation says, and carried
// as JPEG bytes of the same size for the page.
TEST(SmartImageTest, HeicPhotosDecodeUprightAndAreCarriedAsJpeg)
{
    REQUIRE_HEIF_ENCODER();
    QImage stored(64, 32, QImage::Format_RGB32);
    stored.fill(Qt::red);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            stored.setPixelColor(x, y, Qt::green);

    struct Case {
        int orientation;
        QSize size;
        QPoint green;  // where the stored top left corner shows
    };
    // The green points all come from stored (6, 6). Orientation 6 moves it to (31 − 6, 6) = (25,
    // 6), orientation 3 to (63 − 6, 31 − 6) = (57, 25), and orientation 8 to (6, 63 − 6) = (6,
    // 57).
    const Case cases[] = {{1, {64, 32}, {6, 6}}, {6, {32, 64}, {25, 6}}, {3, {64, 32}, {57, 25}}, {8, {32, 64}, {6, 57}}};
    for (const Case& c : cases) {
        QString error;
        const QByteArray heic = testsupport::heicOf(stored, c.orientation, &error);
        ASSERT_FALSE(heic.isEmpty()) << error.toStdString();
        EXPECT_TRUE(SmartImageHEIF::isHEIF(heic));
        const std::optional<SmartImage> image = SmartImage::fromData(heic);
        ASSERT_TRUE(image) << c.orientation;
        const QImage bitmap = *image->smartCGImage();
        EXPECT_EQ(bitmap.size(), c.size) << c.orientation;
        const QColor corner = bitmap.pixelColor(c.green);
        EXPECT_GT(corner.green(), 150) << c.orientation;
        EXPECT_LT(corner.red(), 100) << c.orientation;
        // The size in points equals the turned pixel size, so one pixel counts as one point.
        EXPECT_EQ(image->size(), QSizeF(c.size)) << c.orientation;
        const QByteArray jpeg = image->encodedJPEG();
        ASSERT_TRUE(jpeg.startsWith("\xff\xd8")) << c.orientation;
        // The carried JPEG must hold the picture already turned: for orientations 6 and 8 it is 32
        // × 64, not the stored 64 × 32.
        EXPECT_EQ(QImage::fromData(jpeg).size(), c.size) << c.orientation;
    }

    // Broken HEIF data is refused, not half decoded.
    const QByteArray heic = testsupport::heicOf(stored);
    // Half of an empty array is empty too, so without this check the refusal below would prove
    // nothing about truncated photos.
    ASSERT_FALSE(heic.isEmpty());
    LogRecorder log;
    EXPECT_FALSE(SmartImage::fromData(heic.left(heic.size() / 2)));
    // A file-type box whose brand is a video one.
    EXPECT_FALSE(SmartImageHEIF::isHEIF(QByteArray("\0\0\0\x18" "ftypavc1" "\0\0\0\0" "avc1isom", 24)));
    EXPECT_FALSE(SmartImageHEIF::isHEIF(QByteArray()));
}

TEST(SmartImageTest, ByteCountTexts)
{
    // Units step by 1000, not 1024. KB are rounded to whole numbers (1499 gives 1), MB show up to
    // one decimal and GB up to two, with trailing zeros dropped, so 2000000 reads "2 MB". An
    // unknown count reads the same as zero, and a count of 1 takes the singular.
    const std::pair<std::optional<qint64>, const char*> cases[] = {
        {std::nullopt, "Zero KB"}, {0, "Zero KB"},          {1, "1 byte"},         {999, "999 bytes"},
        {1000, "1 KB"},            {1499, "1 KB"},          {12345, "12 KB"},      {1500000, "1.5 MB"},
        {2000000, "2 MB"},         {2250000000, "2.25 GB"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(fileSizeText(count), QString::fromLatin1(text));
}
