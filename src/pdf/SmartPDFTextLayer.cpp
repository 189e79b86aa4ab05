/*
 * Builds the PDF content that lays recognised text over a page, so it can be selected and searched
 * without being seen. invisibleTextLayerContent is the way in: it takes the found items and the
 * page's box, has drawInvisibleText write one text object per item, and puts the turn from
 * textRotationTransform in front. Each text is converted to one-byte codes first, and the same
 * codes are measured and written, so the stretch that fits a text to its box matches what is
 * drawn. Unusable items are skipped, and if nothing remains the layer is empty.
 */
#include "pdf/SmartPDFTextLayer.h"

#include "platform/foundation/VelLogger.h"
#include "platform/pdf/PdfWriter.h"

#include <array>
#include <cmath>

namespace {

// Helvetica's advance widths (per 1000) of the WinAnsiEncoding codes 32 to 255; 0 for the
// codes the encoding leaves empty.
constexpr std::array<short, 224> helveticaWidths = {
    // 32 - 63
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
    // 64 - 95
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
    // 96 - 127
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 0,
    // 128 - 159
    556, 0, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,
    0, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 0, 500, 667,
    // 160 - 191
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    // 192 - 223
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
    // 224 - 255
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,
};

// The WinAnsiEncoding code of a character; '?' for one the encoding lacks.
unsigned char winAnsiCode(char16_t c)
{
    // Control characters such as tabs become blanks, so every code is at least 32, which widthOf()
    // relies on for its index.
    if (c < 0x20)
        return ' ';
    if (c < 0x7f || (c >= 0xa0 && c <= 0xff))
        return static_cast<unsigned char>(c);
    switch (c) {
    case u'€': return 0x80;
    case u'‚': return 0x82;
    case u'ƒ': return 0x83;
    case u'„': return 0x84;
    case u'…': return 0x85;
    case u'†': return 0x86;
    case u'‡': return 0x87;
    case u'ˆ': return 0x88;
    case u'‰': return 0x89;
    case u'Š': return 0x8a;
    case u'‹': return 0x8b;
    case u'Œ': return 0x8c;
    case u'Ž': return 0x8e;
    case u'‘': return 0x91;
    case u'’': return 0x92;
    case u'“': return 0x93;
    case u'”': return 0x94;
    case u'•': return 0x95;
    case u'–': return 0x96;
    case u'—': return 0x97;
    case u'˜': return 0x98;
    case u'™': return 0x99;
    case u'š': return 0x9a;
    case u'›': return 0x9b;
    case u'œ': return 0x9c;
    case u'ž': return 0x9e;
    case u'Ÿ': return 0x9f;
    }
    return '?';
}

QByteArray winAnsi(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A pair of surrogates is one character the encoding cannot hold.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        // A pair gives one '?', since the loop has stepped over its first half, and a lone
        // surrogate gives one as well.
        out += char(winAnsiCode(text[i].isSurrogate() ? u'?' : text[i].unicode()));
    }
    return out;
}

double widthOf(const QByteArray& codes)
{
    double width = 0;
    // The cast comes before the subtraction because char may be signed, which would make codes
    // from 128 up negative. "Ai" has codes 65 and 105, so 667 + 222 = 889.
    for (const char c : codes)
        width += helveticaWidths[static_cast<unsigned char>(c) - 32];
    return width;
}

QByteArray number(double value)
{
    // Also keeps tiny negative values from being written as "-0.000".
    if (std::abs(value) < 0.0005)
        return "0";
    // Fixed notation is needed because PDF numbers have no exponent. There are always three
    // decimals, so trimming stops at the point: 100 goes from "100.000" to "100." to "100", and
    // 0.5 becomes "0.5".
    QByteArray text = QByteArray::number(value, 'f', 3);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

QByteArray pdfLiteral(const QByteArray& codes)
{
    QByteArray out = "(";
    for (const char c : codes) {
        // Unescaped, a parenthesis could end or nest the string and a backslash would start an
        // escape.
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

bool isFiniteValue(double v) { return std::isfinite(v); }

// Helvetica's descender: the baseline stands this far (per size) above the box's lower edge,
// so the glyphs' box as readers compute it starts on the lower edge of the found box.
constexpr double descender = 0.207;

}  // namespace

double helveticaWidth(QStringView text) { return widthOf(winAnsi(text)); }

QByteArray textRotationTransform(int textRotation, const QRectF& bounds)
{
    // The remainder keeps its sign, so 450 becomes 90 and -90 stays -90, which the sine and cosine
    // handle alike.
    const int a = textRotation % 360;
    if (a == 0 || bounds.width() <= 0 || bounds.height() <= 0)
        return {};
    const double cx = bounds.center().x();
    const double cy = bounds.center().y();
    const bool halfTurns = a % 180 == 0;
    // A quarter turn swaps the sides, so the layer is stretched first to fill the box again: on
    // 600 x 800, x grows by 1.333 and y shrinks to 0.75.
    const double sx = halfTurns ? 1.0 : bounds.height() / bounds.width();
    const double sy = halfTurns ? 1.0 : bounds.width() / bounds.height();
    const double radians = a * M_PI / 180.0;
    // Exact values for quarter turns, so the matrix carries no rounding noise.
    const auto exact = [](double v) { return std::abs(v - std::round(v)) < 1e-12 ? std::round(v) : v; };
    const double cosA = exact(std::cos(radians));
    const double sinA = exact(std::sin(radians));
    const double m11 = cosA * sx, m12 = sinA * sx, m21 = -sinA * sy, m22 = cosA * sy;
    // The shift keeps the centre in place. For 90 degrees on a 600 x 800 box at the origin, dx is
    // 300 + 0.75 * 400 = 600 and dy is 400 - 1.333 * 300 = 0.
    const double dx = cx - (m11 * cx + m21 * cy);
    const double dy = cy - (m12 * cx + m22 * cy);
    return number(m11) + ' ' + number(m12) + ' ' + number(m21) + ' ' + number(m22) + ' ' + number(dx) + ' ' +
           number(dy) + " cm\n";
}

QByteArray drawInvisibleText(const SmartFoundPage& found, const QRectF& bounds, bool debug)
{
    if (!found.size || !found.items)
        return {};
    const std::optional<QSizeF> size = found.size->size();
    // The negated comparisons also reject NaN, and the size is a divisor below.
    if (!size || !(size->width() > 0) || !(size->height() > 0) || !isFiniteValue(size->width()) || !isFiniteValue(size->height()))
        return {};
    const QList<SmartFoundItem>& items = *found.items;
    VelLogger::shared().verbose(QStringLiteral("Draws %1 found items. debug = %2")
                                    .arg(items.size())
                                    .arg(debug ? QStringLiteral("true") : QStringLiteral("false")));

    // Found boxes are in units of the found size, with y downwards. With a found size of 1200 x
    // 1600 on a 600 x 800 page both factors are 0.5, so a box at y 100 of height 40 gets its lower
    // edge at (1600 - 100 - 40) * 0.5 = 730 and height 20.
    const double kx = bounds.width() / size->width();
    const double ky = bounds.height() / size->height();
    const double H = size->height();
    const QByteArray font = "/" + PdfWriter::overlayFontName;

    QByteArray out;
    bool alternate = true;
    for (const SmartFoundItem& item : items) {
        if (!item.text || !item.box)
            continue;
        const std::optional<QRectF> box = item.box->rect();
        if (!box)
            continue;
        if (item.text->trimmed().isEmpty())
            continue;
        // The box flipped to a lower-left origin and scaled onto the page's box.
        const QRectF r(bounds.left() + box->x() * kx, bounds.top() + (H - box->y() - box->height()) * ky,
                       box->width() * kx, box->height() * ky);
        if (!isFiniteValue(r.x()) || !isFiniteValue(r.y()) || !(r.width() > 0) || !(r.height() > 0) || !isFiniteValue(r.width()) ||
            !isFiniteValue(r.height()))
            continue;
        const QByteArray codes = winAnsi(*item.text);
        const double fontSize = r.height();
        const double naturalWidth = widthOf(codes) * fontSize / 1000.0;
        if (!(naturalWidth > 0))
            continue;
        // The font size follows the box's height, so the width is fitted by stretching: "Ai" at
        // size 20 is 17.78 wide, and a box of 35.56 gives 2, written as 200 percent.
        const double hs = r.width() / naturalWidth;

        if (debug) {
            // Alternating frame colours keep neighbouring boxes apart in the debug picture.
            out += alternate ? "0 1 0 RG " : "0 1 1 RG ";
            out += number(r.x()) + ' ' + number(r.y()) + ' ' + number(r.width()) + ' ' + number(r.height()) +
                   " re S\n";
            alternate = !alternate;
        }
        out += "BT ";
        // Rendering mode 3 neither fills nor strokes the glyphs but leaves the text in the page;
        // debug fills them in red.
        out += debug ? "0 Tr 1 0 0 rg " : "3 Tr ";
        out += font + ' ' + number(fontSize) + " Tf " + number(hs * 100) + " Tz 1 0 0 1 " + number(r.x()) + ' ' +
               number(r.y() + descender * fontSize) + " Tm " + pdfLiteral(codes) + " Tj ET\n";
    }
    return out;
}

QByteArray invisibleTextLayerContent(const SmartPDFPage& page, PDFDisplayBox box)
{
    if (!page.foundPage())
        return {};
    const QRectF bounds = page.bounds(box);
    const QByteArray items = drawInvisibleText(*page.foundPage(), bounds, page.debug());
    if (items.isEmpty())
        return {};
    // q and Q confine the turn and the text settings, which outlast ET, so content after the layer
    // is unaffected.
    return "q\n" + textRotationTransform(page.textRotation(), bounds) + items + "Q\n";
}
