/*
 * Keeps the outline in step with the store in a loop: a change notification asks for a tree, a
 * serial worker builds one through its own store context, and a block on the main queue applies it
 * and starts a badge pass of the same shape. Appearing with an open library sets up the queues,
 * observers and timer; disappearing or destruction takes them down. A shared alive flag and each
 * operation's cancel state decide whether a late result may still touch the pane. Actions that
 * edit an entity save it before they ask for the rebuild.
 */
#include "ui/window/QBMainViewController.h"

#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBPDFDetailViewController.h"

#include "import/QBPasteboardHelper.h"
#include "model/BaseEntity.h"
#include "model/CategoryEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelAssert.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/kit/QBActions.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBView.h"
#include "ui/window/QBDashboardViewController.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBLauncherEntry.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBOutlineView.h"
#include "ui/window/QBSettingsPopoverViewController.h"
#include "ui/window/QBSourceListModel.h"
#include "ui/window/QBTreeController.h"
#include "ui/window/QBTreeFactory.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Notification names are matched as strings, so each must equal the name used at the other end.
// This controller posts shouldUpdateDashboard and shouldUpdateTreeCell and observes the others.
const QString shouldSelectTreeNode = QStringLiteral("NOTIFICATION_shouldSelectTreeNode");
const QString shouldUpdateProgressUI = QStringLiteral("NOTIFICATION_shouldUpdateProgressUI");
const QString shouldUpdateTree = QStringLiteral("NOTIFICATION_shouldUpdateTree");
const QString didUndoChange = QStringLiteral("NOTIFICATION_didUndoChangeNotification");
const QString shouldUpdateView = QStringLiteral("NOTIFICATION_shouldUpdateView");
const QString shouldUpdateBadge = QStringLiteral("NOTIFICATION_shouldUpdateBadge");
const QString didChangeDocumentCount = QStringLiteral("NOTIFICATION_didChangeDocumentCount");
const QString shouldUpdateDashboard = QStringLiteral("NOTIFICATION_shouldUpdateDashboard");
const QString shouldUpdateTreeCell = QStringLiteral("NOTIFICATION_shouldUpdateTreeCell");

// Compares position by position, so the same nodes in another order count as a different tree. The
// size check comes first because the loop indexes b with a's range. Entries must not be null,
// since both sides are dereferenced.
bool sameTree(const QList<QBTreeObjectPtr>& a, const QList<QBTreeObjectPtr>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!a.at(i)->isEqual(b.at(i).get()))
            return false;
    return true;
}

} // namespace

// The alive flag starts false and stays so until addObservers() replaces it with a true one. The
// dashboard maker is set through a static call, so it belongs to the list controller class and not
// to this pane.
QBMainViewController::QBMainViewController()
    : m_alive(std::make_shared<std::atomic<bool>>(false))
{
    // Several selected documents, or none of a list that is not empty, show the statistics.
    QBDocumentListArrayController::setDashboardViewControllerMaker(
        [] { return QBViewController::create<QBDashboardViewController>(); });
}

QBMainViewController::~QBMainViewController()
{
    // The pane can be destroyed without having disappeared, so the teardown runs here too and
    // returns at once if it was already done. It has to come before the members go, because a
    // running badge pass holds a plain pointer to m_factory.
    removeObservers();
    if (m_factory)
        m_factory->setLibrary(nullptr);
}

// The widgets are owned by the returned view and held here only through QPointer, so the members
// become null when the view is deleted. Methods that can run without a view therefore test them
// first.
QWidget* QBMainViewController::makeView()
{
    auto* view = new QBView;
    view->setObjectName(QStringLiteral("sourceListPane"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_outline = new QBOutlineView(view);
    layout->addWidget(m_outline, 1);
    // The import's progress and stop button above the archive toggle.
    auto* progressRow = new QHBoxLayout;
    progressRow->setContentsMargins(8, 2, 6, 0);
    m_progress = new QProgressBar(view);
    m_progress->setObjectName(QStringLiteral("importProgress"));
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(10);
    m_progress->setAccessibleName(lc(QStringLiteral("Import progress")));
    // Progress bar and stop button stay hidden until applyProgressState() learns of an import that
    // has work left.
    m_progress->hide();
    progressRow->addWidget(m_progress, 1);
    m_stop = new QPushButton(QStringLiteral("\u2715"), view);
    m_stop->setObjectName(QStringLiteral("importStop"));
    m_stop->setAccessibleName(lc(QStringLiteral("Stop Import")));
    m_stop->setToolTip(lc(QStringLiteral("Stop Import")));
    m_stop->setFlat(true);
    m_stop->setFixedWidth(24);
    m_stop->hide();
    connect(m_stop, &QPushButton::clicked, this, [this] { doStopImport(m_stop); });
    progressRow->addWidget(m_stop);
    layout->addLayout(progressRow);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 2, 6, 4);
    m_archived = new QPushButton(lc(QStringLiteral("Show Archived")), view);
    m_archived->setObjectName(QStringLiteral("archivedButton"));
    m_archived->setCheckable(true);
    m_archived->setFlat(true);
    // A click has already flipped the checkable button when this runs. The handler flips the
    // stored setting, and updateArchivedButton() then sets the button from that setting, so the
    // setting has the last word.
    connect(m_archived, &QPushButton::clicked, this, [this] { doToggleArchiveVisibility(m_archived); });
    bar->addWidget(m_archived);
    bar->addStretch();
    layout->addLayout(bar);
    return view;
}

// Creates the factory and the tree controller that the other methods rely on; nothing that uses
// them may run before the view is loaded. The library is passed on as a lambda, so the tree
// controller asks for the current one each time and keeps no pointer to it.
void QBMainViewController::viewDidLoad()
{
    QBViewController::viewDidLoad();
    m_factory = std::make_unique<QBTreeFactory>();
    m_treeController = new QBTreeController(m_outline, this);
    m_treeController->library = [this] { return library(); };
    m_outline->setMenuDelegate(this);
    // Evaluated at the time of the drop, and null when no library or no context is open.
    m_outline->dropContext = [this]() -> ManagedObjectContext* {
        QBBillvaneLibrary* open = library();
        return open && open->moc() ? open->moc().get() : nullptr;
    };
    connect(m_outline, &QBOutlineView::actionButtonClicked, this,
            [this](const QModelIndex& index, const QRect& rect) { showSettingsPopover(index, rect); });
    // An unchanged title returns early, which spares a save and a rebuild when an edit ends
    // without a change. A real change is saved first, because the rebuild reads through a separate
    // context on the store coordinator, and is forced so that the new tree is applied even if it
    // compares equal.
    m_treeController->model()->renamed = [this](QBTreeObject* node, const QString& title) {
        auto* entity = static_cast<BaseEntity*>(node->entity());
        if (!entity || entity->title() == title)
            return;
        entity->setTitle(title);
        if (QBBillvaneLibrary* open = library(); open && open->moc())
            open->moc()->qzSaveAndHandleError();
        updateContentForce(true);
    };
}

// Asking for the view loads it, which runs viewDidLoad() and creates m_treeController. Without
// that first line the two calls at the end would go through a null pointer.
void QBMainViewController::setDestinationViews(QBView* list, QBView* detail)
{
    (void)view();
    // One selected document shows its PDF beside the inspector.
    QBDocumentListArrayController::setDetailViewControllerMaker(
        [] { return QBViewController::create<QBPDFDetailViewController>(); });
    m_treeController->setDestinationView(list);
    m_treeController->setDetailView(detail);
}

void QBMainViewController::viewWillAppear()
{
    QBViewController::viewWillAppear();
    m_cancelled = false;
    addObservers();
}

// The observers were registered in viewWillAppear(), so progress posted by the imports started
// here already finds a listener. In a window that is not a QBLibraryWindow the registration is
// skipped and the rest still runs.
void QBMainViewController::viewDidAppear()
{
    QBViewController::viewDidAppear();
    if (auto* window = qobject_cast<QBLibraryWindow*>(view()->window()))
        window->registerSupplementalTarget(this);
    m_treeController->doShowViewController();
    if (QBBillvaneLibrary* open = library(); open && open->import())
        open->import()->kickOffImports();
}

// Unregisters while the view can still name its window, then stops the background work before the
// base class goes on.
void QBMainViewController::viewWillDisappear()
{
    if (auto* window = qobject_cast<QBLibraryWindow*>(view()->window()))
        window->unregisterSupplementalTarget(this);
    removeObservers();
    QBViewController::viewWillDisappear();
}

// Does nothing if already observing or if no library is open; in the second case m_observing stays
// false, so a later appearance can try again. While it is true, both queues exist, and
// updateContentForce() relies on that when it tests only one of them.
void QBMainViewController::addObservers()
{
    velAssertMain();
    if (m_observing)
        return;
    QBBillvaneLibrary* open = library();
    if (!open)
        return;
    m_observing = true;
    // Each start gets a new flag instead of setting the old one back to true. A block left over
    // from the previous appearance still holds the old flag, reads false and stops, even though
    // the pane is running again.
    m_alive = std::make_shared<std::atomic<bool>>(true);
    m_cancelled = false;
    m_factory->setLibrary(open->libraryAccess());
    m_factory->setJournalViewPerYear(
        QBTreeFactory::normalizedJournalViewPerYear(
            open->settings()->objectForKeyedSubscript(QStringLiteral("JournalViewPerYear")).integerValue(1)));
    // The first tree is built right here on the main thread, so the pane does not appear empty
    // while a worker runs. Its badges come later: the flag below makes the first timer tick start
    // a pass.
    setTreeContent(m_factory->generateContent());
    m_needsBadgeUpdate = true;
    m_renderQueue = std::make_unique<OperationQueue>(QStringLiteral("render"));
    // With one operation at a time, a cancelled build has returned before its successor starts, so
    // two builds never overlap.
    m_renderQueue->setMaxConcurrentOperationCount(1);
    m_badgeQueue = std::make_unique<OperationQueue>(QStringLiteral("badges"));
    m_badgeQueue->setMaxConcurrentOperationCount(1);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The callbacks hold a QPointer and test it, so a notification delivered after the pane is
    // gone does nothing.
    QPointer<QBMainViewController> self(this);
    center.addObserver(this, shouldSelectTreeNode, nullptr, [self](const Notification& n) {
        const QVariant uid = n.userInfo.value(Notification::objectValueKey);
        if (self && uid.typeId() == QMetaType::QString)
            self->handleSelectTreeNodeWithUID(uid.toString());
    });
    center.addObserver(this, shouldUpdateProgressUI, nullptr, [self](const Notification& n) {
        QVariantMap info = n.userInfo;
        // The values may sit directly in userInfo or in a map stored under the object key; the
        // inner map wins when there is one.
        if (const QVariant inner = info.value(Notification::objectValueKey); inner.typeId() == QMetaType::QVariantMap)
            info = inner.toMap();
        if (self)
            self->handleProgress(info.value(QStringLiteral("max")).toDouble(), info.value(QStringLiteral("value")).toDouble());
    });
    for (const QString& name : {shouldUpdateTree, didUndoChange}) {
        center.addObserver(this, name, nullptr, [self](const Notification& n) {
            // The payload says whether to force. A notification without one gives an invalid
            // QVariant, which reads as false, so the tree is then replaced only if it differs.
            if (self)
                self->updateContentForce(n.userInfo.value(Notification::objectValueKey).toBool());
        });
    }
    center.addObserver(this, shouldUpdateView, nullptr, [self](const Notification&) {
        if (self)
            self->updateContentForce(true);
    });
    // Only raises a flag. Twenty of these posts between two timer ticks lead to one badge pass,
    // not twenty.
    center.addObserver(this, shouldUpdateBadge, nullptr, [self](const Notification&) {
        if (self)
            self->m_needsBadgeUpdate = true;
    });
    center.addObserver(this, didChangeDocumentCount, nullptr, [self](const Notification&) {
        if (!self)
            return;
        if (self->m_treeController)
            self->m_treeController->doUpdatePlaceholder();
        // The journal's years and the groups follow the documents there are.
        self->updateContentForce(false);
    });
    startUITimer();
    updateArchivedButton();
}

// The order matters: the flag goes false first, so blocks already posted to the main queue will
// drop their results; then new notifications and ticks are cut off; then the workers are cancelled
// and waited for. The wait holds the main thread until a running operation returns.
void QBMainViewController::removeObservers()
{
    if (!m_observing)
        return;
    m_observing = false;
    m_alive->store(false);
    NotificationCenter::defaultCenter().removeObservers(this);
    stopUITimer();
    for (std::unique_ptr<OperationQueue>* queue : {&m_renderQueue, &m_badgeQueue}) {
        if (*queue) {
            (*queue)->cancelAllOperations();
            (*queue)->waitUntilAllOperationsAreFinished();
            queue->reset();
        }
    }
    // Comes after the wait because a badge pass may use the factory until its operation has
    // finished.
    if (m_factory)
        m_factory->setLibrary(nullptr);
}

void QBMainViewController::startUITimer()
{
    stopUITimer();
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, [this] { handleUITimer(); });
    m_timer->start();
}

// Deleting a null pointer is harmless and the QPointer clears itself, so this can be called with
// no timer running, as startUITimer() does.
void QBMainViewController::stopUITimer()
{
    delete m_timer.data();
}

void QBMainViewController::setTreeContent(const QList<QBTreeObjectPtr>& content)
{
    // Replaces the list that later rebuilds compare with and that badge passes work on, then hands
    // the same nodes to the outline.
    m_treeContent = content;
    ++m_appliedTrees;
    if (m_treeController)
        m_treeController->setContent(content);
}

// Requests a rebuild and returns before it is done. A newer request cancels older ones, so a burst
// of notifications ends in the latest tree. Running badge passes are cancelled too, since they
// count for nodes about to be replaced; both outcomes of the rebuild start a new pass.
void QBMainViewController::updateContentForce(bool force)
{
    velAssertMain();
    if (!m_observing || !m_renderQueue)
        return;
    m_badgeQueue->cancelAllOperations();
    m_renderQueue->cancelAllOperations();
    // Force is remembered until a tree is applied. If a forced request is cancelled by an unforced
    // one, the second still applies its tree, so the earlier demand is not lost.
    m_needsForce = m_needsForce || force;
    updateArchivedButton();
    QBBillvaneLibrary* open = library();
    std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc)
        return;
    // Everything the build needs is read here, on the main thread.
    const QBTreeBuildSettings settings = QBTreeBuildSettings::read(*open, m_factory->journalViewPerYear());
    const auto coordinator = moc->persistentStoreCoordinator();
    // The worker compares with this copy of the list, taken on the main thread, and never reads
    // m_treeContent itself.
    const QList<QBTreeObjectPtr> handed = m_treeContent;
    const std::shared_ptr<std::atomic<bool>> alive = m_alive;
    const int request = ++m_lastRequest;
    auto operation = std::make_shared<BlockOperation>([this, alive, coordinator, settings, handed, request](BlockOperation& self) {
        // Checked before the build and again after it: the first check saves the work, the second
        // keeps an outdated result from being posted.
        if (self.isCancelled() || !alive->load())
            return;
        auto context = QBTreeFactory::readingContext(coordinator);
        QList<QBTreeObjectPtr> nodes = QBTreeFactory::buildTree(*context, settings);
        const bool unchanged = sameTree(nodes, handed);
        if (self.isCancelled() || !alive->load())
            return;
        // The posted block holds the operation weakly, so it does not keep it alive. If the
        // operation has been freed by then, lock() gives null and the alive flag alone decides.
        std::weak_ptr<Operation> weakSelf = self.shared_from_this();
        OperationQueue::main().addOperation([this, alive, nodes, unchanged, weakSelf, request] {
            const auto operation = weakSelf.lock();
            if (!alive->load() || (operation && operation->isCancelled()))
                return;
            // Only the newest request counts as answered. With requests 4 and 5 pending, a result
            // for 4 leaves m_answeredRequest alone, and rebuildAnswered() turns true only when 5
            // arrives.
            if (request == m_lastRequest)
                m_answeredRequest = request;
            // An equal tree is dropped so the outline keeps its present nodes, but badges are
            // still refreshed because counts can change while the tree does not.
            if (unchanged && !m_needsForce) {
                updateBadges();
                return;
            }
            // The nodes were built with the worker's own context, so they are resolved against the
            // library's context here, on the main thread, before the outline or an action uses
            // their entities.
            QBBillvaneLibrary* library = this->library();
            if (library && library->moc())
                QBTreeFactory::resolveEntities(nodes, library->moc());
            // Badges are put on the new nodes before they are shown, so the rows need not wait for
            // the pass started below.
            m_factory->updateBadgesForNodes(nodes);
            setTreeContent(nodes);
            m_needsForce = false;
            updateBadges();
        });
    });
    m_renderQueue->addOperation(operation);
}

// Counts on the worker, then applies on the main thread. It works on the tree shown at the time of
// the call, and a newer call cancels the pass before it.
void QBMainViewController::updateBadges()
{
    velAssertMain();
    if (!m_observing || !m_badgeQueue)
        return;
    m_badgeQueue->cancelAllOperations();
    QBBillvaneLibrary* open = library();
    std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc)
        return;
    const auto coordinator = moc->persistentStoreCoordinator();
    const QList<QBTreeObjectPtr> nodes = m_treeContent;
    const std::shared_ptr<std::atomic<bool>> alive = m_alive;
    // A plain pointer is enough because removeObservers() waits for this queue before the factory
    // can be destroyed.
    QBTreeFactory* factory = m_factory.get();
    auto operation = std::make_shared<BlockOperation>([this, alive, coordinator, nodes, factory](BlockOperation& self) {
        if (self.isCancelled() || !alive->load())
            return;
        auto context = QBTreeFactory::readingContext(coordinator);
        factory->updateBadgeCountsForNodes(nodes, context.get());
        if (self.isCancelled() || !alive->load())
            return;
        std::weak_ptr<Operation> weakSelf = self.shared_from_this();
        OperationQueue::main().addOperation([this, alive, weakSelf] {
            const auto operation = weakSelf.lock();
            if (!alive->load() || (operation && operation->isCancelled()))
                return;
            // Lowered when the result arrives and not when the pass starts, so a request whose
            // pass is cancelled stays pending for the next tick.
            m_needsBadgeUpdate = false;
            m_factory->updateBadgesForNodes(m_treeContent);
            ++m_appliedBadgePasses;
            // The launcher's number is read after the pass, from the same factory that did the
            // counting, so it matches the badges set just above.
            QBLauncherEntry::shared().setCount(m_factory->unconfirmedDocumentCount());
            if (m_treeController)
                m_treeController->model()->badgesChanged();
            NotificationCenter::defaultCenter().post(shouldUpdateTreeCell);
        });
    });
    m_badgeQueue->addOperation(operation);
}

// Runs once a second. The badge pass starts only if something asked for it, while the dashboard
// notification goes out on each tick.
void QBMainViewController::handleUITimer()
{
    velAssertMain();
    if (m_needsBadgeUpdate)
        updateBadges();
    NotificationCenter::defaultCenter().post(shouldUpdateDashboard);
}

// A null uid, which is the default argument, means the node selected now; with nothing selected
// there is nothing to refresh. Unlike handleSelectTreeNodeWithUID(), it selects again even if the
// node is already the current one.
void QBMainViewController::refreshDocumentsForUID(const QString& uid)
{
    QString wanted = uid;
    if (wanted.isNull()) {
        const QBTreeObjectPtr selected = m_treeController ? m_treeController->selectedNode() : nullptr;
        if (!selected)
            return;
        wanted = selected->uid();
    }
    m_treeController->selectNodeByUID(wanted);
}

void QBMainViewController::handleSelectTreeNodeWithUID(const QString& uid)
{
    velAssertMain();
    const QBTreeObjectPtr selected = m_treeController ? m_treeController->selectedNode() : nullptr;
    // Leaves the selection alone if it is already right, so the notification does not cause the
    // same node to be selected twice.
    if (selected && selected->uid() == uid)
        return;
    refreshDocumentsForUID(uid);
}

void QBMainViewController::handleProgress(double max, double value)
{
    velAssertMain();
    m_progressMax = max;
    m_progressValue = value;
    applyProgressState();
}

// Derives the whole display from max, value and m_cancelled. With max 10, value 0 shows a busy
// bar, value 4 shows 4 of 10, and value 10 hides bar and button. Before any progress both numbers
// are 0, so 0 >= 0 keeps them hidden.
void QBMainViewController::applyProgressState()
{
    if (!m_progress)
        return;
    const bool hidden = m_progressValue >= m_progressMax;
    const bool indeterminate = m_progressValue == 0 || m_cancelled;
    if (indeterminate)
        m_progress->setRange(0, 0);
    else {
        m_progress->setRange(0, int(m_progressMax));
        m_progress->setValue(int(m_progressValue));
    }
    m_progress->setHidden(hidden);
    m_stop->setHidden(m_cancelled || hidden);
}

// The pane reacts at once: the button goes, and the bar is dimmed and turns busy through
// m_cancelled. The import itself stops later, and its completion brings the normal look back.
// Progress that arrives in between keeps the busy form, because m_cancelled is still set.
void QBMainViewController::doStopImport(QObject* sender)
{
    Q_UNUSED(sender);
    m_cancelled = true;
    m_stop->hide();
    m_progressOpacity = 0.5;
    auto* effect = new QGraphicsOpacityEffect(m_progress);
    effect->setOpacity(0.5);
    m_progress->setGraphicsEffect(effect);
    applyProgressState();
    QBBillvaneLibrary* open = library();
    if (!open || !open->import())
        return;
    QPointer<QBMainViewController> self(this);
    open->import()->stopAllWithCompletionBlock([self] {
        // Widgets may be touched only on the main thread, so the completion goes through the main
        // queue. The pane can be gone by then, hence the test inside the block.
        OperationQueue::main().addOperation([self] {
            if (!self || !self->m_progress)
                return;
            self->m_progress->hide();
            self->m_stop->setHidden(self->m_progress->isHidden());
            // Clearing the effect also deletes it, since the widget owns it.
            self->m_progress->setGraphicsEffect(nullptr);
            self->m_progressOpacity = 1.0;
            self->m_cancelled = false;
        });
    });
}

// Turns the click position into a row by walking down from the index at the top of the viewport. A
// click on the third visible row gives 2, a click below the last row gives -1. menuForRow() walks
// the same way, so it arrives at the same index.
QMenu* QBMainViewController::menuForView(QWidget* view, QContextMenuEvent* event)
{
    Q_UNUSED(view);
    int row = -1;
    if (event && m_outline) {
        const QModelIndex index = m_outline->indexAt(m_outline->viewport()->mapFromGlobal(event->globalPos()));
        for (QModelIndex at = m_outline->indexAt(QPoint(1, 1)); at.isValid() && index.isValid(); at = m_outline->indexBelow(at)) {
            ++row;
            if (at == index)
                break;
        }
        if (!index.isValid())
            row = -1;
    }
    return menuForRow(row);
}

// Stores the row and node for the actions to use once an item is chosen, then builds a fresh menu.
// The previous menu is deleted, so a returned pointer is good only until the next call. A node
// that matches no case gets an empty menu.
QMenu* QBMainViewController::menuForRow(int row)
{
    m_contextRow = row;
    QModelIndex index;
    if (row >= 0 && m_outline) {
        index = m_outline->indexAt(QPoint(1, 1));
        for (int i = 0; i < row && index.isValid(); ++i)
            index = m_outline->indexBelow(index);
    }
    const QBTreeObjectPtr node = m_treeController->model()->sharedNodeAt(index);
    // Held weakly: if a rebuild frees the node while the menu is open, the action finds null and
    // does nothing.
    m_contextNode = node;
    delete m_menu.data();
    m_menu = new QMenu(m_outline);
    // The pane's own menu: its items act on this pane, wherever the focus is.
    auto add = [this](const QString& key, const QByteArray& action) {
        QAction* item = m_menu->addAction(lc(key));
        // The name has to be set before validation, which decides by that name. The slot is later
        // called by the same string, so it must be spelled exactly like a Q_INVOKABLE method
        // taking a QObject*.
        QBActions::setActionName(item, action);
        item->setEnabled(validateUserInterfaceItem(item));
        connect(item, &QAction::triggered, this, [this, item, action] {
            QMetaObject::invokeMethod(this, action.constData(), Q_ARG(QObject*, item));
        });
    };
    const QString uid = node ? node->uid() : QString();
    if (uid == QLatin1String("journal/trash")) {
        add(QStringLiteral("Empty Trash"), "doEmptyTrash");
    } else if (uid == QLatin1String("senders") || uid == QLatin1String("senders/unassigned")) {
        add(QStringLiteral("New Contact"), "doAddSender");
    } else if (uid == QLatin1String("categories") || uid == QLatin1String("category/unassigned")) {
        add(QStringLiteral("New Category"), "doAddCategory");
    } else if (uid == QLatin1String("tags") || uid == QLatin1String("tags/unassigned")) {
        add(QStringLiteral("New Tag"), "doAddTag");
    } else if (uid == QLatin1String("filter/recent")) {
        add(QStringLiteral("Reset List"), "doResetRecentList");
        add(QStringLiteral("Last 24h group"), "doResetRecentList24h");
    } else if (node && node->entity()) {
        const bool archived = static_cast<BaseEntity*>(node->entity())->archived().value_or(false);
        add(archived ? QStringLiteral("Unarchive") : QStringLiteral("Archive"), "doToggleArchive");
        add(QStringLiteral("Rename"), "doRenameFromMenu");
    }
    return m_menu;
}

// Saves the new object so that the rebuild's separate context can read it. The uid to select and
// the wish to edit are left with the tree controller before the rebuild is requested, since the
// node exists only in the tree still to come.
void QBMainViewController::addEntity(const QString& entityName)
{
    QBBillvaneLibrary* open = library();
    std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc)
        return;
    auto* entity = static_cast<BaseEntity*>(moc->insertNewObject(entityName));
    if (!entity)
        return;
    moc->qzSaveAndHandleError();
    m_treeController->setNextActivateEditing(true);
    m_treeController->setNextUIDToBeSelected(entity->uid());
    updateContentForce(true);
}

void QBMainViewController::doAddSender(QObject*) { addEntity(SenderEntity::entityName()); }
void QBMainViewController::doAddCategory(QObject*) { addEntity(CategoryEntity::entityName()); }
void QBMainViewController::doAddTag(QObject*) { addEntity(TagEntity::entityName()); }

void QBMainViewController::doRenameFromMenu(QObject* sender)
{
    Q_UNUSED(sender);
    // Row 0 and the -1 of a click beside the rows are not renamed.
    if (m_contextRow >= 1)
        m_treeController->becomeFirstResponderAtRow(m_contextRow);
}

void QBMainViewController::doToggleArchive(QObject* sender)
{
    Q_UNUSED(sender);
    const QBTreeObjectPtr node = m_contextNode.lock();
    auto* entity = node ? static_cast<BaseEntity*>(node->entity()) : nullptr;
    if (!entity)
        return;
    // An unset flag counts as not archived, so the first toggle archives. The menu title uses the
    // same default, which keeps label and effect in agreement.
    entity->setArchived(!entity->archived().value_or(false));
    if (ManagedObjectContext* context = entity->managedObjectContext())
        context->qzSaveAndHandleError();
    updateContentForce(true);
}

// The rebuild is unforced: the setting is read into the build settings, and the tree is replaced
// only if showing or hiding archived entries changes it.
void QBMainViewController::doToggleArchiveVisibility(QObject* sender)
{
    Q_UNUSED(sender);
    QBBillvaneLibrary* open = library();
    if (!open || !open->settings())
        return;
    const bool shown = open->settings()->objectForKeyedSubscript(QStringLiteral("ShowArchived")).boolValue(false);
    open->settings()->setObject(Value(!shown), QStringLiteral("ShowArchived"));
    open->settings()->synchronize();
    updateContentForce(false);
}

// Menu actions carry their number in data(), other senders in a dynamic property "tag". A missing
// number or a null sender gives 0.
int QBMainViewController::tagOf(QObject* sender) const
{
    if (auto* action = qobject_cast<QAction*>(sender))
        return action->data().toInt();
    return sender ? sender->property("tag").toInt() : 0;
}

void QBMainViewController::doJournalView(QObject* sender)
{
    // Set before the rebuild is requested, because updateContentForce() copies this value from the
    // factory into the build settings.
    m_factory->setJournalViewPerYear(tagOf(sender));
    updateContentForce(true);
}

void QBMainViewController::doUpdateViewMode(QObject* sender)
{
    // Only a menu action carries a mode to store. With another sender, or none, the stored mode is
    // kept and the view is just shown again.
    if (qobject_cast<QAction*>(sender)) {
        QBUserDefaults::standard()->setInteger(tagOf(sender), QStringLiteral("ViewMode"));
        QBUserDefaults::standard()->synchronize();
    }
    m_treeController->doShowViewController();
}

void QBMainViewController::setViewMode(int mode)
{
    QBUserDefaults::standard()->setInteger(mode, QStringLiteral("ViewMode"));
    QBUserDefaults::standard()->synchronize();
    m_treeController->doShowViewController();
}

void QBMainViewController::doEmptyTrash(QObject* sender)
{
    Q_UNUSED(sender);
    if (QBBillvaneLibrary* open = library())
        open->doTrashDeletePermanentlyAll();
}

void QBMainViewController::doResetRecentList(QObject* sender)
{
    Q_UNUSED(sender);
    if (QBBillvaneLibrary* open = library(); open && open->settings()) {
        // Stores the present moment as the new date. The rebuild below only queues work, so the
        // refresh after it acts on the tree shown now.
        open->settings()->setObject(Value(QDateTime::currentDateTime()), QStringLiteral("recentImportDate"));
        open->settings()->synchronize();
    }
    updateContentForce(true);
    refreshDocumentsForUID(QStringLiteral("filter/recent"));
}

void QBMainViewController::doResetRecentList24h(QObject* sender)
{
    Q_UNUSED(sender);
    if (QBBillvaneLibrary* open = library(); open && open->settings()) {
        // Stores an empty value in place of a date; this is the difference from
        // doResetRecentList().
        open->settings()->setObject(Value(), QStringLiteral("recentImportDate"));
        open->settings()->synchronize();
    }
    updateContentForce(true);
    refreshDocumentsForUID(QStringLiteral("filter/recent"));
}

void QBMainViewController::paste(QObject* sender)
{
    Q_UNUSED(sender);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data)
        return;
    // The last argument is true only when the clipboard hands back a QBPasteboardMimeData object,
    // which tells the program's own type from data of other kinds.
    const QBMimePasteboard pasteboard(data, QBPasteboard::Kind::General,
                                      qobject_cast<const QBPasteboardMimeData*>(data) != nullptr);
    QBPasteboardHelper::handlePasteboard(pasteboard, static_cast<QBBillvaneLibraryBase*>(library()));
}

// Returns whether the item is enabled and, for the two choice menus, also sets its check mark. An
// item with data 1 is checked when the current value is 1 and cleared otherwise, so validating
// each item leaves the mark on the current choice. Unknown names are enabled.
bool QBMainViewController::validateUserInterfaceItem(QAction* item)
{
    const QByteArray action = QBActions::actionName(item);
    QBUserDefaults& defaults = *QBUserDefaults::standard();
    if (action == "doAddSender")
        return defaults.boolForKey(QStringLiteral("showSender"));
    if (action == "doAddCategory")
        return defaults.boolForKey(QStringLiteral("showCategory"));
    if (action == "doAddTag")
        return defaults.boolForKey(QStringLiteral("showTags"));
    if (action == "doJournalView") {
        item->setCheckable(true);
        item->setChecked(item->data().toInt() == m_factory->journalViewPerYear());
        return true;
    }
    if (action == "doUpdateViewMode") {
        item->setCheckable(true);
        item->setChecked(item->data().toInt() == defaults.integerForKey(QStringLiteral("ViewMode")));
        return true;
    }
    if (action == "paste")
        return QBPasteboardHelper::containsSupportedType(QApplication::clipboard()->mimeData());
    return true;
}

void QBMainViewController::updateArchivedButton()
{
    QBBillvaneLibrary* open = library();
    if (!m_archived || !open || !open->settings())
        return;
    // setChecked() does not emit clicked(), so bringing the button in line with the setting cannot
    // start another toggle.
    m_archived->setChecked(open->settings()->objectForKeyedSubscript(QStringLiteral("ShowArchived")).boolValue(false));
}

// Opens only for a node that has both an entity and a settings controller class; clicks on other
// rows are ignored.
void QBMainViewController::showSettingsPopover(const QModelIndex& index, const QRect& rect)
{
    QBTreeObject* node = QBSourceListModel::nodeAt(index);
    auto* entity = node ? static_cast<BaseEntity*>(node->entity()) : nullptr;
    if (!entity || node->settingsViewControllerClass().isEmpty())
        return;
    auto* popover = new QBSettingsPopoverViewController(entity);
    popover->setParent(this);
    // The rectangle arrives in viewport coordinates and only its corner is moved. With the
    // viewport at (100, 300) on the screen, a corner at (200, 40) becomes (300, 340), and the size
    // stays the same.
    popover->showRelativeTo(m_outline, QRect(m_outline->viewport()->mapToGlobal(rect.topLeft()), rect.size()));
    // The controller goes when its frame is destroyed, so closed popovers do not pile up as
    // children of the pane.
    if (QFrame* frame = popover->popover())
        connect(frame, &QObject::destroyed, popover, &QObject::deleteLater);
}
