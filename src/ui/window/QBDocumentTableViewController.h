#pragma once

// The document list as a table with columns. Its header sorts by a clicked column (the list's
// sort descriptor, not the sort menu's field); the column widths, order, visibility and sort are
// kept in the user default "DocumentTableView". The money columns are titled with the library's
// default currency. The title column takes the width the other columns leave free, and never
// less than its own width.

#include "ui/window/QBDocumentListViewController.h"

class QBDocumentTableViewController : public QBDocumentListViewController {
    Q_OBJECT
public:
    static inline const QString autosaveName = QStringLiteral("DocumentTableView");

    bool isLeftSide() const override { return false; }
    // Sorts by the column (its key path) in the order given.
    void sortByColumn(int column, Qt::SortOrder order);

protected:
    QList<QBDocumentListModel::Column> columns() const override;
    void configureTable() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveColumns();
    // Widens the title column to the free width of the table, or back to its own width.
    void fitTitleColumn();
    bool m_restoring = false;
    bool m_fitting = false;
    int m_titleWidth = 200;  // the title column's own width, as set or kept
};
