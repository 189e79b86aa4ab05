/*
 * Loads a PDF or a single image into a document manager, recognises the text of the leading pages
 * and writes the result out as a new PDF. A page goes from its record to an image, from the image
 * to found text, and back into the manager as a rebuilt page in the same place. Progress is
 * counted per page, and a cancel is looked at before each one.
 */
#include "import/PDFTextRecognizer.h"

#include "import/VelOCRVision.h"
#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "pdf/SmartPDFPageMeta.h"
#include "pdf/SmartPDFImagePreparation.h"
#include "pdf/SmartPDFPage.h"
#include "pdf/SmartPDFScanImage.h"
#include "platform/foundation/Vel.h"
#include "platform/foundation/VelLogger.h"

#include <memory>

std::optional<QByteArray> PDFTextRecognizer::performWithData(const QByteArray& data, const QString& uti,
                                                             Progress* progress)
{
    Progress ownProgress;
    Progress& p = progress ? *progress : ownProgress;

    SmartPDFDocumentManagerGeneric manager;
    if (Vel::uti(uti, QStringLiteral("com.adobe.pdf"))) {
        if (std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(data)) {
            manager.setOriginalBytes(data.size());
            manager.load(document);
            manager.setDocumentBytes(manager.originalBytes());
        }
    } else if (Vel::uti(uti, QStringLiteral("public.image"))) {
        const std::optional<SmartImage> image = SmartImage::fromData(data);
        if (!image)
            return std::nullopt;
        SmartPDFPageMeta meta;
        meta.originalImage = image;
        if (std::shared_ptr<SmartPDFPage> page = SmartPDFPage::fromImage(*image))
            manager._insert(page, -1, meta);
    } else {
        return std::nullopt;
    }

    // The loop runs over this list while pages are replaced in the manager, so each page is looked
    // up again by its id.
    const QList<SmartPDFPageMeta> records = manager.pagesMeta();
    // Two pages make 200 units, and the first one done brings the count to 100.
    p.setTotalUnitCount(100 * records.size());
    int processed = 0;
    for (const SmartPDFPageMeta& record : records) {
        if (p.isCancelled())
            return std::nullopt;
        const qsizetype index = manager.index(record.id());
        if (index == SmartPDFDocumentManagerGeneric::notFound || index >= manager.pdfDoc()->pageCount())
            continue;
        if (processed >= recoPages)
            continue;
        const std::optional<SmartPDFPageMeta> current = manager.meta(index);
        if (current) {
            // A scanned page is read from its scan; any other page is drawn.
            if (const std::optional<SmartImage> image = quickOCRImage(*current)) {
                std::optional<SmartFoundPage> found;
                // The callback writes to a local that is read just below, so this relies on
                // perform having called it before it returns.
                VelOCRVision::perform(*image, [&found](SmartFoundPage page) { found = std::move(page); });
                SmartPDFPageMeta recognised = *current;
                recognised.foundPage = std::move(found);
                recognised.syncTextRotation();
                if (std::shared_ptr<SmartPDFPage> page = manager.makePage(recognised))
                    manager.replace(manager.index(recognised.id()), page, recognised, true);
            }
        }
        // A page that gave no image counts as well, so the limit is on pages tried, not on pages
        // read.
        ++processed;
        p.setCompletedUnitCount(100 * processed);
    }
    return manager.dataRepresentation(false);
}
