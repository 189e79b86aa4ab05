/*
 * Runs the document list pane: builds the filter bar and table, joins them to the model and the
 * array controller, and combines tree node, search text and filter bar into one predicate.
 * setTreeObject() is the main entry; it loads the view, applies sort order and predicate at once
 * and attaches the notification observers. Update and search notifications only mark work as
 * pending, so a burst ends in one rearrange or re-filter, and code that needs current rows calls
 * flushPending() first. Menu commands go to `m_commands`, sort actions to `m_state`, and
 * selectedDocs() answers the context menu's documents while they are held, the selection
 * otherwise.
 */
#include "ui/window/QBDocumentListViewController.h"

#include "import/QBImportSession.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBState.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ObservableSortedList.h"
#include "ui/kit/QBActions.h"
#include "platform/foundation/Localization.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBModifierKeys.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBWindow.h"
#include "ui/window/QBDocumentCommands.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentRowDelegate.h"
#include "ui/window/QBDocumentTableView.h"
#include "ui/window/QBFilterView.h"
#include "ui/window/QBFilterViewController.h"
#include "ui/window/QBLibraryWindow.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Notifications are matched by these strings, so each must be spelled exactly as its sender posts
// it. shouldSelectTreeNode is only posted here, the others are observed, and
// shouldSelectDocumentEntity is both.
const QString didUndoChange = QStringLiteral("NOTIFICATION_didUndoChangeNotification");
const QString shouldUpdateDocumentList = QStringLiteral("NOTIFICATION_shouldUpdateDocumentList");
const QString shouldUpdateView = QStringLiteral("NOTIFICATION_shouldUpdateView");
const QString shouldUpdateTree = QStringLiteral("NOTIFICATION_shouldUpdateTree");
const QString shouldUpdateTableCell = QStringLiteral("NOTIFICATION_shouldUpdateTableCell");
const QString shouldSelectDocumentEntity = QStringLiteral("NOTIFICATION_shouldSelectDocumentEntity");
const QString shouldSelectTreeNode = QStringLiteral("NOTIFICATION_shouldSelectTreeNode");
const QString didImportItem = QStringLiteral("NOTIFICATION_didImportItem");

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("DocumentList"));
    return log;
}

// Holds the replacement for the keyboard test, empty until setModifierKeysLookup() fills it. One
// lookup serves all lists, as it is a function-local static.
std::function<bool()>& modifierLookup()
{
    static std::function<bool()> lookup;
    return lookup;
}

// The value of a notification: under the object key, or under `key`.
QVariant payload(const Notification& notification, const QString& key)
{
    // The object key wins; `key` is read only when that entry is missing or invalid.
    const QVariant value = notification.userInfo.value(Notification::objectValueKey);
    return value.isValid() ? value : notification.userInfo.value(key);
}

} // namespace

QBDocumentListViewController::QBDocumentListViewController()
    : m_filters(std::make_unique<QBFilterViewController>())
{
    m_commands = new QBDocumentCommands(this);
}

QBDocumentListViewController::~QBDocumentListViewController()
{
    // Observers go first, so no notification reaches a half destroyed list. The array controller
    // is deleted by hand because it is a QObject child: left to the base class destructor, it
    // would outlive `m_model`, which it was built on and which goes with the members. The table
    // lets go of the model for the same reason.
    removeObservers();
    if (m_arrayController)
        m_arrayController->setDestinationView(nullptr);
    delete m_arrayController.data();
    if (m_table)
        m_table->setModel(nullptr);
}

void QBDocumentListViewController::setModifierKeysLookup(std::function<bool()> lookup)
{
    modifierLookup() = std::move(lookup);
}

bool QBDocumentListViewController::modifierKeyHeld()
{
    // A set lookup replaces the keyboard altogether; its false is final and the real keys are not
    // asked.
    if (modifierLookup())
        return modifierLookup()();
    return qbOptionKeyIsDown() || qbCommandKeyIsDown() || qbShiftKeyIsDown();
}

QWidget* QBDocumentListViewController::makeView()
{
    auto* view = new QBView;
    view->setObjectName(QStringLiteral("documentListView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_filterView = new QBFilterView(*m_filters, view);
    layout->addWidget(m_filterView);
    m_table = new QBDocumentTableView(view);
    // Stretch 1 gives the table all the height that the filter view does not take.
    layout->addWidget(m_table, 1);
    return view;
}

void QBDocumentListViewController::viewDidLoad()
{
    QBViewController::viewDidLoad();
    QBBillvaneLibrary* open = library();
    // The model below is built on this library's context and is not rebuilt when another library
    // opens; `m_library` records which one it was.
    m_library = open;
    m_filters->setLibrary(open ? open->libraryAccess() : nullptr);
    m_filters->updateLayout = [this] {
        if (m_filterView)
            m_filterView->updateLayout();
    };
    m_model = std::make_unique<QBDocumentListModel>(open ? open->moc() : nullptr, columns());
    m_table->setModel(m_model.get());
    // Must come after setModel(): Qt gives the view a new selection model there, and the
    // controller has to hold that one.
    m_arrayController = new QBDocumentListArrayController(m_model.get(), m_table->selectionModel(), this);
    // Hands over a destination that was set before the view was loaded.
    m_arrayController->setDestinationView(m_destinationView);
    m_table->setMenuDelegate(this);
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        handleDoubleClick(index);
    });
    // A rearrange keeps the selection; the first-row rule and the destination follow it.
    connect(m_model.get(), &QBDocumentListModel::arranged, this, [this] {
        if (m_arrayController)
            m_arrayController->updateSelection();
    });
    // Only the left side list follows the stored sort settings. In other lists the callback stays
    // empty, so a sort action there reaches no model.
    if (isLeftSide()) {
        m_state.applySortDescriptors = [this](const QList<SortDescriptor>& descriptors) {
            m_model->setSortDescriptors(descriptors);
        };
        m_model->setSortDescriptors(m_state.sortDescriptors());
    }
    configureTable();
    m_filters->updateFilters();
}

void QBDocumentListViewController::configureTable()
{
    m_delegate = new QBDocumentRowDelegate(m_table);
    // Reads `m_node` at each call, so the delegate follows a change of node without being told.
    m_delegate->nodeUid = [this] { return m_node ? m_node->uid() : QString(); };
    m_table->setItemDelegateForColumn(0, m_delegate);
    m_table->horizontalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
}

void QBDocumentListViewController::setDestinationView(QBView* view)
{
    m_destinationView = view;
    // Before viewDidLoad() there is no controller yet; the view waits in `m_destinationView` until
    // then.
    if (m_arrayController)
        m_arrayController->setDestinationView(view);
}

void QBDocumentListViewController::viewDidAppear()
{
    QBViewController::viewDidAppear();
    registerWithWindow();
}

void QBDocumentListViewController::registerWithWindow()
{
    // Keeps registration from loading the view just to find its window.
    if (!isViewLoaded())
        return;
    if (auto* window = qobject_cast<QBLibraryWindow*>(view()->window())) {
        window->registerSupplementalTarget(this);
        m_registered = true;
    }
}

void QBDocumentListViewController::viewWillDisappear()
{
    // Undoes registerWithWindow(). The flag is cleared even when the window is no longer a library
    // window, so the next appearance or the next node registers afresh.
    if (m_registered && isViewLoaded()) {
        if (auto* window = qobject_cast<QBLibraryWindow*>(view()->window()))
            window->unregisterSupplementalTarget(this);
        m_registered = false;
    }
    QBViewController::viewWillDisappear();
    // Documents held for a context menu do not outlast the pane's time on screen; selectedDocs()
    // goes back to the selection.
    m_contextDocuments.reset();
}

void QBDocumentListViewController::setRepresentedObject(const QVariant& object)
{
    // A variant without a tree object yields a null pointer, which setTreeObject() takes as "no
    // node".
    setTreeObject(object.value<QBTreeObjectPtr>());
}

void QBDocumentListViewController::setTreeObject(const QBTreeObjectPtr& node)
{
    // view() below is called for its side effect: it loads the view, and the model, table and
    // array controller used further down exist only after viewDidLoad().
    velAssertMain();
    (void)view();
    if (node && m_node && node->isEqual(m_node.get())) {
        // A rebuilt tree hands over an equal node: only re-sort and re-filter.
        m_node = node;
        QBViewController::setRepresentedObject(QVariant::fromValue(node));
        // The observers stay attached and the predicate is not rebuilt; the rows are only arranged
        // again on the next turn.
        m_model->setNeedsRearrange();
        return;
    }
    // Read before `m_node` is replaced; it decides further down whether the selection belongs to
    // another node.
    const QString previousUid = m_node ? m_node->uid() : QString();
    // Taken off before the switch and put back by addObservers() only for a real node, so a list
    // without a node hears no notifications.
    if (m_node)
        removeObservers();
    QBBillvaneLibrary* open = library();
    if (open && open->state())
        open->state()->setCurrentTreeObject(node);
    m_node = node;
    QBViewController::setRepresentedObject(node ? QVariant::fromValue(node) : QVariant());
    m_filters->setRepresentedObject(node);
    if (m_filterView)
        m_filterView->updateLayout();
    // Without a node, the library state and filters have been told, but no predicate is applied
    // here.
    if (!node)
        return;
    logger().info(QStringLiteral("Showing %1"), node->uid());
    // These two nodes open with their first entry selected, which is why the clearing of the
    // selection below skips them.
    const bool selectFirst = node->uid() == QLatin1String("filter/inbox") || node->uid() == QLatin1String("filter/recent");
    m_arrayController->setSelectFirstEntry(selectFirst);
    if (isLeftSide())
        m_model->setSortDescriptors(m_state.sortDescriptors());
    // Moving to another node ends the search unless a modifier key is held. This runs before
    // addObservers(), so the list does not react to its own change of the text; the predicate is
    // applied directly at the end.
    if (!modifierKeyHeld() && open && !open->searchString().isEmpty())
        open->setSearchString(Value(QString()));
    addObservers();
    // A list placed into a window that shows already may not hear of its appearance: the menu
    // bar and the share button reach it as the window's target all the same.
    if (!m_registered)
        registerWithWindow();
    // The search text is settled: the list predicate now.
    m_predicatePending = false;
    // Done before the predicate is applied, so documents selected under the old node do not stay
    // selected in the new rows. A node with the same uid that is not equal keeps the selection.
    if (node->uid() != previousUid && !selectFirst)
        m_table->selectionModel()->clearSelection();
    applyPredicate();
}

PredicatePtr QBDocumentListViewController::predicate() const
{
    // Without an open library the search text counts as empty.
    QBBillvaneLibrary* open = library();
    return QBDocumentListState::listPredicate(m_node.get(), open ? open->searchString() : QString(),
                                              m_filters->predicate());
}

void QBDocumentListViewController::applyPredicate()
{
    // Cleared first, so a timer still waiting from setNeedsPredicate() finds nothing to do.
    m_predicatePending = false;
    if (!m_arrayController)
        return;
    // The second argument is the same predicate without search text and filter bar: just the
    // node's predicate and the live documents condition.
    m_arrayController->setFilterPredicate(predicate(), QBDocumentListState::listPredicate(m_node.get(), QString(), {}));
}

void QBDocumentListViewController::setNeedsPredicate()
{
    // Gathers requests: three changes of the search text in one turn start one timer and filter
    // once, with the text as it stands when the timer fires.
    if (m_predicatePending)
        return;
    m_predicatePending = true;
    QPointer<QBDocumentListViewController> self(this);
    QTimer::singleShot(0, this, [self] {
        // The flag is tested again because flushPending() or setTreeObject() may have applied the
        // predicate in the meantime.
        if (self && self->m_predicatePending)
            self->applyPredicate();
    });
}

void QBDocumentListViewController::flushPending()
{
    // Filter first, then order. Afterwards row numbers and selection match what the list is meant
    // to show, so call this before looking up a row or reading the selection.
    if (m_predicatePending)
        applyPredicate();
    if (m_model)
        m_model->flushRearrange();
}

void QBDocumentListViewController::addObservers()
{
    // Makes a second call harmless; without it each handler would be registered, and run, twice.
    if (m_observing)
        return;
    m_observing = true;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    QPointer<QBDocumentListViewController> weak(this);
    // A list left over from a library that closed hears nothing of the next one.
    auto live = [weak]() -> QBDocumentListViewController* {
        // Checked at each delivery, not at registration, because the library can close while the
        // observers are still attached.
        return weak && weak->servesOpenLibrary() ? weak.data() : nullptr;
    };
    // All four lead to the same gathered rearrange, so several of them in one turn cost only one.
    for (const QString& name : {didUndoChange, shouldUpdateDocumentList, shouldUpdateView, shouldUpdateTree}) {
        center.addObserver(this, name, nullptr, [live](const Notification&) {
            if (auto* self = live())
                self->handleUpdate();
        });
    }
    center.addObserver(this, QBFilterViewController::didChangeSearchStringNotification, nullptr,
                       [live](const Notification&) {
                           if (auto* self = live())
                               self->handleSearchString();
                       });
    center.addObserver(this, shouldUpdateTableCell, nullptr, [live](const Notification& n) {
        if (auto* self = live())
            self->handleUpdateTableCell(n);
    });
    center.addObserver(this, shouldSelectDocumentEntity, nullptr, [live](const Notification& n) {
        // The uid may come under the object key or under "uid"; a value that is not a string is
        // dropped below.
        const QVariant uid = payload(n, QStringLiteral("uid"));
        if (auto* self = live(); self && uid.typeId() == QMetaType::QString)
            self->handleSelectDocWithUID(uid.toString());
    });
    center.addObserver(this, didImportItem, nullptr, [live](const Notification& n) {
        if (auto* self = live())
            self->handleDidImportItem(n);
    });
}

void QBDocumentListViewController::removeObservers()
{
    if (!m_observing)
        return;
    m_observing = false;
    // Removes everything registered under `this` in one call, so an observer added to
    // addObservers() needs no counterpart here.
    NotificationCenter::defaultCenter().removeObservers(this);
}

void QBDocumentListViewController::handleUpdate()
{
    velAssertMain();
    if (m_model)
        m_model->setNeedsRearrange();
}

void QBDocumentListViewController::handleSearchString()
{
    velAssertMain();
    setNeedsPredicate();
}

bool QBDocumentListViewController::rowIsVisible(int row) const
{
    if (!m_table || !m_table->isVisible())
        return false;
    // rowAt() answers -1 where there is no row. At the top that means nothing is listed.
    const int first = m_table->rowAt(0);
    int last = m_table->rowAt(m_table->viewport()->height() - 1);
    if (first < 0)
        return false;
    // At the bottom, -1 means the rows end above the viewport's edge. With 5 rows of 40 pixels in
    // a viewport 400 high, rowAt(399) is -1 and `last` becomes 4.
    if (last < 0)
        last = m_model->rowCount() - 1;
    return row >= first && row <= last;
}

void QBDocumentListViewController::handleUpdateTableCell(const Notification& notification)
{
    velAssertMain();
    if (!m_model)
        return;
    // Only the object key is read, and it must hold an ObjectID; anything else is ignored.
    const QVariant value = notification.userInfo.value(Notification::objectValueKey);
    if (!value.canConvert<ObjectID>())
        return;
    const int row = m_model->rowOfObjectID(value.value<ObjectID>());
    // Rows out of sight repaint when they scroll in.
    if (row >= 0 && rowIsVisible(row))
        m_model->documentChanged(row);
}

// Selects and shows the document with this uid. If it is not listed, the tree is sent to "all" and
// the request is posted again a turn later; `m_selectRetries` limits that to one repeat. First
// pass: not listed, uid remembered, "all" requested. Second pass: either the row is found and the
// uid forgotten, or the uid is forgotten and the request ends.
void QBDocumentListViewController::handleSelectDocWithUID(const QString& uid)
{
    velAssertMain();
    QBBillvaneLibrary* open = library();
    std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc || uid.isEmpty() || !m_model)
        return;
    const auto found = moc->qzFetch(DocumentEntity::entityName(),
                                    Predicate::withFormat(QStringLiteral("(archived <> TRUE) AND uid = %@"),
                                                          {PropertyValue(uid)}));
    if (!found || found->isEmpty())
        return;
    auto* document = static_cast<DocumentEntity*>(found->first());
    // A filter or sort still pending would make the row lookup below answer for outdated rows.
    flushPending();
    if (const int row = m_model->rowOfObject(document); row >= 0) {
        // Forgotten on success, so a later request for the same document gets its own repeat.
        m_selectRetries.remove(uid);
        m_table->setFocus(Qt::OtherFocusReason);
        m_arrayController->setSelectedObjects({document});
        m_table->scrollTo(m_model->index(row, 0));
        return;
    }
    if (m_selectRetries.contains(uid)) {
        // Hidden even under "all" (a search text kept by a modifier key, say): asked once more
        // already, so it ends here.
        m_selectRetries.remove(uid);
        logger().info(QStringLiteral("The requested document %1 is not listed"), uid);
        return;
    }
    m_selectRetries.insert(uid);
    NotificationCenter::defaultCenter().post(shouldSelectTreeNode, nullptr,
                                             {{Notification::objectValueKey, QStringLiteral("all")}});
    // Waits a turn so that the switch to "all" can take effect first. It posts the notification
    // instead of calling the handler, so whichever list is observing by then answers. With `this`
    // as context, the timer dies with the controller.
    QTimer::singleShot(0, this, [uid] {
        NotificationCenter::defaultCenter().post(shouldSelectDocumentEntity, nullptr,
                                                 {{Notification::objectValueKey, uid}});
    });
}

void QBDocumentListViewController::handleDidImportItem(const Notification& notification)
{
    velAssertMain();
    const QBImportSession* session = nullptr;
    // The session comes as a shared pointer under "session" or as the notification's object. The
    // raw pointer stays usable during this call because the notification's userInfo keeps its own
    // shared pointer.
    if (const QVariant value = notification.userInfo.value(QStringLiteral("session")); value.isValid())
        session = value.value<std::shared_ptr<QBImportSession>>().get();
    else
        session = static_cast<const QBImportSession*>(notification.object);
    const QString uid = notification.userInfo.value(QStringLiteral("docUID")).toString();
    // Only runs that are not from a tracked folder select, and only with a document.
    if (!session || session->sourceID().has_value() || uid.isEmpty() || !m_arrayController)
        return;
    // The selection read next must reflect the current rows.
    flushPending();
    const QList<DocumentEntity*> selected = m_arrayController->selectedObjects();
    // Lets the first document of a run keep the selection. In a run of three, the first gets
    // selected; once its import group date equals the session's date, the other two change
    // nothing. The isValid() test keeps two missing dates from counting as the same run.
    if (!selected.isEmpty() && selected.first()->importGroupDate().isValid() &&
        selected.first()->importGroupDate() == session->date())
        return;
    QBBillvaneLibrary* open = library();
    std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc)
        return;
    const auto found = moc->qzFetch(DocumentEntity::entityName(),
                                    Predicate::withFormat(QStringLiteral("(archived <> TRUE) AND uid = %@"),
                                                          {PropertyValue(uid)}));
    if (!found || found->isEmpty())
        return;
    // Unlike a selection request, an import does not switch the tree to "all" or scroll here.
    m_arrayController->setSelectedObjects({static_cast<DocumentEntity*>(found->first())});
}

QList<DocumentEntity*> QBDocumentListViewController::selectedDocs() const
{
    // An empty list counts too: a context menu opened below the last row answers no documents
    // rather than the selection.
    if (m_contextDocuments)
        return *m_contextDocuments;
    return m_arrayController ? m_arrayController->selectedObjects() : QList<DocumentEntity*>();
}

void QBDocumentListViewController::noteContextMenuRow(int row)
{
    QList<DocumentEntity*> documents;
    if (row >= 0 && m_model) {
        // With rows 2 to 4 selected, a click on row 3 takes all three documents, while a click on
        // row 7 takes only that row's and leaves the selection as it is.
        const bool inSelection = m_table->selectionModel()->isRowSelected(row, QModelIndex());
        if (inSelection)
            documents = m_arrayController->selectedObjects();
        else if (DocumentEntity* document = m_model->documentAt(row))
            documents.append(document);
    }
    m_contextDocuments = documents;
    if (isViewLoaded())
        ::forceEndEditing(view()->window());
}

QMenu* QBDocumentListViewController::menuForView(QWidget* view, QContextMenuEvent* event)
{
    Q_UNUSED(view);
    // rowAt() counts from the top of the viewport, so the global position is mapped there first.
    // No event, like a click below the rows, gives -1.
    const int row = event ? m_table->rowAt(m_table->viewport()->mapFromGlobal(event->globalPos()).y()) : -1;
    // Comes before the items are validated, so that selectedDocs() already answers the menu's
    // documents by then.
    noteContextMenuRow(row);
    if (!m_menu) {
        // The list's own menu: its items act on this list, wherever the focus is.
        m_menu = new QMenu(m_table);
        m_menu->setObjectName(QStringLiteral("documentContextMenu"));
        m_commands->addContextMenuItems(m_menu, [this] { copy(); });
    }
    // The menu is built once and reused, so the enabled states are worked out anew each time it
    // opens.
    for (QAction* item : m_menu->actions()) {
        if (item->isSeparator())
            continue;
        item->setEnabled(validateUserInterfaceItem(item));
    }
    return m_menu;
}

void QBDocumentListViewController::didCloseMenu(QMenu* menu, QContextMenuEvent* event)
{
    Q_UNUSED(menu);
    Q_UNUSED(event);
    // The chosen action still runs on the menu's documents; they are forgotten a turn later.
    QPointer<QBDocumentListViewController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_contextDocuments.reset();
    });
}

void QBDocumentListViewController::copy(QObject* sender)
{
    Q_UNUSED(sender);
    // Copy takes the selection, also while a context menu is open.
    const QList<DocumentEntity*> documents =
        m_arrayController ? m_arrayController->selectedObjects() : QList<DocumentEntity*>();
    if (!documents.isEmpty())
        QBDocumentListArrayController::copyDocuments(documents);
}

void QBDocumentListViewController::doMoveUp(QObject* sender)
{
    Q_UNUSED(sender);
    if (m_table)
        m_table->doMoveUp();
}

void QBDocumentListViewController::doMoveDown(QObject* sender)
{
    Q_UNUSED(sender);
    if (m_table)
        m_table->doMoveDown();
}

// The sort actions store the setting in the user defaults and then call the callback from
// viewDidLoad(), which sorts the model.
void QBDocumentListViewController::doSortByDate(QObject*) { m_state.perform(QBDocumentListState::SortAction::ByDate); }
void QBDocumentListViewController::doSortByPaymentDate(QObject*) { m_state.perform(QBDocumentListState::SortAction::ByPaymentDate); }
void QBDocumentListViewController::doSortByGross(QObject*) { m_state.perform(QBDocumentListState::SortAction::ByGross); }
void QBDocumentListViewController::doSortByCurrency(QObject*) { m_state.perform(QBDocumentListState::SortAction::ByCurrency); }
void QBDocumentListViewController::doSortByProvider(QObject*) { m_state.perform(QBDocumentListState::SortAction::ByProvider); }
void QBDocumentListViewController::doSortByCategory(QObject*) { m_state.perform(QBDocumentListState::SortAction::ByCategory); }
void QBDocumentListViewController::doSortByUpdated(QObject*) { m_state.perform(QBDocumentListState::SortAction::ByUpdated); }
void QBDocumentListViewController::doSortAscending(QObject*) { m_state.perform(QBDocumentListState::SortAction::Ascending); }
void QBDocumentListViewController::doSortDescending(QObject*) { m_state.perform(QBDocumentListState::SortAction::Descending); }

// Passed on unchanged; validateUserInterfaceItem() asks the same `m_commands` about these actions
// by name.
void QBDocumentListViewController::doTrash(QObject* sender) { m_commands->doTrash(sender); }
void QBDocumentListViewController::doTrashRestore(QObject* sender) { m_commands->doTrashRestore(sender); }
void QBDocumentListViewController::doTrashDeletePermanently(QObject* sender) { m_commands->doTrashDeletePermanently(sender); }
void QBDocumentListViewController::doMenuCredit(QObject* sender) { m_commands->doMenuCredit(sender); }
void QBDocumentListViewController::doMenuDebit(QObject* sender) { m_commands->doMenuDebit(sender); }
void QBDocumentListViewController::doMenuDocument(QObject* sender) { m_commands->doMenuDocument(sender); }
void QBDocumentListViewController::doMenuPaid(QObject* sender) { m_commands->doMenuPaid(sender); }
void QBDocumentListViewController::doMenuPaidToday(QObject* sender) { m_commands->doMenuPaidToday(sender); }
void QBDocumentListViewController::doConfirm(QObject* sender) { m_commands->doConfirm(sender); }
void QBDocumentListViewController::doConfirmAndPaid(QObject* sender) { m_commands->doConfirmAndPaid(sender); }
void QBDocumentListViewController::doUnconfirm(QObject* sender) { m_commands->doUnconfirm(sender); }
void QBDocumentListViewController::doFlag(QObject* sender) { m_commands->doFlag(sender); }
void QBDocumentListViewController::doNewEntry(QObject* sender) { m_commands->doNewEntry(sender); }
void QBDocumentListViewController::doDuplicateEntry(QObject* sender) { m_commands->doDuplicateEntry(sender); }
void QBDocumentListViewController::doShowDashboard(QObject* sender) { m_commands->doShowDashboard(sender); }
void QBDocumentListViewController::doMenuOpenFiles(QObject* sender) { m_commands->doMenuOpenFiles(sender); }
void QBDocumentListViewController::doMenuOpenOriginalFiles(QObject* sender) { m_commands->doMenuOpenOriginalFiles(sender); }
void QBDocumentListViewController::doMenuOpenOriginalSourceFiles(QObject* sender) { m_commands->doMenuOpenOriginalSourceFiles(sender); }
void QBDocumentListViewController::doMenuShowOriginalSourceFiles(QObject* sender) { m_commands->doMenuShowOriginalSourceFiles(sender); }
void QBDocumentListViewController::doMenuOpenOriginalSourceURL(QObject* sender) { m_commands->doMenuOpenOriginalSourceURL(sender); }
void QBDocumentListViewController::doShare(QObject* sender) { m_commands->doShare(sender); }
void QBDocumentListViewController::doPerformSharedItem(QObject* sender) { m_commands->doPerformSharedItem(sender); }
void QBDocumentListViewController::doPrint(QObject* sender) { m_commands->doPrint(sender); }
void QBDocumentListViewController::doPrintDocuments(QObject* sender) { m_commands->doPrintDocuments(sender); }
void QBDocumentListViewController::doPrintDuplex(QObject* sender) { m_commands->doPrintDuplex(sender); }
void QBDocumentListViewController::doPrintDocumentsDuplex(QObject* sender) { m_commands->doPrintDocumentsDuplex(sender); }
void QBDocumentListViewController::doPrintFormatted(QObject* sender) { m_commands->doPrintFormatted(sender); }
void QBDocumentListViewController::doPrintFormattedDuplex(QObject* sender) { m_commands->doPrintFormattedDuplex(sender); }
void QBDocumentListViewController::doExport(QObject* sender) { m_commands->doExport(sender); }
void QBDocumentListViewController::doReport(QObject* sender) { m_commands->doReport(sender); }
void QBDocumentListViewController::doGenerateFakeData(QObject* sender) { m_commands->doGenerateFakeData(sender); }

bool QBDocumentListViewController::validateUserInterfaceItem(QAction* item)
{
    // The keys must equal the action names QBActions::actionName() answers. A sort action missing
    // here would fall through to the end and be enabled without a check mark.
    static const QHash<QByteArray, QBDocumentListState::SortAction> sorts{
        {"doSortByDate", QBDocumentListState::SortAction::ByDate},
        {"doSortByPaymentDate", QBDocumentListState::SortAction::ByPaymentDate},
        {"doSortByGross", QBDocumentListState::SortAction::ByGross},
        {"doSortByCurrency", QBDocumentListState::SortAction::ByCurrency},
        {"doSortByProvider", QBDocumentListState::SortAction::ByProvider},
        {"doSortByCategory", QBDocumentListState::SortAction::ByCategory},
        {"doSortByUpdated", QBDocumentListState::SortAction::ByUpdated},
        {"doSortAscending", QBDocumentListState::SortAction::Ascending},
        {"doSortDescending", QBDocumentListState::SortAction::Descending},
    };
    const QByteArray action = QBActions::actionName(item);
    if (QBDocumentCommands::handles(action))
        return m_commands->validateUserInterfaceItem(item);
    // Goes by the selection alone, as copy() does, and not by the context menu's documents.
    if (action == "copy")
        return m_arrayController && m_arrayController->selectionModel() && m_arrayController->selectionModel()->hasSelection();
    if (auto found = sorts.find(action); found != sorts.end()) {
        // Answers before the item is touched, so a list that is not on the left leaves its check
        // mark alone.
        if (!isLeftSide())
            return false;
        bool on = false;
        const bool enabled = m_state.validateSortingMenuItem(*found, &on);
        item->setCheckable(true);
        item->setChecked(on);
        return enabled;
    }
    // An action not recognized above stays enabled.
    return true;
}

void QBDocumentListViewController::handleDoubleClick(const QModelIndex& index)
{
    DocumentEntity* document = index.isValid() && m_model ? m_model->documentAt(index.row()) : nullptr;
    if (!document)
        return;
    // A document without a usable file URL makes the double click do nothing.
    const QUrl url = DocumentEntityAccessors::qzAssetFileUrl(document);
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}
