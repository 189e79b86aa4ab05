/*
 * Reads, draws and copies one page of a loaded PDF. New pages are first written as one-page PDF
 * data and loaded again, so blank pages and image pages rest on a PdfFile just as opened ones do.
 * Text, annotations and embedded images are read from that file on each call, while rotation,
 * added annotations and found content live in the page object. Drawing goes through
 * renderBitmap(), which checks the size, then the content, and then asks the file to render with
 * the page's current rotation. Upright proportions come from displayedSize(), which thumbnails and
 * renderImage() use to choose their pixel sizes.
 */
#include "pdf/SmartPDFPage.h"

#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFPageError.h"
#include "pdf/SmartPDFPageText_p.h"
#include "pdf/SmartPDFTextLayer.h"
#include "platform/foundation/VelLogger.h"
#include "platform/pdf/PdfEmbeddedImages.h"
#include "platform/pdf/PdfWriter.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstring>

namespace {

// Failed writing, failed loading and a file without pages all end as a null pointer, so callers
// have one case to test. The page keeps the loaded file alive through its shared pointer.
std::shared_ptr<SmartPDFPage> firstPageOf(const Result<QByteArray>& data)
{
    if (!data)
        return nullptr;
    Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(data.value());
    if (!file || file.value()->pageCount() < 1)
        return nullptr;
    return std::make_shared<SmartPDFPage>(file.value(), 0);
}

double backingScaleFactor()
{
    // Screens exist only under a QGuiApplication. With a plain QCoreApplication, or no application
    // at all, the factor stays 1.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 1.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

Result<QSize> bitmapSize(double width, double height)
{
    // These checks must come before the casts, because converting a NaN or an out-of-range double
    // to int is undefined. A side of 0.9 is refused; 1239.58 is cut to 1239.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > PdfFile::maxBitmapSide
        || height > PdfFile::maxBitmapSide)
        return makeError(SmartPDFPageError::cannotCreateBitmap);
    const QSize size(static_cast<int>(width), static_cast<int>(height));
    // The product is formed in 64 bits, since two permitted sides multiplied as int could
    // overflow.
    if (static_cast<qint64>(size.width()) * size.height() > PdfFile::maxBitmapPixels)
        return makeError(SmartPDFPageError::cannotCreateBitmap);
    return size;
}

}  // namespace

// The rotation starts as the one stored in the file. It is read from m_file, not from the
// parameter, which has been moved from by then; m_file must therefore stay declared before
// m_rotation.
SmartPDFPage::SmartPDFPage(std::shared_ptr<const PdfFile> file, int index)
    : m_file(std::move(file)), m_index(index), m_rotation(m_file ? m_file->geometry(index).rotation : 0)
{
}

std::shared_ptr<SmartPDFPage> SmartPDFPage::make()
{
    return firstPageOf(PdfWriter::blankPage(QSizeF(612, 792)));
}

std::shared_ptr<SmartPDFPage> SmartPDFPage::fromImage(const SmartImage& image)
{
    const std::optional<QImage> bitmap = image.smartCGImage();
    if (!bitmap)
        return nullptr;
    // The JPEG bytes, where the image still has them, go along with the bitmap, so an image from
    // optimizeImage() can be embedded in its measured encoding.
    std::shared_ptr<SmartPDFPage> page = firstPageOf(PdfWriter::imagePage(*bitmap, image.size(), image.encodedJPEG()));
    if (!page)
        logWarn(QStringLiteral("No page can be made from an image of %1 x %2 pixels"), bitmap->width(), bitmap->height());
    return page;
}

bool SmartPDFPage::hasContent() const
{
    // Methods that read the file test this first, because the constructor accepts a null file and
    // an index is valid only from 0 to pageCount() - 1.
    return m_file && m_index >= 0 && m_index < m_file->pageCount();
}

QRectF SmartPDFPage::bounds(PDFDisplayBox box) const
{
    if (!hasContent())
        return {};
    const PdfPageGeometry g = m_file->geometry(m_index);
    switch (box) {
    case PDFDisplayBox::mediaBox:
        return g.mediaBox;
    case PDFDisplayBox::cropBox:
        return g.cropBox;
    }
    return g.mediaBox;
}

std::optional<QString> SmartPDFPage::string() const
{
    if (!hasContent())
        return std::nullopt;
    std::optional<SmartPDFPageText> text = SmartPDFPageText::read(*m_file, m_index);
    // Text without any lines counts as no text, so callers get nothing instead of an empty string.
    if (!text || text->lines.isEmpty())
        return std::nullopt;
    return text->text;
}

QList<PDFAnnotation> SmartPDFPage::annotations() const
{
    QList<PDFAnnotation> result;
    if (hasContent())
        for (const PdfAnnotationRef& ref : m_file->annotations(m_index))
            result.append(PDFAnnotation(PdfAnnotation{m_file, ref}));
    result.append(m_addedAnnotations);
    return result;
}

void SmartPDFPage::addAnnotation(const PDFAnnotation& annotation)
{
    // The comparison covers the file's own annotations as well as the added ones, so adding an
    // equal annotation twice, or one already in the content, changes nothing.
    if (annotations().contains(annotation))
        return;
    m_addedAnnotations.append(annotation);
}

QByteArray SmartPDFPage::invisibleTextLayer() const
{
    return invisibleTextLayerContent(*this);
}

SmartFoundPage SmartPDFPage::foundPageByLines() const
{
    const QRectF media = bounds(PDFDisplayBox::mediaBox);
    SmartFoundPage page;
    page.size = SmartFoundSize::from(media.size());
    // The list is set before any early return, so a page without text gives an empty list here,
    // whereas foundPageByWords() leaves `items` absent.
    page.items = QList<SmartFoundItem>();
    const std::optional<SmartPDFPageText> text
        = hasContent() ? SmartPDFPageText::read(*m_file, m_index) : std::nullopt;
    if (!text)
        return page;
    for (const SmartPDFPageText::Line& line : text->lines) {
        const QString lineText = text->text.mid(line.start, line.length);
        // A line without characters or without a box has nothing that could be placed on the page,
        // so it gives no item.
        if (lineText.isEmpty() || line.box.isNull())
            continue;
        page.items->append(SmartFoundItem{.box = foundBox(line.box, media), .text = lineText});
    }
    return page;
}

SmartFoundPage SmartPDFPage::foundPageByWords() const
{
    const QRectF media = bounds(PDFDisplayBox::mediaBox);
    SmartFoundPage page;
    page.size = SmartFoundSize::from(media.size());
    const std::optional<SmartPDFPageText> text
        = hasContent() ? SmartPDFPageText::read(*m_file, m_index) : std::nullopt;
    if (!text || text->lines.isEmpty())
        return page;
    QList<SmartFoundItem> items;
    const QString& s = text->text;
    const qsizetype length = s.size();
    qsizetype i = 0;
    // Words are cut from the whole text, without regard to lines. For "ab  cd" the first run
    // covers 0 to 2, the two spaces are skipped, and the second covers 4 to 6. Each pass consumes
    // at least one character, so the loop ends.
    while (i < length) {
        while (i < length && s.at(i).isSpace())
            ++i;
        if (i >= length)
            break;
        const qsizetype start = i;
        while (i < length && !s.at(i).isSpace())
            ++i;
        const QRectF box = text->boxOf(start, i - start);
        if (box.isNull())
            continue;
        items.append(SmartFoundItem{.box = foundBox(box, media), .text = s.mid(start, i - start)});
    }
    // Set even when every word was dropped for lack of a box: text without usable boxes gives an
    // empty list, not an absent one.
    page.items = std::move(items);
    return page;
}

std::shared_ptr<SmartPDFDocument> SmartPDFPage::makeDocument()
{
    auto document = std::make_shared<SmartPDFDocument>();
    // The page must already be owned by a shared_ptr; for a page on the stack, shared_from_this()
    // throws std::bad_weak_ptr.
    document->insertPage(shared_from_this(), 0);
    return document;
}

std::shared_ptr<SmartPDFPage> SmartPDFPage::clone()
{
    const std::optional<QByteArray> data = makeDocument()->dataRepresentation();
    std::shared_ptr<SmartPDFDocument> copy = data ? SmartPDFDocument::fromData(*data) : nullptr;
    std::shared_ptr<SmartPDFPage> page = copy ? copy->page(0) : nullptr;
    if (!page) {
        VelLogger::shared().verbose(QStringLiteral("Problems cloning page"));
        // After a failure the caller holds the original, so a change made to the "clone" would
        // then show wherever this page is used. Compare the pointers if a separate page is
        // essential.
        return shared_from_this();
    }
    page->m_debug = m_debug;
    page->m_textRotation = m_textRotation;
    page->m_foundPage = m_foundPage;
    return page;
}

SmartImage SmartPDFPage::thumbnail72DPI(QSize size) const
{
    const double s = backingScaleFactor();
    // `size` counts device pixels. At a factor of 2, 200 × 200 pixels make 100 × 100 points, which
    // is 144 dpi in this intermediate image.
    const QSizeF points(size.width() / s, size.height() / s);

    // The page drawn upright, fitted into the size and centred on a transparent ground.
    SmartImage thumbnail(points);
    const QSizeF displayed = displayedSize();
    if (size.width() > 0 && size.height() > 0 && displayed.width() > 0 && displayed.height() > 0) {
        const double scale = std::min(size.width() / displayed.width(), size.height() / displayed.height());
        // A very narrow page can round to zero pixels, which renderBitmap() refuses, so each side
        // is at least 1. The upper limit applied below keeps the drawing inside the canvas, and
        // with it the row copy.
        const int w = std::max(1, static_cast<int>(std::lround(displayed.width() * scale)));
        const int h = std::max(1, static_cast<int>(std::lround(displayed.height() * scale)));
        Result<QImage> drawn = renderBitmap(std::min(w, size.width()), std::min(h, size.height()));
        if (drawn) {
            QImage canvas(size, QImage::Format_RGBA8888);
            canvas.fill(Qt::transparent);
            const QImage& page = drawn.value();
            // A 612 × 792 page fitted into 200 × 200 is drawn 155 × 200, so left is 22 and top is
            // 0. The spare column falls on the right.
            const int left = (size.width() - page.width()) / 2;
            const int top = (size.height() - page.height()) / 2;
            // Rows are copied one by one because the two images may have different line lengths in
            // memory. The factor 4 relies on the drawn page having the canvas's four bytes a
            // pixel.
            for (int y = 0; y < page.height(); ++y)
                std::memcpy(canvas.scanLine(top + y) + left * 4, page.constScanLine(y),
                            static_cast<size_t>(page.width()) * 4);
            thumbnail.addRepresentation(SmartImage::Representation{canvas, points});
        }
    }
    const int dpi = thumbnail.smartDPI();
    if (dpi != static_cast<int>(std::lround(72 * s)))
        logWarn(QStringLiteral("Thumbnail with unexpected DPI: ") + QString::number(dpi));

    SmartImage result(points * s);
    if (!thumbnail.representations().isEmpty()) {
        const QImage bitmap = thumbnail.representations().first().bitmap;
        // Taking the pixel size as the point size brings the picture to 72 dpi whatever the screen
        // factor was.
        result.addRepresentation(SmartImage::Representation{bitmap, QSizeF(bitmap.size())});
    }
    if (result.smartDPI() != 72)
        logWarn(QStringLiteral("Thumbnail with wrong DPI: ") + QString::number(result.smartDPI()));
    return result;
}

Result<QList<SmartImage>> SmartPDFPage::embeddedImages() const
{
    QList<SmartImage> images;
    if (!hasContent())
        return images;
    const Result<void> walk
        = PdfEmbeddedImages::extractImagesFromPage(*m_file, m_index, [&](const EmbeddedImage& embedded, const QString&) {
              switch (embedded.kind) {
              case EmbeddedImage::Kind::image: {
                  // The factor is 72 / 300: a scan 2480 pixels wide becomes 595.2 points, cut to
                  // 595.
                  const QSizeF points(std::trunc(embedded.image.width() * 0.24), std::trunc(embedded.image.height() * 0.24));
                  images.append(SmartImage::fromBitmap(embedded.image, points));
                  break;
              }
              case EmbeddedImage::Kind::data:
                  if (std::optional<SmartImage> image = SmartImage::fromData(embedded.data))
                      images.append(*image);
                  break;
              }
          });
    // A failed walk discards the images gathered so far; the caller gets the error and no partial
    // list.
    if (!walk)
        return walk.error();
    return images;
}

QList<SmartImage> SmartPDFPage::extractEmbeddedImages() const
{
    Result<QList<SmartImage>> images = embeddedImages();
    if (!images) {
        logWarn(QStringLiteral("Error ") + images.error().message);
        return {};
    }
    return std::move(images).value();
}

QSizeF SmartPDFPage::displayedSize() const
{
    const QSizeF media = bounds(PDFDisplayBox::mediaBox).size();
    // Only a sideways turn swaps the sides: 612 × 792 at 90 or 270 degrees is shown as 792 × 612.
    return pdfQuarterTurn(m_rotation) % 180 == 0 ? media : media.transposed();
}

Result<SmartImage> SmartPDFPage::renderImage(int dpi) const
{
    const QSizeF displayed = displayedSize();
    const double scale = dpi / 72.0;
    // At 150 dpi a Letter page gives 1275 × 1650 pixels. An empty page has size zero, so it fails
    // here with cannotCreateBitmap, before its content is looked at.
    Result<QImage> bitmap = renderBitmap(displayed.width() * scale, displayed.height() * scale);
    if (!bitmap)
        return bitmap.error();
    SmartImage image(displayed);
    image.addRepresentation(SmartImage::Representation{bitmap.value(), displayed});
    return image;
}

Result<QImage> SmartPDFPage::renderBitmap(double width, double height) const
{
    Result<QSize> size = bitmapSize(width, height);
    if (!size)
        return size.error();
    if (!hasContent())
        return makeError(SmartPDFPageError::cannotGetPageAndContext);
    // The page is stretched to fill the given size, so callers must pass sides in the displayed
    // proportions.
    Result<QImage> drawn = m_file->render(m_index, m_rotation, size.value());
    if (!drawn) {
        logWarn(QStringLiteral("Page cannot be drawn: ") + drawn.error().message);
        // The file's own message goes to the log only; callers see the general page error.
        return makeError(SmartPDFPageError::cannotGetPageAndContext);
    }
    return drawn;
}

Result<QImage> SmartPDFPage::makeBitmap(double width, double height)
{
    Result<QSize> size = bitmapSize(width, height);
    if (!size)
        return size.error();
    // The pixels are not initialised, so the caller must fill them before reading. A null image
    // here means the memory could not be obtained.
    QImage bitmap(size.value(), QImage::Format_RGBA8888);
    if (bitmap.isNull())
        return makeError(SmartPDFPageError::cannotCreateBitmap);
    return bitmap;
}
