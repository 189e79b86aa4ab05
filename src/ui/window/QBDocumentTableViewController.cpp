/*
 * Gives the document list its header columns and keeps three things in step: the header's sort
 * indicator, the model's sort descriptor and the layout stored under autosaveName. Header signals
 * lead to sortByColumn, fitTitleColumn and saveColumns, which change the header themselves, so
 * m_restoring and m_fitting mark those changes and stop them from being handled as the user's.
 * configureTable restores the stored layout before it connects the signals.
 */
#include "ui/window/QBDocumentTableViewController.h"

#include "model/library/QBBillvaneLibrary.h"
#include "model/QBGlobal.h"
#include "platform/foundation/QBUserDefaults.h"
#include "ui/window/QBDocumentRowDelegate.h"
#include "ui/window/QBDocumentTableView.h"

#include <QEvent>
#include <QHeaderView>

#include <algorithm>

QList<QBDocumentListModel::Column> QBDocumentTableViewController::columns() const
{
    using C = QBDocumentListModel;
    // A position in this list is the section's logical index, which configureTable uses as plain
    // numbers: 0 is Status, 1 Date, 2 Contact and 3 Title. Reordering the list means changing
    // those numbers too.
    return {C::Status, C::Date, C::Contact, C::Title, C::Category, C::Gross, C::Net, C::Tax, C::Amount};
}

void QBDocumentTableViewController::configureTable()
{
    QHeaderView* header = m_table->horizontalHeader();
    header->setVisible(true);
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(false);
    header->setDefaultSectionSize(110);
    m_table->verticalHeader()->setDefaultSectionSize(24);
    // The status marks, drawn in the selection colour on a selected row.
    auto* marks = new QBDocumentRowDelegate(m_table);
    marks->marksOnly = true;
    // Looked up at call time, so the delegate follows m_node when another node is shown.
    marks->nodeUid = [this] { return m_node ? m_node->uid() : QString(); };
    m_table->setItemDelegateForColumn(0, marks);
    m_table->setColumnWidth(0, 52);
    m_table->setColumnWidth(2, 180);
    m_table->setColumnWidth(3, m_titleWidth);
    m_model->setCurrencyCode(QBGlobal::sharedObject().currentCurrencyCode().value_or(QStringLiteral("EUR")));
    m_table->configureHeaderMenu();

    m_restoring = true;
    const QByteArray state = QByteArray::fromBase64(QBUserDefaults::standard()->stringForKey(autosaveName).toLatin1());
    if (!state.isEmpty())
        header->restoreState(state);
    m_restoring = false;
    // Without a kept state the table starts with the newest date first.
    if (state.isEmpty())
        sortByColumn(1, Qt::DescendingOrder);
    else
        sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());

    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        if (!m_restoring)
            sortByColumn(section, order);
    });
    const int title = int(columns().indexOf(QBDocumentListModel::Title));
    if (title >= 0)
        m_titleWidth = header->sectionSize(title);
    connect(header, &QHeaderView::sectionResized, this, [this, title](int section, int, int size) {
        if (m_fitting)
            return;
        // Hiding a column reports size 0, which must not replace the remembered width.
        if (section == title && size > 0)
            m_titleWidth = size;  // the user's own width
        fitTitleColumn();
        saveColumns();
    });
    connect(header, &QHeaderView::sectionMoved, this, [this] { saveColumns(); });
    m_table->viewport()->installEventFilter(this);
    fitTitleColumn();
}

bool QBDocumentTableViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (m_table && watched == m_table->viewport() && event->type() == QEvent::Resize)
        fitTitleColumn();
    return QBDocumentListViewController::eventFilter(watched, event);
}

void QBDocumentTableViewController::fitTitleColumn()
{
    if (!m_table || m_fitting)
        return;
    QHeaderView* header = m_table->horizontalHeader();
    const int title = int(columns().indexOf(QBDocumentListModel::Title));
    if (title < 0 || title >= header->count() || header->isSectionHidden(title))
        return;
    int others = 0;
    for (int section = 0; section < header->count(); ++section)
        if (section != title && !header->isSectionHidden(section))
            others += header->sectionSize(section);
    // With an own width of 200 and 600 taken by the others, a viewport of 900 gives 300; one of
    // 700 leaves 100 free, so 200 is used and the columns become wider than the viewport.
    const int width = std::max(m_titleWidth, m_table->viewport()->width() - others);
    if (width == header->sectionSize(title))
        return;
    // Without the flag, the sectionResized handler would take this stretched width for the user's
    // own.
    m_fitting = true;
    header->resizeSection(title, width);
    m_fitting = false;
}

void QBDocumentTableViewController::sortByColumn(int column, Qt::SortOrder order)
{
    // A section outside the model, such as -1, leaves the sorting and the stored layout as they
    // are.
    if (column < 0 || column >= m_model->columnCount())
        return;
    const QString keyPath = m_model->headerData(column, Qt::Horizontal, QBDocumentListModel::SortKeyRole).toString();
    const bool localized = keyPath.endsWith(QLatin1String(".title")) || keyPath == QLatin1String("title");
    m_model->setSortDescriptors({SortDescriptor(keyPath, order == Qt::AscendingOrder,
                                                localized ? SortDescriptor::Comparison::LocalizedCompare
                                                          : SortDescriptor::Comparison::Compare)});
    QHeaderView* header = m_table->horizontalHeader();
    if (header->sortIndicatorSection() != column || header->sortIndicatorOrder() != order) {
        // setSortIndicator emits sortIndicatorChanged, which would call back into this method. The
        // flag is cleared before saveColumns below, since that returns early while it is set.
        m_restoring = true;
        header->setSortIndicator(column, order);
        m_restoring = false;
    }
    saveColumns();
}

void QBDocumentTableViewController::saveColumns()
{
    if (m_restoring || !m_table)
        return;
    // The title column is kept at its own width, not at the free width of this window.
    QHeaderView* header = m_table->horizontalHeader();
    const int title = int(columns().indexOf(QBDocumentListModel::Title));
    const int shown = title >= 0 && title < header->count() ? header->sectionSize(title) : 0;
    // If the title is shown at 300 but its own width is 200, it is set to 200 for saveState and
    // put back to 300 afterwards. A hidden title has size 0 and is left alone.
    const bool fitted = shown > 0 && shown != m_titleWidth && !header->isSectionHidden(title);
    // Keeps the two temporary resizes from changing m_titleWidth or starting another save.
    m_fitting = true;
    if (fitted)
        header->resizeSection(title, m_titleWidth);
    const QByteArray state = header->saveState();
    if (fitted)
        header->resizeSection(title, shown);
    m_fitting = false;
    QBUserDefaults::standard()->setObject(Value(QString::fromLatin1(state.toBase64())), autosaveName);
}
