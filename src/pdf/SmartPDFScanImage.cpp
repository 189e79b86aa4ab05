/*
 * Picks the picture for text recognition: the page's own scan where there is one, otherwise the
 * one smartOCRImage() makes.
 */
#include "pdf/SmartPDFScanImage.h"

#include "pdf/SmartPDFImagePreparation.h"
#include "platform/foundation/VelLogger.h"

std::optional<SmartImage> ocrScanImage(const SmartPDFPage& page)
{
    if (!page.file())
        return std::nullopt;
    const std::optional<QImage> scan = page.file()->scanImage(page.fileIndex(), page.rotation(), ocrMaxDPI);
    if (!scan)
        return std::nullopt;
    const QSizeF media = page.bounds(PDFDisplayBox::mediaBox).size();
    // The scan comes back already turned, so its size in points must be turned too: a 600 x 800
    // page at 90 degrees is 800 x 600.
    const QSizeF displayed = pdfQuarterTurn(page.rotation()) % 180 == 0 ? media : media.transposed();
    return SmartImage::fromBitmap(*scan, displayed);
}

std::optional<SmartImage> quickOCRImage(const SmartPDFPageMeta& meta)
{
    if (!meta.originalImage && meta.originalPage) {
        // A copy is turned, so pages shared with other records and documents never change.
        SmartPDFPage turned = *meta.originalPage;
        turned.setRotation(turned.rotation() + meta.rotation);
        if (std::optional<SmartImage> scan = ocrScanImage(turned)) {
            VelLogger::shared().verbose(QStringLiteral("Use the scan of the original page with dpi=%1").arg(scan->smartDPI()));
            return scan;
        }
    }
    // Reached for image records, for records without an original page and for pages that gave no
    // scan.
    return smartOCRImage(meta);
}
