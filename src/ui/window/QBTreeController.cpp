/*
 * Keeps the outline view, the stored selection and expansion, and the destination area in step
 * with the current tree. A new tree enters through setContent, which resets the model, expands and
 * selects again by uid, and hands the node over; a click enters through selectionChanged and ends
 * in the same setSelectedNode, then is stored. m_applying is set while the controller itself moves
 * the selection or expands rows, so the signals this raises are not taken for the user's. Nodes
 * are matched by uid because a rebuild makes new node objects.
 */
#include "ui/window/QBTreeController.h"

#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelAssert.h"
#include "ui/kit/QBView.h"
#include "ui/window/QBDocumentListViewController.h"
#include "ui/window/QBDocumentTableViewController.h"
#include "ui/window/QBOutlineView.h"
#include "ui/window/QBPlaceholderViewController.h"
#include "ui/window/QBSourceListModel.h"

#include <QScrollBar>
#include <QTimer>

namespace {

const QString selectionKey = QStringLiteral("QBOutlineSelection");
const QString expansionKey = QStringLiteral("QBOutlineExpansionArray");
const QString shouldOpenTreeItem = QStringLiteral("NOTIFICATION_shouldOpenTreeItem");

} // namespace

QBTreeController::QBTreeController(QBOutlineView* treeView, QObject* parent)
    : QObject(parent),
      m_treeView(treeView),
      m_model(new QBSourceListModel(this))
{
    QBUserDefaults& defaults = *QBUserDefaults::standard();
    const QString stored = defaults.stringForKey(selectionKey);
    // Left pending until setContent finds the uid in a tree; with nothing stored the first choice
    // is the node "all".
    m_nextUIDToBeSelected = stored.isEmpty() ? QStringLiteral("all") : stored;
    const Value expanded = defaults.objectForKey(expansionKey);
    // A stored array counts even when it is empty, so a tree the user collapsed completely stays
    // collapsed. The built-in set applies only when no array is stored.
    if (expanded.isArray()) {
        for (const Value& id : expanded.arrayValue())
            m_expanded.insert(id.stringValue());
    } else {
        m_expanded = {QStringLiteral("journal"), QStringLiteral("senders"), QStringLiteral("categories"),
                      QStringLiteral("tags")};
    }
    m_placeholder = QBViewController::create<QBPlaceholderViewController>();
    if (!m_treeView) {
        velAssert(false, "treeView");
    } else {
        // setModel gives the view its selection model, so it has to run before the
        // selectionChanged connection below.
        m_treeView->setModel(m_model);
        connect(m_treeView, &QTreeView::expanded, this, [this](const QModelIndex& i) { expansionChanged(i, true); });
        connect(m_treeView, &QTreeView::collapsed, this, [this](const QModelIndex& i) { expansionChanged(i, false); });
        connect(m_treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { selectionChanged(); });
        connect(m_treeView, &QBOutlineView::editingEnded, this, [this] {
            if (m_contentWaiting) {
                QPointer<QBTreeController> self(this);
                QTimer::singleShot(0, this, [self] {
                    if (self && self->m_contentWaiting)
                        self->setContent(self->m_waitingContent);
                });
            }
        });
    }
    QPointer<QBTreeController> self(this);
    NotificationCenter::defaultCenter().addObserver(this, shouldOpenTreeItem, nullptr, [self](const Notification& n) {
        velAssertMain();
        // The uid is only remembered here; it takes effect at the next setContent. Anything but a
        // string is ignored.
        const QVariant uid = n.userInfo.value(Notification::objectValueKey);
        if (self && uid.typeId() == QMetaType::QString)
            self->m_nextUIDToBeSelected = uid.toString();
    });
}

QBTreeController::~QBTreeController()
{
    NotificationCenter::defaultCenter().removeObservers(this);
    // The view lets go of its controller before that controller is deleted.
    if (m_destinationView)
        m_destinationView->setViewController(nullptr);
    // While the empty state is shown both pointers name the placeholder. The first delete then
    // clears the QPointer m_placeholder, so the second one deletes nothing.
    delete m_destinationViewController.data();
    delete m_placeholder.data();
}

const QList<QBTreeObjectPtr>& QBTreeController::content() const
{
    return m_model->content();
}

QBTreeObjectPtr QBTreeController::nodeForUID(const QString& uid) const
{
    return m_model->sharedNodeAt(m_model->indexForUID(uid));
}

// Unless m_applying is set, this has the effect of a click: the view's signal reaches
// selectionChanged, which hands the node over and stores it.
void QBTreeController::selectIndex(const QModelIndex& index)
{
    if (!m_treeView)
        return;
    m_treeView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void QBTreeController::setContent(const QList<QBTreeObjectPtr>& content)
{
    velAssertMain();
    if (m_treeView && m_treeView->isEditing()) {
        // A replaced tree would close the editor and lose what is being typed.
        m_waitingContent = content;
        m_contentWaiting = true;
        return;
    }
    m_contentWaiting = false;
    m_waitingContent.clear();
    // The offset is read before the reset, which collapses the tree and can shrink the scroll
    // range.
    QScrollBar* scroll = m_treeView ? m_treeView->verticalScrollBar() : nullptr;
    const int offset = scroll ? scroll->value() : 0;
    const QString remembered = m_selectedNode ? m_selectedNode->uid() : QString();
    // The view stays shown; selection changes of the replacement are not the user's.
    m_applying = true;
    m_model->setContent(content);
    if (m_treeView) {
        for (const QString& uid : QSet<QString>(m_expanded)) {
            const QModelIndex index = m_model->indexForUID(uid);
            if (!index.isValid())
                continue;
            // The ancestors are opened too, so an expanded node shows even if its parent's uid is
            // not in the set.
            for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
                m_treeView->expand(parent);
            m_treeView->expand(index);
        }
    }
    // A requested uid goes before the remembered one. It is cleared only when this tree contains
    // it, so a request for a node that does not exist yet waits for a later build.
    const QString wanted = !m_nextUIDToBeSelected.isEmpty() ? m_nextUIDToBeSelected : remembered;
    QBTreeObjectPtr selected;
    if (!wanted.isEmpty()) {
        const QModelIndex index = m_model->indexForUID(wanted);
        if (index.isValid()) {
            m_nextUIDToBeSelected.clear();
            selectIndex(index);
            selected = m_model->sharedNodeAt(index);
            if (m_nextActivateEditing) {
                QPointer<QBTreeController> self(this);
                // Editing starts one event-loop turn later, after the selection and the hand-over
                // below are finished, on the row that is current by then. The flag is cleared
                // there as well, not here.
                QTimer::singleShot(0, this, [self] {
                    if (!self || !self->m_treeView)
                        return;
                    self->m_nextActivateEditing = false;
                    const QModelIndex current = self->m_treeView->currentIndex();
                    if (current.isValid())
                        self->m_treeView->edit(current);
                });
            }
        }
        // Making an index current can scroll the view to it, so the old offset is set after
        // selectIndex.
        if (scroll)
            scroll->setValue(offset);
    }
    m_applying = false;
    // selectionChanged ignored the signals raised above, so the node of the new tree has to be
    // handed over here.
    if (selected)
        setSelectedNode(selected);
    else if (m_treeView && !m_treeView->selectionModel()->hasSelection() && m_selectedNode) {
        // The node shown is gone: the list keeps it until the user picks another.
        setSelectedNode(nullptr);
    }
}

void QBTreeController::setSelectedNode(const QBTreeObjectPtr& node)
{
    // The node with the uid "top" counts as no selection.
    QBTreeObjectPtr value = node && node->uid() == QLatin1String("top") ? nullptr : node;
    // After a rebuild the same entry is a different object. isEqual then keeps selectedNodeChanged
    // from firing, but the pointer is still replaced below, so that the controller holds the node
    // of the current tree.
    const bool same = value == m_selectedNode || (value && m_selectedNode && value->isEqual(m_selectedNode.get()));
    if (!same || value != m_selectedNode) {
        m_selectedNode = value;
        if (!same)
            emit selectedNodeChanged();
    }
    // Runs even when nothing changed, so a rebuilt node or a switched "ViewMode" reaches the
    // destination.
    doShowViewController();
}

void QBTreeController::selectNodeByUID(const QString& uid)
{
    if (uid.isEmpty())
        return;
    const QModelIndex index = m_model->indexForUID(uid);
    if (index.isValid())
        selectIndex(index);
}

void QBTreeController::selectionChanged()
{
    if (m_applying || !m_treeView)
        return;
    const QModelIndexList rows = m_treeView->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        // A click never leaves the tree without a selection.
        if (m_selectedNode) {
            const QModelIndex again = m_model->indexForUID(m_selectedNode->uid());
            if (again.isValid()) {
                // The flag keeps this correction from entering selectionChanged again, so it
                // neither hands over nor stores anything.
                m_applying = true;
                selectIndex(again);
                m_applying = false;
            }
        }
        return;
    }
    setSelectedNode(m_model->sharedNodeAt(rows.last()));
    storeSelection();
}

void QBTreeController::storeSelection()
{
    m_currentSelectionUID = m_selectedNode ? m_selectedNode->uid() : QString();
    storeSelectionWithUID(m_currentSelectionUID);
}

void QBTreeController::storeSelectionWithUID(const QString& uid)
{
    QBUserDefaults& defaults = *QBUserDefaults::standard();
    if (uid.isEmpty())
        defaults.setObject(Value(), selectionKey);
    else
        defaults.setObject(Value(uid), selectionKey);
    defaults.synchronize();
}

void QBTreeController::restoreSelection()
{
    selectNodeByUID(QBUserDefaults::standard()->stringForKey(selectionKey));
}

void QBTreeController::becomeFirstResponderAtRow(int row)
{
    if (!m_treeView)
        return;
    // Rows count down the shown tree.
    QModelIndex index = m_treeView->indexAt(QPoint(1, 1));
    for (int i = 0; i < row && index.isValid(); ++i)
        index = m_treeView->indexBelow(index);
    if (!index.isValid())
        return;
    selectIndex(index);
    m_treeView->edit(index);
}

void QBTreeController::expansionChanged(const QModelIndex& index, bool expanded)
{
    if (m_applying)
        return;
    QBTreeObject* node = QBSourceListModel::nodeAt(index);
    // A node without a uid could not be found again in the next tree, so its state is not kept.
    if (!node || node->uid().isEmpty())
        return;
    if (expanded)
        m_expanded.insert(node->uid());
    else
        m_expanded.remove(node->uid());
    // The whole set is written each time. It may hold uids that the current tree lacks, so a group
    // that is hidden for a while comes back expanded.
    QList<Value> ids;
    for (const QString& id : std::as_const(m_expanded))
        ids.append(Value(id));
    QBUserDefaults& defaults = *QBUserDefaults::standard();
    defaults.setObject(Value(ids), expansionKey);
    defaults.synchronize();
}

qint64 QBTreeController::documentCount() const
{
    // Without a callback or an open library the count is 0, which leads to the empty state.
    QBBillvaneLibrary* open = library ? library() : nullptr;
    return open ? open->count() : 0;
}

void QBTreeController::doShowViewController()
{
    if (!m_destinationView)
        return;
    if (documentCount() < 1) {
        m_destinationView->setViewController(m_placeholder);
        // The view has already switched, so the old list is no longer shown when it goes. The
        // placeholder is never deleted here, as it is used again.
        if (m_destinationViewController && m_destinationViewController != m_placeholder)
            m_destinationViewController->deleteLater();
        m_destinationViewController = m_placeholder;
        if (m_detailView)
            m_detailView->setViewController(nullptr);
        return;
    }
    const bool table = QBUserDefaults::standard()->integerForKey(QStringLiteral("ViewMode")) == 1;
    const QMetaObject* wanted = table ? &QBDocumentTableViewController::staticMetaObject
                                      : &QBDocumentListViewController::staticMetaObject;
    QBViewController* shown = m_destinationView->viewController();
    // The exact class is compared because the table controller derives from the list controller: a
    // test by inheritance would accept a table where the plain list is wanted.
    if (!shown || shown->metaObject() != wanted) {
        QBDocumentListViewController* list = table ? QBViewController::create<QBDocumentTableViewController>()
                                                   : QBViewController::create<QBDocumentListViewController>();
        list->setDestinationView(m_detailView);
        // The old controller is remembered here and deleted only after the view has taken the new
        // one, so the view never holds a deleted controller.
        QPointer<QBViewController> previous = m_destinationViewController;
        m_destinationViewController = list;
        m_destinationView->setViewController(list);
        if (previous && previous != m_placeholder)
            delete previous.data();
    }
    // Reached for a kept controller as well as for a new one; a null node is handed on too.
    if (auto* list = qobject_cast<QBDocumentListViewController*>(m_destinationView->viewController())) {
        ++m_handOffs;
        list->setTreeObject(m_selectedNode);
    }
}

void QBTreeController::doUpdatePlaceholder()
{
    const qint64 count = documentCount();
    const bool placeholderShown = m_destinationViewController && m_destinationViewController == m_placeholder;
    // Acts only on a mismatch. With 5 documents and the list already shown nothing happens, so the
    // list is not handed its node again; with 0 documents and the list shown, the placeholder
    // comes in.
    if ((count < 1 && !placeholderShown) || (count >= 1 && placeholderShown))
        doShowViewController();
}
