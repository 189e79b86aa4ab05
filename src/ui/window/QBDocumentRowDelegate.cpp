/*
 * Draws one list row in passes: the style's background panel first, then the status marks, then
 * the texts. The paint call takes the document from the model index and has the row layout
 * computed afresh from the current node uid, clock and showPayment default, so changes to these
 * show at the next repaint. Everything after the panel is drawn in row-local coordinates, with the
 * origin at the row's top left corner. The size hint and the paint call both branch on marksOnly
 * and must agree on the space the marks need.
 */
#include "ui/window/QBDocumentRowDelegate.h"

#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/SenderEntity.h"
#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/QBImageDrawing.h"
#include "ui/window/QBDocumentListModel.h"
#include "ui/window/QBDocumentTableCellView.h"

#include <QApplication>
#include <QHash>
#include <QLocale>
#include <QPainter>

namespace {

// Looks each name up once and keeps the result for the life of the process, a null image included.
// The reference points into the hash, and a later insert can move its entries, so use it before
// asking for another name.
const QImage& markImage(const QString& name)
{
    static QHash<QString, QImage> images;
    auto found = images.find(name);
    if (found == images.end())
        found = images.insert(name, DocumentEntityAccessors::statusImage(name));
    return *found;
}

// An absent value gives an empty string, which keeps it apart from a zero amount, which is still
// formatted.
QString money(const std::optional<Decimal>& value, const QLocale& locale)
{
    return value ? value->toLocaleString(locale, 2, 2) : QString();
}

} // namespace

QBDocumentRowDelegate::QBDocumentRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QSize QBDocumentRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Three marks of 14 at a step of 16, starting at 4, end at 50, so they fit the width of 52. In
    // the full form, 240 stands in while the option's rectangle has no width yet.
    Q_UNUSED(index);
    if (marksOnly)
        return QSize(52, 24);
    return QSize(option.rect.width() > 0 ? option.rect.width() : 240, rowHeight);
}

void QBDocumentRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    auto* document = static_cast<DocumentEntity*>(index.data(QBDocumentListModel::DocumentRole).value<void*>());
    // An index without a document is left to the base class, since everything below dereferences
    // the pointer.
    if (!document) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem panel = option;
    // Text and icon are emptied because the style is to supply only the background and selection;
    // the contents are painted below.
    panel.text.clear();
    panel.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QColor text = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondary = selected ? text : option.palette.color(group, QPalette::PlaceholderText);

    const QRect rect = option.rect;
    const bool defaultCurrency = DocumentEntityAmounts::isDefaultCurrency(document);
    const bool showPayment = QBUserDefaults::standard()->boolForKey(QStringLiteral("showPayment"));
    const QBDocumentTableCellView::Layout layout = QBDocumentTableCellView::layoutFor(
        *document, nodeUid ? nodeUid() : QString(), showPayment, now ? now() : QDateTime::currentDateTime(),
        rect.width(), defaultCurrency);

    // Every exit from here on needs a matching restore, including the early return for marksOnly.
    // The clip is set after the translation, so it is given in row coordinates.
    painter->save();
    painter->translate(rect.topLeft());
    painter->setClipRect(QRect(0, 0, rect.width(), rect.height()));
    if (marksOnly) {
        // Here the layout's y is ignored and marks are centred vertically. A hidden mark or one
        // without an image takes no place: with only star and unpaid visible, they sit at 4 and
        // 20.
        int x = 4;
        for (const QBDocumentTableCellView::Mark* mark : {&layout.star, &layout.unconfirmed, &layout.unpaid}) {
            const QImage& image = mark->visible ? markImage(mark->image) : QImage();
            if (image.isNull())
                continue;
            const QImage drawn = selected ? imageWithColor(image, text, mark->image) : image;
            painter->drawImage(QRectF(x, (rect.height() - 14) / 2.0, 14, 14), drawn);
            x += 16;
        }
        painter->restore();
        return;
    }
    for (const QBDocumentTableCellView::Mark* mark : {&layout.star, &layout.unconfirmed, &layout.unpaid}) {
        if (!mark->visible)
            continue;
        const QImage& image = markImage(mark->image);
        if (image.isNull())
            continue;
        // A mark on a selected row is drawn in the selection's text colour.
        const QImage drawn = selected ? imageWithColor(image, text, mark->image) : image;
        painter->drawImage(QRectF(6, mark->y, 14, 14), drawn);
    }

    const QLocale locale;
    QFont font = option.font;
    const QFontMetrics metrics(font);
    const int right = rect.width() - 8;
    SenderEntity* sender = document->sender();
    // Without a contact name the document's title moves up to the first line; the second line then
    // leaves the title out.
    QString provider = sender ? sender->title() : QString();
    if (provider.isEmpty())
        provider = document->title();
    QFont bold = font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(text);
    const QRectF providerFrame = layout.providerFrame;
    // Elided with the bold font's metrics, because the regular ones would misjudge the width of
    // the text actually drawn.
    painter->drawText(providerFrame, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(bold).elidedText(provider, Qt::ElideRight, int(providerFrame.width())));
    painter->setFont(font);
    // Uses the 100 points the layout took from the contact frame. In a row 300 wide that frame
    // ends at 188 and the foreign amount starts at 192.
    if (!defaultCurrency) {
        const QString foreign = money(document->gross(), locale) + QLatin1Char(' ') + document->currencyCode();
        painter->drawText(QRectF(right - 100, 9, 100, 17), Qt::AlignRight | Qt::AlignVCenter, foreign);
    }

    // Second line: date and title on the left, the amount on the right.
    const QString amount = money(document->amount().has_value() ? document->amount() : document->gross(), locale);
    // Measured before the left-hand text, which gets only the width the amount leaves over.
    const int amountWidth = metrics.horizontalAdvance(amount) + 4;
    painter->drawText(QRectF(right - amountWidth, 28, amountWidth, 17), Qt::AlignRight | Qt::AlignVCenter, amount);
    painter->setPen(secondary);
    QString line = document->date().isValid() ? locale.toString(document->date().date(), QLocale::ShortFormat) : QString();
    if (!document->title().isEmpty() && document->title() != provider)
        line += (line.isEmpty() ? QString() : QStringLiteral(" · ")) + document->title();
    // For a row 300 wide and an amount width of 64, this is 292 - 64 - 28 - 8 = 192: the text ends
    // at 220, 8 short of the amount at 228.
    const int lineWidth = right - amountWidth - 28 - 8;
    painter->drawText(QRectF(28, 28, lineWidth, 17), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(line, Qt::ElideRight, lineWidth));
    if (layout.dueDaysVisible) {
        QFont small = font;
        // A font sized in pixels reports a point size of -1, hence the fixed fallback of 8.
        small.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 0.8 : 8);
        painter->setFont(small);
        painter->setPen(text);
        painter->drawText(QRectF(0, 10, 26, 16), Qt::AlignHCenter | Qt::AlignVCenter, layout.dueDays);
    }
    painter->restore();
}
