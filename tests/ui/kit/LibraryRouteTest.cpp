// The library at the end of a window's route: its commands answer actions sent from the window's
// widgets, its validation sets the state of their items, and its help commands open the help
// pages on the address the user set.

#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryUI.h"
#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/QBActions.h"
#include "ui/kit/QBWebLinks.h"
#include "ui/kit/QBWindow.h"
#include "ui/kit/QBWindowController.h"
#include "ui/kit/VelManager.h"
#include "support/LogRecorder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QUrlQuery>

namespace {

// Records what the library asks of its windows.
struct RecordingUI : QBLibraryUI {
    QStringList calls;
    void runAlert(const QString& message, const QString&, const QStringList&, std::function<void(int)>) override
    {
        calls.append(QStringLiteral("alert ") + message);
    }
    void showSettingsWindow(QBBillvaneLibraryBase&) override { calls.append(QStringLiteral("settings")); }
    void chooseFilesToImport(QBBillvaneLibraryBase&, std::function<void(std::optional<QStringList>)>) override
    {
        calls.append(QStringLiteral("import"));
    }
    void openUrl(const QUrl& url) override { calls.append(QStringLiteral("url ") + url.toString()); }
};

class LibraryRouteTest : public testing::Test {
protected:
    void SetUp() override
    {
        QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
        QBUserDefaults::standard()->registerApplicationDefaults();
        QCoreApplication::setApplicationVersion(QStringLiteral("2.4"));
        QBLibraryUI::setShared(ui);
        QBWebLinks::setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        controller.setLibrary(library.get());
        window = qobject_cast<QBMainWindow*>(controller.window());
        field = new QLineEdit(window);
        window->setCentralWidget(field);
        window->show();
        window->activateWindow();
    }
    void TearDown() override
    {
        QBWebLinks::setOpener({});
        QBLibraryUI::setShared(nullptr);
        QBUserDefaults::setStandard(nullptr);
        QCoreApplication::setApplicationVersion(QString());
    }
    void focusField()
    {
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
    }

    std::shared_ptr<RecordingUI> ui = std::make_shared<RecordingUI>();
    std::shared_ptr<QBBillvaneLibrary> library = QBBillvaneLibrary::make();
    QBWindowController controller;
    QBMainWindow* window = nullptr;
    QLineEdit* field = nullptr;
    QList<QUrl> opened;
};

TEST_F(LibraryRouteTest, CommandsSentFromTheWindowReachTheLibrary)
{
    focusField();
    const QList<QObject*> chain = QBActions::responderChain();
    EXPECT_EQ(chain.first(), field);
    EXPECT_EQ(chain.indexOf(library.get()), chain.indexOf(&controller) + 1);

    // Each command is answered by the library (the window and its controller take none of them).
    const struct {
        QByteArray action;
        QString call;
    } commands[] = {
        {"doShowSettings", QStringLiteral("settings")},
        {"doTrashDeletePermanentlyAll", QStringLiteral("alert Empty the Trash?")},
        {"doImport", QStringLiteral("import")},
    };
    for (const auto& command : commands) {
        ui->calls.clear();
        EXPECT_EQ(QBActions::targetForAction(command.action), library.get()) << command.action.constData();
        EXPECT_TRUE(QBActions::sendAction(command.action, field)) << command.action.constData();
        EXPECT_EQ(ui->calls, QStringList{command.call}) << command.action.constData();
    }
    for (const QByteArray action : {"doExport", "doReport", "doSync", "doSyncFull", "doNewEntry", "doSearchHelp",
                                    "doOpenImportHelpPage", "doUpdateView", "doImportFromGrandTotal"})
        EXPECT_EQ(QBActions::targetForAction(action), library.get()) << action.constData();

    // A view toggle takes its key from the item that sends it; the item is a real one, sent by
    // its shortcut the way a user triggers it.
    const auto defaults = QBUserDefaults::standard();
    defaults->setBool(true, QStringLiteral("showNotes"));
    QToolBar* bar = window->addToolBar(QStringLiteral("View"));
    QAction* notes = QBActions::makeAction(QStringLiteral("Notes"), "doUpdateView", bar);
    notes->setData(QStringLiteral("showNotes"));
    bar->addAction(notes);
    notes->trigger();
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("showNotes")));
    notes->trigger();
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("showNotes")));
}

TEST_F(LibraryRouteTest, ItemsFollowTheLibrarysValidation)
{
    focusField();
    const auto defaults = QBUserDefaults::standard();
    defaults->setBool(true, QStringLiteral("showNotes"));

    QMenu menu;
    QAction* trash = QBActions::makeAction(QStringLiteral("Empty Trash"), "doTrashDeletePermanentlyAll", &menu);
    QAction* menuToggle = QBActions::makeAction(QStringLiteral("Notes"), "doUpdateView", &menu);
    menuToggle->setData(QStringLiteral("showNotes"));
    menu.addActions({trash, menuToggle});
    QBActions::validateMenuOnShow(&menu);
    emit menu.aboutToShow();
    EXPECT_TRUE(trash->isEnabled());
    // A view toggle in a menu is hidden and disabled while a library answers it.
    EXPECT_FALSE(menuToggle->isEnabled());
    EXPECT_FALSE(menuToggle->isVisible());

    // Elsewhere (a toolbar) it is enabled and shows the flag as its check state.
    QToolBar* bar = window->addToolBar(QStringLiteral("View"));
    QAction* toggle = QBActions::makeAction(QStringLiteral("Notes"), "doUpdateView", bar);
    toggle->setData(QStringLiteral("showNotes"));
    bar->addAction(toggle);
    EXPECT_TRUE(QBActions::validate(toggle, field));
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    defaults->setBool(false, QStringLiteral("showNotes"));
    EXPECT_TRUE(QBActions::validate(toggle, field));
    EXPECT_FALSE(toggle->isChecked());

    // Without a library the same items are taken by nobody.
    controller.setLibrary(nullptr);
    emit menu.aboutToShow();
    EXPECT_FALSE(trash->isEnabled());
}

TEST_F(LibraryRouteTest, HelpCommandsOpenTheHelpAddressTheUserSet)
{
    // Without an address they open nothing and say why.
    {
        LogRecorder log;
        library->doSearchHelp();
        library->doOpenImportHelpPage();
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(log.messages().filter(QStringLiteral("QBHelpBaseURL")).size(), 2);
    }
    EXPECT_TRUE(ui->calls.isEmpty());

    const QString id = VelManager::userID();
    QBUserDefaults::standard()->setObject(Value(QStringLiteral("https://help.example.org/")), QBWebLinks::helpBaseKey);
    library->doSearchHelp();
    library->doOpenImportHelpPage();
    ASSERT_EQ(opened.size(), 2);
    // The page's own referral stays, the program's follows, the user id is added, the section kept.
    EXPECT_EQ(opened.at(0).toString(),
              QStringLiteral("https://help.example.org/help?ref=billvane-space&ref=billvane-2.4&appid=%1#search").arg(id));
    EXPECT_EQ(opened.at(1).toString(),
              QStringLiteral("https://help.example.org/help?ref=billvane-space&ref=billvane-2.4&appid=%1#import").arg(id));
}

}  // namespace
