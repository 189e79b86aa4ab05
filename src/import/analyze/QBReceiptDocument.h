#pragma once

#include "import/analyze/QBAttributedString.h"
#include "import/analyze/QBPDFPageText.h"

#include "platform/foundation/TextCheckingResult.h"

#include <QCache>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class SmartPDFDocument;

// The receipt parser's view of a PDF: the whole text, the plain and attributed text of each page
// (read once per page and kept in an evicting cache) and the box of a character range on a page.
// Page texts are the engine's own, so a range found in one gives its box on the same page.
//
// The cache is guarded; the rest is set up before use and only read.
class QBReceiptDocument {
public:
    // Pages whose texts stay cached at once.
    static constexpr int cachedPages = 64;

    explicit QBReceiptDocument(std::shared_ptr<SmartPDFDocument> document);

    std::int64_t pageCount() const { return m_pageCount; }
    const std::shared_ptr<SmartPDFDocument>& pdfDoc() const { return m_pdfDoc; }

    // The text comes from text recognition; set by the caller.
    bool isOCR() const { return m_ocr; }
    void setOcr(bool ocr) { m_ocr = ocr; }

    // The texts of all pages joined by a line feed, read on first use; nothing when no page has
    // text.
    std::optional<QString> text() const;
    // The text of page `index`; nothing for a page without text or outside the document.
    std::optional<QString> stringForPage(std::int64_t index) const;
    // The same with a font attribute on every word.
    std::optional<QBAttributedString> attributedStringForPage(std::int64_t index) const;
    // The union of the boxes of the range's characters on page `index` (page space); a null
    // rectangle when none of them has a box.
    QRectF boundsForTextRange(const TextRange& range, std::int64_t index) const;

    // The page's text with its boxes and lines, cached; nothing for a page without text.
    std::shared_ptr<const std::optional<QBPDFPageText>> pageText(std::int64_t index) const;

private:

    std::shared_ptr<SmartPDFDocument> m_pdfDoc;
    std::int64_t m_pageCount = 0;
    bool m_ocr = false;
    mutable std::mutex m_mutex;
    mutable QCache<std::int64_t, std::shared_ptr<const std::optional<QBPDFPageText>>> m_cache{cachedPages};
    mutable std::optional<std::optional<QString>> m_text;
};
