/*
 * Reads page texts on demand and keeps them for later calls. The plain text, attributed text and
 * box queries all go through pageText(), so an offset from one fits the others. One mutex guards
 * both the page cache and the joined text; it is held to look up or store, not while a page is
 * read.
 */
#include "import/analyze/QBReceiptDocument.h"

#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/VelAssert.h"

QBReceiptDocument::QBReceiptDocument(std::shared_ptr<SmartPDFDocument> document) : m_pdfDoc(std::move(document))
{
    velAssert(m_pdfDoc != nullptr, "!!(pdfDoc)");
    m_pageCount = m_pdfDoc ? m_pdfDoc->pageCount() : 0;
}

std::shared_ptr<const std::optional<QBPDFPageText>> QBReceiptDocument::pageText(std::int64_t index) const
{
    {
        std::lock_guard lock(m_mutex);
        if (auto* cached = m_cache.object(index))
            return *cached;
    }
    // The lock is free during the read, so two threads may read the same page; the later insert
    // replaces the earlier entry.
    std::optional<QBPDFPageText> read;
    if (m_pdfDoc && index >= 0 && index < m_pageCount)
        if (std::shared_ptr<SmartPDFPage> page = m_pdfDoc->page(index))
            read = QBPDFPageText::read(*page);
    if (read && read->text.isEmpty())
        read.reset();
    auto made = std::make_shared<const std::optional<QBPDFPageText>>(std::move(read));
    std::lock_guard lock(m_mutex);
    // The cache owns just this outer pointer, so evicting a page leaves its text alive for callers
    // still holding it.
    m_cache.insert(index, new std::shared_ptr<const std::optional<QBPDFPageText>>(made));
    return made;
}

std::optional<QString> QBReceiptDocument::text() const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_text)
            return *m_text;
    }
    QString whole;
    bool any = false;
    for (std::int64_t i = 0; i < m_pageCount; ++i) {
        if (i > 0)
            whole += u'\n';
        if (std::optional<QString> page = stringForPage(i)) {
            whole += *page;
            any = true;
        }
    }
    std::lock_guard lock(m_mutex);
    // The outer optional marks the text as read even when the inner one is empty, so a PDF without
    // text is not joined again.
    m_text = any ? std::optional<QString>(whole) : std::nullopt;
    return *m_text;
}

std::optional<QString> QBReceiptDocument::stringForPage(std::int64_t index) const
{
    const auto page = pageText(index);
    if (!*page)
        return std::nullopt;
    return (*page)->text;
}

std::optional<QBAttributedString> QBReceiptDocument::attributedStringForPage(std::int64_t index) const
{
    const auto page = pageText(index);
    if (!*page)
        return std::nullopt;
    return (*page)->attributedText;
}

QRectF QBReceiptDocument::boundsForTextRange(const TextRange& range, std::int64_t index) const
{
    const auto page = pageText(index);
    if (!*page)
        return QRectF();
    return (*page)->boxOf(range);
}
