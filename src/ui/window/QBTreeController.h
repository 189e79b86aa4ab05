#pragma once

// Presents the source-list tree in the outline view. It keeps the selection and the expanded
// groups in the user defaults ("QBOutlineSelection", "QBOutlineExpansionArray") and restores
// them, with the scroll offset, whenever a rebuild replaces the tree; it selects nodes on request
// by id; and it decides what the area right of the source list shows: the document list (list or
// table form, user default "ViewMode") for the selected node, or the empty state while the
// library has no documents. Main thread.

#include "ui/window/QBPlaceholderViewController.h"
#include "ui/window/QBTreeObject.h"
#include "ui/kit/QBView.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class QBBillvaneLibrary;
class QBOutlineView;
class QBSourceListModel;
class QBViewController;

class QBTreeController : public QObject {
    Q_OBJECT
public:
    QBTreeController(QBOutlineView* treeView, QObject* parent = nullptr);
    ~QBTreeController() override;

    QBOutlineView* treeView() const { return m_treeView; }
    QBSourceListModel* model() const { return m_model; }
    // The area right of the source list, and the pane right of the document list.
    void setDestinationView(QBView* view) { m_destinationView = view; }
    QBView* destinationView() const { return m_destinationView; }
    void setDetailView(QBView* view) { m_detailView = view; }
    // The library whose document count decides for the empty state.
    std::function<QBBillvaneLibrary*()> library;

    const QList<QBTreeObjectPtr>& content() const;
    // Replaces the tree: expansion, selection and scroll offset come back in the same turn, the
    // selection is not stored for the replacement, and the destination gets the node once. While
    // a title is being edited the new tree waits until the editor closes.
    void setContent(const QList<QBTreeObjectPtr>& content);

    QBTreeObjectPtr selectedNode() const { return m_selectedNode; }
    void setSelectedNode(const QBTreeObjectPtr& node);
    void selectNodeByUID(const QString& uid);
    QBTreeObjectPtr nodeForUID(const QString& uid) const;

    QString nextUIDToBeSelected() const { return m_nextUIDToBeSelected; }
    void setNextUIDToBeSelected(const QString& uid) { m_nextUIDToBeSelected = uid; }
    bool nextActivateEditing() const { return m_nextActivateEditing; }
    void setNextActivateEditing(bool value) { m_nextActivateEditing = value; }
    const QSet<QString>& expandedItemsUID() const { return m_expanded; }

    void storeSelection();
    void storeSelectionWithUID(const QString& uid);
    void restoreSelection();
    // Selects the row and starts editing its title.
    void becomeFirstResponderAtRow(int row);

    // The destination for the selected node: the empty state without documents, else the list
    // of the form "ViewMode" names (a new controller only when the form changed).
    void doShowViewController();
    // Switches between empty state and list when the document count crossed 1.
    void doUpdatePlaceholder();
    QBViewController* destinationViewController() const { return m_destinationViewController; }
    QBPlaceholderViewController* placeholderViewController() const { return m_placeholder; }

    // How often the destination was handed a node (tests).
    int destinationHandOffs() const { return m_handOffs; }

signals:
    void selectedNodeChanged();

private:
    void expansionChanged(const QModelIndex& index, bool expanded);
    void selectionChanged();
    void selectIndex(const QModelIndex& index);
    qint64 documentCount() const;

    QPointer<QBOutlineView> m_treeView;
    QBSourceListModel* m_model;
    QPointer<QBView> m_destinationView;
    QPointer<QBView> m_detailView;
    QBTreeObjectPtr m_selectedNode;
    QPointer<QBPlaceholderViewController> m_placeholder;
    QPointer<QBViewController> m_destinationViewController;
    QString m_nextUIDToBeSelected;
    QSet<QString> m_expanded;
    QString m_currentSelectionUID;
    bool m_nextActivateEditing = false;
    bool m_applying = false;
    bool m_contentWaiting = false;
    QList<QBTreeObjectPtr> m_waitingContent;
    int m_handOffs = 0;
};
