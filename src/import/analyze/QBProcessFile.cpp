/*
 * Runs the receipt parser over PDF data and writes what it found to a document entity. Analysis
 * comes first, because storing the basic values needs its kept result. Data that cannot be opened
 * and pages without any text end in an exception, whereas text that is merely too short gives an
 * empty answer.
 */
#include "import/analyze/QBProcessFile.h"

#include "import/analyze/QBPDFDocument.h"
#include "import/analyze/QBProcessFileError.h"
#include "import/analyze/QBReceiptDocument.h"
#include "import/analyze/QBReceiptParser.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityRelations.h"
#include "model/QBGlobal.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/VelAssert.h"

std::optional<QBReceiptParserResult> QBProcessFile::analyzePDF()
{
    velAssert(m_data.size() > 0, "self.data.length > 0");
    // Clearing first means that a run which throws or finds too little leaves no older result to
    // be stored.
    m_result.reset();

    std::shared_ptr<QBPDFDocument> pdf = m_data.isEmpty() ? nullptr : QBPDFDocument::fromData(m_data);
    if (!pdf)
        throw QBProcessFileError(QStringLiteral("Could not open document"));
    auto document = std::make_shared<QBReceiptDocument>(pdf->pdfDocument());
    document->setOcr(pdf->isOCRDocument());

    QBReceiptParser parser;
    parser.setDoc(document);
    // A currency set on this object wins over the global one; with neither, the parser gets an
    // empty code.
    parser.setDefaultCurrency(m_defaultCurrency ? *m_defaultCurrency
                                                : QBGlobal::sharedObject().currentCurrencyCode().value_or(QString()));
    parser.setTaxes(m_taxRates);
    parser.work();
    QBReceiptParserResult result = parser.result();

    // One page with text is enough, so the search stops at the first.
    bool anyText = false;
    for (const std::shared_ptr<SmartPDFPage>& page : pdf->pdfDocument()->smartPages()) {
        const std::optional<QString> text = page->string();
        if (text && !text->isEmpty()) {
            anyText = true;
            break;
        }
    }
    if (!anyText)
        throw QBProcessFileError(QStringLiteral("Text extraction found no content"));

    // Surrounding white space does not count towards the minimum length.
    if (result.text.value_or(QString()).trimmed().size() < minimumTextLength)
        return std::nullopt;
    m_result = std::move(result);
    return m_result;
}

bool QBProcessFile::storeBasicValuesForDocumentEntity(DocumentEntity* document) const
{
    if (!m_result || !document)
        return false;
    document->setContent(m_result->text.value_or(QString()));
    return true;
}

bool QBProcessFile::storeGuessesForDocumentEntity(DocumentEntity* document) const
{
    // Without a guessed sender the document is left as it is, and the answer is still true.
    if (SenderEntity* sender = DocumentEntityRelations::guessSender(document))
        DocumentEntityRelations::setSmartSender(document, sender, false, true);
    return true;
}
