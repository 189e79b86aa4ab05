// Page building of the document manager: a new page made from a page record, and the two
// record-driven edits that swap such a page in (applying a changed record, turning a page).
#include "pdf/SmartPDFDocumentManagerGeneric.h"

#include "pdf/SmartPDFDocumentManagerDelegate.h"
#include "pdf/SmartPDFImagePreparation.h"

std::shared_ptr<SmartPDFPage> SmartPDFDocumentManagerGeneric::makePage(const SmartPDFPageMeta& meta)
{
    std::shared_ptr<SmartPDFPage> page;
    if (meta.originalImage) {
        // Without a preset the re-encoding gives the image itself.
        const SmartImageMeta encoded = optimizeImage(*meta.originalImage, meta.squeeze.get());
        page = SmartPDFPage::fromImage(encoded.image);
        if (!page)
            return nullptr;
        page->setFoundPage(meta.foundPage);
        page->setTextRotation(meta.textRotation);
    } else {
        if (!meta.originalPage)
            return nullptr;
        if (meta.squeeze) {
            // A page with text of its own keeps it through the found content, so it may always
            // become its picture; a scan only when the picture is not larger than the page.
            const bool keepsText = meta.foundPage.has_value() && meta.originalPageHasText;
            const std::optional<SmartImageMeta> rendered = optimizeImage(*meta.originalPage, *meta.squeeze);
            bool useImage = rendered.has_value();
            if (useImage && !keepsText) {
                const std::shared_ptr<SmartPDFDocument> alone = meta.originalPage->makeDocument();
                const std::optional<QByteArray> data = alone ? alone->dataRepresentation() : std::nullopt;
                if (data && data->size() < rendered->count)
                    useImage = false;
            }
            if (useImage) {
                page = SmartPDFPage::fromImage(rendered->image);
                if (page) {
                    page->setFoundPage(meta.foundPage ? meta.foundPage : meta.originalPage->foundPageByLines());
                    // The picture already shows the original page's rotation.
                    page->setTextRotation(meta.textRotation - meta.originalPageRotation);
                }
            }
        }
        if (!page) {
            page = meta.originalPage->clone();
            page->setFoundPage(meta.foundPage);
            page->setTextRotation(meta.textRotation);
        }
    }
    page->setRotation(page->rotation() + meta.rotation);
    if (meta.originalAnnotations)
        for (const PDFAnnotation& annotation : *meta.originalAnnotations)
            page->addAnnotation(annotation);
    if (const std::shared_ptr<SmartPDFDocumentManagerDelegate> receiver = delegate())
        receiver->documentManagerDidMakePage(page);
    return page;
}

void SmartPDFDocumentManagerGeneric::apply(const SmartPDFPageMeta& meta, bool force)
{
    std::shared_ptr<SmartPDFPage> page = makePage(meta);
    if (!page)
        return;
    replace(index(meta.id()), std::move(page), meta, force);
}

void SmartPDFDocumentManagerGeneric::rotate(qsizetype index, bool left)
{
    if (index < 0 || index >= pageCount())
        return;
    std::optional<SmartPDFPageMeta> turned = meta(index);
    if (!turned)
        return;
    turned->rotation += left ? -90 : 90;
    apply(*turned, true);
}
