#pragma once

#include "import/analyze/QBAttributedString.h"
#include "import/analyze/QBPDFLine.h"
#include "import/analyze/QBPDFPageText.h"

#include "platform/foundation/TextCheckingResult.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class SmartPDFPage;

// One PDF page for the receipt parser: whether it has A4 size and is landscape, and its text
// rebuilt row by row from the engine's lines (lines whose vertical extents overlap form one row,
// left to right, joined by a blank; rows top to bottom, joined by a line feed). Complete when
// constructed; not changed afterwards.
class QBPDFPage {
public:
    // The A4 sheet in points, and the tolerance of the size test on each side (exclusive).
    static constexpr double a4Short = 595;
    static constexpr double a4Long = 842;
    static constexpr double a4Tolerance = 47.6;

    QBPDFPage(std::shared_ptr<SmartPDFPage> page, std::int64_t number);
    // The same from the page's text as already read (nothing: the page has no text), so that a
    // caller holding it does not read it twice.
    QBPDFPage(std::shared_ptr<SmartPDFPage> page, std::int64_t number, const std::optional<QBPDFPageText>& text);

    // The text with every typographic space, dash and quote replaced by its plain form (NUL and
    // exotic spaces, line feeds and carriage returns by a blank; U+2011, U+2012, U+2013, U+2014,
    // U+2043, U+2022 by '-'; '`', U+2018, U+2019 by '\''; U+201C, U+201D by '"'). One unit for
    // one, so the result has the length of the input.
    static QString normalizePDFString(const QString& text);

    const std::shared_ptr<SmartPDFPage>& pdfPage() const { return m_page; }
    std::int64_t pageNumber() const { return m_pageNumber; }
    const QList<QBPDFLine>& lines() const { return m_lines; }
    // The rebuilt text; nothing for a page without text.
    const std::optional<QString>& string() const { return m_string; }
    const std::optional<QBAttributedString>& attributedString() const { return m_attributedString; }
    bool isLandscape() const { return m_landscape; }
    bool isLetter() const { return m_letter; }

    // A location in the rebuilt text carried over into the engine's page text through the line
    // that holds it; the range unchanged when no line does.
    TextRange originalRangeForRange(const TextRange& range) const;

private:
    // `text` is the page's text as read, or null to read it here.
    QBPDFPage(std::shared_ptr<SmartPDFPage> page, std::int64_t number, const std::optional<QBPDFPageText>* text);
    bool work(const std::optional<QBPDFPageText>* text);

    std::shared_ptr<SmartPDFPage> m_page;
    std::int64_t m_pageNumber = 0;
    QList<QBPDFLine> m_lines;
    // The lines as they stand in the rebuilt text, with their offsets there.
    QList<std::pair<qsizetype, QBPDFLine>> m_rebuiltLines;
    std::optional<QString> m_string;
    std::optional<QBAttributedString> m_attributedString;
    bool m_landscape = false;
    bool m_letter = false;
};
