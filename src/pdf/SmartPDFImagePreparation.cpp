/*
 * Turns pages and images into the pictures used for text recognition and for smaller storage. For
 * recognition, smartOCRImage() prefers a record's original image and falls back to ocrImage(),
 * which chooses a scale and has the page rasterise itself. For compression, the page form of
 * optimizeImage() renders and hands over to the image form, which resamples through
 * smartImageTransform(), encodes twice and keeps the smaller result. The functions hold no state
 * between calls. Pixel counts and point sizes travel separately: resampling changes the pixels and
 * keeps the points, while imageToSize() and imageFittingPaper() do the reverse.
 */
#include "pdf/SmartPDFImagePreparation.h"

#include "platform/foundation/VelLogger.h"
#include "platform/pdf/PdfFile.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <cmath>

QString caseName(SmartImageMetaMode mode)
{
    switch (mode) {
    case SmartImageMetaMode::undefined:
        return QStringLiteral("undefined");
    case SmartImageMetaMode::png:
        return QStringLiteral("png");
    case SmartImageMetaMode::jpg:
        return QStringLiteral("jpg");
    case SmartImageMetaMode::jpg2000:
        return QStringLiteral("jpg2000");
    case SmartImageMetaMode::tiff:
        return QStringLiteral("tiff");
    }
    // Reached for a value outside the named cases, so log text can be made for it as well.
    return QStringLiteral("undefined");
}

QString SmartImageMeta::description() const
{
    return QStringLiteral("SmartImageMeta(count: %1, mode: %2)").arg(count).arg(caseName(mode));
}

int ocrImageSide(QSizeF mediaBox)
{
    // The 1024-point floor gives pages up to that size the same square: 1024 × 300 / 72 rounds to
    // 4267 pixels. A side of 1440 points gives 6000.
    const double side = std::max({mediaBox.width(), mediaBox.height(), 1024.0}) * 300.0 / 72.0;
    return int(std::lround(side));
}

std::optional<SmartImage> smartOCRImage(const SmartPDFPageMeta& meta)
{
    if (meta.originalImage) {
        VelLogger::shared().verbose(QStringLiteral("Use original image with dpi=%1").arg(meta.originalImage->smartDPI()));
        const SmartImage turned = meta.originalImage->smartImageWithRotation(meta.rotation);
        // A finer scan is brought down to the resolution pages are drawn at: it keeps its point
        // size, so found boxes still land where they belong.
        if (turned.smartDPI() > ocrMaxDPI)
            return smartImageTransform(turned, ocrMaxDPI);
        return turned;
    }
    if (meta.originalPage) {
        VelLogger::shared().verbose(QStringLiteral("Use original page"));
        // A copy is turned, so pages shared with other records and documents never change.
        SmartPDFPage turned = *meta.originalPage;
        // The copy shares the loaded file but has its own rotation field. It is a local object
        // without a shared owner, so it must not be given to code that calls shared_from_this(),
        // such as makeDocument() or clone().
        turned.setRotation(turned.rotation() + meta.rotation);
        SmartImage image = ocrImage(turned);
        // ocrImage() reports failure as an empty image; here it becomes the same "nothing" that a
        // record without an original gives.
        if (image.isEmpty())
            return std::nullopt;
        return image;
    }
    logWarn(QStringLiteral("No matching original found!"));
    return std::nullopt;
}

SmartImage ocrImage(const SmartPDFPage& page)
{
    const QSizeF media = page.bounds(PDFDisplayBox::mediaBox).size();
    // The media box is unrotated, so a page turned by 90 or 270 degrees needs its sides swapped
    // before the scale is worked out. The square's side depends on the larger side and is the same
    // either way.
    const bool turned = pdfQuarterTurn(page.rotation()) % 180 != 0;
    const QSizeF displayed = turned ? media.transposed() : media;
    if (displayed.width() <= 0 || displayed.height() <= 0)
        return SmartImage();
    // Fitted into the square, but never finer than 300 dpi: the engine reads no better beyond
    // that, and its time grows with the pixels (the square alone gives an A4 page 365 dpi).
    const int side = ocrImageSide(media);
    // For A4 the sides allow about 4267 / 842 = 5.07 pixels a point, so the cap of 300 / 72 = 4.17
    // decides. Above 1024 points the square and the cap agree apart from rounding.
    const double scale = std::min({side / displayed.width(), side / displayed.height(), ocrMaxDPI / 72.0});
    Result<QImage> bitmap = page.renderBitmap(displayed.width() * scale, displayed.height() * scale);
    if (!bitmap) {
        logWarn(QStringLiteral("Error ") + bitmap.error().message);
        return SmartImage();
    }
    return SmartImage::fromBitmap(bitmap.value(), displayed);
}

std::optional<SmartImageMeta> optimizeImage(const SmartPDFPage& page, const SmartPDFSqueezeMode& squeeze)
{
    Result<SmartImage> image = page.renderImage(squeeze.dpi());
    if (!image) {
        logWarn(QStringLiteral("Error ") + image.error().message);
        return std::nullopt;
    }
    // The page was already rendered at the preset's resolution, so the image form is left mainly
    // with encoding and comparing.
    return optimizeImage(image.value(), &squeeze);
}

SmartImageMeta optimizeImage(const SmartImage& image, const SmartPDFSqueezeMode* squeeze, std::optional<QSizeF>)
{
    // Each way out goes through this helper, so fallback results are logged like successful ones.
    const auto finish = [](SmartImageMeta result) {
        VelLogger::shared().verbose(QStringLiteral("Result ") + result.description());
        return result;
    };
    if (!squeeze)
        return finish(SmartImageMeta{image, SmartImageMeta::notEncoded, SmartImageMetaMode::undefined});

    logInfo(QStringLiteral("DPI %1 > %2"), image.smartDPI(), squeeze->dpi());
    const SmartImage working = image.smartDPI() <= squeeze->dpi() ? image : smartImageTransform(image, squeeze->dpi());

    const std::optional<QByteArray> png = working.smartDataForPNGRepresentation();
    const std::optional<QByteArray> jpg = working.smartDataForJPGRepresentation(squeeze->quality() / 100.0);
    if (!png || !jpg)
        return finish(SmartImageMeta{working, SmartImageMeta::notEncoded, SmartImageMetaMode::undefined});

    // The search for a minimum starts at notEncoded, which therefore has to be larger than any
    // real encoding; otherwise neither candidate would be chosen.
    std::int64_t count = SmartImageMeta::notEncoded;
    SmartImageMetaMode mode = SmartImageMetaMode::undefined;
    const QByteArray* chosen = nullptr;
    // PNG comes first and the comparison is strict, so order settles a tie: 80000 bytes each keeps
    // PNG, while a JPEG of 79999 replaces it. The pointers refer into png and jpg, which outlive
    // the use of chosen.
    for (const auto& [candidateMode, data] :
         {std::pair{SmartImageMetaMode::png, &*png}, std::pair{SmartImageMetaMode::jpg, &*jpg}}) {
        VelLogger::shared().verbose(QStringLiteral("Size %1 = %2").arg(caseName(candidateMode)).arg(data->size()));
        if (data->size() < count) {
            count = data->size();
            mode = candidateMode;
            chosen = data;
        }
    }

    std::optional<SmartImage> decoded = chosen ? SmartImage::fromData(*chosen) : std::nullopt;
    // If the chosen bytes cannot be decoded, the working image is returned, still with the
    // measured count and mode.
    if (!decoded)
        return finish(SmartImageMeta{working, count, mode});
    // The decoded image at the working image's point size; a JPEG keeps its bytes, so a page
    // made from it embeds exactly the encoding that was measured.
    decoded->setSize(working.size());
    return finish(SmartImageMeta{*decoded, count, mode});
}

SmartImage smartImageTransform(const SmartImage& image, int dpi)
{
    const std::optional<QImage> source = image.smartCGImage();
    const double pw = std::floor(image.size().width() * dpi / 72.0);
    const double ph = std::floor(image.size().height() * dpi / 72.0);
    // The limits are tested on doubles before the conversion to int, so an oversized value cannot
    // overflow. Writing !(pw >= 1) also rejects NaN, which pw < 1 would let through.
    if (!source || source->isNull() || !(pw >= 1) || !(ph >= 1) || pw > PdfFile::maxBitmapSide ||
        ph > PdfFile::maxBitmapSide || pw * ph > double(PdfFile::maxBitmapPixels)) {
        logInfo(QStringLiteral("Error getting the image"));
        return image;
    }
    const QSize target{int(pw), int(ph)};
    QImage resampled;
    // These grayscale formats have no transparency, so they need no white ground and can be scaled
    // directly. Ignoring the aspect ratio gives exactly the target size, whose sides were each
    // rounded down.
    if (source->format() == QImage::Format_Grayscale8 || source->format() == QImage::Format_Grayscale16) {
        resampled = source->scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        resampled = QImage(target, QImage::Format_RGB32);
        if (resampled.isNull()) {
            logInfo(QStringLiteral("Error getting the image"));
            return image;
        }
        // A new QImage has undefined pixels, so the ground must be filled before transparent areas
        // are painted over it.
        resampled.fill(Qt::white);
        // The painter ends with this block, before the image is given its colour space and passed
        // on.
        QPainter painter(&resampled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, pw, ph), *source);
    }
    if (resampled.isNull()) {
        logInfo(QStringLiteral("Error getting the image"));
        return image;
    }
    // This labels the pixels without converting them; without it the source's colour profile would
    // be lost.
    resampled.setColorSpace(source->colorSpace());
    return SmartImage::fromBitmap(resampled, image.size());
}

SmartImage imageToSize(const SmartImage& image, QSizeF size)
{
    if (image.isEmpty()) {
        logWarn(QStringLiteral("No representation found"));
        return image;
    }
    SmartImage result(size);
    result.addRepresentation(SmartImage::Representation{image.representations().first().bitmap, size});
    return result;
}

SmartImage imageFittingPaper(const SmartImage& image, double widthMM, double heightMM)
{
    const QSizeF paper(widthMM * 72.0 / 25.4, heightMM * 72.0 / 25.4);
    const QSizeF size = image.size();
    if (size.width() <= 0 || size.height() <= 0)
        return image;
    // The swap expects the paper in portrait, width first. A square image gets the landscape box.
    const QSizeF box = size.width() < size.height() ? paper : paper.transposed();
    const double f = std::min(box.width() / size.width(), box.height() / size.height());
    // On A4 (about 595 × 842 points) an image of 1000 × 1500 gets f = 0.561 and shrinks to about
    // 561 × 842. A factor of 0.996 rounds to 100 and leaves the image alone; 0.994 rounds to 99
    // and shrinks it.
    if (std::lround(f * 100) >= 100)
        return image;
    return imageToSize(image, size * f);
}

QSizeF scaledSize(QSizeF size, int fromDPI, int toDPI)
{
    if (fromDPI == 0)
        return size;
    // The cast prevents integer division, which would turn 150 / 300 into 0. With it, 2480 × 3508
    // becomes 1240 × 1754.
    return size * (double(toDPI) / fromDPI);
}
