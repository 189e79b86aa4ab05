#include "import/PDFTextRecognizer.h"

#include "import/VelOCRVision.h"
#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFImagePreparation.h"
#include "pdf/SmartPDFPage.h"
#include "platform/foundation/Vel.h"
#include "platform/foundation/VelLogger.h"

#include <QUuid>

#include <memory>

namespace {

// What a page came from and how it is turned: the fields of a page record that recognition
// reads and writes.
struct PageRecord {
    QString id;
    std::shared_ptr<SmartPDFPage> originalPage;
    std::optional<SmartImage> originalImage;
    int originalPageRotation = 0;
    int rotation = 0;
    int textRotation = 0;
    std::optional<SmartFoundPage> foundPage;
};

// The picture recognition reads: the original image turned by the record's rotation, else the
// original page drawn as displayed with the rotation added.
std::optional<SmartImage> recognitionImage(const PageRecord& record)
{
    if (record.originalImage) {
        VelLogger::shared().verbose(QStringLiteral("Use original image with dpi=%1").arg(record.originalImage->smartDPI()));
        return record.originalImage->smartImageWithRotation(record.rotation);
    }
    if (record.originalPage) {
        VelLogger::shared().verbose(QStringLiteral("Use original page"));
        // A copy, so the page that other records and documents share is never turned.
        SmartPDFPage turned = *record.originalPage;
        turned.setRotation(turned.rotation() + record.rotation);
        SmartImage image = ocrImage(turned);
        if (image.isEmpty())
            return std::nullopt;
        return image;
    }
    logWarn(QStringLiteral("No matching original found!"));
    return std::nullopt;
}

// The page of the record with its found content as text layer.
std::shared_ptr<SmartPDFPage> makePage(const PageRecord& record)
{
    std::shared_ptr<SmartPDFPage> page;
    if (record.originalImage) {
        page = SmartPDFPage::fromImage(*record.originalImage);
        if (!page)
            return nullptr;
    } else if (record.originalPage) {
        page = record.originalPage->clone();
    } else {
        return nullptr;
    }
    page->setFoundPage(record.foundPage);
    page->setTextRotation(record.textRotation);
    page->setRotation(page->rotation() + record.rotation);
    for (const PDFAnnotation& annotation : record.originalPage && !record.originalImage
                                               ? record.originalPage->addedAnnotations()
                                               : QList<PDFAnnotation>())
        page->addAnnotation(annotation);
    return page;
}

}  // namespace

std::optional<QByteArray> PDFTextRecognizer::performWithData(const QByteArray& data, const QString& uti,
                                                             Progress* progress)
{
    Progress ownProgress;
    Progress& p = progress ? *progress : ownProgress;

    std::shared_ptr<SmartPDFDocument> document;
    QList<PageRecord> records;
    if (Vel::uti(uti, QStringLiteral("com.adobe.pdf"))) {
        document = SmartPDFDocument::fromData(data);
        if (document) {
            for (int i = 0; i < document->pageCount(); ++i) {
                PageRecord record;
                record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
                record.originalPage = document->page(i);
                record.originalPageRotation = record.originalPage->rotation();
                records.append(record);
            }
        } else {
            document = std::make_shared<SmartPDFDocument>();
        }
    } else if (Vel::uti(uti, QStringLiteral("public.image"))) {
        const std::optional<SmartImage> image = SmartImage::fromData(data);
        if (!image)
            return std::nullopt;
        document = std::make_shared<SmartPDFDocument>();
        if (std::shared_ptr<SmartPDFPage> page = SmartPDFPage::fromImage(*image)) {
            PageRecord record;
            record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            record.originalImage = image;
            document->insertPage(page, document->pageCount());
            records.append(record);
        }
    } else {
        return std::nullopt;
    }

    p.setTotalUnitCount(100 * records.size());
    int processed = 0;
    for (qsizetype index = 0; index < records.size(); ++index) {
        if (p.isCancelled())
            return std::nullopt;
        if (index >= document->pageCount())
            continue;
        if (processed >= recoPages)
            continue;
        PageRecord record = records[index];
        if (const std::optional<SmartImage> image = recognitionImage(record)) {
            std::optional<SmartFoundPage> found;
            VelOCRVision::perform(*image, [&found](SmartFoundPage page) { found = std::move(page); });
            record.foundPage = std::move(found);
            record.textRotation = record.originalPageRotation + record.rotation;
            if (std::shared_ptr<SmartPDFPage> page = makePage(record)) {
                document->removePage(index);
                document->insertPage(page, index);
                records[index] = record;
            }
        }
        ++processed;
        p.setCompletedUnitCount(100 * processed);
    }
    return document->dataRepresentation(false);
}
