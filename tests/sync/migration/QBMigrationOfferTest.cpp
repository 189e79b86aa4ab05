/*
 * Plays an offer to migrate an old library with a scripted user in place of the alert and the save
 * panel. A call to offerMigration asks through the prompter, first by alert and then by panel, and
 * a confirmed location starts the migration on another thread, after which the finished library is
 * handed to the open callback. The fixture records the steps in its counters and lists. Because
 * the work ends elsewhere, the tests turn the event loop until a record changes, or for a short
 * fixed time when nothing may happen.
 */
#include "sync/migration/QBMigrationOffer.h"

#include "OldLibraryFixture.h"
#include "support/SyncFixture.h"
#include "sync/migration/QBLibraryMigration.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <atomic>

namespace {

// Plays the user: answers the alert with a button and the panel with a location.
class ScriptedPrompter : public QBMigrationPrompter {
public:
    int answer = 0;
    // An empty value plays a panel that was cancelled.
    std::optional<QString> location;
    // Keeps the alert's completion instead of answering, as a sheet does until the user chooses.
    bool later = false;
    std::function<void(int)> pending;

    int alerts = 0;
    QString message, informativeText;
    QStringList buttons;
    std::optional<QBMigrationSavePanel> panel;

    void runAlert(const QString& m, const QString& informative, const QStringList& b,
                  std::function<void(int)> completion) override
    {
        ++alerts;
        message = m;
        informativeText = informative;
        buttons = b;
        // An answer given here runs the rest of the offer inside this call, so the panel is
        // already recorded when offerMigration returns.
        if (later)
            pending = std::move(completion);
        else
            completion(answer);
    }
    void beginSavePanel(const QBMigrationSavePanel& p, std::function<void(std::optional<QString>)> completion) override
    {
        // Recorded before the completion runs, so a test can tell a panel that was shown and
        // cancelled from one that never came.
        panel = p;
        completion(location);
    }
};

class MigrationOfferTest : public SyncFolderTest {
protected:
    void SetUp() override
    {
        SyncFolderTest::SetUp();
        prompter = std::make_shared<ScriptedPrompter>();
        OldLibraryFixture old(oldFolder());
        old.insert("TagEntity", {{"uid", "t1"}, {"title", "kept"}});
    }

    QString oldFolder() const { return path("Books/Tax 2019.billvane"); }

    // Both callbacks capture this, so a test that starts a migration has to wait for its end
    // before it returns.
    QBMigrationOffer offer()
    {
        QBMigrationOffer o(prompter, [this](QString library) {
            opened.append(library);
            // The library must be complete when it is opened.
            openedWithTransactions = !qbListAllVisibleFilesInSubFolders(library + "/transactions").isEmpty();
        });
        o.setMigrate([this](const QString& from, const QString& to) {
            ++runs;
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            Result<void> result = migrateLibraryToNG(from, to);
            // Set before the result is handed back: it tells that the migration ran, not that the
            // offer has dealt with its result.
            finished = true;
            return result;
        });
        return o;
    }

    std::shared_ptr<ScriptedPrompter> prompter;
    QStringList opened;
    bool openedWithTransactions = false;
    // Atomic, since the worker writes these while the test polls. onMainThread starts as true, so
    // only a run that really took place elsewhere can turn it false.
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> onMainThread{true};
};

TEST_F(MigrationOfferTest, AsksWithTheTextsOfTheAlertAndCancelEndsTheOfferEveryTime)
{
    // Answers are indexes into the button list, so 1 is "Cancel" and 0 is the migration.
    prompter->answer = 1;
    const QBMigrationOffer o = offer();
    o.offerMigration(oldFolder());
    o.offerMigration(oldFolder());
    EXPECT_EQ(prompter->alerts, 2);
    EXPECT_EQ(prompter->message, "Migrate old library?");
    EXPECT_EQ(prompter->informativeText,
              "Found an old library, do you want to migrate it?\nIf you choose to migrate, you will have to choose a new "
              "location for the library.\n\nBe aware that the process may take some time and UI may freeze for some "
              "seconds.");
    EXPECT_EQ(prompter->buttons, QStringList({"Migrate and choose new location", "Cancel"}));
    EXPECT_FALSE(prompter->panel.has_value());
    testsupport::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(MigrationOfferTest, TheConfirmedPanelMigratesInTheBackgroundAndOpensTheFinishedLibrary)
{
    prompter->location = path("Books/Tax 2019 new.billvane");
    offer().offerMigration(oldFolder());

    ASSERT_TRUE(prompter->panel.has_value());
    EXPECT_EQ(prompter->panel->directory, path("Books"));
    // The old folder "Tax 2019.billvane" gives its name without the extension.
    EXPECT_EQ(prompter->panel->proposedName, "Tax 2019");
    EXPECT_EQ(prompter->panel->allowedContentTypes, QStringList{"de.tavrolin.billvane.library"});
    EXPECT_FALSE(prompter->panel->extensionHidden);
    EXPECT_TRUE(prompter->panel->canCreateDirectories);

    ASSERT_TRUE(testsupport::spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{*prompter->location});
    EXPECT_TRUE(openedWithTransactions);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(onMainThread);
    EXPECT_TRUE(QFileInfo::exists(*prompter->location + "/info.json"));
}

TEST_F(MigrationOfferTest, NothingIsOpenedWhenThePanelIsCancelledOrTheMigrationFails)
{
    const QBMigrationOffer o = offer();
    o.offerMigration(oldFolder());  // the panel answers no location
    ASSERT_TRUE(prompter->panel.has_value());

    // The target lies inside the library that is to be read.
    prompter->location = oldFolder() + "/Inside.billvane";  // refused by the migration
    o.offerMigration(oldFolder());
    ASSERT_TRUE(testsupport::spinUntil([&] { return finished.load(); }));
    // The result may still be on its way when finished is set; a library opened by mistake would
    // show up in this time.
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(MigrationOfferTest, ThePanelFollowsTheAlertOnlyOnceItIsAnswered)
{
    prompter->later = true;
    prompter->location = path("Books/Tax 2019 new.billvane");
    {
        // The inner block destroys the offer while the alert is still open, so the kept completion
        // must itself hold what the later steps need.
        const QBMigrationOffer o = offer();
        o.offerMigration(oldFolder());
    }
    ASSERT_TRUE(prompter->pending);
    testsupport::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(prompter->panel.has_value());
    EXPECT_EQ(runs, 0);

    // Answered after the offer itself went: the panel comes, and the migration runs.
    std::exchange(prompter->pending, {})(0);
    ASSERT_TRUE(prompter->panel.has_value());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(runs, 1);
}

}  // namespace
