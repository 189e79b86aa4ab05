#pragma once

// The middle column of the library window: the filter bar above the list of the selected node's
// documents. It builds the list predicate (node, search text, filter bar, live documents), keeps
// the sort order, follows the notifications that ask for a refresh, for one row's repaint or for
// the selection of a document, selects a freshly imported document, remembers which documents a
// context menu acts on, and copies and drags documents out. Main thread.

#include "ui/kit/QBMenuDelegate.h"
#include "ui/kit/QBViewController.h"
#include "ui/kit/QBView.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentListModel.h"
#include "ui/window/QBDocumentTableView.h"
#include "ui/window/QBFilterView.h"
#include "ui/window/QBDocumentListState.h"
#include "ui/window/QBTreeObject.h"

#include "model/library/QBBillvaneLibrary.h"

#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class DocumentEntity;
class QBDocumentCommands;
class QBDocumentRowDelegate;
class QBFilterViewController;
struct Notification;

class QBDocumentListViewController : public QBViewController, public QBMenuDelegate {
    Q_OBJECT
public:
    QBDocumentListViewController();
    ~QBDocumentListViewController() override;

    // Whether a node change keeps the search text: Alt (Option), Ctrl (Command) or Shift held.
    // Tests put their own lookup; an empty one puts the keyboard's back.
    static void setModifierKeysLookup(std::function<bool()> lookup);
    static bool modifierKeyHeld();

    // The node shown: represented objects are QBTreeObjectPtr.
    void setRepresentedObject(const QVariant& object) override;
    QBTreeObjectPtr treeObject() const { return m_node; }
    void setTreeObject(const QBTreeObjectPtr& node);

    // The list predicate for the node, the search text and the filter bar.
    PredicatePtr predicate() const;
    // Applies it to the list now (it is also applied once per turn after changes).
    void applyPredicate();

    // The documents a command acts on: those of the open context menu, else the selection.
    QList<DocumentEntity*> selectedDocs() const;
    const std::optional<QList<DocumentEntity*>>& selectedObjectsFromContextMenu() const
    {
        return m_contextDocuments;
    }

    // The document commands of this list (registered with the window next to it).
    QBDocumentCommands* commands() const { return m_commands; }

    QBDocumentListModel* model() const { return m_model.get(); }
    QBDocumentListArrayController* arrayController() const { return m_arrayController; }
    QBDocumentTableView* tableView() const { return m_table; }
    QBFilterViewController* filterViewController() const { return m_filters.get(); }
    QBFilterView* filterView() const { return m_filterView; }
    QBDocumentListState& listState() { return m_state; }
    // The pane right of the list, where the array controller shows its destination.
    void setDestinationView(QBView* view);
    virtual bool isLeftSide() const { return true; }

    // Handlers of the notifications (public for tests).
    void handleUpdate();
    void handleSearchString();
    void handleUpdateTableCell(const Notification& notification);
    void handleSelectDocWithUID(const QString& uid);
    void handleDidImportItem(const Notification& notification);

    // Context menu.
    QMenu* menuForView(QWidget* view, QContextMenuEvent* event) override;
    void didCloseMenu(QMenu* menu, QContextMenuEvent* event) override;
    // The documents of a right click at the row (-1: below the last row).
    void noteContextMenuRow(int row);

    Q_INVOKABLE void copy(QObject* sender = nullptr);
    Q_INVOKABLE void doMoveUp(QObject* sender = nullptr);
    Q_INVOKABLE void doMoveDown(QObject* sender = nullptr);
    Q_INVOKABLE void doSortByDate(QObject* sender = nullptr);
    Q_INVOKABLE void doSortByPaymentDate(QObject* sender = nullptr);
    Q_INVOKABLE void doSortByGross(QObject* sender = nullptr);
    Q_INVOKABLE void doSortByCurrency(QObject* sender = nullptr);
    Q_INVOKABLE void doSortByProvider(QObject* sender = nullptr);
    Q_INVOKABLE void doSortByCategory(QObject* sender = nullptr);
    Q_INVOKABLE void doSortByUpdated(QObject* sender = nullptr);
    Q_INVOKABLE void doSortAscending(QObject* sender = nullptr);
    Q_INVOKABLE void doSortDescending(QObject* sender = nullptr);
    Q_INVOKABLE bool validateUserInterfaceItem(QAction* item);

    // The document commands (QBDocumentCommands does the work).
    Q_INVOKABLE void doTrash(QObject* sender = nullptr);
    Q_INVOKABLE void doTrashRestore(QObject* sender = nullptr);
    Q_INVOKABLE void doTrashDeletePermanently(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuCredit(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuDebit(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuDocument(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuPaid(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuPaidToday(QObject* sender = nullptr);
    Q_INVOKABLE void doConfirm(QObject* sender = nullptr);
    Q_INVOKABLE void doConfirmAndPaid(QObject* sender = nullptr);
    Q_INVOKABLE void doUnconfirm(QObject* sender = nullptr);
    Q_INVOKABLE void doFlag(QObject* sender = nullptr);
    Q_INVOKABLE void doNewEntry(QObject* sender = nullptr);
    Q_INVOKABLE void doDuplicateEntry(QObject* sender = nullptr);
    Q_INVOKABLE void doShowDashboard(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuOpenFiles(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuOpenOriginalFiles(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuOpenOriginalSourceFiles(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuShowOriginalSourceFiles(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuOpenOriginalSourceURL(QObject* sender = nullptr);
    Q_INVOKABLE void doShare(QObject* sender = nullptr);
    Q_INVOKABLE void doPerformSharedItem(QObject* sender = nullptr);
    Q_INVOKABLE void doPrint(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintDocuments(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintDuplex(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintDocumentsDuplex(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintFormatted(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintFormattedDuplex(QObject* sender = nullptr);
    Q_INVOKABLE void doExport(QObject* sender = nullptr);
    Q_INVOKABLE void doReport(QObject* sender = nullptr);
    Q_INVOKABLE void doGenerateFakeData(QObject* sender = nullptr);
    void handleDoubleClick(const QModelIndex& index);

    // The bound of a selection request: a document still hidden after the switch to "all" is
    // asked for once more, then logged and left.
    bool selectionRetryPending(const QString& uid) const { return m_selectRetries.contains(uid); }

protected:
    QWidget* makeView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    // The model's columns.
    virtual QList<QBDocumentListModel::Column> columns() const { return {QBDocumentListModel::Document}; }
    virtual void configureTable();

    void addObservers();
    void removeObservers();
    // Makes this list a target of its window's actions (menu bar, toolbar).
    void registerWithWindow();
    void setNeedsPredicate();
    // Runs what this turn still owes the list (a predicate, a rearrange) before reading it.
    void flushPending();
    bool rowIsVisible(int row) const;
    // Whether the open library is the one this list was made for.
    bool servesOpenLibrary() const { return m_library && library() == m_library; }

    QBTreeObjectPtr m_node;
    QPointer<QBBillvaneLibrary> m_library;
    std::unique_ptr<QBDocumentListModel> m_model;
    QPointer<QBDocumentListArrayController> m_arrayController;
    QPointer<QBDocumentTableView> m_table;
    QPointer<QBFilterView> m_filterView;
    QPointer<QBView> m_destinationView;
    QBDocumentRowDelegate* m_delegate = nullptr;
    std::unique_ptr<QBFilterViewController> m_filters;
    QBDocumentListState m_state;
    std::optional<QList<DocumentEntity*>> m_contextDocuments;
    QPointer<QMenu> m_menu;
    QBDocumentCommands* m_commands = nullptr;
    QSet<QString> m_selectRetries;
    bool m_predicatePending = false;
    bool m_observing = false;
    bool m_registered = false;
};
