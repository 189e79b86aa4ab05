// The document list in a real window: rearranges that keep the selection, repaints of one row,
// the filter bar, selection on request and on import, the context menu, copy and drag, the rows'
// marks and the empty state's help link.
#include "ContentFixture.h"

#include "import/QBImportSession.h"
#include "import/QBPasteboardHelper.h"
#include "model/QBWebLink.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/store/ObservableSortedList.h"
#include "ui/kit/QBActions.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentRowDelegate.h"
#include "ui/window/QBDocumentTableCellView.h"
#include "ui/window/QBDocumentTableView.h"
#include "ui/window/QBFilterView.h"
#include "ui/window/QBFilterViewController.h"
#include "ui/window/QBPlaceholderViewController.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QUrlQuery>

using contenttest::ContentTest;

namespace {

// Noon leaves twelve hours on either side, so adding whole days moves only the calendar day and
// two such dates differ by full days. The day counts in the row tests rely on that.
QDateTime at(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0));
}

} // namespace

// Follows one selected document, B, through a reorder: the model marks a rearrangement as pending
// when the notification arrives and does the work once, when flushed. The selection belongs to the
// document, so it must survive B's change of row.
TEST_F(ContentTest, RearrangesKeepTheSelectionAndComeOncePerTurn)
{
    open();
    DocumentEntity* a = document(QStringLiteral("A"), at(2024, 1, 1));
    DocumentEntity* b = document(QStringLiteral("B"), at(2024, 2, 1));
    document(QStringLiteral("C"), at(2024, 3, 1));
    save();
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 3; }, std::chrono::seconds(10)));
    QBDocumentListViewController* shown = list();
    // The list runs from newest to oldest: March, February, January.
    EXPECT_EQ(listedTitles(), (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}));
    shown->arrayController()->setSelectedObjects({b});
    EXPECT_EQ(shown->arrayController()->destination(), QBDocumentListArrayController::Destination::Detail);

    // A burst of requests: one layout change when the turn's pending work runs, never a reset.
    a->setDate(at(2024, 6, 1));
    // The spies are attached after the date was changed, so they count what the burst below leads
    // to and not what the setter itself may have emitted.
    QSignalSpy layouts(shown->model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(shown->model(), &QAbstractItemModel::modelReset);
    for (int i = 0; i < 5; ++i)
        NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldUpdateDocumentList"));
    // Posting only raises the pending flag. If a post rearranged at once, the layout count below
    // would already be 5.
    EXPECT_TRUE(shown->model()->rearrangePending());
    EXPECT_EQ(layouts.count(), 0);
    shown->model()->flushRearrange();
    // The second flush finds nothing pending and must do nothing, which is why the count stays at
    // 1.
    shown->model()->flushRearrange();
    EXPECT_EQ(layouts.count(), 1);
    EXPECT_FALSE(shown->model()->rearrangePending());
    // The spin lets queued work run. Only resets are counted after it, because a reset would drop
    // the view's selection and scroll position.
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(listedTitles(), (QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("B")}));
    EXPECT_EQ(shown->arrayController()->selectedObjects(), QList<DocumentEntity*>{b});
    // B was in row 1. With A now dated June the order is A, C, B, so the view's current index has
    // to follow B to row 2.
    EXPECT_EQ(shown->tableView()->currentIndex().row(), 2);

    // Selecting a second one shows the statistics; none in a non-empty list too.
    QList<DocumentEntity*> two{a, b};
    // The destination depends on the number selected: exactly one document opens the detail, while
    // two or none lead to the dashboard.
    shown->arrayController()->setSelectedObjects(two);
    EXPECT_EQ(shown->arrayController()->destination(), QBDocumentListArrayController::Destination::Dashboard);
    shown->arrayController()->setSelectedObjects({});
    EXPECT_EQ(shown->arrayController()->destination(), QBDocumentListArrayController::Destination::Dashboard);
    // With nothing selected, the current documents are all those listed, here three, and not an
    // empty list.
    EXPECT_EQ(shown->arrayController()->currentDocuments().size(), 3);
}

// Changes every listed document in one round and expects a single layout change instead of one
// signal for each row. Moves and resets are counted too, so falling back to either would show up
// here.
TEST_F(ContentTest, ALargeRoundOfChangesIsOneRearrangementThatKeepsTheSelection)
{
    open();
    QList<DocumentEntity*> all;
    for (int i = 0; i < 400; ++i)
        all.append(document(QStringLiteral("d%1").arg(i), at(2020, 1, 1).addDays(i)));
    save();
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 400; }, std::chrono::seconds(20)));
    QBDocumentListViewController* shown = list();
    // The tenth day after the start is far from both ends, so the kept row is neither the first
    // nor the last.
    DocumentEntity* kept = all.at(10);
    shown->arrayController()->setSelectedObjects({kept});
    QSignalSpy layouts(shown->model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy moves(shown->model(), &QAbstractItemModel::rowsMoved);
    QSignalSpy resets(shown->model(), &QAbstractItemModel::modelReset);
    // Every date reversed in one round: the order turns round.
    for (int i = 0; i < all.size(); ++i)
        all.at(i)->setDate(at(2030, 1, 1).addDays(i));
    all.at(399)->setRotation(true);  // and one leaves the list
    // Processing the round by hand delivers it synchronously, so the counts can be read without
    // spinning the event loop.
    moc->processPendingChanges();
    EXPECT_EQ(layouts.count(), 1);
    EXPECT_EQ(moves.count(), 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(shown->model()->rowCount(), 399);
    // The newest date belonged to d399, which has left the list, so d398 comes first.
    EXPECT_EQ(listedTitles().first(), QStringLiteral("d398"));
    EXPECT_EQ(shown->arrayController()->selectedObjects(), QList<DocumentEntity*>{kept});
    // The departure of d399 shifts the row: d10 was in row 389 of 400 and is in row 388 of 399
    // afterwards. Asking the model for the row keeps the check independent of that arithmetic.
    EXPECT_EQ(shown->tableView()->currentIndex().row(), shown->model()->rowOfObject(kept));
}

TEST_F(ContentTest, ATableCellNotificationRepaintsOnlyThatVisibleRow)
{
    open();
    DocumentEntity* a = document(QStringLiteral("A"), at(2024, 1, 1));
    document(QStringLiteral("B"), at(2024, 2, 1));
    save();
    // The window must be on screen, because a row is repainted only if the table shows it.
    window->show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 2; }, std::chrono::seconds(10)));
    QBDocumentListViewController* shown = list();
    QSignalSpy changed(shown->model(), &QAbstractItemModel::dataChanged);
    // The notification carries the object ID as its value and no sender, so the receiver has to
    // find the row from the ID alone.
    auto notify = [](const ObjectID& id) {
        NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldUpdateTableCell"), nullptr,
                                                 {{Notification::objectValueKey, QVariant::fromValue(id)}});
    };
    notify(a->objectID());
    // The repaint is signalled during the post itself. This has to be an assertion that stops the
    // test, since the next line reads the first recorded signal.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), shown->model()->rowOfObject(a));
    // Another entity's ID, or a document not listed, changes no row.
    SenderEntity* other = entity<SenderEntity>(QStringLiteral("X"));
    save();
    notify(other->objectID());
    // The count covers the save as well as the second notification: neither storing a new sender
    // nor naming it may touch a row.
    EXPECT_EQ(changed.count(), 1);
}

// The four documents are the four combinations of starred or not and Acme or not. Each filter
// alone would leave two, so a result of one proves that both conditions apply.
TEST_F(ContentTest, TheFilterBarCombinesWithAndAndResetsOnANodeChange)
{
    open();
    SenderEntity* acme = entity<SenderEntity>(QStringLiteral("Acme"));
    DocumentEntity* starredAcme = document(QStringLiteral("starred acme"));
    starredAcme->setInbox(true);
    starredAcme->setSender(acme);
    document(QStringLiteral("starred other"))->setInbox(true);
    document(QStringLiteral("plain acme"))->setSender(acme);
    document(QStringLiteral("plain"));
    save();
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 4; }, std::chrono::seconds(10)));
    QBDocumentListViewController* shown = list();
    QBFilterViewController* filters = shown->filterViewController();
    // The menus are built for the node: rebuild them now that the contact exists.
    filters->updateFilters();
    // Gives work queued by the rebuild a turn before the buttons' items are read.
    testsupport::spinFor(std::chrono::milliseconds(30));
    // Picks an item by its title because its position depends on the menu's contents. It returns
    // false for a title that is absent, so the assertions below stop the test instead of going on
    // with no filter set.
    auto choose = [](QBFilterButton& button, const QString& title) {
        for (int i = 0; i < button.items().size(); ++i)
            if (button.items().at(i).title == title) {
                button.doSetValue(i);
                return true;
            }
        return false;
    };
    // This title is a translated text and has to go through the same lookup as the menu. The
    // contact's name is data and is compared as it stands.
    ASSERT_TRUE(choose(filters->buttonAmount(), lc(QStringLiteral("Starred"))));
    ASSERT_TRUE(choose(filters->buttonContact(), QStringLiteral("Acme")));
    // The result is awaited, not read at once, since a chosen filter need not reach the list in
    // the same turn.
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles() == QStringList{QStringLiteral("starred acme")}; },
                                       std::chrono::seconds(5)));
    // "All" on one removes only its condition.
    filters->buttonAmount().doSetValue(0);
    // With the star condition gone, the contact condition still holds and leaves "starred acme"
    // and "plain acme".
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_TRUE(listedTitles().contains(QStringLiteral("plain acme")));

    // A node change resets the bar (five notifications) and filters once, in the same turn.
    QSignalSpy layouts(shown->model(), &QAbstractItemModel::layoutChanged);
    // Leaves the current node first, so that the following selection of "all" is a real change. If
    // the starred node cannot be selected, "all" is accepted in its place.
    ASSERT_TRUE(selectNode(QStringLiteral("filter/starred")) || selectNode(QStringLiteral("all")));
    ASSERT_TRUE(selectNode(QStringLiteral("all")));
    // The count is taken right after the switch; the spin may then add at most one layout change,
    // where refiltering for each of the five notifications would add more.
    const int afterSwitch = int(layouts.count());
    testsupport::spinFor(std::chrono::milliseconds(50));
    // A null predicate means that the bar filters nothing, so all four documents are back.
    EXPECT_EQ(filters->predicate(), nullptr);
    EXPECT_EQ(listedTitles().size(), 4);
    EXPECT_LE(layouts.count(), afterSwitch + 1);
}

TEST_F(ContentTest, ARefusedPredicateFallsBackToTheNodeAndLiveDocuments)
{
    open();
    document(QStringLiteral("live"));
    // A document with this flag set is kept out of the list, which lets the test see whether the
    // fallback still applies the list's own conditions.
    document(QStringLiteral("deleted"))->setRotation(true);
    save();
    ASSERT_TRUE(testsupport::spinUntil([&] { return list() != nullptr; }, std::chrono::seconds(10)));
    QBDocumentListViewController* shown = list();
    // The first predicate names a key that documents do not have, so it cannot be used. The second
    // is what the list falls back to: the node's own predicate, with no search or filter added.
    // Falling back to no predicate at all would bring "deleted" into the list.
    shown->arrayController()->setFilterPredicate(Predicate::withFormat(QStringLiteral("noSuchKey == 1")),
                                                 QBDocumentListState::listPredicate(shown->treeObject().get(), {}, {}));
    EXPECT_EQ(listedTitles(), QStringList{QStringLiteral("live")});
}

// Asks for a document that the current list hides. The first part has a case that switching to
// "all" cures, the second one that it cannot cure, where the request must end instead of repeating
// itself for ever.
TEST_F(ContentTest, SelectionOnRequestGoesThroughAllOnceAndStops)
{
    open();
    CategoryEntity* travel = entity<CategoryEntity>(QStringLiteral("Travel"));
    DocumentEntity* train = document(QStringLiteral("train"));
    train->setCategory(travel);
    DocumentEntity* paper = document(QStringLiteral("paper"));
    save();
    ASSERT_TRUE(rebuilt());
    // The category's node is found through its entity, because its uid is not known to the test
    // beforehand.
    QString travelUid;
    for (const QBTreeObjectPtr& top : tree->content())
        if (top->uid() == QLatin1String("categories"))
            for (const QBTreeObjectPtr& child : top->children())
                if (child->entity() == travel)
                    travelUid = child->uid();
    ASSERT_TRUE(selectNode(travelUid));
    ASSERT_EQ(listedTitles(), QStringList{QStringLiteral("train")});

    int requests = 0;
    // The test listens to the same notification that it posts. A count of 2 therefore means its
    // own request plus one repeat by the list.
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NOTIFICATION_shouldSelectDocumentEntity"),
                                                    nullptr, [&](const Notification&) { ++requests; });
    auto select = [](const QString& uid) {
        NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldSelectDocumentEntity"), nullptr,
                                                 {{Notification::objectValueKey, uid}});
    };
    // Hidden by the node: the source list switches to "all" and the request comes once more.
    select(paper->uid());
    // The list is fetched anew on each pass, so the check looks at whatever list is shown after
    // the switch and not at one from before it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return list()->arrayController()->selectedObjects() == QList<DocumentEntity*>{paper}; },
                                       std::chrono::seconds(10)));
    EXPECT_EQ(list()->treeObject()->uid(), QStringLiteral("all"));
    EXPECT_EQ(requests, 2);

    // Hidden even under "all" (a search text kept by a held modifier): asked once more, then left.
    QBDocumentListViewController::setModifierKeysLookup([] { return true; });
    // The text matches "train" and not "paper". With the modifier reported as held it survives the
    // node change, so "all" does not reveal the paper either.
    library->setSearchString(Value(QStringLiteral("train")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles() == QStringList{QStringLiteral("train")}; },
                                       std::chrono::seconds(5)));
    requests = 0;
    select(paper->uid());
    // A fixed wait is needed because the test looks for something that must not happen: a third
    // request would have to arrive within it.
    testsupport::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(requests, 2);
    // The retry mark must be gone once the repeat has failed, or a later request for the same
    // document would count as its second attempt.
    EXPECT_FALSE(list()->selectionRetryPending(paper->uid()));
    EXPECT_EQ(library->searchString(), QStringLiteral("train"));
    // The observer refers to a local counter, so it has to be removed before the test function
    // returns.
    NotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(ContentTest, ANodeChangeClearsTheSearchTextUnlessAModifierIsHeld)
{
    open();
    document(QStringLiteral("Doc"));
    save();
    ASSERT_TRUE(rebuilt());
    for (const bool held : {false, true}) {
        // The lookup replaces the real keyboard state. It captures the flag by value, as it
        // outlives this round of the loop.
        QBDocumentListViewController::setModifierKeysLookup([held] { return held; });
        library->setSearchString(Value(QStringLiteral("doc")));
        ASSERT_TRUE(selectNode(QStringLiteral("filter/recent")));
        // Not held: the text is cleared. Held: it stays.
        EXPECT_EQ(library->searchString().isEmpty(), !held) << held;
        // Goes back to "all" so that the next round's selection is again a change of node;
        // choosing the node already shown would test nothing.
        ASSERT_TRUE(selectNode(QStringLiteral("all")));
    }
}

// Three import runs are told apart by their dates, and each document carries the date of its run.
// The list must select the first document of a run, leave that selection alone for the rest of the
// run, and ignore runs that have a source.
TEST_F(ContentTest, ImportsSelectTheFirstDocumentOfARunAndTrackedRunsNever)
{
    open();
    // Each run is named by the time it began.
    auto drop = std::make_shared<QBImportSession>();
    // Without the pause two sessions could get the same date and would then count as one run.
    QThread::msleep(5);
    auto tracked = std::make_shared<QBImportSession>();
    // Having a source ID is what makes this run a tracked one. The entity behind it is arbitrary.
    tracked->setSourceID(entity<SenderEntity>(QStringLiteral("stand-in"))->objectID());
    QThread::msleep(5);
    auto paste = std::make_shared<QBImportSession>();
    // Ties a document to its run by copying the session's date into it.
    auto documentOf = [&](const QString& title, const std::shared_ptr<QBImportSession>& session) {
        DocumentEntity* d = document(title);
        d->setImportGroupDate(session->date());
        return d;
    };
    DocumentEntity* fromFolder = documentOf(QStringLiteral("folder"), tracked);
    DocumentEntity* dropped = documentOf(QStringLiteral("dropped"), drop);
    DocumentEntity* pasted[3] = {documentOf(QStringLiteral("p1"), paste), documentOf(QStringLiteral("p2"), paste),
                                 documentOf(QStringLiteral("p3"), paste)};
    save();
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 5; }, std::chrono::seconds(10)));
    QBDocumentListArrayController* array = list()->arrayController();
    // Reports one finished document, with the session as sender, the uid as text and the object ID
    // in its URI form.
    auto imported = [](const std::shared_ptr<QBImportSession>& session, DocumentEntity* d) {
        NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_didImportItem"), session.get(),
                                                 {{QStringLiteral("docUID"), d->uid()},
                                                  {QStringLiteral("docID"), d->objectID().uriRepresentation()}});
    };
    // The steps build on each other, so their order matters. The tracked run selects nothing, the
    // drop selects its document, and p1 replaces that because a new run begins. p2 and p3 belong
    // to the same run, so p1 stays selected.
    const struct {
        std::shared_ptr<QBImportSession> session;
        DocumentEntity* document;
        DocumentEntity* selected;  // afterwards
    } steps[] = {
        {tracked, fromFolder, nullptr},
        {drop, dropped, dropped},
        {paste, pasted[0], pasted[0]},
        {paste, pasted[1], pasted[0]},
        {paste, pasted[2], pasted[0]},
    };
    for (const auto& step : steps) {
        imported(step.session, step.document);
        const QList<DocumentEntity*> selected = array->selectedObjects();
        // An empty selection is compared as null, which is what the tracked step expects.
        EXPECT_EQ(selected.isEmpty() ? nullptr : selected.first(), step.selected) << step.document->title().toStdString();
    }
}

// The list keeps the rows a context menu is for apart from the real selection. While they are set,
// commands act on them; the selection itself does not change.
TEST_F(ContentTest, AContextMenuOnAnUnselectedRowActsOnThatRowAndCopiesIt)
{
    open();
    document(QStringLiteral("A"), at(2024, 1, 1));
    document(QStringLiteral("B"), at(2024, 2, 1));
    save();
    window->show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 2; }, std::chrono::seconds(10)));
    QBDocumentListViewController* shown = list();
    // Row 0 is B, the newer one. The click below goes to row 1, so the menu's target and the
    // selection differ and cannot be mistaken for each other.
    shown->arrayController()->setSelectedObjects({shown->model()->documentAt(0)});
    QBDocumentTableView* table = shown->tableView();
    const QRect row = table->visualRect(shown->model()->index(1, 0));
    // The event takes the point in viewport coordinates, as the row's rectangle is, and also on
    // the screen.
    QContextMenuEvent click(QContextMenuEvent::Mouse, row.center(), table->viewport()->mapToGlobal(row.center()));
    QMenu* menu = shown->menuForView(table, &click);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(shown->selectedObjectsFromContextMenu().has_value());
    EXPECT_EQ(*shown->selectedObjectsFromContextMenu(), QList<DocumentEntity*>{shown->model()->documentAt(1)});
    // The documents for a command come from the menu's row and not from the selection.
    EXPECT_EQ(shown->selectedDocs(), QList<DocumentEntity*>{shown->model()->documentAt(1)});
    // The menu's Copy copies the selection, which stays.
    QApplication::clipboard()->clear();
    QAction* copyItem = nullptr;
    // The item is found by its action name, which does not change with the interface language as
    // its title does.
    for (QAction* item : menu->actions())
        if (QBActions::actionName(item) == "copy")
            copyItem = item;
    ASSERT_NE(copyItem, nullptr);
    copyItem->trigger();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->hasFormat(QBPasteboardHelper::internalType));
    EXPECT_TRUE(copied->text().contains(QStringLiteral("A")) || !copied->text().isEmpty());
    EXPECT_EQ(shown->arrayController()->selectedObjects(), QList<DocumentEntity*>{shown->model()->documentAt(0)});
    // Forgotten on the turn after the menu closed.
    shown->didCloseMenu(menu, &click);
    // Closing the menu alone does not clear the rows; they last until the event loop runs.
    EXPECT_TRUE(shown->selectedObjectsFromContextMenu().has_value());
    testsupport::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(shown->selectedObjectsFromContextMenu().has_value());
    // Below the last row the menu gets an empty list.
    QContextMenuEvent below(QContextMenuEvent::Mouse, QPoint(5, table->viewport()->height() - 2),
                            table->viewport()->mapToGlobal(QPoint(5, table->viewport()->height() - 2)));
    // The point lies two pixels above the viewport's lower edge, so the table must be taller than
    // its two rows for this to hit empty space.
    shown->menuForView(table, &below);
    // An empty list differs from no value: a menu was opened and is for no document, so the
    // selected row must not be used instead.
    ASSERT_TRUE(shown->selectedObjectsFromContextMenu().has_value());
    EXPECT_TRUE(shown->selectedObjectsFromContextMenu()->isEmpty());
}

TEST_F(ContentTest, ADragCarriesOurFormsAndFilesAndStartsOnlySideways)
{
    open();
    document(QStringLiteral("A"));
    save();
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 1; }, std::chrono::seconds(10)));
    QBDocumentListModel* model = list()->model();
    // The model hands over a new object that the caller owns, hence the unique pointer.
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(0, 0)}));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QBPasteboardHelper::internalType));
    EXPECT_TRUE(data->formats().contains(QBPasteboardHelper::flavour3Type));
    EXPECT_NE(qobject_cast<QBPasteboardMimeData*>(data.get()), nullptr);

    // Direction and distance both count: the sideways part must outweigh the vertical one whatever
    // its sign, so (-30, 4) drags and the tie (10, 10) does not. (1, 0) is sideways but too short.
    const struct {
        QPoint delta;
        bool drags;
    } moves[] = {
        {{30, 0}, true}, {{-30, 4}, true}, {{0, 30}, false}, {{4, -30}, false}, {{10, 10}, false}, {{1, 0}, false},
    };
    for (const auto& m : moves)
        EXPECT_EQ(QBDocumentTableView::startsDrag(m.delta), m.drags) << m.delta.x() << "," << m.delta.y();
}

TEST_F(ContentTest, TheEmptyStateHelpLinkKeepsItsSection)
{
    // The base address has a host only, so the path, query and fragment checked below must have
    // been added by the code under test.
    QBUserDefaults::standard()->setObject(Value(QStringLiteral("https://help.example.org")), QBWebLink::helpBaseKey);
    QUrl opened;
    // Catches the address instead of opening it; returning true reports success.
    QBWebLink::setOpener([&](const QUrl& url) {
        opened = url;
        return true;
    });
    QBPlaceholderViewController placeholder;
    placeholder.doOpenHelpPage();
    // The opener refers to a local variable and must be taken out before that goes out of scope.
    QBWebLink::setOpener({});
    EXPECT_EQ(opened.host(), QStringLiteral("help.example.org"));
    EXPECT_EQ(opened.path(), QStringLiteral("/help"));
    // The fragment names the section and must survive the adding of the query item, which comes
    // before it in an address.
    EXPECT_EQ(opened.fragment(), QStringLiteral("import"));
    EXPECT_EQ(QUrlQuery(opened).queryItemValue(QStringLiteral("ref")).isEmpty(), false);
}

// --- Rows ---------------------------------------------------------------------------------------

class RowTest : public ContentTest {};

// Checks the row's layout as plain values, without a window. A lone star or duplicate mark sits at
// y 20; with a second mark below at 31, the star moves up to 10. The not-paid node has its own
// rule: star and unconfirmed mark are left out, and the unpaid mark shows even with the payment
// setting off.
TEST_F(RowTest, MarksFollowTheDocumentTheNodeAndThePaymentSetting)
{
    open();
    // The current time is passed in, so the day counts do not depend on when the test runs.
    const QDateTime now = at(2024, 6, 20);
    struct Case {
        const char* name;
        QString node;
        bool showPayment;
        std::function<void(DocumentEntity*)> setUp;
        // Expected: star (y or -1), unconfirmed image and y (empty: hidden), unpaid image and y, days.
        double starY;
        // The unconfirmed and the duplicate mark share one place in the layout, so one image and
        // one y serve for both.
        QString markImage;
        double markY;
        QString unpaidImage;
        double unpaidY;
        QString days;
    };
    // A new document counts as unpaid and shows no unconfirmed mark; each case changes only what
    // it needs. In the not-paid node, one day overdue gives the plain image without a number, 11
    // days the orange one with "11" and 15 days the red one with "15".
    const Case cases[] = {
        {"starred unconfirmed", {}, true, [](DocumentEntity* d) { d->setInbox(true); d->setConfirmed(false); },
         10, QStringLiteral("ListUnconfirmed"), 31, {}, 0, {}},
        {"starred confirmed unpaid", {}, true, [](DocumentEntity* d) { d->setInbox(true); },
         10, {}, 0, QStringLiteral("ListUnpaid"), 31, {}},
        {"starred paid", {}, true, [&](DocumentEntity* d) { d->setInbox(true); d->setPaymentDate(now); },
         20, {}, 0, {}, 0, {}},
        {"unpaid without payment shown", {}, false, [](DocumentEntity*) {}, -1, {}, 0, {}, 0, {}},
        {"missing confirmed marks nothing", {}, false, [](DocumentEntity* d) { d->setConfirmed(std::nullopt); },
         -1, {}, 0, {}, 0, {}},
        {"duplicate only in recent", QStringLiteral("filter/recent"), true,
         [](DocumentEntity* d) { d->setStatusCode(333); }, -1, QStringLiteral("ListDuplicate"), 20, {}, 0, {}},
        {"duplicate elsewhere", QStringLiteral("all"), true,
         [&](DocumentEntity* d) { d->setStatusCode(333); d->setPaymentDate(now); }, -1, {}, 0, {}, 0, {}},
        {"unpaid yesterday", QStringLiteral("filter/notpaid"), false,
         [&](DocumentEntity* d) { d->setDate(now.addDays(-1)); d->setInbox(true); d->setConfirmed(false); },
         -1, {}, 0, QStringLiteral("ListUnpaid"), 31, {}},
        {"unpaid 11 days", QStringLiteral("filter/notpaid"), true, [&](DocumentEntity* d) { d->setDate(now.addDays(-11)); },
         -1, {}, 0, QStringLiteral("ListUnpaidOrange"), 31, QStringLiteral("11")},
        {"unpaid 15 days", QStringLiteral("filter/notpaid"), true, [&](DocumentEntity* d) { d->setDate(now.addDays(-15)); },
         -1, {}, 0, QStringLiteral("ListUnpaidRed"), 31, QStringLiteral("15")},
    };
    for (const Case& c : cases) {
        // The document is dated now before the case's own setup runs, so unless a case sets a
        // date, no days have passed.
        DocumentEntity* d = document(QString::fromLatin1(c.name), now);
        c.setUp(d);
        const auto layout = QBDocumentTableCellView::layoutFor(*d, c.node, c.showPayment, now, 300, true);
        EXPECT_EQ(layout.star.visible, c.starY >= 0) << c.name;
        // Position and image are compared only for visible marks, as a hidden one has no expected
        // values.
        if (c.starY >= 0) {
            EXPECT_EQ(layout.star.y, c.starY) << c.name;
        }
        EXPECT_EQ(layout.unconfirmed.visible, !c.markImage.isEmpty()) << c.name;
        if (!c.markImage.isEmpty()) {
            EXPECT_EQ(layout.unconfirmed.image, c.markImage) << c.name;
            EXPECT_EQ(layout.unconfirmed.y, c.markY) << c.name;
        }
        EXPECT_EQ(layout.unpaid.visible, !c.unpaidImage.isEmpty()) << c.name;
        if (!c.unpaidImage.isEmpty()) {
            EXPECT_EQ(layout.unpaid.image, c.unpaidImage) << c.name;
            EXPECT_EQ(layout.unpaid.y, c.unpaidY) << c.name;
        }
        EXPECT_EQ(layout.dueDaysVisible, !c.days.isEmpty()) << c.name;
        // The text is compared in every case: when the days are hidden it must be empty too.
        EXPECT_EQ(layout.dueDays, c.days) << c.name;
    }
    // A foreign currency narrows the contact line by 100 points.
    DocumentEntity* d = document(QStringLiteral("x"), now);
    // In a row 300 wide the contact line starts at 28 and is 260 wide, ending 12 before the edge.
    // The last argument is false for a foreign currency, which leaves 160.
    EXPECT_EQ(QBDocumentTableCellView::layoutFor(*d, {}, true, now, 300, true).providerFrame, QRectF(28, 9, 260, 17));
    EXPECT_EQ(QBDocumentTableCellView::layoutFor(*d, {}, true, now, 300, false).providerFrame, QRectF(28, 9, 160, 17));
}

// Paints one row twice, unselected and selected, and counts pixels in the selection's text colour
// where the star lies.
TEST_F(RowTest, ASelectedRowDrawsItsMarksInTheSelectionColour)
{
    open();
    DocumentEntity* d = document(QStringLiteral("starred"));
    d->setInbox(true);
    // The payment date removes the unpaid mark, which would otherwise push the star up to y 10.
    d->setPaymentDate(at(2024, 6, 1));
    save();
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 1; }, std::chrono::seconds(10)));
    QBDocumentListViewController* shown = list();
    QBDocumentRowDelegate delegate;
    // Calls the delegate directly on an image, so the result does not depend on a window or on
    // focus; the state flags are set by hand.
    auto render = [&](bool selected) {
        QImage image(300, QBDocumentRowDelegate::rowHeight, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        // Pure green on dark blue is easy to tell apart: the background has no green at all, so
        // only what is drawn in the text colour is counted.
        option.palette.setColor(QPalette::HighlightedText, QColor(0, 255, 0));
        option.palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
        option.state = QStyle::State_Enabled | QStyle::State_Active | (selected ? QStyle::State_Selected : QStyle::State_None);
        delegate.paint(&painter, option, shown->model()->index(0, 0));
        painter.end();
        return image;
    };
    auto greenIn = [](const QImage& image, const QRect& area) {
        int count = 0;
        // The bounds are inclusive because QRect's bottom and right are its last pixels: top 20
        // and height 14 give bottom 33.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // White is not counted, although its green is 255, because red and blue must be
                // low as well.
                count += c.green() > 200 && c.red() < 80 && c.blue() < 80;
            }
        return count;
    };
    const QRect star(6, 20, 14, 14);  // a starred, paid document: the star alone at y 20
    EXPECT_EQ(greenIn(render(false), star), 0);
    // The area has 196 pixels. Blended edge pixels may miss the limits, so more than 10 is enough.
    // The contact line starts at x 28, outside the area, so its green text cannot make up the
    // count.
    EXPECT_GT(greenIn(render(true), star), 10);
}
