/*
 * Flattens a page's lines and words into one string with a box per unit, finds the area of a range
 * of it, and converts such areas to top-down found boxes.
 */
#include "pdf/SmartPDFPageText_p.h"

std::optional<SmartPDFPageText> SmartPDFPageText::read(const PdfFile& file, int index)
{
    Result<QList<PdfTextLine>> lines = file.text(index);
    if (!lines)
        return std::nullopt;
    SmartPDFPageText page;
    for (const PdfTextLine& line : lines.value()) {
        // The break goes in before a line, so none trails the text. It gets a null box because
        // unitBoxes must stay in step with text for boxOf() to index it.
        if (!page.text.isEmpty()) {
            page.text += QLatin1Char('\n');
            page.unitBoxes.append(QRectF());
        }
        Line entry;
        entry.start = page.text.size();
        for (qsizetype w = 0; w < line.words.size(); ++w) {
            const PdfTextWord& word = line.words[w];
            page.text += word.text;
            page.unitBoxes.append(word.unitBoxes);
            entry.box = entry.box.isNull() ? word.box : entry.box.united(word.box);
            if (word.spaceAfter && w + 1 < line.words.size()) {
                page.text += QLatin1Char(' ');
                page.unitBoxes.append(QRectF());
            }
        }
        entry.length = page.text.size() - entry.start;
        page.lines.append(entry);
    }
    return page;
}

QRectF SmartPDFPageText::boxOf(qsizetype start, qsizetype length) const
{
    QRectF box;
    // The range is cut to the existing units: start 3 and length 10 on 8 units reads units 3 to 7.
    const qsizetype end = std::min(start + length, unitBoxes.size());
    for (qsizetype i = std::max<qsizetype>(start, 0); i < end; ++i) {
        const QRectF& unit = unitBoxes[i];
        if (unit.isNull())
            continue;
        box = box.isNull() ? unit : box.united(unit);
    }
    return box;
}

SmartFoundBox foundBox(const QRectF& rect, const QRectF& mediaBox)
{
    SmartFoundBox box;
    box.x = rect.x() - mediaBox.x();
    // On a media box from 0 to 800, a rectangle at y 700 of height 20 gets 800 - 720 = 80.
    box.y = (mediaBox.y() + mediaBox.height()) - (rect.y() + rect.height());
    box.w = rect.width();
    box.h = rect.height();
    return box;
}
