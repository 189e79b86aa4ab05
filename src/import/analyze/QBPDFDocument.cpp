/*
 * Decides from a PDF's Creator and Producer texts whether a recognition or scanning program wrote
 * it. The instance method takes both texts from the wrapped document and hands them to the static
 * test, which can also be used without a document. Both go through one shared pair of pattern
 * lists.
 */
#include "import/analyze/QBPDFDocument.h"

#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/QBRegex.h"

#include <QList>

namespace {

struct Patterns {
    QList<QBRegex> creators;
    QList<QBRegex> producers;
};

const Patterns& patterns()
{
    // Blanks in these patterns are literal, so only case is ignored.
    static const Patterns shared = [] {
        // The lists are compiled on the first call and then reused; C++ runs this initialiser once
        // even when several threads arrive together.
        Patterns made;
        for (const char* pattern : {R"(^Billvane\/.*?\(OCR\))", "^ABBYY FineReader", "^OCRKit", "^DEVONthink",
                                    "^ScanSnap", "^Canon", "^Scanbot", "^macOS .*? Quartz PDFContext"})
            made.creators.append(QBRegex(QString::fromLatin1(pattern), QBRegex::CaseInsensitive));
        for (const char* pattern : {"^Adobe Acrobat .*? Paper Capture Plug-in", "^macOS .*? Quartz PDFContext"})
            made.producers.append(QBRegex(QString::fromLatin1(pattern), QBRegex::CaseInsensitive));
        return made;
    }();
    return shared;
}

bool matchesAny(const QList<QBRegex>& expressions, const QString& text)
{
    for (const QBRegex& expression : expressions)
        if (expression.firstMatchInString(text))
            return true;
    return false;
}

}  // namespace

QBPDFDocument::QBPDFDocument(std::shared_ptr<SmartPDFDocument> document) : m_document(std::move(document)) {}

std::shared_ptr<QBPDFDocument> QBPDFDocument::fromData(const QByteArray& data)
{
    std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(data);
    if (!document)
        return nullptr;
    return std::make_shared<QBPDFDocument>(std::move(document));
}

bool QBPDFDocument::isOCRDocument() const
{
    // The constructor accepts a null document, which counts as not recognised.
    if (!m_document)
        return false;
    return isOCRDocument(m_document->creator(), m_document->producer());
}

bool QBPDFDocument::isOCRDocument(const QString& creator, const QString& producer)
{
    // A Creator that matches nothing does not settle the answer; the Producer is still tried, so
    // either text alone can make the result true.
    if (!creator.isEmpty() && matchesAny(patterns().creators, creator))
        return true;
    if (producer.isEmpty())
        return false;
    return matchesAny(patterns().producers, producer);
}
