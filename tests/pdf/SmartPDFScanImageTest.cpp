#include "pdf/SmartPDFScanImage.h"

#include "PdfFixtures.h"
#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFImagePreparation.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace {

// A small page: drawn for recognition at 300 dpi it is 600 × 833 pixels, quick to draw.
constexpr double pageWidth = 144;
constexpr double pageHeight = 200;

// A picture that looks different turned or mirrored any way: grey quadrants, a black block in
// the top left corner and bars along the top edge.
QImage markedPicture(QSize size, QImage::Format format = QImage::Format_Grayscale8)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const int w = size.width(), h = size.height();
    painter.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(200, 200, 200));
    painter.fillRect(0, h / 2, w / 2, h - h / 2, QColor(140, 140, 140));
    painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(80, 80, 80));
    painter.fillRect(w / 20, h / 20, w / 5, h / 6, Qt::black);
    for (int i = 0; i < 6; ++i)
        painter.fillRect(w / 3 + i * w / 12, h / 40, w / 30, h / 12, QColor(30, 30, 30));
    painter.end();
    return image.convertToFormat(format);
}

QByteArray jpegOf(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.write(image);
    return data;
}

QByteArray rawGrey(const QImage& image)
{
    QByteArray data;
    for (int y = 0; y < image.height(); ++y)
        data.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width());
    return data;
}

// One page whose content and resources are given; the image is object 4, named /Im0 among the
// page's XObjects.
struct ScanPage {
    QByteArray mediaBox = "0 0 144 200";
    QByteArray cropBox = {};
    int rotate = 0;
    QByteArray content;
    QByteArray imageDict;  // the image stream's dictionary entries (without /Length)
    QByteArray imageData;
    QByteArray xobjects = "/Im0 4 0 R";
    QByteArray extraResources = {};
    QByteArray extraPageEntries = {};
    QList<QByteArray> extraObjects = {};  // objects 6 and on
};

QByteArray pdfOf(const ScanPage& p)
{
    fixtures::Builder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [" + p.mediaBox + "] ";
    if (!p.cropBox.isEmpty())
        page += "/CropBox [" + p.cropBox + "] ";
    if (p.rotate)
        page += "/Rotate " + QByteArray::number(p.rotate) + " ";
    page += "/Resources << /XObject << " + p.xobjects + " >> " + p.extraResources + " >> /Contents 5 0 R " +
            p.extraPageEntries + ">>";
    b.add(page);
    b.add(fixtures::Builder::stream("/Type /XObject /Subtype /Image " + p.imageDict, p.imageData));
    b.add(fixtures::Builder::stream("", p.content));
    for (const QByteArray& object : p.extraObjects)
        b.add(object);
    return b.build(1, 0);
}

// The picture of `stored` as a JPEG image of the page's resources.
ScanPage jpegPage(const QImage& stored, const QByteArray& content)
{
    const bool grey = stored.format() == QImage::Format_Grayscale8;
    return ScanPage{.content = content,
                    .imageDict = "/Width " + QByteArray::number(stored.width()) + " /Height " +
                                 QByteArray::number(stored.height()) + (grey ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") +
                                 " /BitsPerComponent 8 /Filter /DCTDecode",
                    .imageData = jpegOf(stored)};
}

std::shared_ptr<SmartPDFPage> firstPage(const QByteArray& pdf)
{
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf);
    if (!document || document->pageCount() < 1)
        return nullptr;
    return document->page(0);
}

// How far two pictures of one page are apart: the largest and the mean difference of their
// grey levels, both brought down to a coarse grid (so a pixel's shift does not count).
std::pair<int, double> difference(const QImage& a, const QImage& b)
{
    const QSize grid(48, 64);
    const QImage x = a.convertToFormat(QImage::Format_Grayscale8).scaled(grid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage y = b.convertToFormat(QImage::Format_Grayscale8).scaled(grid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int largest = 0;
    double sum = 0;
    for (int row = 0; row < grid.height(); ++row)
        for (int column = 0; column < grid.width(); ++column) {
            const int d = std::abs(int(x.constScanLine(row)[column]) - int(y.constScanLine(row)[column]));
            largest = std::max(largest, d);
            sum += d;
        }
    return {largest, sum / (grid.width() * grid.height())};
}

struct PlacementCase {
    const char* name;
    QByteArray placement;  // the cm operands that draw the image over the page
    bool rowsAlongHeight;  // the stored image is turned: its rows run along the page's height
    int rotate;            // the page's own rotation
    int recordRotation;    // turned further as a page record may be
    bool jpeg;
    QImage::Format format = QImage::Format_Grayscale8;
    QByteArray mediaBox = "0 0 144 200";
    QByteArray cropBox = {};
    int dpi = 300;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class ScanPlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(ScanPlacementTest, theScanIsThePictureTheDrawnPageGives)
{
    const PlacementCase& c = GetParam();
    // The picture as the upright, unrotated page shows it, and as stored in the file: placed
    // with a flip or a quarter turn, the file holds it flipped or turned the other way, so
    // that the page shows it upright.
    const QSize shown(int(std::lround(pageWidth * c.dpi / 72)), int(std::lround(pageHeight * c.dpi / 72)));
    const QImage upright = markedPicture(shown, c.format);
    const QList<double> m = [&] {
        QList<double> values;
        for (const QByteArray& v : c.placement.split(' '))
            values.append(v.toDouble());
        return values;
    }();
    // The stored picture: each stored pixel (u, v) of the unit square lands on the page at the
    // placement's image of it, read from the upright picture there.
    const QSize storedSize = c.rowsAlongHeight ? shown.transposed() : shown;
    QImage stored(storedSize, upright.format());
    const QRectF media = [&] {
        const QList<QByteArray> v = c.mediaBox.split(' ');
        return QRectF(QPointF(v[0].toDouble(), v[1].toDouble()), QPointF(v[2].toDouble(), v[3].toDouble()));
    }();
    const int bytes = upright.format() == QImage::Format_Grayscale8 ? 1 : 4;
    for (int j = 0; j < storedSize.height(); ++j)
        for (int i = 0; i < storedSize.width(); ++i) {
            const double u = (i + 0.5) / storedSize.width(), v = 1 - (j + 0.5) / storedSize.height();
            const double x = m[0] * u + m[2] * v + m[4], y = m[1] * u + m[3] * v + m[5];
            const int sx = std::clamp(int((x - media.left()) / media.width() * shown.width()), 0, shown.width() - 1);
            const int sy = std::clamp(int((media.bottom() - y) / media.height() * shown.height()), 0, shown.height() - 1);
            std::memcpy(stored.scanLine(j) + i * bytes, upright.constScanLine(sy) + sx * bytes, size_t(bytes));
        }

    ScanPage page;
    const QByteArray content = "q " + c.placement + " cm /Im0 Do Q\n";
    if (c.jpeg) {
        page = jpegPage(stored, content);
    } else {
        page.content = content;
        page.imageDict = "/Width " + QByteArray::number(storedSize.width()) + " /Height " +
                         QByteArray::number(storedSize.height()) + " /ColorSpace /DeviceGray /BitsPerComponent 8";
        page.imageData = rawGrey(stored);
    }
    page.mediaBox = c.mediaBox;
    page.cropBox = c.cropBox;
    page.rotate = c.rotate;
    const std::shared_ptr<SmartPDFPage> pdfPage = firstPage(pdfOf(page));
    ASSERT_TRUE(pdfPage);
    pdfPage->setRotation(pdfPage->rotation() + c.recordRotation);

    const std::optional<SmartImage> scan = ocrScanImage(*pdfPage);
    ASSERT_TRUE(scan.has_value());
    const SmartImage drawn = ocrImage(*pdfPage);
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_EQ(scan->size(), drawn.size());
    EXPECT_EQ(scan->smartDPI(), std::min(c.dpi, ocrMaxDPI));
    const QImage scanBitmap = *scan->smartCGImage();
    const QImage drawnBitmap = *drawn.smartCGImage();
    // Its own pixels, or those of the recognition resolution when it is finer.
    const double perPoint = std::min(c.dpi, ocrMaxDPI) / 72.0;
    EXPECT_LE(std::abs(scanBitmap.width() - scan->size().width() * perPoint), 1);
    EXPECT_LE(std::abs(scanBitmap.height() - scan->size().height() * perPoint), 1);
    const auto [largest, mean] = difference(scanBitmap, drawnBitmap);
    EXPECT_LT(largest, 40);
    EXPECT_LT(mean, 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, ScanPlacementTest,
    testing::Values(PlacementCase{"rawGrey", "144 0 0 200 0 0", false, 0, 0, false},
                    PlacementCase{"jpegOnAPageTurnedRight", "144 0 0 200 0 0", false, 90, 0, true},
                    PlacementCase{"colourJpegMirrored", "-144 0 0 200 144 0", false, 0, 0, true, QImage::Format_RGB32},
                    PlacementCase{"storedUpsideDownOnAPageTurnedLeft", "144 0 0 -200 0 200", false, 270, 0, true},
                    PlacementCase{"storedOnItsSide", "0 200 -144 0 144 0", true, 0, 0, true},
                    PlacementCase{"storedOnItsOtherSideAndTurnedByTheRecord", "0 -200 144 0 0 200", true, 0, 90, true},
                    PlacementCase{"storedOnItsSideMirrored", "0 200 144 0 0 0", true, 180, 0, false},
                    PlacementCase{"mediaBoxAwayFromTheOrigin", "144 0 0 200 10 20", false, 0, 180, true,
                                  QImage::Format_Grayscale8, "10 20 154 220", "20 30 140 210"},
                    PlacementCase{"finerThanRecognitionReads", "144 0 0 200 0 0", false, 0, 0, true,
                                  QImage::Format_Grayscale8, "0 0 144 200", {}, 600},
                    PlacementCase{"coarserKeepsItsResolution", "144 0 0 200 0 0", false, 90, 0, true,
                                  QImage::Format_Grayscale8, "0 0 144 200", {}, 150}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// Pages that show more than one picture over the whole page, or show it changed, must be drawn.
TEST(SmartPDFScanImageTest, onlyPagesThatAreNothingButOneScanAreReadFromTheirScan)
{
    const QImage picture = markedPicture(QSize(150, 208));
    const QByteArray whole = "q 144 0 0 200 0 0 cm /Im0 Do Q\n";
    const auto with = [&](auto change) {
        ScanPage page = jpegPage(picture, whole);
        change(page);
        return page;
    };
    struct Case {
        const char* name;
        ScanPage page;
        bool scan;
    };
    const QList<Case> cases = {
        {"the scan alone", with([](ScanPage&) {}), true},
        {"marked content and colours around it",
         with([&](ScanPage& p) { p.content = "/Artifact BMC 0 g 1 w q 144 0 0 200 0 0 cm /Im0 Do Q EMC\n"; }), true},
        {"within a point of the page's edges", with([](ScanPage& p) { p.content = "q 143.5 0 0 200.6 0.3 -0.4 cm /Im0 Do Q"; }),
         true},
        {"text over the scan",
         with([&](ScanPage& p) {
             p.content = whole + "BT /F1 12 Tf 10 10 Td (Total) Tj ET\n";
             p.extraResources = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
         }),
         false},
        {"a line drawn over it", with([&](ScanPage& p) { p.content = whole + "0 0 m 144 200 l S\n"; }), false},
        {"a clip", with([&](ScanPage& p) { p.content = "q 0 0 72 100 re W n " + whole + "Q\n"; }), false},
        {"a graphics state", with([&](ScanPage& p) {
             p.content = "/G0 gs " + whole;
             p.extraResources = "/ExtGState << /G0 << /CA 0.5 /ca 0.5 >> >>";
         }),
         false},
        {"half the page", with([](ScanPage& p) { p.content = "q 144 0 0 100 0 100 cm /Im0 Do Q"; }), false},
        {"beyond the page", with([](ScanPage& p) { p.content = "q 150 0 0 200 -3 0 cm /Im0 Do Q"; }), false},
        {"skewed", with([](ScanPage& p) { p.content = "q 144 10 0 200 0 0 cm /Im0 Do Q"; }), false},
        {"drawn twice", with([&](ScanPage& p) { p.content = whole + whole; }), false},
        {"a soft mask", with([](ScanPage& p) { p.imageDict += " /SMask 6 0 R"; p.extraObjects = {fixtures::Builder::stream(
                            "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                            QByteArray(1, '\x80'))}; }),
         false},
        {"a Decode array", with([](ScanPage& p) { p.imageDict += " /Decode [1 0]"; }), false},
        {"a CMYK JPEG", with([](ScanPage& p) { p.imageDict.replace("/DeviceGray", "/DeviceCMYK"); }), false},
        {"an annotation", with([](ScanPage& p) {
             p.extraPageEntries = "/Annots [6 0 R] ";
             p.extraObjects = {"<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] >>"};
         }),
         false},
        {"inside a form", with([](ScanPage& p) {
             p.content = "/Fm0 Do";
             p.xobjects = "/Im0 4 0 R /Fm0 6 0 R";
             p.extraObjects = {fixtures::Builder::stream("/Type /XObject /Subtype /Form /BBox [0 0 144 200] /Resources << "
                                                         "/XObject << /Im0 4 0 R >> >>",
                                                         "q 144 0 0 200 0 0 cm /Im0 Do Q")};
         }),
         false},
        {"an inline image", with([](ScanPage& p) {
             p.content = "q 144 0 0 200 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q";
         }),
         false},
        {"unbalanced restore", with([&](ScanPage& p) { p.content = "Q " + whole; }), false},
        {"broken JPEG data", with([](ScanPage& p) { p.imageData = "not a JPEG"; }), false},
        {"a compressed grey scan", with([&](ScanPage& p) {
             p.imageDict = "/Width 150 /Height 208 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";
             p.imageData = qCompress(rawGrey(picture)).mid(4);
         }),
         true},
        {"a fax scan", with([&](ScanPage& p) {
             p.imageDict = "/Width 150 /Height 208 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode";
             p.imageData = QByteArray(64, '\0');
         }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<SmartPDFPage> page = firstPage(pdfOf(c.page));
        ASSERT_TRUE(page);
        EXPECT_EQ(ocrScanImage(*page).has_value(), c.scan);
    }
}

// A record of a scanned page is read from the scan at the scan's resolution; any other page
// is drawn at the resolution recognition draws pages at.
TEST(SmartPDFScanImageTest, recordsOfScannedPagesAreReadFromTheScan)
{
    const QImage picture = markedPicture(QSize(300, 417));  // 150 dpi
    SmartPDFPageMeta scanned;
    scanned.originalPage = firstPage(pdfOf(jpegPage(picture, "q 144 0 0 200 0 0 cm /Im0 Do Q\n")));
    ASSERT_TRUE(scanned.originalPage);
    scanned.rotation = 90;
    const std::optional<SmartImage> fromScan = quickOCRImage(scanned);
    ASSERT_TRUE(fromScan.has_value());
    EXPECT_EQ(fromScan->smartDPI(), 150);
    EXPECT_EQ(fromScan->size(), QSizeF(200, 144));
    // The record's page itself is not turned.
    EXPECT_EQ(scanned.originalPage->rotation(), 0);

    SmartPDFPageMeta withText;
    ScanPage page = jpegPage(picture, "q 144 0 0 200 0 0 cm /Im0 Do Q BT /F1 12 Tf 10 10 Td (Total) Tj ET\n");
    page.extraResources = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
    withText.originalPage = firstPage(pdfOf(page));
    ASSERT_TRUE(withText.originalPage);
    const std::optional<SmartImage> drawn = quickOCRImage(withText);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(drawn->smartDPI(), 300);

    // A record of an image keeps being read from the image.
    SmartPDFPageMeta image;
    image.originalImage = SmartImage::fromBitmap(picture, QSizeF(144, 200));
    image.originalPage = scanned.originalPage;
    const std::optional<SmartImage> fromImage = quickOCRImage(image);
    ASSERT_TRUE(fromImage.has_value());
    EXPECT_TRUE(fromImage->isSameImage(*image.originalImage));
}

}  // namespace
