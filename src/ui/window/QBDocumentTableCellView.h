#pragma once

// What one row of the document list shows, as a function of its document: the contact line's
// frame, the day count of the unpaid node, and the status marks (star, unconfirmed or duplicate,
// unpaid) with their images and places. The row delegate paints exactly this.

#include <QDateTime>
#include <QRectF>
#include <QString>

class DocumentEntity;

class QBDocumentTableCellView {
public:
    // The import's mark of a duplicate, shown in the recent-imports node only.
    static constexpr qint64 duplicateStatusCode = 333;

    struct Mark {
        bool visible = false;
        QString image;  // "ListStar", "ListUnconfirmed", "ListDuplicate", "ListUnpaid", ...
        double y = 20;  // top of the mark in the row
    };

    struct Layout {
        QRectF providerFrame;
        bool dueDaysVisible = false;
        QString dueDays;
        Mark star;
        Mark unconfirmed;
        Mark unpaid;
    };

    // What the document's row shows while the node `nodeUid` is listed ("filter/notpaid" shows
    // day counts and unpaid marks only; "filter/recent" also marks duplicates). `defaultCurrency`
    // false narrows the contact line by 100 points, so the foreign amount fits beside it.
    static Layout layoutFor(const DocumentEntity& document, const QString& nodeUid, bool showPayment,
                            const QDateTime& now, double rowWidth, bool defaultCurrency);
};
