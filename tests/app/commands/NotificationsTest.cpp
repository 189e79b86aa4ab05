// Desktop notifications on a private bus with a fake notification server: what is sent, what a
// click opens in the program, and `vanteo remind` waiting for its click.
#include "CommandsFixture.h"

#include "app/cli/QBAppStartup.h"
#include "app/commands/QBAppCommands.h"
#include "app/commands/QBDesktopNotifications.h"
#include "app/shell/AppMover.h"
#include "app/shell/QBAppDelegate.h"
#include "app/shell/QBShellServices.h"
#include "app/shell/ShellFixture.h"
#include "import/QBImportController.h"
#include "model/library/LibraryTestSupport.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBOpenPanel.h"

#include <QMenu>
#include <QProcess>
#include <QSignalSpy>

#include <QDBusArgument>
#include <QImage>

#include <gtest/gtest.h>

using commandstest::FakeApplication;
using commandstest::FakeNotificationServer;
using commandstest::PrivateBus;
using shelltest::XdgFolders;

namespace {

// Gives each test a bus of its own and private defaults. Tests that need the program call
// launchWithoutLibrary(); the others create QBDesktopNotifications directly on a connection from
// the bus.
class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves out the test body, but TearDown() still runs and has to cope with a
        // setup that stopped at this point.
        if (!bus.ok())
            GTEST_SKIP() << "dbus-daemon did not start";
        m_previousRoot = privateFolderRoot();
        setPrivateFolderRoot(xdg.path(QStringLiteral("private")));
        auto defaults = std::make_shared<QBUserDefaults>(xdg.configHome() + QStringLiteral("/vanteo/defaults.plist"));
        defaults->registerApplicationDefaults();
        QBUserDefaults::setStandard(defaults);
    }
    void TearDown() override
    {
        // The commands hold a plain pointer to the delegate, so they must be gone before it is.
        commands.reset();
        delegate.reset();
        QBOpenPanel::setResponder({});
        QBAlert::setResponder({});
        QBLaunchModifiers::setQuery({});
        AppMover::setOfferResponder({});
        QBLibraryUI::setShared(nullptr);
        QBUserDefaults::setStandard(nullptr);
        // Empty when SetUp() skipped before it read the root; there is then nothing to put back.
        if (!m_previousRoot.isEmpty())
            setPrivateFolderRoot(m_previousRoot);
    }
    // The program set up without a library open.
    void launchWithoutLibrary()
    {
        // The services and the answers to dialogs are in place before the delegate launches. A
        // question without a responder would put up a real dialog and stall the test.
        QBAppStartup::installServices();
        QBLibraryUI::setShared(std::make_shared<librarytest::RecordingUI>());
        AppMover::setOfferResponder([] { return false; });
        QBLaunchModifiers::setQuery([] { return false; });
        // No value means a cancelled panel, so the launch ends without a library, as asserted
        // below.
        QBOpenPanel::setResponder([](const QBOpenPanel&) -> std::optional<QStringList> { return std::nullopt; });
        QBAlert::setResponder([](const QBAlert&) { return QBAlert::firstButtonReturn; });
        delegate = std::make_unique<QBAppDelegate>();
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(delegate->setupDone());
        ASSERT_FALSE(delegate->openDocument());
        // The program is a bus client separate from the fake server, so notifications and clicks
        // travel over the daemon as they would between processes.
        commands = std::make_unique<QBAppCommands>(delegate.get(), bus.connect(QStringLiteral("program")));
    }
    // Waits with the event loop running, so this process's fake services answer meanwhile.
    static bool waitForEnd(QProcess& process)
    {
        return testsupport::spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
    }
    // The count covers what the server has recorded so far, not just new arrivals: a second notice
    // needs 2 unless the list was cleared. Returns the id of the latest one, or 0 if none came.
    uint waitForNotice(FakeNotificationServer& server, int count = 1)
    {
        EXPECT_TRUE(testsupport::spinUntil([&] { return server.notified.size() >= count; }, std::chrono::seconds(30)));
        return server.notified.isEmpty() ? 0 : server.notified.last().id;
    }

    // Members are destroyed in reverse order, so the folders and the bus outlast the delegate and
    // the commands.
    XdgFolders xdg;
    PrivateBus bus;
    std::unique_ptr<QBAppDelegate> delegate;
    std::unique_ptr<QBAppCommands> commands;
    QString m_previousRoot;
};

TEST_F(NotificationsTest, TextsComeFromOutsideAndAreEscapedOnlyForMarkupServers)
{
    // The body is the subtitle, a line break and the informative text. With "body-markup", "<b>&
    // Co" has to arrive as "&lt;b&gt;&amp; Co"; without it the same text goes unchanged.
    const struct {
        const char* name;
        QStringList capabilities;
        QString body;
    } cases[] = {
        {"markup server", {"actions", "body-markup"}, QStringLiteral("&lt;b&gt;&amp; Co\n2 &lt; 3")},
        {"plain server", {"actions"}, QStringLiteral("<b>& Co\n2 < 3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, since the capabilities are set on construction. The one
        // before gave up the service name at the end of its turn, so this one can take it.
        FakeNotificationServer server(bus.connect(QStringLiteral("server")), c.capabilities);
        ASSERT_TRUE(server.registered());
        QBDesktopNotifications notifications(bus.connect(QStringLiteral("client")));
        QBDesktopNotifications::Notice notice;
        notice.title = QStringLiteral("<b>&");
        notice.subtitle = QStringLiteral("<b>& Co");
        notice.informativeText = QStringLiteral("2 < 3");
        notice.actionTitle = QStringLiteral("Open");
        notifications.notify(notice);
        waitForNotice(server);
        ASSERT_EQ(server.notified.size(), 1);
        const commandstest::Notified& sent = server.notified.first();
        // The summary is never markup: the title goes as it is.
        EXPECT_EQ(sent.summary, QStringLiteral("<b>&"));
        EXPECT_EQ(sent.body, c.body);
        // The list alternates keys and labels. "default", the click on the notification itself, is
        // labelled with the title, and "button" with the action title.
        EXPECT_EQ(sent.actions, (QStringList{"default", "<b>&", "button", "Open"}));
        EXPECT_EQ(sent.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("de.tavrolin.Vanteo"));
        EXPECT_TRUE(sent.hints.contains(QStringLiteral("sound-name")));
    }
}

TEST_F(NotificationsTest, AnImageGoesAsImageDataOfAtMost256Pixels)
{
    // The longer side is brought down to 256 and the proportions are kept: 1000x500 becomes
    // 256x128, and 300x600 becomes 128x256. A picture of 48x30 already fits and is not enlarged.
    const struct {
        const char* name;
        QSize size;
        QSize sent;  // empty: no hint
    } cases[] = {
        {"wide picture", QSize(1000, 500), QSize(256, 128)},
        {"tall picture", QSize(300, 600), QSize(128, 256)},
        {"small icon", QSize(48, 30), QSize(48, 30)},
        {"no picture", QSize(), QSize()},
    };
    FakeNotificationServer server(bus.connect(QStringLiteral("server")));
    ASSERT_TRUE(server.registered());
    QBDesktopNotifications notifications(bus.connect(QStringLiteral("client")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves the whole table, so the list is emptied for waitForNotice() to wait
        // for this row's notice.
        server.notified.clear();
        QBDesktopNotifications::Notice notice;
        notice.title = QStringLiteral("12 receipts imported");
        // A default QSize is invalid, which leaves the notice's image null.
        if (c.size.isValid()) {
            notice.image = QImage(c.size, QImage::Format_ARGB32);
            // The colour is opaque, so a pixel must arrive as the bytes 0a 14 1e ff. ARGB32 on a
            // little-endian machine stores blue first, and copying the memory unchanged would give
            // 1e 14 0a ff.
            notice.image.fill(QColor(10, 20, 30));
        }
        notifications.notify(notice);
        waitForNotice(server);
        ASSERT_EQ(server.notified.size(), 1);
        const QVariantMap& hints = server.notified.first().hints;
        if (c.sent.isEmpty()) {
            EXPECT_FALSE(hints.contains(QStringLiteral("image-data")));
            continue;
        }
        ASSERT_TRUE(hints.contains(QStringLiteral("image-data")));
        // Qt has no built-in type for this structure, so it arrives as a QDBusArgument that is
        // still to be read.
        const QDBusArgument argument = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
        // Six fields describe the picture, width, height, row stride, alpha, bits per sample and
        // channels, and a byte array follows. The reads below must keep this order.
        EXPECT_EQ(argument.currentSignature(), QStringLiteral("(iiibiiay)"));
        int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
        bool alpha = false;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
        argument.endStructure();
        EXPECT_EQ(QSize(width, height), c.sent);
        // Four channels of one byte each and no padding: a row of 256 pixels takes 1024 bytes, and
        // the 256x128 picture 131072 in total.
        EXPECT_EQ(stride, width * 4);
        EXPECT_TRUE(alpha);
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(channels, 4);
        ASSERT_EQ(bytes.size(), qsizetype(stride) * height);
        // RGBA in that order, whatever the source's own layout.
        EXPECT_EQ(QByteArray(bytes.constData(), 4), QByteArray("\x0a\x14\x1e\xff", 4));
    }
}

TEST_F(NotificationsTest, AClickHandsBackTheUserInfoAndTokenAndClosingClosesOnlyOurs)
{
    FakeNotificationServer server(bus.connect(QStringLiteral("server")));
    QBDesktopNotifications notifications(bus.connect(QStringLiteral("client")));
    QSignalSpy activated(&notifications, &QBDesktopNotifications::activated);
    QSignalSpy closed(&notifications, &QBDesktopNotifications::closed);
    // The last brace is the user info, kept on the client's side and handed back on a click. The
    // two notices carry different keys, so a mix-up would show.
    notifications.notify({QStringLiteral("A"), {}, {}, {}, {{QStringLiteral("uid"), QStringLiteral("U1")}}});
    notifications.notify({QStringLiteral("B"), {}, {}, {}, {{QStringLiteral("reminder"), true}}});
    waitForNotice(server, 2);
    ASSERT_EQ(server.notified.size(), 2);
    // Another program's notification id is not ours.
    server.click(99, QStringLiteral("other"));
    // Signals from one sender arrive in the order they were sent. When this click is reported, the
    // one for id 99 has already been delivered, and the count of 1 below shows that it was
    // ignored.
    server.click(server.notified[0].id, QStringLiteral("token-1"));
    ASSERT_TRUE(activated.wait(30000));
    EXPECT_EQ(activated.size(), 1);
    EXPECT_EQ(activated[0][0].toMap().value(QStringLiteral("uid")).toString(), QStringLiteral("U1"));
    EXPECT_EQ(activated[0][1].toString(), QStringLiteral("token-1"));
    // The click's own close is no second event.
    testsupport::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(closed.size(), 0);
    // The clicked notice is forgotten, and B is still up.
    EXPECT_EQ(notifications.shownCount(), 1);

    // The server must receive one close request, for B. A request for A would add a second id to
    // the list compared below.
    notifications.closeShown();
    EXPECT_TRUE(testsupport::spinUntil([&] { return server.closed.size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(server.closed, (QList<uint>{server.notified[1].id}));
}

TEST_F(NotificationsTest, AClickOpensTheDefaultLibraryAndSelectsWhatTheNotificationPointsTo)
{
    FakeNotificationServer server(bus.connect(QStringLiteral("server")));
    launchWithoutLibrary();
    const QString folder = xdg.path(QStringLiteral("Tax"));
    ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
    // The library exists on disk but is not open. This setting, stored as a file URL, is how the
    // click finds it.
    QBUserDefaults::standard()->setObject(Value(QUrl::fromLocalFile(folder).toString()), QStringLiteral("QBPrefLastOpenDocumentURL"));

    // Whether the library is open is noted at the moment the selection is posted. Checking it
    // afterwards would miss a selection that came too early.
    struct Selection {
        QString name;
        QString object;
        bool libraryOpen;
    };
    QList<Selection> selections;
    // Its address serves as the observer's identity, so both observers can be removed with one
    // call.
    int owner = 0;
    for (const char* name : {"NOTIFICATION_shouldSelectDocumentEntity", "NOTIFICATION_shouldSelectTreeNode"}) {
        NotificationCenter::defaultCenter().addObserver(&owner, QString::fromLatin1(name), nullptr, [&](const Notification& n) {
            selections.append({n.name, n.userInfo.value(Notification::objectValueKey).toString(), bool(delegate->openDocument())});
        });
    }

    // An import's summary, as the import hands it over.
    QBImportController::SummaryNotice summary{QStringLiteral("2 documents imported"), QStringLiteral("<b>&"), QString(),
                                              QStringLiteral("DOC-UID-1")};
    commands->install();
    QBDesktopNotifications::Notice notice;
    // Copies the import's summary into a notice by hand; the document's uid in the user info is
    // what the click will select.
    notice.title = summary.title;
    notice.subtitle = summary.subtitle;
    notice.userInfo.insert(QStringLiteral("uid"), summary.documentUid);
    commands->notifications()->notify(notice);
    const uint importId = waitForNotice(server);
    server.click(importId, QStringLiteral("tok"));
    // Opening the library is part of what the click sets off, so this wait is longer than the
    // others.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !selections.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(selections[0].name, QStringLiteral("NOTIFICATION_shouldSelectDocumentEntity"));
    EXPECT_EQ(selections[0].object, QStringLiteral("DOC-UID-1"));
    EXPECT_TRUE(selections[0].libraryOpen);
    ASSERT_TRUE(delegate->openDocument());
    const QString opened = delegate->openDocument()->fileURL();
    // fileURL() may give a URL or a plain path. Both are reduced to a canonical path, which also
    // evens out symbolic links.
    EXPECT_EQ(QFileInfo(opened.startsWith(QStringLiteral("file:")) ? QUrl(opened).toLocalFile() : opened).canonicalFilePath(),
              QFileInfo(folder).canonicalFilePath());

    // A reminder carries no uid: the recent documents are selected.
    selections.clear();
    commands->notifications()->notify(QBAppCommands::reminderNotice());
    // The import's notice is still in the server's list, so the reminder is the second.
    const uint reminderId = waitForNotice(server, 2);
    server.click(reminderId);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !selections.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(selections[0].name, QStringLiteral("NOTIFICATION_shouldSelectTreeNode"));
    EXPECT_EQ(selections[0].object, QStringLiteral("filter/recent"));

    // Another process's reminder comes as the application action, with or without a uid.
    selections.clear();
    // The return value tells whether the action is known. The selections are awaited below and
    // must come in the order of the calls.
    EXPECT_TRUE(commands->handleAction(QBAppCommands::openNotificationAction, {QStringLiteral("DOC-UID-2")}, {}));
    EXPECT_TRUE(commands->handleAction(QBAppCommands::openNotificationAction, {}, {}));
    EXPECT_FALSE(commands->handleAction(QStringLiteral("no-such-action"), {}, {}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return selections.size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(selections[0].object, QStringLiteral("DOC-UID-2"));
    EXPECT_EQ(selections[1].object, QStringLiteral("filter/recent"));
    // The observers refer to locals of this test and have to be removed before it returns.
    NotificationCenter::defaultCenter().removeObservers(&owner);
    delegate->applicationShouldTerminate();
}

// Runs the real program as a child process, while this process plays both the notification server
// and the running program.
class RemindCommandTest : public NotificationsTest {
protected:
    void startRemind(QProcess& remind)
    {
        // The child shares no memory with the test, so changed defaults must be written to their
        // file before it starts.
        QBUserDefaults::standard()->synchronize();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Overrides the session address inherited from the desktop, so the reminder cannot appear
        // there.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        remind.setProcessEnvironment(env);
        remind.start(QStringLiteral(VANTEO_PROGRAM), {QStringLiteral("remind")});
        ASSERT_TRUE(remind.waitForStarted(30000));
    }
};

TEST_F(RemindCommandTest, TheReminderWaitsForItsClickAndHandsItToTheProgram)
{
    FakeNotificationServer server(bus.connect(QStringLiteral("server")));
    // Takes the program's service name before the command starts, so the click has a recipient on
    // this bus.
    FakeApplication program(bus.connect(QStringLiteral("program")));
    ASSERT_TRUE(program.registered());
    QProcess remind;
    startRemind(remind);
    const uint id = waitForNotice(server);
    ASSERT_EQ(server.notified.size(), 1);
    EXPECT_EQ(server.notified[0].summary, QStringLiteral("Vanteo"));
    EXPECT_TRUE(server.notified[0].body.contains(QStringLiteral("Are there receipts to be filed?")));
    // A click well after the notice still reaches the program: the command waited for it.
    testsupport::spinFor(std::chrono::seconds(2));
    // Still running after two seconds without a click, so the command did not end once its notice
    // was sent.
    EXPECT_EQ(remind.state(), QProcess::Running);
    server.click(id, QStringLiteral("token-7"));
    ASSERT_TRUE(waitForEnd(remind)) << "remind did not end after the click";
    EXPECT_EQ(remind.exitCode(), 0) << remind.readAllStandardError().toStdString();
    // The child's exit may be noticed before its last call is handled here. The result can be
    // ignored, because the next check fails if nothing came.
    testsupport::spinUntil([&] { return !program.actions.isEmpty(); }, std::chrono::seconds(10));
    EXPECT_EQ(program.actions, (QStringList{"open-notification"}));
    // value(0) gives an empty map when no call was recorded, so a missing call fails the
    // comparison without an index out of range.
    EXPECT_EQ(program.platformData.value(0).value(QStringLiteral("activation-token")).toString(), QStringLiteral("token-7"));
}

TEST_F(RemindCommandTest, AClosedReminderEndsTheCommandAndRemindersOffShowNothing)
{
    FakeNotificationServer server(bus.connect(QStringLiteral("server")));
    FakeApplication program(bus.connect(QStringLiteral("program")));
    {
        QProcess remind;
        startRemind(remind);
        const uint id = waitForNotice(server);
        // A dismissal without a click: the command must still end with code 0 and hand nothing to
        // the program.
        server.closeByServer(id);
        ASSERT_TRUE(waitForEnd(remind));
        EXPECT_EQ(remind.exitCode(), 0);
        EXPECT_TRUE(program.actions.isEmpty());
    }
    // startRemind() writes this to the file before it launches the second command.
    QBUserDefaults::standard()->setBool(false, QStringLiteral("ReminderActive"));
    QProcess remind;
    startRemind(remind);
    ASSERT_TRUE(waitForEnd(remind));
    EXPECT_EQ(remind.exitCode(), 0);
    // The one notice is from the first command. The second command has ended by now, so it can add
    // no more.
    EXPECT_EQ(server.notified.size(), 1);
}

}  // namespace

namespace {

// The search field's menu offers the search language's prefixes; a chosen one joins the text.
TEST_F(NotificationsTest, TheSearchFieldsMenuAppendsASearchPrefix)
{
    launchWithoutLibrary();
    const QString folder = xdg.path(QStringLiteral("Search"));
    ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
    QBUserDefaults::standard()->setObject(Value(QUrl::fromLocalFile(folder).toString()), QStringLiteral("QBPrefLastOpenDocumentURL"));
    bool opened = false;
    // The library opens asynchronously, and the callback marks the point from which openDocument()
    // can be relied on.
    delegate->openDefaultDocumentAndDisplay(true, [&] { opened = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return opened; }, std::chrono::seconds(30)));
    const std::shared_ptr<QBBillvaneLibrary> library = delegate->openDocument();
    ASSERT_TRUE(library);

    QMenu menu;
    // The menu is filled without being shown; the terms are in a submenu found by its object name.
    commands->addSearchTermItems(&menu);
    auto* terms = menu.findChild<QMenu*>(QStringLiteral("searchTerms"));
    ASSERT_TRUE(terms);
    QStringList offered;
    for (QAction* item : terms->actions())
        offered.append(item->data().toString());
    // The prefix is read from each action's data, so the check does not depend on the label shown.
    // The positions matter too, as the triggers below use them.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("tag:"), QStringLiteral("contact:"), QStringLiteral("category:")}));

    // The chosen prefix is added after a space: "Hotel" becomes "Hotel tag:", and the next choice
    // builds on that result and does not replace the first.
    library->setSearchString(Value(QStringLiteral("Hotel")));
    terms->actions().at(0)->trigger();
    EXPECT_EQ(library->searchString(), QStringLiteral("Hotel tag:"));
    terms->actions().at(2)->trigger();
    EXPECT_EQ(library->searchString(), QStringLiteral("Hotel tag: category:"));
}

}  // namespace
