// The source-list pane in a real window: the first start, rebuilds that keep what the user sees,
// new contacts, the list forms, the empty state, import progress, context menus and the launcher.
#include "ContentFixture.h"

#include "ui/window/QBCategoryTreeObject.h"
#include "ui/window/QBDocumentTableViewController.h"
#include "ui/window/QBSenderTreeObject.h"
#include "ui/window/QBOutlineView.h"
#include "ui/window/QBPlaceholderViewController.h"
#include "ui/window/QBSettingsPopoverViewController.h"
#include "ui/window/QBSourceListModel.h"
#include "ui/window/QBTreeTableCellView.h"
#include "import/QBPasteboardHelper.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/store/ObservableSortedList.h"
#include "ui/kit/QBActions.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/OperationQueue.h"
#include "model/library/QBImport.h"

#include <QAction>
#include <QTableView>
#include <QTimer>
#include <QTemporaryDir>
#include <QPdfWriter>
#include <QPainter>
#include <QHeaderView>
#include <QFile>
#include <QTest>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

using contenttest::ContentTest;

namespace {

// Lists the action names and not the captions, so the expected values do not depend on the
// language. The order is that of the menu.
QStringList actionsOf(QMenu* menu)
{
    QStringList actions;
    for (QAction* item : menu->actions())
        actions.append(QString::fromLatin1(QBActions::actionName(item)));
    return actions;
}

} // namespace

TEST_F(ContentTest, FirstStartSelectsAllExpandsTheGroupsAndFollowsTheDocumentCount)
{
    open();
    ASSERT_NE(tree->selectedNode(), nullptr);
    EXPECT_EQ(tree->selectedNode()->uid(), QStringLiteral("all"));
    EXPECT_EQ(tree->expandedItemsUID(), (QSet<QString>{QStringLiteral("journal"), QStringLiteral("senders"),
                                                        QStringLiteral("categories"), QStringLiteral("tags")}));
    // No documents: the empty state fills the area right of the source list.
    EXPECT_EQ(windowController->listPane()->viewController(), tree->placeholderViewController());

    // The first import replaces it by the list of the selected node.
    DocumentEntity* first = document(QStringLiteral("First"));
    save();
    // Waits for the list first and for its rows second, because the controller can be there before
    // its documents have been fetched.
    ASSERT_TRUE(testsupport::spinUntil([&] { return list() != nullptr; }, std::chrono::seconds(10)));
    EXPECT_EQ(list()->treeObject()->uid(), QStringLiteral("all"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles() == QStringList{QStringLiteral("First")}; },
                                       std::chrono::seconds(10)));

    // Deleting the last one brings the empty state back.
    first->setArchived(true);
    // Archiving is enough to bring the empty state back: the document object still exists, but it
    // no longer counts as one to show.
    save();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return windowController->listPane()->viewController() == tree->placeholderViewController(); },
        std::chrono::seconds(10)));
}

// Compares a node, a scroll offset, a stored value and a counter from before a rebuild with those
// after it. All four must be taken before the rebuild is asked for.
TEST_F(ContentTest, ARebuildKeepsSelectionAndScrollStoresNothingAndHandsTheNodeOnce)
{
    open();
    document(QStringLiteral("Doc"));
    // Sixty contacts make the tree taller than its view, which the scroll check needs, and give
    // the group more than the 41 children the lookup below relies on.
    for (int i = 0; i < 60; ++i)
        entity<SenderEntity>(QStringLiteral("Contact %1").arg(i, 2, 10, QLatin1Char('0')));
    save();
    ASSERT_TRUE(rebuilt());
    // The view has to be shown and laid out before its scroll bar has a range.
    window->show();
    // Holding this shared pointer across the rebuild keeps the old node alive, so the new node
    // cannot get the same address and the later comparison of addresses means something.
    QBTreeObjectPtr node;
    for (const QBTreeObjectPtr& top : tree->content())
        if (top->uid() == QLatin1String("senders") && top->children().size() > 40)
            node = top->children().at(40);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(selectNode(node->uid()));
    QScrollBar* scroll = tree->treeView()->verticalScrollBar();
    // Without a range the offset would be 0 before and after, and the scroll check would pass
    // without proving anything.
    ASSERT_GT(scroll->maximum(), 0);
    scroll->setValue(scroll->maximum() / 2);
    const int offset = scroll->value();
    // A marker in the stored selection shows whether the rebuild stores it again.
    QBUserDefaults::standard()->setObject(Value(QStringLiteral("marker")), QStringLiteral("QBOutlineSelection"));
    const int handOffs = tree->destinationHandOffs();

    // Nothing has changed in the store since the last rebuild, and unchanged trees are dropped, so
    // this one has to be forced for the tree to be replaced at all.
    ASSERT_TRUE(rebuilt(true));
    EXPECT_EQ(tree->selectedNode()->uid(), node->uid());
    EXPECT_NE(tree->selectedNode().get(), node.get());  // a node of the new tree
    EXPECT_EQ(scroll->value(), offset);
    EXPECT_EQ(QBUserDefaults::standard()->stringForKey(QStringLiteral("QBOutlineSelection")), QStringLiteral("marker"));
    // Exactly one hand-off: none would leave the list on a node of the old tree, and a second
    // would load the same documents again.
    EXPECT_EQ(tree->destinationHandOffs(), handOffs + 1);
    EXPECT_EQ(list()->treeObject()->uid(), node->uid());
    EXPECT_EQ(tree->treeView()->selectionModel()->selectedRows().size(), 1);
}

TEST_F(ContentTest, UnchangedTreesAreDroppedAndAForcedRequestSurvivesLazyOnes)
{
    open();
    document(QStringLiteral("Doc"));
    save();
    // Brings the pane to a settled tree first, so that the counters read next are a baseline the
    // lazy requests can be measured against.
    ASSERT_TRUE(rebuilt(true));
    const int trees = pane->appliedTrees();
    const int passes = pane->appliedBadgePasses();
    // Two lazy requests of an unchanged store: no tree reaches the list, a badge pass does.
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldUpdateTree"));
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldUpdateTree"));
    // That no tree arrives cannot be waited for, so the badge pass serves as the sign that the
    // requests were worked off. The short spin after it gives a late tree time to show up.
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->appliedBadgePasses() > passes; }, std::chrono::seconds(20)));
    testsupport::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(pane->appliedTrees(), trees);

    // A forced request followed at once by a lazy one still replaces the tree.
    pane->updateContentForce(true);
    pane->updateContentForce(false);
    // The lazy request must not clear the pending force. If it did, the unchanged tree would be
    // dropped and the wait below would time out.
    EXPECT_TRUE(pane->needsForce());
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->appliedTrees() > trees; }, std::chrono::seconds(20)));
    // The force is used up by the tree it was meant for, so later lazy requests are lazy again.
    EXPECT_FALSE(pane->needsForce());
}

TEST_F(ContentTest, NewContactIsSelectedWithItsTitleBeingEdited)
{
    open();
    document(QStringLiteral("Doc"));
    save();
    ASSERT_TRUE(rebuilt());
    window->show();
    pane->doAddSender();
    // The contact appears in the tree after a rebuild, so the test waits for the selection. The
    // cast gives null for a node without an entity or with one of another kind, and the wait goes
    // on.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return tree->selectedNode() && dynamic_cast<SenderEntity*>(tree->selectedNode()->entity()); },
        std::chrono::seconds(20)));
    // The title's editor is open in the selected row, and a rebuild meanwhile waits for it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return tree->treeView()->isEditing(); }, std::chrono::seconds(20)));
    const int trees = pane->appliedTrees();
    // Asks for a rebuild while the editor is open. Replacing the rows now would close it and lose
    // what is being typed.
    ASSERT_TRUE(rebuilt());
    EXPECT_TRUE(tree->treeView()->isEditing());
    // The typed title is stored and saved.
    auto* contact = static_cast<SenderEntity*>(tree->selectedNode()->entity());
    // Qt's item delegates commit an editor through the model's setData, so this call follows the
    // path of a finished edit without simulating keys.
    ASSERT_TRUE(tree->model()->setData(tree->treeView()->currentIndex(), QStringLiteral("Acme")));
    EXPECT_EQ(contact->title(), QStringLiteral("Acme"));
    // The test calls no save after the edit, so an unchanged context shows that setData saved the
    // title itself.
    EXPECT_FALSE(moc->hasChanges());
    EXPECT_GE(pane->appliedTrees(), trees);
    // Both requests, to select the contact and to open its editor, are used up. A later rebuild
    // has nothing left that would pull the selection back or start editing again.
    EXPECT_TRUE(tree->nextUIDToBeSelected().isEmpty());
    EXPECT_FALSE(tree->nextActivateEditing());
}

// Mode 1 is the table and mode 0 the plain list. Changing the form makes a new controller, so
// pointers to the earlier one must not be used after the switch.
TEST_F(ContentTest, SwitchingTheViewModeReplacesTheListOnlyForAnotherForm)
{
    open();
    document(QStringLiteral("Doc"));
    save();
    ASSERT_TRUE(testsupport::spinUntil([&] { return list() != nullptr; }, std::chrono::seconds(10)));
    pane->setViewMode(1);
    QBDocumentListViewController* table = list();
    ASSERT_NE(qobject_cast<QBDocumentTableViewController*>(table), nullptr);
    EXPECT_EQ(table->model()->columnCount(), 9);
    // The table sorts by its header, kept under its own name, not the sort menu's field.
    const QString menuField = QBUserDefaults::standard()->stringForKey(QStringLiteral("sortByField"));
    // Column 2 sorts by the contact's title. The checks below follow this choice into the list's
    // sort descriptors and into the table's own stored state, and make sure the sort menu's
    // setting stays as it was.
    static_cast<QBDocumentTableViewController*>(table)->sortByColumn(2, Qt::AscendingOrder);
    ASSERT_EQ(table->model()->list()->sortDescriptors().size(), 1);
    EXPECT_EQ(table->model()->list()->sortDescriptors().first().keyPath(), QStringLiteral("sender.title"));
    EXPECT_TRUE(table->model()->list()->sortDescriptors().first().ascending());
    EXPECT_FALSE(QBUserDefaults::standard()->stringForKey(QBDocumentTableViewController::autosaveName).isEmpty());
    EXPECT_EQ(QBUserDefaults::standard()->stringForKey(QStringLiteral("sortByField")), menuField);
    // Asking for the form already shown must keep the same controller object, which the comparison
    // of pointers below checks.
    pane->setViewMode(1);
    EXPECT_EQ(list(), table);
    EXPECT_EQ(list()->treeObject()->uid(), QStringLiteral("all"));
    pane->setViewMode(0);
    ASSERT_NE(list(), nullptr);
    // Compares the exact class: a qobject_cast would also accept the table, which derives from the
    // plain list.
    EXPECT_EQ(list()->metaObject(), &QBDocumentListViewController::staticMetaObject);
    EXPECT_EQ(listedTitles(), QStringList{QStringLiteral("Doc")});
}

// Notifications are handled while they are being posted, so the checks follow directly without
// waiting. The last part does wait, because ending a stop depends on the import queue.
TEST_F(ContentTest, ImportProgressOfFiveFilesAndStop)
{
    open();
    QProgressBar* bar = pane->progressIndicator();
    QPushButton* stop = pane->progressStop();
    auto progress = [](double max, double value) {
        NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldUpdateProgressUI"), nullptr,
                                                 {{QStringLiteral("max"), max}, {QStringLiteral("value"), value}});
    };
    // Qt draws a progress bar as busy when its minimum and maximum are both 0.
    auto indeterminate = [&] { return bar->minimum() == 0 && bar->maximum() == 0; };
    // Value 0 means the import has begun but no file is done, so there is no share to show yet and
    // the bar is busy.
    progress(5, 0);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(indeterminate());
    EXPECT_FALSE(stop->isHidden());
    // Stops at 4 of 5, because the end is not reported as 5 of 5 but as a maximum of 0, posted
    // after the loop.
    for (int done = 1; done <= 4; ++done) {
        progress(5, done);
        EXPECT_FALSE(bar->isHidden()) << done;
        EXPECT_FALSE(indeterminate()) << done;
        EXPECT_EQ(bar->maximum(), 5);
        EXPECT_EQ(bar->value(), done);
        EXPECT_FALSE(stop->isHidden()) << done;
    }
    progress(0, 0);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(stop->isHidden());

    // Stop: the button goes at once, the bar dims; progress meanwhile is indeterminate.
    progress(3, 1);
    pane->doStopImport();
    EXPECT_TRUE(stop->isHidden());
    EXPECT_DOUBLE_EQ(pane->progressOpacity(), 0.5);
    EXPECT_TRUE(pane->cancelled());
    // Without the stop, 2 of 3 would show as a share, as in the loop above. While cancelling, the
    // same report leaves the bar busy and must not bring the button back.
    progress(3, 2);
    EXPECT_TRUE(indeterminate());
    EXPECT_TRUE(stop->isHidden());
    // The queue drains: the bar hides at full opacity and stop is no longer pending.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !pane->cancelled(); }, std::chrono::seconds(20)));
    // The test posts no closing report here, so the bar has to go through the end of the stop
    // itself.
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(stop->isHidden());
    EXPECT_DOUBLE_EQ(pane->progressOpacity(), 1.0);
}

// A real import of five files: the bar shows while the import's operations run, and both it and
// the stop button go once its progress finishes.
TEST_F(ContentTest, ARealImportShowsItsProgressUntilItFinishes)
{
    open();
    window->show();
    QProgressBar* bar = pane->progressIndicator();
    QPushButton* stop = pane->progressStop();
    // Seen after the pane took each report in.
    QList<std::pair<double, bool>> seen;
    const NotificationCenter::Token token = NotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("NOTIFICATION_shouldUpdateProgressUI"), nullptr, [&](const Notification& n) {
            // Looks at the bar one turn of the event loop later, when all observers have handled
            // the report, so the order of registration does not matter. The maximum is copied into
            // the lambda because the notification is only a reference, valid during the call.
            QTimer::singleShot(0, [&, max = n.userInfo.value(QStringLiteral("max")).toDouble()] {
                seen.append({max, bar->isHidden()});
            });
        });
    // Deletes the folder and the source files when it goes out of scope, so it has to outlive the
    // import that reads them.
    QTemporaryDir sources;
    QStringList files;
    for (int i = 0; i < 5; ++i) {
        const QString path = sources.filePath(QStringLiteral("beleg%1.pdf").arg(i));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QPdfWriter writer(&file);
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 200), QStringLiteral("Beleg %1").arg(i));
        // Ending the painter finishes the PDF, so it must come before the file is closed, or the
        // end of the document could not be written.
        painter.end();
        file.close();
        files.append(path);
    }
    library->import()->importFiles(files);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // An empty queue alone would also be true before any work was queued. The import counts as
        // done once a report has been seen and the last one has maximum 0. The emptiness check
        // also keeps last() valid.
        return library->import()->importQueue().operationCount() == 0 && !seen.isEmpty() && seen.last().first == 0;
    }, std::chrono::seconds(60)));
    // Lets the remaining zero timers run, since they write into the local list that is read next.
    testsupport::spinFor(std::chrono::milliseconds(50));
    // The observer holds references to locals of this test, so it must be gone before they are.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(std::any_of(seen.cbegin(), seen.cend(), [](const auto& s) { return s.first > 0 && !s.second; }));
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(stop->isHidden());
    EXPECT_FALSE(pane->cancelled());
}

// The title column takes the width the other columns leave free, never less than its own width,
// which is what the table keeps.
TEST_F(ContentTest, TheTableTitleColumnTakesTheFreeWidth)
{
    open();
    document(QStringLiteral("Doc"));
    save();
    ASSERT_TRUE(testsupport::spinUntil([&] { return list() != nullptr; }, std::chrono::seconds(10)));
    pane->setViewMode(1);
    auto* table = qobject_cast<QBDocumentTableViewController*>(list());
    ASSERT_NE(table, nullptr);
    window->show();
    QTableView* view = table->tableView();
    QHeaderView* header = view->horizontalHeader();
    const int title = int(table->model()->columns().indexOf(QBDocumentListModel::Title));
    ASSERT_GE(title, 0);
    // The space taken by the visible columns beside the title. It is measured anew at each use,
    // because the steps hide, show and widen a column.
    auto others = [&] {
        int width = 0;
        for (int section = 0; section < header->count(); ++section)
            if (section != title && !header->isSectionHidden(section))
                width += header->sectionSize(section);
        return width;
    };
    // The title's width before the test resizes anything, and the lower bound in the checks that
    // follow.
    const int own = header->sectionSize(title);
    // The table's width, whatever the window's layout would give it.
    auto setWidth = [&](int viewport) {
        // Adds the difference between view and viewport, that is frame and scroll bar, so that the
        // viewport itself gets the wanted width.
        view->setFixedWidth(viewport + view->width() - view->viewport()->width());
        QCoreApplication::processEvents();
        // A failed ASSERT returns from this lambda only, and the test goes on with the next line.
        ASSERT_EQ(view->viewport()->width(), viewport);
    };
    // Too narrow for every column: the title keeps its own width, and the table scrolls.
    setWidth(others() + own - 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionSize(title), own);

    struct Step {
        const char* what;
        std::function<void()> act;
        // Used as a yes or no: 1 means there is room to spare. The real free width is measured
        // after the step has run.
        int free;  // the width left beside the other columns (0: the title keeps its own)
    };
    // The steps build on one another and cannot be reordered: the third shows the column that the
    // second hid, and the fourth measures with that column at its width of 250.
    const std::vector<Step> steps = {
        {"a wide table", [&] { setWidth(others() + own + 300); }, 1},
        {"a column hidden", [&] { header->hideSection(title + 1); }, 1},
        {"a column shown and widened", [&] { header->showSection(title + 1); header->resizeSection(title + 1, 250); }, 1},
        {"narrow again", [&] { setWidth(others() + own - 50); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        QCoreApplication::processEvents();
        const int free = view->viewport()->width() - others();
        // After setWidth(others() + own + 300) the free width is own + 300 and the title takes all
        // of it. After the last step it is own - 50, less than the title's own width, so the title
        // stays at own.
        EXPECT_EQ(header->sectionSize(title), step.free ? std::max(own, free) : own);
        if (step.free) {
            EXPECT_GT(free, own);
        }
    }
    // A width the user gives the title column is its own from then on; the kept state has it.
    setWidth(others() + own + 300);
    QCoreApplication::processEvents();
    // Resizing the section from outside stands for the user dragging its edge.
    header->resizeSection(title, own + 500);
    EXPECT_EQ(header->sectionSize(title), own + 500);
    setWidth(others() + own + 100);
    QCoreApplication::processEvents();
    // Only own + 100 is free now, yet the title stays at own + 500: a width chosen by the user is
    // not reduced to fit.
    EXPECT_EQ(header->sectionSize(title), own + 500);
    // Restores the stored state into a separate header, which shows what was kept and not what the
    // table happens to display. It needs the model first, so that it has sections to restore.
    QHeaderView kept(Qt::Horizontal);
    kept.setModel(view->model());
    ASSERT_TRUE(kept.restoreState(QByteArray::fromBase64(
        QBUserDefaults::standard()->stringForKey(QBDocumentTableViewController::autosaveName).toLatin1())));
    EXPECT_EQ(kept.sectionSize(title), own + 500);
}

TEST_F(ContentTest, ContextMenusFollowTheNode)
{
    open();
    document(QStringLiteral("Doc"));
    entity<SenderEntity>(QStringLiteral("Acme"));
    save();
    ASSERT_TRUE(rebuilt());
    window->show();
    QBOutlineView* outline = tree->treeView();
    // Counts rows from the top downwards as they are displayed, which gives the row number that
    // menuForRow expects. Children of collapsed groups are not counted, and -1 means the node is
    // not visible.
    auto rowOf = [&](const QString& uid) {
        int row = 0;
        for (QModelIndex at = outline->indexAt(QPoint(1, 1)); at.isValid(); at = outline->indexBelow(at), ++row)
            if (QBSourceListModel::nodeAt(at)->uid() == uid)
                return row;
        return -1;
    };
    // The contact's uid is not known beforehand. The group also has the child for unassigned
    // documents, which has no contact behind it, so the search takes a child with an entity.
    QString contact;
    for (const QBTreeObjectPtr& top : tree->content())
        if (top->uid() == QLatin1String("senders"))
            for (const QBTreeObjectPtr& child : top->children())
                if (child->entity())
                    contact = child->uid();
    ASSERT_FALSE(contact.isEmpty());
    const struct {
        QString uid;
        QStringList actions;
    } cases[] = {
        {QStringLiteral("senders"), {QStringLiteral("doAddSender")}},
        {QStringLiteral("senders/unassigned"), {QStringLiteral("doAddSender")}},
        {QStringLiteral("categories"), {QStringLiteral("doAddCategory")}},
        {QStringLiteral("filter/recent"), {QStringLiteral("doResetRecentList"), QStringLiteral("doResetRecentList24h")}},
        {QStringLiteral("journal/trash"), {QStringLiteral("doEmptyTrash")}},
        {contact, {QStringLiteral("doToggleArchive"), QStringLiteral("doRenameFromMenu")}},
        {QStringLiteral("all"), {}},
    };
    for (const auto& c : cases) {
        const int row = rowOf(c.uid);
        ASSERT_GE(row, 0) << c.uid.toStdString();
        EXPECT_EQ(actionsOf(pane->menuForRow(row)), c.actions) << c.uid.toStdString();
    }
    // Row -1 stands for a click beside the rows and must give a menu without items.
    EXPECT_TRUE(actionsOf(pane->menuForRow(-1)).isEmpty());
    // Archive from a contact's menu saves and rebuilds; the item then reads Unarchive.
    QMenu* menu = pane->menuForRow(rowOf(contact));
    EXPECT_EQ(menu->actions().first()->text(), lc(QStringLiteral("Archive")));
    const int trees = pane->appliedTrees();
    // The call names no row, so the contact's menu is built just before it. The counter is read
    // before the call, so that the rebuild it causes cannot be missed.
    pane->doToggleArchive();
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->appliedTrees() > trees; }, std::chrono::seconds(20)));
    EXPECT_FALSE(moc->hasChanges());
}

TEST_F(ContentTest, SelectingANodeOnRequestAndTheLauncherCount)
{
    open();
    DocumentEntity* unconfirmed = document(QStringLiteral("Open"));
    unconfirmed->setConfirmed(false);
    save();
    ASSERT_TRUE(rebuilt());
    // The launcher shows the number of unconfirmed documents: 1 for this one, and 0 again once it
    // is confirmed. The emptiness check keeps last() valid until the first count has arrived.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !launcherCounts.isEmpty() && launcherCounts.last() == 1; },
                                       std::chrono::seconds(20)));
    unconfirmed->setConfirmed(true);
    save();
    ASSERT_TRUE(rebuilt());
    ASSERT_TRUE(testsupport::spinUntil([&] { return launcherCounts.last() == 0; }, std::chrono::seconds(20)));

    auto request = [](const QString& uid) {
        NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldSelectTreeNode"), nullptr,
                                                 {{Notification::objectValueKey, uid}});
    };
    request(QStringLiteral("filter/recent"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return list() && list()->treeObject()->uid() == QLatin1String("filter/recent"); },
                                       std::chrono::seconds(10)));
    const int handOffs = tree->destinationHandOffs();
    request(QStringLiteral("filter/recent"));
    // Asking for the node that is already selected must not hand it on again, which would reload
    // the list for nothing.
    EXPECT_EQ(tree->destinationHandOffs(), handOffs);
    request(QStringLiteral("all"));
    EXPECT_EQ(list()->treeObject()->uid(), QStringLiteral("all"));
}

TEST_F(ContentTest, WithoutContactsShownNewContactIsDisabled)
{
    // Set before the window opens, so that the first tree is already built without contacts.
    QBUserDefaults::standard()->setBool(false, QStringLiteral("showSender"));
    open();
    auto* add = QBActions::makeAction(QStringLiteral("New Contact"), "doAddSender", pane);
    EXPECT_FALSE(pane->validateUserInterfaceItem(add));
    EXPECT_EQ(tree->nodeForUID(QStringLiteral("senders")), nullptr);
}

TEST_F(ContentTest, RowsShowBadgesOrTheActionButtonDimArchivedEntitiesAndCarryNotes)
{
    open();
    auto* acme = entity<SenderEntity>(QStringLiteral("Acme"));
    acme->setNotes(QStringLiteral("pays late"));
    auto* old = entity<CategoryEntity>(QStringLiteral("Old"));
    old->setArchived(true);
    save();
    // The nodes are made by hand and given to layoutFor directly, so the rules of a row can be
    // checked without a tree or a mouse.
    auto contact = std::make_shared<QBSenderTreeObject>(QStringLiteral("Acme"));
    contact->setEntity(acme);
    auto archived = std::make_shared<QBCategoryTreeObject>(QStringLiteral("Old"));
    archived->setEntity(old);
    auto filter = std::make_shared<QBTreeObject>(QStringLiteral("Starred"));
    // Under the pointer a contact shows the action button in place of its badge, while the filter
    // keeps the badge. A badge of "0" counts as none. The right margin is 46 when a badge or
    // button needs the room and 16 when neither is shown.
    const struct {
        const char* name;
        QBTreeObjectPtr node;
        std::optional<QString> badge;
        bool inside;
        double margin;
        bool badgeHidden, actionHidden, dimmed;
        QString toolTip;
    } cases[] = {
        {"contact with badge", contact, QStringLiteral("4"), false, 46, false, true, false, QStringLiteral("pays late")},
        {"contact hovered", contact, QStringLiteral("4"), true, 46, true, false, false, QStringLiteral("pays late")},
        {"contact without badge", contact, std::nullopt, false, 16, true, true, false, QStringLiteral("pays late")},
        {"contact without badge hovered", contact, std::nullopt, true, 46, true, false, false, QStringLiteral("pays late")},
        {"filter with badge hovered", filter, QStringLiteral("7"), true, 46, false, true, false, QString()},
        {"filter without badge", filter, QStringLiteral("0"), true, 16, true, true, false, QString()},
        {"archived category", archived, std::nullopt, false, 16, true, true, true, QString()},
    };
    for (const auto& c : cases) {
        // The cases share three nodes, so the badge is set each time, an empty one included, or
        // the previous case's badge would remain.
        c.node->setBadge(c.badge);
        const auto layout = QBTreeTableCellView::layoutFor(*c.node, c.inside, 200);
        EXPECT_EQ(layout.rightMargin, c.margin) << c.name;
        EXPECT_EQ(layout.badgeHidden, c.badgeHidden) << c.name;
        EXPECT_EQ(layout.actionButtonHidden, c.actionHidden) << c.name;
        EXPECT_EQ(layout.dimmed, c.dimmed) << c.name;
        EXPECT_EQ(layout.toolTip, c.toolTip) << c.name;
        // The title starts at 23 and gives up the margin: at a width of 200 it gets 154 beside a
        // badge or button and 184 without one.
        EXPECT_EQ(layout.titleFrame, QRectF(23, 0, 200 - c.margin, 18)) << c.name;
    }
}

TEST_F(ContentTest, ThePopoverEditsTheEntityAndItsArchiveToggleClosesWithoutSaving)
{
    open();
    auto* acme = entity<SenderEntity>(QStringLiteral("Acme"));
    save();
    window->show();
    QBSettingsPopoverViewController popover(acme);
    popover.showRelativeTo(window, QRect(window->mapToGlobal(QPoint(10, 10)), QSize(20, 20)));
    ASSERT_NE(popover.popover(), nullptr);
    EXPECT_EQ(popover.titleField()->text(), QStringLiteral("Acme"));
    popover.notesField()->setPlainText(QStringLiteral("pays late"));
    popover.doOK();
    EXPECT_EQ(acme->notes(), QStringLiteral("pays late"));
    // Confirming writes the notes to the entity but leaves the saving to others.
    EXPECT_TRUE(moc->hasChanges());
    // Clears the pending change, so that the later check for changes can only be met by the
    // archive button.
    save();

    QBSettingsPopoverViewController again(acme);
    again.showRelativeTo(window, QRect(window->mapToGlobal(QPoint(10, 10)), QSize(20, 20)));
    // A QPointer turns null when the frame is deleted, so the wait below can accept either a
    // hidden or a destroyed popover.
    QPointer<QFrame> frame = again.popover();
    again.archiveButton()->click();
    EXPECT_TRUE(acme->archived().value_or(false));
    EXPECT_TRUE(moc->hasChanges());  // left for the library's next save
    ASSERT_TRUE(testsupport::spinUntil([&] { return !frame || !frame->isVisible(); }, std::chrono::seconds(5)));
}

TEST_F(ContentTest, PasteIsOfferedOnlyForWhatTheImportReads)
{
    open();
    QAction* paste = QBActions::makeAction(QStringLiteral("Paste"), "paste", pane);
    auto* text = new QMimeData;
    text->setText(QStringLiteral("just words"));
    // The clipboard takes ownership of the data, so the test must not delete it.
    QApplication::clipboard()->setMimeData(text);
    EXPECT_FALSE(pane->validateUserInterfaceItem(paste));
    auto* pdf = new QMimeData;
    // A bare header line is enough, because only the offer is tested and nothing gets pasted.
    pdf->setData(QBPasteboardHelper::pdfType, QByteArray("%PDF-1.4\n"));
    QApplication::clipboard()->setMimeData(pdf);
    EXPECT_TRUE(pane->validateUserInterfaceItem(paste));
    // The clipboard is shared by the whole application, so it is emptied to keep the data away
    // from later tests.
    QApplication::clipboard()->clear();
}

TEST_F(ContentTest, TheTimerCoalescesBadgePassesAndAsksTheDashboardToUpdate)
{
    open();
    document(QStringLiteral("Doc"));
    save();
    ASSERT_TRUE(rebuilt());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !pane->needsBadgeUpdate(); }, std::chrono::seconds(20)));
    // A pass still under way from the save would be counted below and spoil the check for exactly
    // one more.
    testsupport::spinFor(std::chrono::milliseconds(300));  // the save's own rebuild and pass
    int dashboards = 0;
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NOTIFICATION_shouldUpdateDashboard"), nullptr,
                                                    [&](const Notification&) { ++dashboards; });
    for (int i = 0; i < 3; ++i)
        NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldUpdateBadge"));
    // The three posts merely mark the badges as due. The passes are counted from here, before the
    // timer's handler turns the mark into work.
    EXPECT_TRUE(pane->needsBadgeUpdate());
    const int passes = pane->appliedBadgePasses();
    // Called directly, so the test does not depend on the timer's interval. The dashboard request
    // is posted within the call and can be checked at once.
    pane->handleUITimer();
    EXPECT_EQ(dashboards, 1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->appliedBadgePasses() > passes; }, std::chrono::seconds(20)));
    testsupport::spinFor(std::chrono::milliseconds(50));
    // Three requests, one pass. The short spin before this line gives a surplus pass the time to
    // appear.
    EXPECT_EQ(pane->appliedBadgePasses(), passes + 1);
    EXPECT_FALSE(pane->needsBadgeUpdate());
    // The observer refers to the local counter and must be removed before the test returns.
    NotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(ContentTest, ClosingTheLibraryWithWorkQueuedLeavesNoLateBlock)
{
    open();
    for (int i = 0; i < 50; ++i)
        entity<SenderEntity>(QStringLiteral("C%1").arg(i));
    document(QStringLiteral("Doc"));
    save();
    QPointer<QBMainViewController> watched(pane);
    // Puts a forced rebuild and a badge pass in the queues and closes without waiting for them, so
    // that both may finish after the library is gone.
    pane->updateContentForce(true);
    pane->updateBadges();
    controller.closeAllDocuments({});
    library.reset();
    // From here on nothing in the test keeps the library or its context alive, so a late block
    // that still used them would touch freed objects.
    moc.reset();
    // Whatever the queues still held finds the pane stopped.
    testsupport::spinFor(std::chrono::milliseconds(300));
    // Objects given to deleteLater are destroyed when this event is delivered, and it is sent
    // explicitly here because spinning an event loop need not do so.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    testsupport::spinFor(std::chrono::milliseconds(100));
    // Getting here without a crash is the result, as there is no value left to compare.
    SUCCEED();
}

TEST_F(ContentTest, DocumentsDraggedFromTheListOntoACategoryTakeIt)
{
    open();
    auto* travel = entity<CategoryEntity>(QStringLiteral("Travel"));
    DocumentEntity* train = document(QStringLiteral("train"));
    save();
    ASSERT_TRUE(rebuilt());
    window->show();
    // The row has to be loaded before it can be dragged, because the drag data is built from its
    // index.
    ASSERT_TRUE(testsupport::spinUntil([&] { return list() && list()->model()->rowCount() == 1; }, std::chrono::seconds(10)));
    // The model hands over the data to its caller. The events below keep a bare pointer to it, so
    // it has to live until the last of them has been sent.
    std::unique_ptr<QMimeData> data(list()->model()->mimeData({list()->model()->index(0, 0)}));
    ASSERT_NE(data, nullptr);
    QBOutlineView* outline = tree->treeView();
    QModelIndex target;
    for (QModelIndex at = outline->indexAt(QPoint(1, 1)); at.isValid(); at = outline->indexBelow(at))
        if (QBSourceListModel::nodeAt(at)->entity() == travel)
            target = at;
    ASSERT_TRUE(target.isValid());
    const QPoint point = outline->visualRect(target).center();
    QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Qt delivers drag and drop events of an item view to its viewport, so they are sent there and
    // use its coordinates.
    QApplication::sendEvent(outline->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The assignment is made while the drop is handled, so no waiting is needed.
    EXPECT_EQ(train->category(), travel);
    // A drop on a row that takes nothing is refused there.
    QModelIndex all = outline->indexAt(QPoint(1, 1));
    // The same data as before, dropped on the topmost row. The refusal therefore comes from the
    // row and not from what is dragged.
    QDropEvent refused(QPointF(outline->visualRect(all).center()), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline->viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}
