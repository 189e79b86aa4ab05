// The menu bar of a library window and the validation of the application's own items.
#include "app/commands/QBAppCommands.h"
#include "app/shell/ShellFixture.h"
#include "model/QBWebLink.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLog.h"
#include "ui/kit/QBActions.h"
#include "ui/kit/QBWindow.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

using shelltest::XdgFolders;

namespace {

// Builds a real window with the commands' menu bar over private defaults. Pages that would open in
// a browser are collected in opened, and items are looked up by action name or compared by title.
class MenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto defaults = std::make_shared<QBUserDefaults>(xdg.configHome() + QStringLiteral("/vanteo/defaults.plist"));
        defaults->registerApplicationDefaults();
        QBUserDefaults::setStandard(defaults);
        // The commands' own pages and the links built by QBWebLink leave through two separate
        // hooks. Both write to the same list, so its order is the order of opening, and no browser
        // starts.
        QBAppCommands::setPageOpener([this](const QUrl& url) { opened.append(url.toString()); });
        QBWebLink::setOpener([this](const QUrl& url) {
            opened.append(url.toString());
            return true;
        });
        commands = std::make_unique<QBAppCommands>(nullptr, QDBusConnection(QString()));
        // The window is the parent of these actions and deletes them.
        scannerItems = {new QAction(QStringLiteral("Scan…"), &window), new QAction(QStringLiteral("Scan with Settings…"), &window)};
        // The scanner's items are handed over before the window is decorated, and the first test
        // expects them directly after Import….
        commands->setImportActions(scannerItems);
        commands->decorateWindow(&window);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override
    {
        // The commands go first, while the hooks and defaults they use are still in place. The
        // hooks are process-wide and capture this fixture, so they must not outlast it.
        commands.reset();
        QBAppCommands::setPageOpener({});
        QBWebLink::setOpener({});
        QBUserDefaults::setStandard(nullptr);
    }
    // The index counts the bar's menus from 0 to 2. A larger one yields a null action, which is
    // then dereferenced.
    QMenu* menu(int index) const { return window.menuBar()->actions().value(index)->menu(); }
    // Searches by action name, which does not change with the language of the titles. Gives
    // nullptr when the menu has no such item; submenus are not searched.
    QAction* item(QMenu* in, const QByteArray& action) const
    {
        for (QAction* a : in->actions()) {
            if (QBActions::actionName(a) == action)
                return a;
        }
        return nullptr;
    }
    // Separators become "-", so that one list comparison covers the grouping as well as the order.
    static QStringList titles(QMenu* in)
    {
        QStringList out;
        for (QAction* a : in->actions())
            out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    // Declared first and so destroyed last, after the window and the commands.
    XdgFolders xdg;
    QBMainWindow window;
    std::unique_ptr<QBAppCommands> commands;
    QList<QAction*> scannerItems;
    QStringList opened;
};

TEST_F(MenusTest, TheMenusHoldTheLibraryAndApplicationCommandsWithTheScannerAfterImport)
{
    ASSERT_EQ(window.menuBar()->actions().size(), 3);
    EXPECT_EQ(titles(menu(0)), (QStringList{"New Library…", "Open Library…", "Open Default Library", "-", "Import…", "Scan…",
                                            "Scan with Settings…", "-", "New Document", "-", "Export…", "Report…",
                                            "Save a Copy…", "-", "Empty Trash…", "-", "Quit"}));
    EXPECT_EQ(titles(menu(1)), (QStringList{"Import Clipboard", "-", "Preferences…"}));
    // Stops the test before the next line would read a shortcut from a null item.
    ASSERT_NE(item(menu(1), "doShowPreferences"), nullptr);
    EXPECT_EQ(item(menu(1), "doShowPreferences")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The route reaches this object from the window.
    EXPECT_EQ(QBActions::targetForAction("doShowHelp", &window), commands.get());
    EXPECT_EQ(QBActions::targetForAction("doImportClipboard", &window), commands.get());
    EXPECT_EQ(QBActions::targetForAction("doShowPreferences", &window), commands.get());
    // No GrandTotal item and no App Store review.
    for (QMenu* m : {menu(0), menu(1), menu(2)}) {
        EXPECT_FALSE(item(m, "doImportFromGrandTotal"));
        EXPECT_FALSE(item(m, "doWriteAppStoreReview"));
    }
}

TEST_F(MenusTest, DebugHelpAndPageSettingsDecideWhichItemsShow)
{
    // Each row gives the settings and then what should show. The last two rows differ from the
    // ones before in more than one setting, so the debug item and the page items are seen to vary
    // independently.
    const struct {
        const char* name;
        bool debug;
        QString helpBase;
        QString newsletter;
        bool crashShown;
        bool helpShown;
        bool newsletterShown;
    } cases[] = {
        {"nothing set", false, QString(), QString(), false, false, false},
        {"debug on", true, QString(), QString(), true, false, false},
        {"help and newsletter set", false, QStringLiteral("https://help.example.org"), QStringLiteral("https://example.org/news"),
         false, true, true},
        {"blank newsletter", true, QStringLiteral("https://help.example.org"), QStringLiteral("  "), true, true, false},
    };
    QMenu* help = menu(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& defaults = *QBUserDefaults::standard();
        defaults.setBool(c.debug, QStringLiteral("Debug"));
        // An empty text in the table is stored as an empty Value and not as a string. The
        // newsletter of two spaces does get stored as text, and the item must still stay hidden.
        defaults.setObject(c.helpBase.isEmpty() ? Value() : Value(c.helpBase), QBWebLink::helpBaseKey);
        defaults.setObject(c.newsletter.isEmpty() ? Value() : Value(c.newsletter), QBAppCommandKey::NewsletterURL);
        // The items are validated when the menu is about to show. Emitting the signal runs that
        // step without putting a popup on the screen.
        Q_EMIT help->aboutToShow();
        QAction* crash = item(help, "doCrash");
        ASSERT_TRUE(crash);
        EXPECT_EQ(crash->isVisible(), c.crashShown);
        // Hiding is not enough for the crash item: it must be disabled too.
        EXPECT_EQ(crash->isEnabled(), c.crashShown);
        EXPECT_EQ(item(help, "doShowHelp")->isVisible(), c.helpShown);
        EXPECT_EQ(item(help, "doShowNewsletter")->isVisible(), c.newsletterShown);
        // No row sets the videos address, so this item stays hidden throughout.
        EXPECT_FALSE(item(help, "doShowVideos")->isVisible());
        // Items without conditions stay.
        EXPECT_TRUE(item(help, "doError")->isVisible());
        EXPECT_TRUE(item(help, "doError")->isEnabled());
        EXPECT_TRUE(item(help, "checkForUpdates")->isEnabled());
        // Pairs with aboutToShow, so the next row starts from a closed menu.
        Q_EMIT help->aboutToHide();
    }
}

TEST_F(MenusTest, HelpAndTheNewsletterCarryTheReferral)
{
    auto& defaults = *QBUserDefaults::standard();
    defaults.setObject(Value(QStringLiteral("https://help.example.org")), QBWebLink::helpBaseKey);
    // The address already has a query, so the referral has to be joined to it without losing
    // lang=de.
    defaults.setObject(Value(QStringLiteral("https://example.org/news?lang=de")), QBAppCommandKey::NewsletterURL);
    defaults.setObject(Value(QStringLiteral("https://video.example.org/c/v")), QBAppCommandKey::VideosURL);
    commands->doShowHelp();
    commands->doShowNewsletter();
    commands->doShowVideos();
    ASSERT_EQ(opened.size(), 3);
    // Help goes through the link builder, which tags it with the program's referral and id.
    // The page's own referral reaches the browser, before the program's.
    EXPECT_TRUE(opened[0].startsWith(QStringLiteral("https://help.example.org/help?ref=vanteo&ref=billvane-")))
        << opened[0].toStdString();
    EXPECT_TRUE(opened[0].contains(QStringLiteral("appid="))) << opened[0].toStdString();
    EXPECT_TRUE(opened[1].contains(QStringLiteral("lang=de"))) << opened[1].toStdString();
    EXPECT_TRUE(opened[1].contains(QStringLiteral("ref=vanteo"))) << opened[1].toStdString();
    // The videos page is opened exactly as stored, with no referral added.
    EXPECT_EQ(opened[2], QStringLiteral("https://video.example.org/c/v"));
}

TEST_F(MenusTest, TheTestErrorIsLoggedAsAnErrorWithAShortId)
{
    // An empty path means that the logger writes no file. The error is still raised before the
    // skip, so the command itself runs either way.
    const QString logFile = VelLog::sharedObject()->pathOfCurrentLogFile();
    commands->doError();
    if (logFile.isEmpty())
        GTEST_SKIP() << "the logger writes no file here";
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The log may hold the same text from earlier runs; the last occurrence is the one just
    // written.
    const int at = text.lastIndexOf(QStringLiteral("This is a test error: "));
    ASSERT_GE(at, 0);
    // The searched text is 22 characters long, so the id begins at 22 past its start. The rest of
    // that line, trimmed, must be the 26 characters of the id and nothing more.
    EXPECT_EQ(text.mid(at + 22).section(QLatin1Char('\n'), 0, 0).trimmed().size(), 26);
}

}  // namespace
