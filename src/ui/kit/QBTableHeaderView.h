#pragma once

#include <QHeaderView>
#include <QImage>

class QBTableView;

// The header of a QBTableView: draws the columns' images.
class QBTableHeaderView : public QHeaderView {
    Q_OBJECT

public:
    explicit QBTableHeaderView(QBTableView* table);

    static QImage namedImage(const QString& name);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    QBTableView* m_table;
};
