/*
 * Supplies the look of the formatted report while its pages are built, and adds what lies outside
 * the table once a page is finished. Marker keys in a row's values tell header and sum rows from
 * ordinary ones, and that decides fonts, shading and rule lines. The title depends on two methods
 * agreeing: one widens the top margin of page 0, the other puts the title into the strip this
 * frees.
 */
#include "export/print/QBPrintDocumentSectionDefault.h"

#include "export/print/ZPPrintPageView.h"
#include "platform/foundation/Localization.h"

#include <algorithm>

namespace {

// Works on copies, so the columns passed in keep their own fonts. A given font replaces each
// column's font; without one the column's font, or a default QFont, is made bold. copy() also
// resets x to 0, so the result carries no positions.
QList<ZPPrintColumn> emboldened(const QList<ZPPrintColumn>& columns, const std::optional<QFont>& font)
{
    QList<ZPPrintColumn> result;
    result.reserve(columns.size());
    for (const ZPPrintColumn& column : columns) {
        ZPPrintColumn copy = column.copy();
        QFont bold = font ? *font : (column.font ? *column.font : QFont());
        bold.setBold(true);
        copy.font = bold;
        result.append(copy);
    }
    return result;
}

}  // namespace

bool QBPrintDocumentSectionDefault::isHeaderRow(const Value::Dictionary& values)
{
    return values.value(QStringLiteral("type")).stringValue() == QLatin1String("header");
}

bool QBPrintDocumentSectionDefault::isSumRow(const Value::Dictionary& values)
{
    return values.value(QStringLiteral("summary")).boolValue();
}

std::optional<ZPPrintMargins> QBPrintDocumentSectionDefault::pageMarginsForPageIndex(ZPPrintDocument&, int pageIndex)
{
    ZPPrintMargins margins = pageMargins();
    // Only the local copy of the margins grows: a top margin of 20 becomes 50 on page 0 of a
    // titled report and stays 20 on page 1.
    if (pageIndex == 0 && !titleString.isEmpty())
        margins.top += titleHeight;
    return margins;
}

std::optional<Value::Dictionary> QBPrintDocumentSectionDefault::headersForPageIndex(ZPPrintDocument&, int)
{
    return headers;
}

std::optional<QList<ZPPrintColumn>> QBPrintDocumentSectionDefault::headerColumnsForPageIndex(ZPPrintDocument&, int)
{
    QList<ZPPrintColumn> result;
    for (const ZPPrintColumn& column : columns()) {
        ZPPrintColumn copy = column.copy();
        QFont bold = column.font ? *column.font : baseFont;
        bold.setBold(true);
        copy.font = bold;
        result.append(copy);
    }
    return result;
}

std::optional<QList<ZPPrintColumn>> QBPrintDocumentSectionDefault::columnsForValues(ZPPrintDocument&,
                                                                                   Value::Dictionary& values,
                                                                                   ZPPrintPageView& page)
{
    if (isSumRow(values))
        return emboldened(page.columns(), baseFont);
    return page.columns();
}

std::optional<double> QBPrintDocumentSectionDefault::heightForRowView(ZPPrintDocument&, ZPPrintRowView& row)
{
    // Caps tall rows: a row 200 high is cut to 160, one of 40 keeps its height.
    return std::min(row.frame.height(), maxRowHeight);
}

void QBPrintDocumentSectionDefault::didAddRowView(ZPPrintDocument&, ZPPrintRowView& row)
{
    if (isHeaderRow(row.values) || isSumRow(row.values))
        return;
    // Row 0 gets the light grey 0.98, row 1 the darker 0.9, and so on in turn.
    const double white = row.index % 2 == 0 ? 0.98 : 0.9;
    row.backgroundColor = QColor::fromRgbF(white, white, white, 1.0);
}

void QBPrintDocumentSectionDefault::didAddPageView(ZPPrintDocument&, ZPPrintPageView& page)
{
    const QRectF inner = page.innerRect();
    if (page.index() == 0 && !titleString.isEmpty()) {
        QFont titleFont = baseFont;
        titleFont.setPointSizeF(16);
        // The cell ends where the inner rectangle begins, so it needs the titleHeight that
        // pageMarginsForPageIndex added under the same condition.
        page.addSubview(ZPPrintCellView::cellViewWithFrame(
            QRectF(inner.x(), inner.y() - titleHeight, inner.width(), titleHeight), titleString, titleFont, 0));
    }
    // Placed from the bottom edge of the page: on a page 842 high the cell runs from 812 to 832.
    // The index counts from 0, hence the + 1.
    page.addSubview(ZPPrintCellView::cellViewWithFrame(
        QRectF(inner.x(), page.frame().height() - 30, inner.width(), 20),
        lc(QStringLiteral("Page %1")).arg(page.index() + 1), baseFont, 2));
    for (const auto& row : page.rows()) {
        if (isSumRow(row->values))
            continue;
        ZPPrintFrameView line;
        line.frame = QRectF(row->frame.x(), row->frame.bottom(), row->frame.width(), 0.2);
        line.lineWidth = 0.2;
        line.frameColor = Qt::gray;
        page.addSubview(line);
    }
}
