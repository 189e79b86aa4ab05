#pragma once

// The section of the formatted report: a bold row of column titles on every page, shaded rows,
// an optional title on the first page, a bold sum row, a line under every row but the sum row
// and the page number at the foot of every page.

#include "export/print/ZPPrintDocumentSection.h"

#include <QFont>
#include <QString>

class QBPrintDocumentSectionDefault : public ZPPrintDocumentSection {
public:
    QFont baseFont;
    QString titleString;
    Value::Dictionary headers;

    static constexpr double titleHeight = 30;
    static constexpr double maxRowHeight = 160;

    // The row kinds the section tells apart.
    static bool isHeaderRow(const Value::Dictionary& values);
    static bool isSumRow(const Value::Dictionary& values);

    std::optional<ZPPrintMargins> pageMarginsForPageIndex(ZPPrintDocument& document, int pageIndex) override;
    std::optional<Value::Dictionary> headersForPageIndex(ZPPrintDocument& document, int pageIndex) override;
    std::optional<QList<ZPPrintColumn>> headerColumnsForPageIndex(ZPPrintDocument& document, int pageIndex) override;
    std::optional<QList<ZPPrintColumn>> columnsForValues(ZPPrintDocument& document, Value::Dictionary& values,
                                                        ZPPrintPageView& page) override;
    std::optional<double> heightForRowView(ZPPrintDocument& document, ZPPrintRowView& row) override;
    void didAddRowView(ZPPrintDocument& document, ZPPrintRowView& row) override;
    void didAddPageView(ZPPrintDocument& document, ZPPrintPageView& page) override;
};
