#pragma once

// Text of the print kit, measured and broken into lines once, in points for a 72-dpi device with
// hinting off, so the preview, the PDF and the printer all show the same lines on the same pages.
// Laid-out text is plain data: any thread may paint it.

#include <QFont>
#include <QList>
#include <QPointF>
#include <QString>

class QPainter;

struct ZPPrintTextLine {
    QString text;
    QPointF baseline;  // the start of the line's baseline, from the text's top-left corner
};

struct ZPPrintTextLayout {
    QList<ZPPrintTextLine> lines;
    double height = 0;  // at least one line's height, also for the empty text
};

class ZPPrintText {
public:
    ZPPrintText() = delete;

    // The font as the kit measures and paints it: hinting off, "Helvetica" and "Helvetica Neue"
    // substituted by Nimbus Sans.
    static QFont layoutFont(const QFont& font);
    // "Helvetica" at the size, as layoutFont() makes it.
    static QFont helvetica(double pointSize, bool bold = false);
    // Registers the font substitutions; called by layoutFont(), safe to call again.
    static void installSubstitutions();

    // Wrapped to `width` (alignment code of ZPPrintColumn); the height is the larger of the
    // text's and the empty text's.
    static ZPPrintTextLayout layout(const QString& text, const QFont& font, int alignment, double width);
    static double height(const QString& text, const QFont& font, double width);

    // Paints laid-out lines with the top-left corner at `origin`, in points, on any device: the
    // font is scaled for the device's resolution, so one point stays one unit of the painter.
    static void paint(QPainter& painter, const ZPPrintTextLayout& text, const QFont& font, const QColor& color,
                      QPointF origin);
    // The font as it must be set on a painter of that device for sizes in points.
    static QFont deviceFont(const QFont& font, const QPainter& painter);
};
