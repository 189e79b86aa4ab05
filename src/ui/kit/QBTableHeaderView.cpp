/*
 * Lets the base class paint a header section, then lays a small image over it when the table names
 * one for that column. The image is looked up again on each paint, in the resources first and the
 * icon theme second.
 */
#include "ui/kit/QBTableHeaderView.h"

#include "ui/kit/QBTableView.h"

#include <QIcon>
#include <QPainter>

QBTableHeaderView::QBTableHeaderView(QBTableView* table)
    : QHeaderView(Qt::Horizontal, table)
    , m_table(table)
{
    // A header created by hand starts unclickable, unlike the one QTableView makes for itself, so
    // without this a click would not select a column.
    setSectionsClickable(true);
    setHighlightSections(false);
}

QImage QBTableHeaderView::namedImage(const QString& name)
{
    QImage image(QStringLiteral(":/images/%1.png").arg(name));
    if (image.isNull()) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull())
            image = icon.pixmap(14, 14).toImage();
    }
    return image;
}

void QBTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    QHeaderView::paintSection(painter, rect, logicalIndex);
    const QString name = m_table->columnImageName(logicalIndex);
    if (name.isEmpty())
        return;
    const QImage image = namedImage(name);
    if (image.isNull())
        return;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect target(rect.x() + 4, rect.y() + (rect.height() - 14) / 2, 14, 14);
    painter->drawImage(target, image);
    painter->restore();
}
