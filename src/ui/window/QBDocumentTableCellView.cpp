/*
 * Decides what a row shows from its arguments alone, without painting or keeping state. The node
 * "filter/notpaid" is settled first and returns early; elsewhere a duplicate or unconfirmed mark
 * takes precedence over the unpaid one, and the star can join either. Marks start out hidden, so
 * each early return leaves the remaining ones off.
 */
#include "ui/window/QBDocumentTableCellView.h"

#include "model/DocumentEntity.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Localization.h"

QBDocumentTableCellView::Layout QBDocumentTableCellView::layoutFor(const DocumentEntity& document,
                                                                   const QString& nodeUid, bool showPayment,
                                                                   const QDateTime& now, double rowWidth,
                                                                   bool defaultCurrency)
{
    Layout layout;
    layout.providerFrame = QRectF(28, 9, rowWidth - (defaultCurrency ? 40 : 140), 17);
    layout.star.image = QStringLiteral("ListStar");
    layout.unconfirmed.image = QStringLiteral("ListUnconfirmed");
    layout.unpaid.image = QStringLiteral("ListUnpaid");

    if (nodeUid == QLatin1String("filter/notpaid")) {
        const QDateTime date = document.date();
        // An invalid date counts as 0 days and so shows no count. Days 2 to 10 keep the plain
        // image, 11 to 14 turn orange, and 15 or more red; the higher bound must be tested first.
        const qint64 days = date.isValid() ? daysSince(now, date) : 0;
        if (days >= 2) {
            layout.dueDaysVisible = true;
            layout.dueDays = lc(QStringLiteral("%d")).replace(QLatin1String("%d"), QString::number(days));
            if (days >= 15)
                layout.unpaid.image = QStringLiteral("ListUnpaidRed");
            else if (days >= 11)
                layout.unpaid.image = QStringLiteral("ListUnpaidOrange");
        }
        layout.unpaid.y = 31;
        layout.unpaid.visible = true;
        return layout;
    }

    const bool duplicate = nodeUid == QLatin1String("filter/recent") &&
                           document.statusCode() == duplicateStatusCode;
    const bool starred = document.inbox().value_or(false);
    layout.star.visible = starred;
    // Only an explicit false marks the row; a document with no confirmed value stays unmarked.
    const std::optional<bool> confirmed = document.confirmed();
    const bool marked = duplicate || (confirmed.has_value() && !*confirmed);
    layout.unconfirmed.visible = marked;
    if (marked) {
        // Two marks share the column: 14 high, they cover 10 to 24 and 31 to 45 of the row. A lone
        // mark keeps the default y of 20.
        if (starred) {
            layout.unconfirmed.y = 31;
            layout.star.y = 10;
        }
        layout.unconfirmed.image = duplicate ? QStringLiteral("ListDuplicate") : QStringLiteral("ListUnconfirmed");
        return layout;
    }
    if (!showPayment || document.documentType())
        return layout;
    layout.unpaid.visible = !document.paymentDate().isValid();
    if (layout.unpaid.visible && starred) {
        layout.unpaid.y = 31;
        layout.star.y = 10;
    }
    return layout;
}
