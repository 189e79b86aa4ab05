#pragma once

// The table of the document list and of several settings panes: a header menu with one
// checkable item per column to show or hide columns, keyboard moves of the selection that first
// commit an edit in progress, small header images and digits of equal width in the cells.

#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QTableView>

class QBMenuDelegate;

class QBTableView : public QTableView {
    Q_OBJECT

public:
    explicit QBTableView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // A new menu with one checkable item per column, in column order, titled by the header text's
    // translation (the header text when there is none); choosing an item shows or hides the
    // column. Its check marks are brought up to date each time it is about to show.
    QMenu* buildHeaderMenu();
    // Gives the header a fresh menu; sent again when the set of columns has changed.
    void configureHeaderMenu();
    QMenu* headerMenu() const { return m_headerMenu; }

    // The name of an image shown 14 by 14 pixels in a column's header; empty for none. An image
    // is looked up as ":/images/<name>.png", then in the icon theme; none found shows none.
    void setColumnImageName(int column, const QString& name);
    QString columnImageName(int column) const { return m_imageNames.value(column); }

    // The selected row, or -1.
    int selectedRow() const;

    // Commit any edit in progress, then move the selection one row up or down. With nothing
    // selected both select the first row (when there is one); the first row stays on moving up,
    // the last row stays on moving down.
    Q_INVOKABLE void doMoveUp();
    Q_INVOKABLE void doMoveDown();

    // Builds the context menu on demand; held weakly.
    QBMenuDelegate* menuDelegate() const { return m_menuDelegate; }
    void setMenuDelegate(QBMenuDelegate* delegate) { m_menuDelegate = delegate; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void moveSelection(int delta);
    void showHeaderMenu(const QPoint& position);

    QPointer<QMenu> m_headerMenu;
    QHash<int, QString> m_imageNames;
    QBMenuDelegate* m_menuDelegate = nullptr;
};
