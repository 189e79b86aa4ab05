/*
 * Drives a real library window from the outside: a library is created in a temporary folder,
 * opened through the controller, and then worked with synthetic keys, drags, clipboard text and
 * notifications. The fixture replaces process-wide objects such as the defaults, the alert
 * responder and the shared controller before opening, and takes them back after closing. Opening,
 * importing, syncing and closing finish at a later time, so the tests run the event loop until a
 * condition holds or a time limit ends the wait. Observers and responders that refer to a test's
 * local variables have to be removed before that test returns.
 */
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBLibraryWindowUI.h"
#include "ui/window/QBSettingsTrackedFolders.h"

#include "import/QBTrackedFolders.h"
#include "model/SourceEntity.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/kit/QBClassRegistry.h"
#include "ui/kit/QBOpenPanel.h"
#include "ui/kit/QBView.h"

#include "import/QBImportServices.h"
#include "import/QBPasteboardHelper.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/ocr/ScanFixtures.h"
#include "sync/SyncServices.h"
#include "ui/kit/QBActions.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBViewController.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// A pane standing in for the document list: it counts the moves it is sent.
class MovingPane : public QBViewController {
    Q_OBJECT
public:
    // Separate counters, so that a move sent in the wrong direction shows up.
    int up = 0;
    int down = 0;
    // The window looks up a target by the method's name as text. Q_INVOKABLE is what puts the name
    // into the meta-object, so renaming the method or dropping the macro makes the pane invisible
    // to that search.
    Q_INVOKABLE void doMoveUp(QObject*) { ++up; }
    Q_INVOKABLE void doMoveDown(QObject*) { ++down; }
};

// A new library opened through the shared controller, shown in its window.
class LibraryWindowTest : public ::testing::Test {
protected:
    // Puts the replacements in place before the library is opened, since opening uses them. A
    // failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_previousRoot = privateFolderRoot();
        // Private files go below the temporary folder too, so a run leaves nothing in the user's
        // own place.
        setPrivateFolderRoot(m_root.filePath(QStringLiteral("private")));
        QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
        QBUserDefaults::standard()->setBool(true, QStringLiteral("showWindowTitle"));
        // Answers each alert with its first button, so no alert waits for a person.
        QBAlert::setResponder([](const QBAlert&) { return int(QBAlert::firstButtonReturn); });
        // Has to be there before the library opens: the window controller is later fetched from
        // this object.
        ui = installLibraryWindowUI();
        QBLibraryController::setShared(&controller);
        installImportServices();
        installSyncEngine();
        const QString folder = m_root.filePath(QStringLiteral("Tax.billvane"));
        ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
        bool done = false;
        // The result arrives through a callback. The flag is kept apart from the library pointer
        // because a failed open also calls back, with no document; the wait then ends at once and
        // the check after it reports the failure.
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), true,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                library = std::move(document);
                done = true;
            });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, std::chrono::seconds(20)));
        ASSERT_TRUE(library);
        windowController = ui->controllerOf(library.get());
        ASSERT_NE(windowController, nullptr);
        window = windowController->libraryWindow();
        ASSERT_NE(window, nullptr);
    }

    // Closes the documents first and lets go of the test's own reference, then gives the event
    // loop a moment for what closing has left queued. After that the shared objects are taken
    // away. Each step also has to work when SetUp stopped early and the library or the UI is still
    // null.
    void TearDown() override
    {
        controller.closeAllDocuments({});
        library.reset();
        testsupport::spinFor(std::chrono::milliseconds(20));
        QBLibraryController::setShared(nullptr);
        QBLibraryUI::setShared(nullptr);
        ui.reset();
        QBAlert::setResponder({});
        QBUserDefaults::setStandard(nullptr);
        setPrivateFolderRoot(m_previousRoot);
    }

    // Takes a name relative to the temporary folder and returns the full path. The tests create
    // subfolders themselves before they write into them.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_root.filePath(name);
        testsupport::writeFile(path, bytes);
        return path;
    }

    // Sends a drag's enter and drop to the window as a drag from another program; whether the
    // enter and the drop were accepted.
    std::pair<bool, bool> drop(QMimeData* data)
    {
        const QPoint at = window->rect().center();
        // No drag is really running, so the event has no source widget in this program, as with a
        // drag from outside.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        // Read before the drop is sent, so the two answers stay separate.
        const bool entered = enter.isAccepted();
        // Sent even when the enter was refused. Qt would not deliver a drop in that case, but this
        // way the drop handler's own decision is tested.
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &dropped);
        return {entered, dropped.isAccepted()};
    }

    // Declared first and so destroyed last: the folder is deleted after the library and the
    // controller that use it are gone.
    QTemporaryDir m_root;
    QString m_previousRoot;
    std::shared_ptr<QBLibraryWindowUI> ui;
    QBLibraryController controller;
    std::shared_ptr<QBBillvaneLibrary> library;
    // This pointer and the next are borrowed from the UI and not deleted here. Use them only while
    // the library is open.
    QBBillvaneWindowController* windowController = nullptr;
    QBLibraryWindow* window = nullptr;
};

TEST_F(LibraryWindowTest, ShowsTheLibraryAndDropsItsOverlayAfterTheFirstSync)
{
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(QBWindow::of(window)->library(), library.get());
    ASSERT_NE(window->toolbar(), nullptr);
    EXPECT_NE(window->mainView(), nullptr);
    // The tests find these widgets by object name, so changing a name in the window breaks the
    // lookups here and in the tests below.
    EXPECT_NE(window->findChild<QLineEdit*>(QStringLiteral("searchField")), nullptr);
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("importButton")), nullptr);
    EXPECT_NE(window->shareButton(), nullptr);
    // The overlay stays until the first sync is over, which needs the event loop.
    EXPECT_TRUE(testsupport::spinUntil([&] { return windowController->loadingOverlay() == nullptr; },
                                       std::chrono::seconds(20)));
    // The controller forgetting its pointer is not enough; the widget itself must have left the
    // window as well.
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("loadingOverlay")), nullptr);
    // No way to hide the toolbar: no toggle, no context menu.
    EXPECT_FALSE(window->toolbar()->toggleViewAction()->isVisible());
    EXPECT_EQ(window->createPopupMenu(), nullptr);
    EXPECT_FALSE(window->isDocumentEdited());
}

TEST_F(LibraryWindowTest, DropsBecomeDocumentsAndTextIsRefused)
{
    // Waits for the first sync to end, so that the document counts below change through the drops
    // alone.
    ASSERT_TRUE(testsupport::spinUntil([&] { return windowController->loadingOverlay() == nullptr; },
                                       std::chrono::seconds(20)));
    const QString pdf = writeFile(QStringLiteral("receipt.pdf"),
                                  scans::pdfOf({{72, 90, 20, QStringLiteral("Rechnung")},
                                                {72, 130, 12, QStringLiteral("Bäckerei Huber, 80331 München")},
                                                {72, 180, 12, QStringLiteral("Rechnungsdatum: 03.04.2024")},
                                                {400, 300, 14, QStringLiteral("12,50 €")}}));
    QDir(m_root.path()).mkdir(QStringLiteral("folder"));
    writeFile(QStringLiteral("folder/a.pdf"), scans::pdfOf({{72, 90, 20, QStringLiteral("Quittung A")}}));
    writeFile(QStringLiteral("folder/b.pdf"), scans::pdfOf({{72, 90, 20, QStringLiteral("Quittung B")}}));

    // The count is the library's total after the case, not what the case adds.
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        bool accepted;
        qint64 documents;
    };
    // The order of the rows matters: the file makes 1, the folder's two files make 3, and the two
    // refused drops leave it at 3.
    const QList<Case> cases{
        {"a PDF file", [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(pdf)}); }, true, 1},
        {"a folder", [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(m_root.filePath(QStringLiteral("folder")))}); },
         true, 3},
        {"plain text", [](QMimeData& m) { m.setText(QStringLiteral("just words")); }, false, 3},
        {"an image of another type", [](QMimeData& m) { m.setData(QStringLiteral("image/gif"), "GIF89a"); }, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        c.fill(data);
        const auto [entered, dropped] = drop(&data);
        EXPECT_EQ(entered, c.accepted);
        EXPECT_EQ(dropped, c.accepted);
        // Imports run on after the drop has returned, hence the wait. The check that follows
        // repeats the comparison so that a failure prints the actual count.
        EXPECT_TRUE(testsupport::spinUntil([&] { return library->count() == c.documents; }, std::chrono::seconds(30)));
        EXPECT_EQ(library->count(), c.documents);
    }
}

// Keys typed into the search field must reach the list without the field losing its text, its
// caret or the focus.
TEST_F(LibraryWindowTest, ArrowKeysInTheSearchFieldMoveTheRegisteredList)
{
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_NE(field, nullptr);
    MovingPane pane;
    window->mainView()->setViewController(&pane);
    // The pane lives on the stack, so it is unregistered at the end, before it goes away.
    window->registerSupplementalTarget(&pane);
    window->activateWindow();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Huber"));
    EXPECT_EQ(library->searchString(), QStringLiteral("Huber"));
    // Position 2 of 5 is neither the start nor the end, so an arrow key that moved the caret to
    // either one would be noticed.
    field->setCursorPosition(2);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(pane.down, 2);
    EXPECT_EQ(pane.up, 1);
    EXPECT_EQ(field->text(), QStringLiteral("Huber"));
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_EQ(window->supplementalTargetForAction("doMoveUp"), &pane);
    // The pane has no method of that name, so being registered is not enough to be chosen.
    EXPECT_EQ(window->supplementalTargetForAction("doSomethingElse"), nullptr);

    // Once its view left the window, the pane is not chosen.
    pane.view()->setParent(nullptr);
    EXPECT_EQ(window->supplementalTargetForAction("doMoveUp"), nullptr);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(pane.down, 2);
    EXPECT_FALSE(QBActions::responderChain(field).contains(&pane));
    window->unregisterSupplementalTarget(&pane);
}

TEST_F(LibraryWindowTest, TheSearchFieldAndTheLibrarysSearchTextFollowEachOther)
{
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_NE(field, nullptr);
    int changes = 0;
    // Counts the library's signals, to show that a change is passed on once and is not echoed
    // back.
    QObject::connect(library.get(), &QBBillvaneLibraryBase::searchStringChanged, field, [&](const QString&) { ++changes; });
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_EQ(library->searchString(), QStringLiteral("abc"));
    // One change per typed character: a, ab, abc.
    EXPECT_EQ(changes, 3);
    library->setSearchString(Value(QStringLiteral("elsewhere")));
    EXPECT_EQ(field->text(), QStringLiteral("elsewhere"));
    // The field took over the new text without reporting it back as another change; an echo would
    // have made this 5.
    EXPECT_EQ(changes, 4);

    // The clipboard's text: an empty clipboard clears the search; text searches all documents.
    QStringList selected;
    // The lambda writes to a local list, so the observer is removed at the end of the test.
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NOTIFICATION_shouldSelectTreeNode"), nullptr,
        [&](const Notification& n) { selected.append(n.userInfo.value(QStringLiteral("object")).toString()); });
    QApplication::clipboard()->setText(QString());
    windowController->doShowSearchUsingClipboard();
    EXPECT_EQ(library->searchString(), QString());
    EXPECT_EQ(field->text(), QString());
    QApplication::clipboard()->setText(QStringLiteral("Bäckerei"));
    // Moves the focus elsewhere first, so that finding it on the search field afterwards is the
    // work of the call.
    window->findChild<QWidget*>(QStringLiteral("shareButton"))->setFocus();
    windowController->doShowSearchUsingClipboard();
    EXPECT_EQ(library->searchString(), QStringLiteral("Bäckerei"));
    EXPECT_EQ(field->text(), QStringLiteral("Bäckerei"));
    EXPECT_TRUE(field->hasFocus() || QApplication::focusWidget() == field);
    // Both calls select the node "all", the one with the empty clipboard included.
    EXPECT_EQ(selected, (QStringList{QStringLiteral("all"), QStringLiteral("all")}));
    NotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(LibraryWindowTest, TheTitleFollowsTheSettingOnTheNextPass)
{
    EXPECT_EQ(window->windowTitle(), library->displayName());
    EXPECT_FALSE(window->windowTitle().isEmpty());
    QBUserDefaults::standard()->setBool(false, QStringLiteral("showWindowTitle"));
    // The setting is already off, but the window reads it on a later pass of the event loop.
    // Nothing has run in between, so the old title is still there.
    EXPECT_EQ(window->windowTitle(), library->displayName());
    EXPECT_TRUE(testsupport::spinUntil([&] { return window->windowTitle().isEmpty(); }));
    QBUserDefaults::standard()->setBool(true, QStringLiteral("showWindowTitle"));
    EXPECT_TRUE(testsupport::spinUntil([&] { return window->windowTitle() == library->displayName(); }));
}

// Counts the posts while Shift and Control go down and up again. The event states which modifiers
// are held through its last argument, so the calls spell them out.
TEST_F(LibraryWindowTest, ModifierKeysPostOncePerChange)
{
    int posts = 0;
    NotificationCenter::defaultCenter().addObserver(this, QBLibraryWindow::shouldUpdateConfirmButtonNotification, nullptr,
                                                    [&](const Notification&) { ++posts; });
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    QTest::keyPress(field, Qt::Key_Shift);
    EXPECT_EQ(posts, 1);
    QTest::keyPress(field, Qt::Key_Control, Qt::ShiftModifier);
    EXPECT_EQ(posts, 2);
    QTest::keyRelease(field, Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
    QTest::keyRelease(field, Qt::Key_Shift, Qt::ShiftModifier);
    // Two presses and two releases, each of them a change, make four posts.
    EXPECT_EQ(posts, 4);
    // A plain key changes nothing; keys of another window are not this window's.
    QTest::keyClick(field, Qt::Key_A);
    // A separate top-level widget, so its Shift key must not be counted for the library window.
    QWidget other;
    QTest::keyPress(&other, Qt::Key_Shift);
    EXPECT_EQ(posts, 4);

    // Activation tells the library (its sync trigger listens) and reads the modifiers afresh.
    int activations = 0;
    // Limited to this library as the object; a post for another one would not be counted.
    NotificationCenter::defaultCenter().addObserver(this, QBBillvaneLibrary::windowDidBecomeKeyNotification, library.get(),
                                                    [&](const Notification&) { ++activations; });
    // Sent straight to the window, so the test doesn't depend on the platform really activating
    // it.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(window, &activate);
    EXPECT_EQ(activations, 1);
    // All modifiers were released before, so reading them again finds no difference and posts
    // nothing.
    EXPECT_EQ(posts, 4);
    NotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(LibraryWindowTest, ContinuityIsOfferedOnlyWhileAllowed)
{
    EXPECT_FALSE(window->allowContinuity());
    EXPECT_EQ(window->validRequestorForSendType(QString(), QStringLiteral("image/png")), nullptr);
    window->setAllowContinuity(true);
    EXPECT_EQ(window->validRequestorForSendType(QString(), QStringLiteral("image/png")), window);
    // Even while allowed, the window answers only for receiving an image: a request that sends one
    // and wants text back is turned down.
    EXPECT_EQ(window->validRequestorForSendType(QStringLiteral("image/png"), QStringLiteral("text/plain")), nullptr);
    EXPECT_TRUE(QBLibraryWindow::conformingTypes().contains(QStringLiteral("application/pdf")));
    QBMemoryPasteboard text(QBPasteboard::Kind::Other);
    text.setText(QStringLiteral("no image"));
    // A pasteboard with text alone offers nothing to import, and the window says so by returning
    // false.
    EXPECT_FALSE(window->readSelectionFromPasteboard(text));
    window->setAllowContinuity(false);
}

TEST_F(LibraryWindowTest, ClosingTheWindowClosesTheLibrary)
{
    // One open library before the close, so an empty list afterwards is the result of closing the
    // window.
    ASSERT_EQ(controller.documents().size(), 1);
    window->close();
    // The test still holds its own reference here. The controller's list must empty without
    // waiting for the library to be destroyed.
    EXPECT_TRUE(testsupport::spinUntil([&] { return controller.documents().isEmpty(); }, std::chrono::seconds(20)));
    library.reset();
}

// Takes one folder through its life in the settings tab: added, imported from, opened, removed. A
// second folder is tracked without the tab, to see that the list follows.
TEST_F(LibraryWindowTest, TheTrackedFoldersTabAddsOpensAndRemovesFolders)
{
    ASSERT_TRUE(testsupport::spinUntil([&] { return windowController->loadingOverlay() == nullptr; },
                                       std::chrono::seconds(20)));
    // A shorter interval keeps the test quick. The value is static and is set back at the end.
    QBTrackedFolders::setStableInterval(std::chrono::milliseconds(300));
    QDir(m_root.path()).mkpath(QStringLiteral("Scans/Inbox"));
    const QString folder = m_root.filePath(QStringLiteral("Scans/Inbox"));
    // Written before the folder is tracked, so the import expected below shows that files already
    // there are picked up.
    writeFile(QStringLiteral("Scans/Inbox/first.pdf"), scans::pdfOf({{72, 90, 20, QStringLiteral("Erste Quittung")}}));

    // Registered by class name for the settings window.
    std::unique_ptr<QBViewController> made(QBClassRegistry::create(QStringLiteral("QBSettingsTrackedFolders")));
    // The registry creates by name and returns the base type; the cast shows that the name leads
    // to the right class.
    ASSERT_NE(dynamic_cast<QBSettingsTrackedFolders*>(made.get()), nullptr);

    QBSettingsTrackedFolders tab;
    QList<QUrl> opened;
    // Records the URL instead of opening a folder on the desktop.
    QBSettingsTrackedFolders::setFolderOpener([&](const QUrl& url) { opened.append(url); });
    // Stands in for the dialog: checks that it allows folders and then answers with the one
    // prepared above.
    QBOpenPanel::setResponder([&](const QBOpenPanel& panel) -> std::optional<QStringList> {
        EXPECT_TRUE(panel.canChooseDirectories);
        return QStringList{folder};
    });
    QBMainWindow host;
    // The tab is not handed a library. This window controller is the one link to it that the test
    // provides.
    QBWindow::of(&host)->setWindowController(windowController);
    auto* container = new QBView(&host);
    host.setCentralWidget(container);
    container->setViewController(&tab);
    host.resize(500, 400);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_TRUE(tab.records().isEmpty());

    // Nothing selected: a double click opens nothing.
    tab.doDoubleClick();
    EXPECT_TRUE(opened.isEmpty());

    tab.doAddSource();
    ASSERT_TRUE(testsupport::spinUntil([&] { return tab.records().size() == 1; }));
    EXPECT_EQ(tab.records().first()->folderPath(), folder);
    EXPECT_TRUE(testsupport::spinUntil([&] { return library->count() == 1; }, std::chrono::seconds(30)));

    tab.tableView()->selectRow(0);
    tab.doDoubleClick();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl::fromLocalFile(folder));

    // A folder tracked elsewhere shows once the list is told.
    QDir(m_root.path()).mkpath(QStringLiteral("Mail"));
    // The library hands out its sources by a more general type, so a cast is needed to reach the
    // method that adds a folder.
    auto* tracked = dynamic_cast<QBTrackedFolders*>(library->sources());
    ASSERT_NE(tracked, nullptr);
    tracked->addTrackedFolder(m_root.filePath(QStringLiteral("Mail")), false);
    EXPECT_TRUE(testsupport::spinUntil([&] { return tab.records().size() == 2; }));

    // Removing stops the watch at once and is saved: a file written there later stays out.
    tab.tableView()->clearSelection();
    // Finds the row by its path, since the order of the two records is not something the test
    // relies on.
    for (int row = 0; row < tab.records().size(); ++row) {
        if (tab.records().at(row)->folderPath() == folder)
            tab.tableView()->selectRow(row);
    }
    tab.doRemoveSource();
    ASSERT_TRUE(testsupport::spinUntil([&] { return tab.records().size() == 1; }));
    EXPECT_EQ(tab.records().first()->folderPath(), m_root.filePath(QStringLiteral("Mail")));
    // No pending changes means the removal has already been saved.
    EXPECT_FALSE(library->moc()->hasChanges());
    writeFile(QStringLiteral("Scans/Inbox/later.pdf"), scans::pdfOf({{72, 90, 20, QStringLiteral("Spätere Quittung")}}));
    // Five times the interval set above, long enough for a folder still being watched to have its
    // new file noticed.
    testsupport::spinFor(std::chrono::milliseconds(1500));
    // The one document is the one imported earlier: removing the folder keeps what came from it.
    EXPECT_EQ(library->count(), 1);

    // Hidden, the tab lets go of the library's context.
    host.hide();
    EXPECT_TRUE(tab.records().isEmpty());
    // Detaches the tab while both it and its container exist; both are local to this test.
    container->setViewController(nullptr);
    // The responder and the opener refer to local variables, so both are replaced before the test
    // returns.
    QBOpenPanel::setResponder({});
    QBSettingsTrackedFolders::setFolderOpener([](const QUrl&) {});
    QBTrackedFolders::setStableInterval(std::chrono::milliseconds(1000));
}

} // namespace

#include "LibraryWindowTest.moc"
