/*
 * Paints cell text so that digits line up from row to row in fonts whose digits differ in width.
 * Cells that don't need this go to the base class; for the rest the style draws everything but the
 * text, and the text is then drawn character by character at the offsets from tabularPositions().
 */
#include "ui/kit/QBTableCellDelegate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

bool QBTableCellDelegate::digitsAdvanceAlike(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal first = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != first)
            return false;
    }
    return true;
}

// Returns one offset for each UTF-16 unit plus a last one for the total width, so it is not empty
// even for empty text. With a widest digit of 8 and a point of 3, "1.5" gives 0, 8, 11, 19.
QList<qreal> QBTableCellDelegate::tabularPositions(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    QList<qreal> positions;
    positions.reserve(text.size() + 1);
    qreal x = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        positions.append(x);
        const QChar c = text.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            x += widest;
        else if (c.isHighSurrogate() && i + 1 < text.size()) {
            // Both halves of a pair start at the same place.
            positions.append(x);
            x += metrics.horizontalAdvance(text.mid(i, 2));
            // The second half already has its entry, which keeps the offsets in step with the
            // text's indexes.
            ++i;
        } else
            x += metrics.horizontalAdvance(c);
    }
    positions.append(x);
    return positions;
}

void QBTableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    const bool hasDigits = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    // Text with line breaks is left to the base class as well, since the code below draws on a
    // single baseline.
    if (!hasDigits || digitsAdvanceAlike(item.font) || text.contains(QLatin1Char('\n'))) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Background, selection and decoration as usual, the text by hand.
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    // A second option that still has its text, because the style works out the text rectangle from
    // the option and `item` has been emptied.
    QStyleOptionViewItem textOption = option;
    initStyleOption(&textOption, index);
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &textOption, widget).adjusted(3, 0, -3, 0);
    const QList<qreal> positions = tabularPositions(item.font, text);
    const qreal width = positions.last();
    qreal left = textRect.left();
    // QRect::right() is the last pixel inside, hence the 1: a rectangle from 10 with width 100
    // ends at 110, so text 30 wide starts at 80.
    if (item.displayAlignment & Qt::AlignRight)
        left = textRect.right() + 1 - width;
    else if (item.displayAlignment & Qt::AlignHCenter)
        left = textRect.left() + (textRect.width() - width) / 2;
    const QFontMetricsF metrics(item.font);
    // drawText() takes a baseline, not a top edge. For a rectangle at 20 with height 24, a font
    // height of 16 and an ascent of 12, it lies at 20 + 4 + 12 = 36.
    const qreal baseline = textRect.top() + (textRect.height() - metrics.height()) / 2 + metrics.ascent();
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                      : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    const QPalette::ColorRole role = (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->save();
    painter->setClipRect(textRect);
    painter->setFont(item.font);
    QColor color = option.palette.color(group, role);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // The model's own colour gives way to the highlight colour on a selected row.
    if (!(option.state & QStyle::State_Selected) && foreground.canConvert<QBrush>())
        color = foreground.value<QBrush>().color();
    painter->setPen(color);
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        qreal x = left + positions.at(i);
        // Centres a digit in its slot: one 5 wide in a slot of 8 moves right by 1.5.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            x += (widest - metrics.horizontalAdvance(c)) / 2;
        const bool pair = c.isHighSurrogate() && i + 1 < text.size();
        // A surrogate pair is drawn as one string, as its halves mean nothing alone.
        painter->drawText(QPointF(x, baseline), pair ? text.mid(i, 2) : QString(c));
        if (pair)
            ++i;
    }
    painter->restore();
}
