#pragma once

// The document list as a table with columns. Its header sorts by a clicked column (the list's
// sort descriptor, not the sort menu's field); the column widths, order, visibility and sort are
// kept in the user default "DocumentTableView". The money columns are titled with the library's
// default currency.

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

private:
    void saveColumns();
    bool m_restoring = false;
};
