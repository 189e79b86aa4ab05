/*
 * Flattens the engine's lines and words into one page string and, in the same pass, builds a box
 * for each UTF-16 unit, the line ranges and the attributed text. Text, boxes and attributed text
 * must grow together, since an index into one is used for the others. Box lookups for a range
 * depend on that alignment.
 */
#include "import/analyze/QBPDFPageText.h"

#include "import/analyze/QBPDFFont.h"
#include "pdf/SmartPDFPage.h"

#include <algorithm>
#include <cmath>

std::optional<QBPDFPageText> QBPDFPageText::read(const SmartPDFPage& page)
{
    if (!page.file())
        return std::nullopt;
    Result<QList<PdfTextLine>> lines = page.file()->text(page.fileIndex());
    if (!lines || lines.value().isEmpty())
        return std::nullopt;
    QBPDFPageText result;
    for (const PdfTextLine& line : lines.value()) {
        if (!result.text.isEmpty()) {
            result.text += u'\n';
            // The line feed gets a null box, which keeps the index of a unit and its box the same.
            result.unitBoxes.append(QRectF());
            result.attributedText.append(QStringLiteral("\n"));
        }
        Line entry;
        // Taken after the line feed, so a line's range excludes the break before it.
        entry.range.location = result.text.size();
        for (qsizetype w = 0; w < line.words.size(); ++w) {
            const PdfTextWord& word = line.words[w];
            result.text += word.text;
            result.unitBoxes.append(word.unitBoxes);
            // A word whose unit boxes fall short keeps the text and unit count aligned.
            while (result.unitBoxes.size() < result.text.size())
                result.unitBoxes.append(word.box);
            QBPDFFont font;
            font.pointSize = pointSizeForBoxHeight(word.box.height());
            result.attributedText.append(word.text, {{QBAttributedString::fontAttribute, font.toValue()}});
            entry.box = entry.box.isNull() ? word.box : entry.box.united(word.box);
            // A gap after the last word is dropped; the line break already separates it from what
            // follows.
            if (word.spaceAfter && w + 1 < line.words.size()) {
                result.text += u' ';
                result.unitBoxes.append(QRectF());
                result.attributedText.append(QStringLiteral(" "));
            }
        }
        entry.range.length = result.text.size() - entry.range.location;
        result.lines.append(entry);
    }
    return result;
}

QRectF QBPDFPageText::boxOf(const TextRange& range) const
{
    QRectF box;
    if (!range.found())
        return box;
    // Both ends are clamped to the stored boxes, so a range reaching beyond the text yields the
    // union of the part that exists.
    const qsizetype end = std::min(range.end(), unitBoxes.size());
    for (qsizetype i = std::max<qsizetype>(range.location, 0); i < end; ++i) {
        const QRectF& unit = unitBoxes[i];
        if (unit.isNull())
            continue;
        box = box.isNull() ? unit : box.united(unit);
    }
    return box;
}

double QBPDFPageText::pointSizeForBoxHeight(double height)
{
    // A height of 11.08 becomes 110.8, rounds to 111 and gives 11.1.
    return std::round(height * 10) / 10;
}
