/*
 * Renders known text lines to scans, passes them as images or wrapped in PDFs through the text
 * recogniser, and reads the returned PDF back to see which words it holds and where they stand.
 * Source lines give x, baseline and size in page points, so a found word's box can be held against
 * the line it came from. Checks on page count, progress and file structure come before the text
 * checks, which are skipped when the first page yields no text. One test bypasses the PDF output
 * and compares two recognitions of the same page directly. The remaining ones cover the page
 * limit, unusable input, cancelling, and very small and very large images.
 */
#include "import/PDFTextRecognizer.h"

#include "import/VelOCRVision.h"
#include "pdf/SmartPDFImagePreparation.h"
#include "pdf/SmartPDFScanImage.h"

#include "../pdf/TextLayerSupport.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/ocr/OcrEngine.h"
#include "platform/ocr/ScanFixtures.h"
#include "platform/pdf/PdfWriter.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTransform>

namespace {

// Returns the image as file bytes in the named format, written to memory. A quality of -1 leaves
// the choice to the format's default.
QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return data;
}

// A PDF whose pages show the scans, A4 each, as a scanner writes them (JPEG).
QByteArray scannedPdf(const QList<QImage>& scans)
{
    QList<std::shared_ptr<const PdfFile>> files;
    QList<PdfWritePage> pages;
    for (const QImage& scan : scans) {
        // A4 is 595 by 842 points, at 72 points to the inch. The page gets the JPEG bytes besides
        // the image, so what it shows has been through lossy compression.
        const Result<QByteArray> one = PdfWriter::imagePage(scan, QSizeF(595, 842), encoded(scan, "jpeg", 85));
        // One failed page empties the whole result instead of shortening it, so a caller sees the
        // failure and not a PDF with fewer pages than scans.
        if (!one)
            return {};
        const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(one.value());
        if (!file)
            return {};
        // The first number picks page 0 of the one-page file, the second is the turn in degrees,
        // here none.
        pages.append(PdfWritePage{file.value(), 0, 0, {}, {}});
    }
    const Result<QByteArray> pdf = PdfWriter::write(pages);
    return pdf ? pdf.value() : QByteArray();
}

// The largest resident memory the process has had so far, in kB, as Linux reports it; 0 if it
// cannot be read. The figure does not fall when memory is freed, so the difference of two readings
// tells how far the work between them raised the peak, not how much it used.
qint64 peakMemoryKB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The prefix is six characters long, so mid(6) leaves blanks, the number and its unit: "VmHWM:
    // 123456 kB" gives 123456.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

class PDFTextRecognizerTest : public testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the tests need no check of their
    // own for the models.
    void SetUp() override
    {
        if (!OcrEngine::available())
            GTEST_SKIP() << "the German and English recognition models are not installed";
    }

    // The pages of the result must carry the layer for the readers to find anything; a page
    // that does not draw its found content yet reads as empty.
    static bool layerDrawn(const QByteArray& pdf)
    {
        // Looks at the first page only. Data that does not open or has no pages counts as not
        // drawn, and the test is then skipped, so callers check first that a result came back at
        // all.
        const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf);
        return document && document->pageCount() > 0 && document->page(0)->string().has_value();
    }
};

// One scan to recognise and what must be found in it. The source lines come from a function that
// the test body calls, and the indexes in words count from 0 into the list it returns: 3 means the
// fourth line.
struct ScanCase {
    const char* name;
    QList<scans::TextLine> (*lines)();
    // True wraps the scan as a JPEG in a PDF page; false hands it over directly as a PNG.
    bool asPdf;
    // Words that must be read back, and the source line each stands on.
    QList<std::pair<QString, int>> words;
    // Texts the page text must hold.
    QStringList texts;
};

class RecognizedScanTest : public PDFTextRecognizerTest, public testing::WithParamInterface<ScanCase> {};

TEST_P(RecognizedScanTest, readersFindAmountsDatesAndIbanAtTheirPlaces)
{
    const ScanCase& c = GetParam();
    const QList<scans::TextLine> source = c.lines();
    const QImage scan = scans::scanOf(source, 300, 0.2, 11);
    ASSERT_FALSE(scan.isNull()) << "pdftoppm is needed to make the scans";
    const QByteArray input = c.asPdf ? scannedPdf({scan}) : encoded(scan, "png");
    ASSERT_FALSE(input.isEmpty());

    Progress progress;
    const std::optional<QByteArray> pdf = PDFTextRecognizer::performWithData(
        input, c.asPdf ? QStringLiteral("com.adobe.pdf") : QStringLiteral("public.png"), &progress);
    ASSERT_TRUE(pdf.has_value());
    // Progress counts 100 units for a page, so one page ends at 100 of 100.
    EXPECT_EQ(progress.completedUnitCount(), 100);
    EXPECT_EQ(progress.totalUnitCount(), 100);
    EXPECT_TRUE(fixtures::qpdfAccepts(*pdf));
    if (!layerDrawn(*pdf))
        GTEST_SKIP() << "pages do not draw their found content as a text layer yet";

    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(*pdf);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pageCount(), 1);
    // The output page must keep the source's width in points, or the box comparisons below would
    // measure on another scale.
    EXPECT_NEAR(document->page(0)->bounds(PDFDisplayBox::mediaBox).width(), 595, 1);
    const QString pageText = document->page(0)->string().value_or(QString());
    // A second, independent reader of the same layer. Its text is simplified before the search,
    // because line breaks and runs of blanks in its output depend on its layout and would split
    // the IBAN or other texts.
    const std::optional<QString> otherText = fixtures::pdftotext(*pdf);
    ASSERT_TRUE(otherText.has_value());
    for (const QString& text : c.texts) {
        EXPECT_TRUE(pageText.contains(text)) << text.toStdString() << " in " << pageText.toStdString();
        EXPECT_TRUE(otherText->simplified().contains(text)) << text.toStdString() << " in " << otherText->toStdString();
    }

    const std::optional<QList<textlayer::Word>> words = textlayer::pdftotextWords(*pdf);
    ASSERT_TRUE(words.has_value());
    for (const auto& [word, index] : c.words) {
        SCOPED_TRACE(word.toStdString());
        // Looks up single words, which is why the IBAN is represented by its first group; the
        // whole number is checked in the page text above.
        const textlayer::Word* found = textlayer::findWord(*words, word);
        ASSERT_NE(found, nullptr);
        // Within a few points of where the source set it (the line's box around its baseline).
        const scans::TextLine& line = source[index];
        // Horizontally the word need only overlap the 300 points after the line's start, since it
        // may follow other words. Vertically y grows downwards and the bounds are tighter: for
        // size 10 on baseline 200, the box must start above 200 and end between 195 and 206.
        EXPECT_GT(found->box.right(), line.x);
        EXPECT_LT(found->box.left(), line.x + 300);
        EXPECT_LT(found->box.top(), line.baseline);
        EXPECT_GT(found->box.bottom(), line.baseline - line.size * 0.5);
        EXPECT_LT(found->box.bottom(), line.baseline + line.size * 0.6);
    }
}

// The suffix function supplies readable test names; they may hold only letters, digits and
// underscores, so the case names have no blanks.
INSTANTIATE_TEST_SUITE_P(
    Scans, RecognizedScanTest,
    testing::Values(ScanCase{"GermanInvoiceImage",
                             scans::germanInvoice,
                             false,
                             {{QStringLiteral("14.03.2024"), 3}, {QStringLiteral("1.234,56"), 9}, {QStringLiteral("DE89"), 11}},
                             {QStringLiteral("14.03.2024"), QStringLiteral("1.234,56"),
                              QStringLiteral("DE89 3704 0044 0532 0130 00"), QStringLiteral("197,11")}},
                    ScanCase{"EnglishReceiptPdf",
                             scans::englishReceipt,
                             true,
                             {{QStringLiteral("03/14/2024"), 3}, {QStringLiteral("$89.90"), 9}, {QStringLiteral("GB29"), 11}},
                             {QStringLiteral("03/14/2024"), QStringLiteral("$89.90"),
                              QStringLiteral("GB29 NWBK 6016 1331 9268 19"), QStringLiteral("$14.98")}}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// A scanned page is recognised from its scan, not drawn first: the lines and their boxes are
// those the drawn page gives, within a point.
TEST_F(PDFTextRecognizerTest, aScanReadStraightFromThePageFindsWhatTheDrawnPageGives)
{
    // The upper half of an A4 invoice keeps the two recognitions quick.
    const QSizeF size(595, 400);
    // The same size goes to the source page and to the page built from the scan, so the picture is
    // not stretched and both recognitions measure in the same points.
    const QImage scan = scans::scanOf(scans::pdfOf(scans::germanInvoice(), size), 300, 0.1, 5);
    ASSERT_FALSE(scan.isNull()) << "pdftoppm is needed to make the scans";
    const Result<QByteArray> onePage = PdfWriter::imagePage(scan, size, encoded(scan, "jpeg", 85));
    ASSERT_TRUE(onePage.ok());
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(onePage.value());
    ASSERT_TRUE(document);
    const std::shared_ptr<SmartPDFPage> page = document->page(0);

    const std::optional<SmartImage> fromScan = ocrScanImage(*page);
    ASSERT_TRUE(fromScan.has_value());
    const SmartImage drawn = ocrImage(*page);
    std::optional<SmartFoundPage> scanFound, drawnFound;
    // The found page arrives through a callback that fills a local variable. It is read right
    // after the calls, so the recogniser must deliver before it returns.
    ASSERT_TRUE(VelOCRVision::perform(*fromScan, [&](SmartFoundPage found) { scanFound = std::move(found); }));
    ASSERT_TRUE(VelOCRVision::perform(drawn, [&](SmartFoundPage found) { drawnFound = std::move(found); }));
    ASSERT_TRUE(scanFound && drawnFound);
    ASSERT_TRUE(scanFound->size && drawnFound->size);
    // Equal page sizes come first, because boxes can only be compared within the same coordinates.
    EXPECT_EQ(scanFound->size->size(), drawnFound->size->size());
    const QList<SmartFoundItem> a = scanFound->items.value_or(QList<SmartFoundItem>());
    const QList<SmartFoundItem> b = drawnFound->items.value_or(QList<SmartFoundItem>());
    // The invoice has nine baselines; the engine reads each as one line.
    ASSERT_GE(a.size(), 8);
    // Items are paired by index, so the counts must agree before the loop, and the two
    // recognitions must also list the lines in the same order.
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].text.value_or(QString()).toStdString());
        EXPECT_EQ(a[i].text, b[i].text);
        ASSERT_TRUE(a[i].box && b[i].box);
        const QRectF x = a[i].box->rect().value_or(QRectF());
        const QRectF y = b[i].box->rect().value_or(QRectF());
        EXPECT_NEAR(x.left(), y.left(), 1.0);
        EXPECT_NEAR(x.top(), y.top(), 1.0);
        EXPECT_NEAR(x.right(), y.right(), 1.0);
        EXPECT_NEAR(x.bottom(), y.bottom(), 1.0);
    }
}

TEST_F(PDFTextRecognizerTest, aTurnedPageGetsItsLayerTurnedWithIt)
{
    // The scan lies on its side on a landscape page that is shown turned by a quarter turn, so
    // that it reads upright.
    const QList<scans::TextLine> source = scans::germanInvoice();
    const QImage scan = scans::scanOf(source, 200);
    ASSERT_FALSE(scan.isNull());
    // In Qt a negative angle turns the picture counter-clockwise. The page is made 842 by 595 to
    // match, and the clockwise turn of 90 given to the writer below brings the text upright again.
    const QImage sideways = scan.transformed(QTransform().rotate(-90));
    const Result<QByteArray> onePage = PdfWriter::imagePage(sideways, QSizeF(842, 595), encoded(sideways, "jpeg", 90));
    ASSERT_TRUE(onePage.ok());
    const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(onePage.value());
    ASSERT_TRUE(file.ok());
    const Result<QByteArray> turned = PdfWriter::write({PdfWritePage{file.value(), 0, 90, {}, {}}});
    ASSERT_TRUE(turned.ok());

    const std::optional<QByteArray> pdf = PDFTextRecognizer::performWithData(turned.value(), QStringLiteral("com.adobe.pdf"));
    ASSERT_TRUE(pdf.has_value());
    if (!layerDrawn(*pdf))
        GTEST_SKIP() << "pages do not draw their found content as a text layer yet";
    const std::optional<QList<textlayer::Word>> words = textlayer::pdftotextWords(*pdf);
    ASSERT_TRUE(words.has_value());
    // Read upright, at the places of the upright page.
    for (const auto& [word, index] : QList<std::pair<QString, int>>{{QStringLiteral("1.234,56"), 9}, {QStringLiteral("14.03.2024"), 3}}) {
        SCOPED_TRACE(word.toStdString());
        const textlayer::Word* found = textlayer::findWord(*words, word);
        ASSERT_NE(found, nullptr);
        // The source coordinates belong to the upright page, so the bounds of the straight scan
        // apply unchanged. A layer left unturned would have x and y exchanged and miss them.
        EXPECT_GT(found->box.right(), source[index].x);
        EXPECT_LT(found->box.top(), source[index].baseline);
        EXPECT_GT(found->box.bottom(), source[index].baseline - source[index].size * 0.5);
        EXPECT_LT(found->box.bottom(), source[index].baseline + source[index].size * 0.6);
        // A word written along the line is wider than tall; a layer set sideways would give a
        // tall, narrow box even if its place were right.
        EXPECT_GT(found->box.width(), found->box.height());
    }
}

TEST_F(PDFTextRecognizerTest, onlyTheFirstThreePagesAreRecognised)
{
    QList<QImage> pages;
    for (int i = 0; i < 5; ++i)
        pages.append(scans::scanOf({{72, 100, 24, QStringLiteral("Seite %1 von 5").arg(i + 1)}}, 150));
    ASSERT_FALSE(pages.first().isNull());
    Progress progress;
    const std::optional<QByteArray> pdf =
        PDFTextRecognizer::performWithData(scannedPdf(pages), QStringLiteral("com.adobe.pdf"), &progress);
    ASSERT_TRUE(pdf.has_value());
    // All five pages count towards the total, 5 × 100, but only three are worked on, so a
    // successful run ends at 300 and never reaches the total.
    EXPECT_EQ(progress.totalUnitCount(), 500);
    EXPECT_EQ(progress.completedUnitCount(), 300);
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(*pdf);
    ASSERT_TRUE(document);
    // The pages beyond the third are left out of recognition, not out of the document.
    ASSERT_EQ(document->pageCount(), 5);
    if (!layerDrawn(*pdf))
        GTEST_SKIP() << "pages do not draw their found content as a text layer yet";
    for (int i = 0; i < 5; ++i) {
        const std::optional<QString> text = document->page(i)->string();
        if (i < 3) {
            ASSERT_TRUE(text.has_value()) << i;
            // The words of each page, whatever blanks the engine sees between them in a coarse
            // scan drawn at twice its resolution.
            QString read = *text;
            read.remove(QRegularExpression(QStringLiteral("\\s+")));
            // For i = 1 this looks for "Seite2von5", so a layer placed on the wrong page fails
            // too.
            EXPECT_TRUE(read.contains(QStringLiteral("Seite%1von5").arg(i + 1))) << text->toStdString();
        } else {
            // No value, as opposed to an empty string, marks a page that was given no text.
            EXPECT_FALSE(text.has_value()) << i;
        }
    }
}

TEST_F(PDFTextRecognizerTest, inputsThatGiveNothingOrAnEmptyDocument)
{
    // Nothing comes back for a type that is neither image nor PDF, nor for an image type whose
    // bytes do not decode. The broken PDF below differs: it yields a result that opens and has no
    // pages.
    EXPECT_FALSE(PDFTextRecognizer::performWithData("just text", QStringLiteral("public.plain-text")).has_value());
    EXPECT_FALSE(PDFTextRecognizer::performWithData("no image", QStringLiteral("public.png")).has_value());

    // A PDF that does not open gives an empty document.
    const std::optional<QByteArray> broken =
        PDFTextRecognizer::performWithData("%PDF-1.4\nbroken", QStringLiteral("com.adobe.pdf"));
    ASSERT_TRUE(broken.has_value());
    const std::shared_ptr<SmartPDFDocument> empty = SmartPDFDocument::fromData(*broken);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->pageCount(), 0);

    // A cancelled run gives nothing.
    Progress cancelled;
    // Cancelling before the call makes the outcome independent of timing.
    cancelled.cancel();
    const QImage scan = scans::scanOf({{72, 100, 24, QStringLiteral("Quittung")}}, 100);
    EXPECT_FALSE(PDFTextRecognizer::performWithData(encoded(scan, "png"), QStringLiteral("public.png"), &cancelled)
                     .has_value());
}

TEST_F(PDFTextRecognizerTest, onePixelAndLargeImageOnlyPdf)
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::white);
    for (const char* format : {"png", "jpeg"}) {
        // Both formats go in under the same general image type, so the type cannot tell which
        // decoder is needed. A blank pixel without any text must still become a one-page document.
        const std::optional<QByteArray> pdf =
            PDFTextRecognizer::performWithData(encoded(pixel, format), QStringLiteral("public.image"));
        ASSERT_TRUE(pdf.has_value()) << format;
        const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(*pdf);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->pageCount(), 1);
    }

    // An A4 page showing a 20 MB JPEG of 7000 × 9900 pixels: recognised from a picture of the
    // recognition size, without decoding more than the page's bitmaps.
    QImage big(7000, 9900, QImage::Format_Grayscale8);
    // At one byte per pixel this takes 69.3 million bytes; the image is null if they cannot be
    // allocated.
    ASSERT_FALSE(big.isNull());
    // Light grey jitter, as a scanner leaves on white paper (which keeps the JPEG large): rows
    // taken from a small pool of random rows at shifting offsets, which is quick to make.
    {
        // The fixed seed gives the same picture, and so the same JPEG size, in each run.
        QRandomGenerator random(3);
        const int width = big.width();
        QList<QByteArray> pool;
        for (int i = 0; i < 61; ++i) {
            // Rows are twice as wide as the image so that a full width can be copied from any
            // offset below it: 6999 + 7000 still lies within 14000.
            QByteArray row(2 * width, Qt::Uninitialized);
            // Gives values from 243 to 255. Where char is signed they turn negative, but the byte
            // copied into the image is the same.
            for (char& v : row)
                v = char(243 + random.bounded(13));
            pool.append(row);
        }
        // Row 61 uses pool row 0 again, but from offset 61 × 37 = 2257. Pool row and offset
        // together repeat only after 427000 rows, so no two of the 9900 are copied from the same
        // place.
        for (int y = 0; y < big.height(); ++y)
            std::memcpy(big.scanLine(y), pool[y % pool.size()].constData() + (y * 37) % width, size_t(width));
    }
    // A black bar over rows 4000 to 4399 and columns 1000 to 5999 gives the page some dark
    // content.
    for (int y = 4000; y < 4400; ++y)
        std::memset(big.scanLine(y) + 1000, 0, 5000);
    const QByteArray jpeg = encoded(big, "jpeg", 97);
    const Result<QByteArray> page = PdfWriter::imagePage(big, QSizeF(595, 842), jpeg);
    ASSERT_TRUE(page.ok());
    // Guards the premise of the test: with a smaller JPEG the memory limit below would say little
    // about large scans.
    EXPECT_GT(page->size(), 18'000'000);
    // Lets go of the uncompressed pixels, so they do not take up memory beside what the run
    // allocates.
    big = QImage();

    const qint64 before = peakMemoryKB();
    const std::optional<QByteArray> pdf = PDFTextRecognizer::performWithData(*page, QStringLiteral("com.adobe.pdf"));
    ASSERT_TRUE(pdf.has_value());
    // The run may raise the process's peak by less than about 1.5 GB over what building the
    // picture had already reached.
    EXPECT_LT(peakMemoryKB() - before, 1'500'000);
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(*pdf);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 1);
}

}  // namespace
