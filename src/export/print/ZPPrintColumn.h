#pragma once

// One table column of the print kit: which row value it shows, how wide it is (0: flexible, it
// shares what the fixed columns leave), its cell margins, font, colour, alignment and an optional
// value transformer. `x` is written by the page's column layout.

#include "export/print/ZPPrintMargins.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <memory>
#include <optional>

class QBValueTransformer;

class ZPPrintColumn {
public:
    // Alignment codes of text cells.
    enum Alignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

    static ZPPrintColumn columnWithIdentifier(const QString& identifier, double width = 0,
                                              std::optional<std::shared_ptr<ZPPrintMargins>> margins = std::nullopt);

    // A copy carries everything but `x` (0 in the copy) and shares the margins object.
    ZPPrintColumn copy() const;

    QString identifier;
    double width = 0;
    // Shared between a column and its copies; nothing: the section's column margins apply.
    std::shared_ptr<ZPPrintMargins> margins;
    std::optional<QFont> font;
    QColor textColor = Qt::black;
    std::shared_ptr<const QBValueTransformer> valueTransformer;
    int textAlignment = Left;
    unsigned imageAlignment = 0;
    unsigned imageScaling = 3;
    double x = 0;

    bool isFlexible() const { return width == 0; }
    QString description() const;
};
