#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class SmartPDFDocument;

// A PDF document for the receipt parser, with one question of its own: was it written by a
// text-recognition program? Its Creator is tried against the creator patterns (this system's
// own recognised PDFs, "Billvane/... (OCR)", and the usual scanning and recognition programs),
// then its Producer against the producer patterns; each pattern is anchored at the start and
// ignores case.
class QBPDFDocument {
public:
    explicit QBPDFDocument(std::shared_ptr<SmartPDFDocument> document);

    // The document of PDF data; nothing when the data cannot be read as PDF.
    static std::shared_ptr<QBPDFDocument> fromData(const QByteArray& data);

    const std::shared_ptr<SmartPDFDocument>& pdfDocument() const { return m_document; }

    bool isOCRDocument() const;
    // The same test for given attribute texts (empty: the attribute is missing).
    static bool isOCRDocument(const QString& creator, const QString& producer);

private:
    std::shared_ptr<SmartPDFDocument> m_document;
};
