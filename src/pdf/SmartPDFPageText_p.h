#pragma once

// The text of a page as one string with the box of every UTF-16 unit, and its lines, built
// from what the text reader gives: words joined by a blank where a gap follows, lines by a
// line break.

#include "platform/pdf/PdfFile.h"
#include "pdf/SmartFoundBox.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

struct SmartPDFPageText {
    struct Line {
        qsizetype start = 0;
        qsizetype length = 0;
        QRectF box;  // PDF user space
    };

    QString text;
    // One box per unit of `text`, PDF user space; null for the blanks and line breaks between
    // words and lines.
    QList<QRectF> unitBoxes;
    QList<Line> lines;

    // The text of a page; nothing when the reader cannot read the page.
    static std::optional<SmartPDFPageText> read(const PdfFile& file, int index);

    // The union of the boxes of the units in [start, start + length); a null rectangle when
    // none of them has one.
    QRectF boxOf(qsizetype start, qsizetype length) const;
};

// A rectangle of PDF user space as a found box of the page whose media box is given: x from
// the media box's left edge, y from its top edge downwards.
SmartFoundBox foundBox(const QRectF& rect, const QRectF& mediaBox);
