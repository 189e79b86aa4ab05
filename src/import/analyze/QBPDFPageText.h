#pragma once

#include "import/analyze/QBAttributedString.h"

#include "platform/foundation/TextCheckingResult.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

class SmartPDFPage;

// The text of one PDF page as the PDF engine reads it: the words of each line joined by a blank
// where a gap follows, the lines joined by a line feed (the same text SmartPDFPage::string()
// gives), with the box of every UTF-16 unit, the lines with their boxes and ranges, and the text
// with a font attribute on every word.
//
// The engine's text reader gives boxes but no font names, so each word's font carries its point
// size as measured from the word's box and no name; its weight then reads as regular.
struct QBPDFPageText {
    struct Line {
        TextRange range;
        QRectF box;  // page space
    };

    QString text;
    QList<QRectF> unitBoxes;  // one per unit of `text`; null for the blanks and breaks between words
    QList<Line> lines;
    QBAttributedString attributedText;

    // The text of the page; nothing when the page cannot be read or holds no text at all.
    static std::optional<QBPDFPageText> read(const SmartPDFPage& page);

    // The union of the boxes of the units in the range; a null rectangle when none has one.
    QRectF boxOf(const TextRange& range) const;

    // Point size of a word's font from the height of its box, to a tenth of a point: the reader
    // makes the box from the font's ascent and descent at its size, so the height grows with the
    // size (0.925 of it for Helvetica, a little more than the size for most embedded fonts).
    static double pointSizeForBoxHeight(double height);
};
