/*
 * Builds and copies column descriptions for the print tables.
 */
#include "export/print/ZPPrintColumn.h"

ZPPrintColumn ZPPrintColumn::columnWithIdentifier(const QString& identifier, double width,
                                                  std::optional<std::shared_ptr<ZPPrintMargins>> margins)
{
    ZPPrintColumn column;
    column.identifier = identifier;
    column.width = width;
    // Without this argument the pointer stays empty, and the section's column margins apply.
    if (margins)
        column.margins = *margins;
    return column;
}

ZPPrintColumn ZPPrintColumn::copy() const
{
    ZPPrintColumn column = *this;
    // The position belongs to one page's layout, so a copy starts without it.
    column.x = 0;
    return column;
}

QString ZPPrintColumn::description() const
{
    return QStringLiteral("<ZPPrintColumn %1> x:%2 w:%3")
        .arg(identifier)
        .arg(x, 0, 'f', 6)
        .arg(width, 0, 'f', 6);
}
