#pragma once

// Paints the rows of the document list at one fixed height: the status marks on the left, the
// contact and the amount on the first line, date and title on the second, as the row layout
// (QBDocumentTableCellView) says. Marks of a selected row take the selection's text colour.
// Painting reads only the document's stored values and its registered contact.

#include <QDateTime>
#include <QStyledItemDelegate>

#include <functional>

class QBDocumentRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 52;

    explicit QBDocumentRowDelegate(QObject* parent = nullptr);

    // The uid of the node whose documents are listed (asked at each paint).
    std::function<QString()> nodeUid;
    // The present time (the clock of the day counts); the current time when unset.
    std::function<QDateTime()> now;
    // The table form's status column: the marks side by side, nothing else.
    bool marksOnly = false;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
