/*
 * Turns Qt's page sizes and printer information into ZPPrintPaper values measured in points,
 * asking Qt anew on each call and keeping nothing between calls.
 */
#include "ui/export/QBPrintPaperCatalogueQt.h"

#include <QPageSize>
#include <QPrinterInfo>

namespace {

ZPPrintPaper paperOf(const QPageSize& size)
{
    // The same fallback from key to name is used in papersOf(), so a paper's id matches the hash
    // key it is stored under.
    const QString id = size.key().isEmpty() ? size.name() : size.key();
    return ZPPrintPaper(id, size.name(), size.size(QPageSize::Point));
}

QHash<QString, ZPPrintPaper> papersOf(const QList<QPageSize>& sizes)
{
    QHash<QString, ZPPrintPaper> result;
    for (const QPageSize& size : sizes) {
        // Invalid sizes are left out, and of two sizes with the same key the later one stays.
        if (size.isValid())
            result.insert(size.key().isEmpty() ? size.name() : size.key(), paperOf(size));
    }
    return result;
}

}  // namespace

std::optional<ZPPrintPaper> QBPrintPaperCatalogueQt::defaultPaper() const
{
    const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
    if (printer.isNull())
        return std::nullopt;
    const QPageSize size = printer.defaultPageSize();
    if (!size.isValid())
        return std::nullopt;
    return paperOf(size);
}

QHash<QString, ZPPrintPaper> QBPrintPaperCatalogueQt::papers() const
{
    QList<QPageSize> sizes;
    for (int id = 0; id <= QPageSize::LastPageSize; ++id) {
        // Custom names no fixed size, so it has no paper to list.
        if (id != QPageSize::Custom)
            sizes.append(QPageSize(static_cast<QPageSize::PageSizeId>(id)));
    }
    return papersOf(sizes);
}

QHash<QString, QHash<QString, ZPPrintPaper>> QBPrintPaperCatalogueQt::printers() const
{
    QHash<QString, QHash<QString, ZPPrintPaper>> result;
    for (const QPrinterInfo& printer : QPrinterInfo::availablePrinters())
        result.insert(printer.printerName(), papersOf(printer.supportedPageSizes()));
    return result;
}
