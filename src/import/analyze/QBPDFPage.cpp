/*
 * Measures a page and rebuilds its text in reading order while the object is constructed. The
 * engine's lines are normalised, sorted from top to bottom, grouped into rows by vertical overlap,
 * then ordered from left to right and joined. The offset of each line in the rebuilt text is kept,
 * so that a later lookup can lead from there back to the engine's text. That lookup relies on
 * normalising never changing a line's length.
 */
#include "import/analyze/QBPDFPage.h"

#include "pdf/SmartPDFPage.h"
#include "platform/foundation/VelAssert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool nearA4Side(double side, double a4)
{
    // A sheet of 612 by 792 points fails: the short side is 17 off, but the long side is 50 off,
    // more than the tolerance.
    return side == a4 || std::abs(std::abs(side) - a4) < QBPDFPage::a4Tolerance;
}

QChar plainCharacter(char16_t c)
{
    switch (c) {
    case 0x0000:
    case 0x00A0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case u'\n':
    case u'\r':
    case 0xFFFC:
        return u' ';
    case 0x2011:
    case 0x2043:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2022:
        return u'-';
    case u'`':
    case 0x2018:
    case 0x2019:
        return u'\'';
    case 0x201C:
    case 0x201D:
        return u'"';
    default:
        if (c >= 0x2000 && c <= 0x200A)
            return u' ';
        return QChar(c);
    }
}

}  // namespace

QBPDFPage::QBPDFPage(std::shared_ptr<SmartPDFPage> page, std::int64_t number)
    : QBPDFPage(std::move(page), number, static_cast<const std::optional<QBPDFPageText>*>(nullptr))
{
}

QBPDFPage::QBPDFPage(std::shared_ptr<SmartPDFPage> page, std::int64_t number, const std::optional<QBPDFPageText>& text)
    : QBPDFPage(std::move(page), number, &text)
{
}

QBPDFPage::QBPDFPage(std::shared_ptr<SmartPDFPage> page, std::int64_t number, const std::optional<QBPDFPageText>* text)
    : m_page(std::move(page)), m_pageNumber(number)
{
    velAssert(m_page != nullptr, "!!(page)");
    velAssert(number >= 0, "!!(pageNumber >= 0)");
    work(text);
}

QString QBPDFPage::normalizePDFString(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        c = plainCharacter(c.unicode());
    return result;
}

bool QBPDFPage::work(const std::optional<QBPDFPageText>* given)
{
    if (!m_page)
        return false;
    const QRectF media = m_page->bounds(PDFDisplayBox::mediaBox);
    const double width = media.width();
    const double height = media.height();
    const double shortSide = std::min(width, height);
    const double longSide = std::max(width, height);
    // Size and orientation are set before the text is looked at, so a page without text still
    // reports them.
    m_letter = nearA4Side(shortSide, a4Short) && nearA4Side(longSide, a4Long);
    m_landscape = width > height;

    // A null pointer means the text has yet to be read; a pointer to an empty optional means it
    // was read and there is none, so no second read happens.
    const std::optional<QBPDFPageText> text = given ? *given : QBPDFPageText::read(*m_page);
    if (!text || text->text.isEmpty())
        return false;
    for (const QBPDFPageText::Line& entry : text->lines) {
        QBPDFLine line;
        line.setString(normalizePDFString(text->text.mid(entry.range.location, entry.range.length)));
        line.setBbox(entry.box);
        line.setRange(entry.range);
        m_lines.append(line);
    }
    // Larger y comes first because y grows upwards on the page. The grouping below compares a line
    // only with the current row, so it needs this order.
    std::stable_sort(m_lines.begin(), m_lines.end(), [](const QBPDFLine& a, const QBPDFLine& b) {
        const QRectF boxA = a.bbox();
        const QRectF boxB = b.bbox();
        if (boxA.y() != boxB.y())
            return boxA.y() > boxB.y();
        return boxA.x() < boxB.x();
    });

    // Rows: lines whose vertical extents overlap the row's common band.
    QList<QList<QBPDFLine>> rows;
    QList<QBPDFLine> row;
    constexpr double unbounded = std::numeric_limits<double>::max() / 4;
    // The starting band is practically endless so that the first line joins the still empty row; a
    // quarter of the largest double leaves room for doubling without overflow.
    QRectF band(0, -unbounded, 1, 2 * unbounded);
    for (const QBPDFLine& line : m_lines) {
        const QRectF lineBand(0, line.bbox().y(), 1, line.bbox().height());
        if (band.intersects(lineBand)) {
            // The band shrinks to what all lines of the row share, which stops rows from chaining.
            // With extents 100–112 and 95–105 the band is 100–105, so a line at 90–99 starts a new
            // row although it overlaps the second line.
            band = band.intersected(lineBand);
            row.append(line);
        } else {
            rows.append(row);
            row = {line};
            band = lineBand;
        }
    }
    rows.append(row);

    QBAttributedString rebuilt;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QList<QBPDFLine>& lines = rows[r];
        // Lines of one row may differ slightly in y, so the page order above need not run from
        // left to right within it.
        std::stable_sort(lines.begin(), lines.end(),
                         [](const QBPDFLine& a, const QBPDFLine& b) { return a.bbox().x() < b.bbox().x(); });
        if (r > 0)
            rebuilt.append(QStringLiteral("\n"));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                rebuilt.append(QStringLiteral(" "));
            // The offset is taken after the separator and before the line is appended, so it
            // points at the line's first character.
            m_rebuiltLines.append({rebuilt.length(), lines[i]});
            rebuilt.append(lines[i].attributedString());
        }
    }
    m_string = rebuilt.string();
    m_attributedString = std::move(rebuilt);
    return true;
}

TextRange QBPDFPage::originalRangeForRange(const TextRange& range) const
{
    for (const auto& [offset, line] : m_rebuiltLines) {
        const qsizetype length = line.string().size();
        // The end is inclusive, so the separator after a line counts as that line's end. For a
        // line of length 5 at offset 10 whose engine range starts at 40, location 12 becomes 42
        // and 15 becomes 45. The length is passed on unchanged, even when the range runs past the
        // line.
        if (range.location >= offset && range.location <= offset + length)
            return TextRange{line.range().location + (range.location - offset), range.length};
    }
    return range;
}
