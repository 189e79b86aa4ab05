/*
 * Breaks text into positioned lines on a fixed 72-dpi reference device and later paints those
 * lines without breaking them again. layout() stores each line's string and baseline, and paint()
 * only adds the origin and draws. Both derive their font from layoutFont(), so the measured widths
 * match what is drawn. The caller must hand paint() the same font it used for layout(), since the
 * laid-out text does not carry it.
 */
#include "export/print/ZPPrintText.h"

#include <QColor>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <mutex>

namespace {

// A 72-dpi device: one point is one unit.
const QPaintDevice* pointDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        // Images keep their resolution in dots per metre: 72 / 0.0254 is about 2834.6, rounded to
        // 2835, which Qt reports as 72 dpi again.
        const int dotsPerMeter = static_cast<int>(std::lround(72.0 / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return &device;
}

Qt::Alignment qtAlignment(int code)
{
    switch (code) {
    case 1:
        return Qt::AlignHCenter;
    case 2:
        return Qt::AlignRight;
    case 3:
        return Qt::AlignJustify;
    default:
        return Qt::AlignLeft;
    }
}

}  // namespace

void ZPPrintText::installSubstitutions()
{
    static std::once_flag once;
    // Qt's substitution table is shared by the whole process, so it is filled once, whichever
    // thread asks first.
    std::call_once(once, [] {
        QFont::insertSubstitution(QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans"));
        QFont::insertSubstitution(QStringLiteral("Helvetica Neue"), QStringLiteral("Nimbus Sans"));
    });
}

QFont ZPPrintText::layoutFont(const QFont& font)
{
    installSubstitutions();
    QFont result(font);
    result.setHintingPreference(QFont::PreferNoHinting);
    result.setKerning(true);
    result.setStyleStrategy(QFont::PreferOutline);
    return result;
}

QFont ZPPrintText::helvetica(double pointSize, bool bold)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return layoutFont(font);
}

ZPPrintTextLayout ZPPrintText::layout(const QString& text, const QFont& font, int alignment, double width)
{
    // One routine serves both measurements: with a null `lines` it only adds up the height.
    const auto measure = [&font, width, alignment](const QString& string, QList<ZPPrintTextLine>* lines) {
        QTextLayout layout(string, layoutFont(font), pointDevice());
        QTextOption option(qtAlignment(alignment));
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Unrounded metrics: the same fractional points on every device.
        option.setUseDesignMetrics(true);
        layout.setTextOption(option);
        layout.setCacheEnabled(false);
        double y = 0;
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            if (lines) {
                double x = 0;
                const double natural = line.naturalTextWidth();
                // QTextLine::ascent() and the natural width ignore alignment, so the offset is
                // worked out here. In a width of 200, a line of 50 starts at 75 when centred and
                // at 150 when right-aligned; the other codes start at 0.
                if (alignment == 1)
                    x = (width - natural) / 2;
                else if (alignment == 2)
                    x = width - natural;
                QString part = string.mid(line.textStart(), line.textLength());
                // The separator belongs to the line it ends and would otherwise be drawn as a
                // character. A blank line becomes an empty string, which paint() skips while its
                // height still counts.
                while (part.endsWith(QChar::LineSeparator) || part.endsWith(QLatin1Char('\n')))
                    part.chop(1);
                lines->append({part, QPointF(x, y + line.ascent())});
            }
            y += line.height();
        }
        layout.endLayout();
        return y;
    };
    ZPPrintTextLayout result;
    QString shown = text;
    // QTextLayout forces a break at the Unicode line separator, not at a plain newline.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const double textHeight = measure(shown, &result.lines);
    const double emptyHeight = measure(QString(), nullptr);
    result.height = std::max(textHeight, emptyHeight);
    return result;
}

double ZPPrintText::height(const QString& text, const QFont& font, double width)
{
    // Alignment moves lines only sideways, so any code would give the same height.
    return layout(text, font, 0, width).height;
}

QFont ZPPrintText::deviceFont(const QFont& font, const QPainter& painter)
{
    QFont result = layoutFont(font);
    const QPaintDevice* device = painter.device();
    const int dpi = device ? device->logicalDpiY() : 72;
    // The painter enlarges point sizes by dpi / 72, and this cancels it: at 144 dpi a 12-point
    // font is set as 6 and comes out 12 units high.
    if (dpi > 0 && dpi != 72)
        result.setPointSizeF(font.pointSizeF() * 72.0 / dpi);
    return result;
}

void ZPPrintText::paint(QPainter& painter, const ZPPrintTextLayout& text, const QFont& font, const QColor& color,
                        QPointF origin)
{
    if (text.lines.isEmpty())
        return;
    // The painter's font and pen stay changed after the call.
    painter.setFont(deviceFont(font, painter));
    painter.setPen(color);
    for (const ZPPrintTextLine& line : text.lines) {
        if (!line.text.isEmpty())
            painter.drawText(origin + line.baseline, line.text);
    }
}
