#pragma once

#include <QStyledItemDelegate>

// Draws cell texts with digits of equal width. When the font's digits advance alike the text is
// drawn as usual; otherwise each digit takes the widest digit's advance, centred in it.
class QBTableCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Whether every digit 0-9 of the font has the same advance.
    static bool digitsAdvanceAlike(const QFont& font);
    // The x offset of each character of `text` drawn from 0 with tabular digits, and (as the
    // last element) the total width.
    static QList<qreal> tabularPositions(const QFont& font, const QString& text);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
