// The launch sequence and the opened items, in this process: a private library root, XDG
// folders and user defaults; doubles for the updater, the modifier query, the panels and alerts.

#include "app/shell/ShellFixture.h"

#include "app/cli/QBAppStartup.h"
#include "app/shell/AppMover.h"
#include "app/shell/QBAppDelegate.h"
#include "app/shell/QBApplicationBus.h"
#include "app/shell/QBMigrationPanelPrompter.h"
#include "app/shell/QBShellServices.h"
#include "OldLibraryFixture.h"
#include "model/DocumentEntity.h"
#include "model/library/LibraryTestSupport.h"
#include "model/library/QBImport.h"
#include "pdf/PdfFixtures.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/QBHandOffPackage.h"
#include "platform/foundation/QBTrash.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBOpenPanel.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBLibraryWindowUI.h"

#include <QUrlQuery>

using librarytest::RecordingUI;
using shelltest::XdgFolders;

namespace {

// Both overrides only count, and they count apart, so a test can tell the background check from
// the check behind the menu command.
struct CountingUpdater : QBUpdaterServices {
    int background = 0;
    int menuChecks = 0;
    void checkForUpdatesInBackground() override { ++background; }
    void qzCheckForUpdates() override { ++menuChecks; }
};

// The fixture keeps one instance through relaunch(), so a test can set crashed between two
// launches and the next one reads it.
struct CrashedReporter : QBReporterServices {
    bool crashed = false;
    QList<QUrl> supportLinks;
    bool didCrashLastTime() override { return crashed; }
    void handleSupportURL(const QUrl& url) override { supportLinks.append(url); }
};

class AppDelegateTest : public ::testing::Test {
protected:
    // No delegate is made here. Each test first writes the defaults, flags and files its launch is
    // to find, then makes one itself or through launch().
    void SetUp() override
    {
        // The root is shared by the whole process, so the earlier one is kept for TearDown to put
        // back.
        m_previousRoot = privateFolderRoot();
        setPrivateFolderRoot(xdg.path(QStringLiteral("private")));
        useDefaults();
        QBAppStartup::installServices();
        ui = std::make_shared<RecordingUI>();
        QBLibraryUI::setShared(ui);
        updater = std::make_shared<CountingUpdater>();
        QBUpdaterServices::setShared(updater);
        reporter = std::make_shared<CrashedReporter>();
        QBReporterServices::setShared(reporter);
        AppMover::setOfferResponder([] { return false; });
        // The query reads altHeld when it is called, so a test can change the flag between
        // launches without installing a new query.
        QBLaunchModifiers::setQuery([this] { return altHeld; });
        // An empty optional stands for a cancelled panel. Only the number of panels and the folder
        // they start in are recorded.
        QBOpenPanel::setResponder([this](const QBOpenPanel& panel) -> std::optional<QStringList> {
            ++openPanels;
            openPanelFolder = panel.directory;
            return std::nullopt;
        });
        // The answer is read when the alert appears, so a test must set alertAnswer before the
        // step that raises it.
        QBAlert::setResponder([this](const QBAlert& alert) {
            alerts.append(alert.messageText);
            return alertAnswer;
        });
    }

    void TearDown() override
    {
        // The delegate goes first, while the defaults, doubles and responders it may still use are
        // in place. The responders are then cleared because they capture this fixture, which is
        // about to be destroyed.
        delegate.reset();
        QBOpenPanel::setResponder({});
        QBAlert::setResponder({});
        QBLaunchModifiers::setQuery({});
        AppMover::setOfferResponder({});
        QBUpdaterServices::setShared(nullptr);
        QBReporterServices::setShared(nullptr);
        QBLibraryUI::setShared(nullptr);
        QBUserDefaults::setStandard(nullptr);
        setPrivateFolderRoot(m_previousRoot);
    }

    // A store on the test's file, as a new launch reads it.
    void useDefaults()
    {
        // The path is the same on every call within a test, so a new store reads what the previous
        // one wrote to disk. The application defaults are registered anew on each store object.
        auto defaults = std::make_shared<QBUserDefaults>(xdg.configHome() + QStringLiteral("/vanteo/defaults.plist"));
        defaults->registerApplicationDefaults();
        QBUserDefaults::setStandard(defaults);
    }

    // A launch as the program makes it; waits until it is set up.
    void launch(const QStringList& items = {})
    {
        // The items are handed over before the two launch steps. When this returns, set-up is done
        // but a library may still be opening, so tests that need one go on to waitForLibrary().
        delegate = std::make_unique<QBAppDelegate>();
        delegate->setLaunchItems(items);
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(delegate->setupDone());
    }

    // Quits the launch and starts a new process's defaults.
    void relaunch()
    {
        // Needs a delegate. The defaults are synchronized only after it is gone and before
        // useDefaults() reads the file again, so that values left by one launch reach the next.
        // The doubles and their counts stay as they are: a count of 1 before the relaunch is still
        // 1 after it.
        delegate->applicationShouldTerminate();
        delegate->applicationWillTerminate();
        delegate.reset();
        QBUserDefaults::standard()->synchronize();
        useDefaults();
    }

    // Only the folder is kept; the library object from the creation is dropped, so a test has to
    // open the library by its path or URL.
    QString createLibrary(const QString& name)
    {
        const QString folder = xdg.path(name);
        EXPECT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
        return folder;
    }

    // Looked up afresh on each call, so it gives null between relaunch() and the next launch
    // instead of a library of the old delegate.
    std::shared_ptr<QBBillvaneLibrary> library() const { return delegate ? delegate->openDocument() : nullptr; }

    bool waitForLibrary()
    {
        // Both conditions count: an open document alone could be seen while the controller is
        // still at work. The result is false if this does not come about within 30 seconds.
        return testsupport::spinUntil([this] { return library() && !delegate->documentController()->isCurrentlyOpening(); },
                                      std::chrono::seconds(30));
    }

    // The documents of the open library once its import queue is idle.
    QStringList documentTitles(int expected)
    {
        QStringList titles;
        // The result of the wait is ignored on purpose of the callers' checks: after a timeout the
        // titles of the last pass are returned, and the comparison of their number fails.
        testsupport::spinUntil(
            [&] {
                const std::shared_ptr<QBBillvaneLibrary> open = library();
                if (!open)
                    return false;
                // The condition runs many times, so the list starts empty on each pass; otherwise
                // one document would be counted once per pass.
                titles.clear();
                // A failed fetch counts as an empty list, so the wait simply goes on.
                for (ManagedObject* object : open->moc()->qzFetch(DocumentEntity::entityName()).value_or(QList<ManagedObject*>())) {
                    auto* document = static_cast<DocumentEntity*>(object);
                    // Documents still marked busy are left out; a document whose busy value is
                    // unset counts as finished.
                    if (!document->busy().value_or(false))
                        titles.append(document->title());
                }
                // At least the expected number is enough, so a surplus document ends the wait and
                // shows up in the caller's size check. With 0 expected this holds as soon as the
                // queue is idle, even if an import has yet to start.
                return titles.size() >= expected && open->import()->importQueue().operationCount() == 0;
            },
            std::chrono::seconds(60));
        titles.sort();
        return titles;
    }

    // The text becomes the first line of a one-page PDF, so files written with different texts
    // also differ in content.
    QString writePdf(const QString& relative, const QByteArray& text)
    {
        const QString file = xdg.path(relative);
        EXPECT_TRUE(testsupport::writeFile(file, fixtures::pdf({fixtures::textPage({text, "Total EUR 12,00"})})));
        return file;
    }

    // Declared first and therefore destroyed last, after the delegate and the doubles below.
    XdgFolders xdg;
    std::shared_ptr<RecordingUI> ui;
    std::shared_ptr<CountingUpdater> updater;
    std::shared_ptr<CrashedReporter> reporter;
    std::unique_ptr<QBAppDelegate> delegate;
    bool altHeld = false;
    int openPanels = 0;
    QString openPanelFolder;
    QStringList alerts;
    int alertAnswer = QBAlert::firstButtonReturn;

private:
    QString m_previousRoot;
};

}  // namespace

TEST_F(AppDelegateTest, FirstLaunchShowsTheFirstLaunchWindowAndChecksForUpdatesOnce)
{
    launch();
    ASSERT_TRUE(delegate->fleWindow());
    EXPECT_TRUE(delegate->fleWindow()->isVisible());
    EXPECT_FALSE(library());
    EXPECT_TRUE(QBUserDefaults::standard()->boolForKey(QStringLiteral("FirstLaunchCheck")));
    EXPECT_EQ(updater->background, 1);
    EXPECT_EQ(updater->menuChecks, 0);
    EXPECT_EQ(QBUserDefaults::standard()->stringForKey(QStringLiteral("cid")).size(), 26);
    const QString cid = QBUserDefaults::standard()->stringForKey(QStringLiteral("cid"));

    // The next launch does not check again and keeps the client id...
    relaunch();
    launch();
    // The updater double outlives the relaunch, so an unchanged 1 means that the second launch
    // made no background check.
    EXPECT_EQ(updater->background, 1);
    EXPECT_EQ(QBUserDefaults::standard()->stringForKey(QStringLiteral("cid")), cid);
    // ...unless the previous run crashed: then the menu command's check runs.
    relaunch();
    // Must be set before launch(), since the check is expected to have run by the time that
    // returns.
    reporter->crashed = true;
    launch();
    EXPECT_EQ(updater->background, 1);
    EXPECT_EQ(updater->menuChecks, 1);
}

TEST_F(AppDelegateTest, WhichLibraryOpensAtLaunch)
{
    const QString recent = createLibrary(QStringLiteral("Recent"));
    // Each row gives the stored state, then what is expected. The two rows with a recent library
    // differ only in the alt key, which turns an opened library into one panel and no library.
    const struct {
        const char* name;
        QString lastURL;
        bool recentLibrary;
        bool alt;
        bool opens;
        bool panel;
    } cases[] = {
        {"nothing stored", QString(), false, false, false, false},
        {"vanished stored library", QUrl::fromLocalFile(xdg.path(QStringLiteral("Gone"))).toString(), false, false, false, false},
        {"stored library", QUrl::fromLocalFile(recent).toString(), false, false, true, false},
        {"recent library", QString(), true, false, true, false},
        {"alt held with a recent library", QString(), true, true, false, true},
        {"broken stored text", QStringLiteral("http://[::1"), false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are written for every row, with an empty value where the row has none. The
        // defaults live on through relaunch(), so a library stored for one row would otherwise
        // decide the next.
        QBUserDefaults::standard()->setObject(c.lastURL.isEmpty() ? Value() : Value(c.lastURL), QStringLiteral("QBPrefLastOpenDocumentURL"));
        QBUserDefaults::standard()->setObject(c.recentLibrary ? Value(Value::Array{Value(QUrl::fromLocalFile(recent).toString())}) : Value(),
                                              QStringLiteral("QBRecentLibraryURLs"));
        altHeld = c.alt;
        openPanels = 0;
        launch();
        if (c.opens)
            EXPECT_TRUE(waitForLibrary());
        else
            testsupport::spinFor(std::chrono::milliseconds(200));
        // When nothing should open there is no event to wait for, so the 200 milliseconds above
        // give a wrong opening time to show itself before this check.
        EXPECT_EQ(bool(library()), c.opens);
        EXPECT_EQ(openPanels, c.panel ? 1 : 0);
        if (c.panel) {
            EXPECT_EQ(openPanelFolder, qbDocumentFolder());
        }
        // Without a library the first-launch window shows (after a cancelled panel too: there is
        // no menu bar without windows to go on from).
        EXPECT_EQ(delegate->fleWindow() && delegate->fleWindow()->isVisible(), !c.opens);
        relaunch();
    }
}

TEST_F(AppDelegateTest, AnOpenLibraryRunsTheBlockAtOnceAndQuittingRemovesTheTemporaryFolder)
{
    const QString folder = createLibrary(QStringLiteral("Open"));
    launch({QUrl::fromLocalFile(folder).toString()});
    ASSERT_TRUE(waitForLibrary());
    // This reference keeps the library object alive through the quit below, so library() turning
    // null there shows that the delegate let go of it, not that the object was destroyed.
    const std::shared_ptr<QBBillvaneLibrary> open = library();
    bool ran = false;
    delegate->openDefaultDocumentAndDisplay(true, [&] { ran = true; });
    // Checked with no event loop run in between, so the block must have run inside the call
    // itself.
    EXPECT_TRUE(ran);
    // The same object as before: the open library was used and not opened a second time.
    EXPECT_EQ(library(), open);
    // Recent libraries are noted, newest first.
    EXPECT_EQ(delegate->recentDocuments().value(0).value(QStringLiteral("path")).toString(), folder);

    // The path is taken before quitting, while the folder is still there to be checked.
    const QString temp = qbPrivateTempFolder();
    ASSERT_TRUE(QFileInfo(temp).isDir());
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_FALSE(library());

    // Without a library the folder goes too.
    relaunch();
    launch();
    // Asked for again because this is a new launch, whose folder need not have the earlier path.
    const QString again = qbPrivateTempFolder();
    ASSERT_TRUE(QFileInfo(again).isDir());
    delegate->applicationShouldTerminate();
    EXPECT_FALSE(QFileInfo::exists(again));
}

TEST_F(AppDelegateTest, APdfOpenedWhileTheLibraryOpensIsImportedIntoIt)
{
    const QString folder = createLibrary(QStringLiteral("Slow"));
    QBUserDefaults::standard()->setObject(Value(QUrl::fromLocalFile(folder).toString()), QStringLiteral("QBPrefLastOpenDocumentURL"));
    launch();
    // The opening runs from the main queue: it is under way now.
    ASSERT_TRUE(delegate->documentController()->isCurrentlyOpening());
    // Sent before the test runs the event loop again, so the file arrives with the opening still
    // under way. The wait for the library comes only afterwards.
    delegate->openFiles({writePdf(QStringLiteral("in/during.pdf"), "Opened during the opening")});
    ASSERT_TRUE(waitForLibrary());
    EXPECT_EQ(documentTitles(1).size(), 1);
}

TEST_F(AppDelegateTest, ALibraryOpenedWithAPdfImportsThePdfIntoIt)
{
    const QString first = createLibrary(QStringLiteral("First"));
    const QString second = createLibrary(QStringLiteral("Second"));
    launch();
    // The PDF stands between the two libraries, so the test also shows that it does not go to the
    // library listed before it.
    delegate->openFiles({first, writePdf(QStringLiteral("in/with.pdf"), "With the library"), second});
    ASSERT_TRUE(waitForLibrary());
    // Two libraries: only the second opens, and the PDF goes into it.
    EXPECT_EQ(QFileInfo(library()->fileURL()).canonicalFilePath(), QFileInfo(second).canonicalFilePath());
    EXPECT_EQ(documentTitles(1).size(), 1);
}

TEST_F(AppDelegateTest, OnlyTheFileNamedForItGoesToTheTrash)
{
    const QString folder = createLibrary(QStringLiteral("Trash"));
    launch({QUrl::fromLocalFile(folder).toString()});
    ASSERT_TRUE(waitForLibrary());
    // The start of its name is what sets this file apart from the other two. It is passed between
    // them, so its place in the list cannot explain the outcome.
    const QString moved = writePdf(QStringLiteral("in/BillvaneMove-scan.pdf"), "Moved away");
    const QString kept1 = writePdf(QStringLiteral("in/kept1.pdf"), "Kept one");
    const QString kept2 = writePdf(QStringLiteral("in/kept2.pdf"), "Kept two");
    delegate->openFiles({kept1, moved, kept2});
    EXPECT_EQ(documentTitles(3).size(), 3);
    // Waiting for this file to go first means that the checks on the other two run after the move,
    // when a wrongly moved one would be missed.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !QFileInfo::exists(moved); }, std::chrono::seconds(30)));
    EXPECT_TRUE(QFileInfo::exists(kept1));
    EXPECT_TRUE(QFileInfo::exists(kept2));
    // Being gone from its folder could also mean deleted, so the file is looked for in the trash
    // under its own name.
    EXPECT_TRUE(QFileInfo::exists(QBTrash::homeTrashFolder() + QStringLiteral("/files/BillvaneMove-scan.pdf")));
}

TEST_F(AppDelegateTest, TheImportLinkImportsOnlyOnceConfirmed)
{
    const QString folder = createLibrary(QStringLiteral("Links"));
    // Base64 text can contain plus, slash and equals signs, which have their own meaning in a
    // query. Percent encoding, which turns a plus into %2B, keeps the content whole.
    auto link = [](const QByteArray& pdf) {
        QUrl url(QStringLiteral("billvane-sync://import"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("content"), QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(pdf.toBase64()))));
        url.setQuery(query);
        return url;
    };
    const QByteArray pdf = fixtures::pdf({fixtures::textPage({"Linked invoice", "Total EUR 9,00"})});

    // No library is opened for a link.
    launch();
    delegate->openURLs({link(pdf)});
    testsupport::spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(library());
    // Without a library the link is dropped before the user is asked at all.
    EXPECT_TRUE(alerts.isEmpty());
    relaunch();

    launch({QUrl::fromLocalFile(folder).toString()});
    ASSERT_TRUE(waitForLibrary());
    // The second button declines the import.
    alertAnswer = QBAlert::secondButtonReturn;
    delegate->openURLs({link(pdf)});
    // Waits for the confirmation to close as well as for the alert. A link sent while it was still
    // open would be dropped, and the next step would then test the wrong thing.
    ASSERT_TRUE(testsupport::spinUntil([&] { return alerts.size() == 1 && !delegate->importLinkConfirmationOpen(); },
                                       std::chrono::seconds(30)));
    testsupport::spinFor(std::chrono::milliseconds(300));
    // With 0 expected the helper returns at the first idle moment, so the pause above gives a
    // wrongly started import time to appear.
    EXPECT_EQ(documentTitles(0).size(), 0);

    // A link while another waits for its confirmation is dropped.
    alertAnswer = QBAlert::firstButtonReturn;
    // The web address comes first to show that a foreign link does not keep the import link after
    // it from being handled.
    delegate->openURLs({QUrl(QStringLiteral("https://elsewhere.example")), link(pdf)});
    // No events run between the two calls, so the first link's confirmation is still pending when
    // this one arrives.
    delegate->openURLs({link(pdf)});
    // The count goes on from the declined link: one alert for that and one for the accepted link.
    // A third would mean that the dropped link had asked too.
    ASSERT_TRUE(testsupport::spinUntil([&] { return alerts.size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(documentTitles(1).size(), 1);
    testsupport::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(alerts.size(), 2);

    // Other hosts go to the support form's handler.
    delegate->openURLs({QUrl(QStringLiteral("billvane://support?threadId=7"))});
    EXPECT_EQ(reporter->supportLinks.size(), 1);
}

TEST_F(AppDelegateTest, APackageOpenedAtLaunchImportsWithoutAWindowAndIsRemoved)
{
    const QString folder = createLibrary(QStringLiteral("Shared"));
    QBUserDefaults::standard()->setObject(Value(QUrl::fromLocalFile(folder).toString()), QStringLiteral("QBPrefLastOpenDocumentURL"));
    // The path comes from the hand-off code itself, unlike that of the package further down, which
    // lies in a folder of the test's choosing.
    const QString package = QBHandOffPackage::newPackagePath();
    // The note has to end up on the imported document. The listed file URL must add nothing: the
    // single document expected below is the PDF in the package's Files folder.
    Value::Dictionary info{{QStringLiteral("note"), Value(QStringLiteral("From the share helper"))},
                           {QStringLiteral("urls"), Value(Value::Array{Value(QStringLiteral("file:///etc/passwd"))})}};
    ASSERT_TRUE(testsupport::writeFile(package + QStringLiteral("/Info.plist"), writePlist(Value(info)).valueOr(QByteArray())));
    ASSERT_TRUE(testsupport::writeFile(package + QStringLiteral("/Files/shared.pdf"),
                                       fixtures::pdf({fixtures::textPage({"Shared invoice", "Total EUR 5,00"})})));
    launch({QUrl::fromLocalFile(package).toString()});
    ASSERT_TRUE(waitForLibrary());
    // The library is open by now, yet no window was asked for.
    EXPECT_EQ(ui->windowsMade, 0);
    library()->import()->kickOffImports();
    ASSERT_EQ(documentTitles(1).size(), 1);
    const QList<ManagedObject*> documents = library()->moc()->qzFetch(DocumentEntity::entityName()).value_or(QList<ManagedObject*>());
    ASSERT_EQ(documents.size(), 1);
    EXPECT_EQ(static_cast<DocumentEntity*>(documents.first())->notes(), QStringLiteral("From the share helper"));
    // The package's removal is polled for, since it need not be finished when the document first
    // appears.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !QFileInfo::exists(package); }, std::chrono::seconds(30)));

    // A package from elsewhere imports nothing and says so.
    const QString foreign = xdg.path(QStringLiteral("x.billvane-package"));
    ASSERT_TRUE(testsupport::writeFile(foreign + QStringLiteral("/Files/other.pdf"),
                                       fixtures::pdf({fixtures::textPage({"Foreign", "Total EUR 1,00"})})));
    // Errors from the first half would end the wait below at once, so the list is emptied first.
    ui->errors.clear();
    delegate->openFiles({foreign});
    EXPECT_TRUE(testsupport::spinUntil([&] { return !ui->errors.isEmpty(); }, std::chrono::seconds(10)));
    // Still only the document from the first package. The refused one also stays on disk, where an
    // imported one is removed.
    EXPECT_EQ(documentTitles(1).size(), 1);
    EXPECT_TRUE(QFileInfo::exists(foreign));
}

TEST(MigrationPanel, ProposesTheNextFreeNameAndRefusesTheOldFolderItsInsideAndFullFolders)
{
    XdgFolders xdg;
    const QString old = xdg.path(QStringLiteral("Taxes"));
    // Writing the file also creates the folder, so the plain name is taken and the proposal starts
    // at 2. Once that folder exists too, it moves on to 3.
    ASSERT_TRUE(testsupport::writeFile(old + QStringLiteral("/Database.sqlite"), "x"));
    EXPECT_EQ(QBMigrationPanelPrompter::proposedLocation(xdg.root.path(), QStringLiteral("Taxes")), xdg.path(QStringLiteral("Taxes 2")));
    QDir().mkpath(xdg.path(QStringLiteral("Taxes 2")));
    EXPECT_EQ(QBMigrationPanelPrompter::proposedLocation(xdg.root.path(), QStringLiteral("Taxes")), xdg.path(QStringLiteral("Taxes 3")));

    ASSERT_TRUE(testsupport::writeFile(xdg.path(QStringLiteral("Full/file.txt")), "x"));
    // The refusal is given only the location, and the two paths inside the old folder do not exist
    // yet, so they must be recognised by the folders above them. An existing folder passes only
    // when it is empty.
    const struct {
        QString location;
        bool refused;
    } cases[] = {{old, true},
                 {old + QStringLiteral("/New"), true},
                 {old + QStringLiteral("/a/b"), true},
                 {xdg.path(QStringLiteral("Full")), true},
                 {xdg.path(QStringLiteral("Full/file.txt")), true},
                 {QString(), true},
                 {xdg.path(QStringLiteral("Taxes 2")), false},  // empty folder
                 {xdg.path(QStringLiteral("Brand new")), false}};
    for (const auto& c : cases)
        EXPECT_EQ(!QBMigrationPanelPrompter::refusal(c.location).isEmpty(), c.refused) << c.location.toStdString();
}

TEST_F(AppDelegateTest, OpeningAnOldLibraryOffersItsMigrationOnTheFirstLaunchWindow)
{
    const QString old = xdg.path(QStringLiteral("Old Taxes"));
    {
        // The fixture lives in its own block, so it is closed and gone before the checksums are
        // taken and the folder no longer changes through it.
        OldLibraryFixture fixture(old);
        fixture.insert(QStringLiteral("TagEntity"), {{QStringLiteral("uid"), Value(QStringLiteral("t1"))},
                                                     {QStringLiteral("title"), Value(QStringLiteral("kept"))}});
        fixture.close();
    }
    // Compared again after the migration, to show that the old folder was only read and not
    // altered.
    const QMap<QString, QByteArray> before = folderChecksums(old);
    QStringList refusals;
    QString proposal;
    // On the first call there is no refusal, so the list is empty and the old folder is returned.
    // The second call brings the refusal of that folder, the list then holds one entry, and the
    // proposal is returned.
    QBMigrationPanelPrompter::setResponder([&](const QString& proposed, const QString& refusal) -> std::optional<QString> {
        proposal = proposed;
        if (!refusal.isEmpty())
            refusals.append(refusal);
        // First the old folder itself (refused: the panel stays), then the proposal.
        return refusals.isEmpty() ? old : proposed;
    });
    alertAnswer = QBAlert::firstButtonReturn;
    launch({QUrl::fromLocalFile(old).toString()});
    ASSERT_TRUE(waitForLibrary()) << alerts.join(QLatin1Char('|')).toStdString();
    // The responder refers to local variables of this test, so it must not stay installed after
    // they go.
    QBMigrationPanelPrompter::setResponder({});
    EXPECT_EQ(proposal, xdg.path(QStringLiteral("Old Taxes 2")));
    // One refusal means that the panel came back once and the second answer was accepted.
    EXPECT_EQ(refusals.size(), 1);
    EXPECT_EQ(QFileInfo(library()->fileURL()).canonicalFilePath(), QFileInfo(proposal).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(proposal + QStringLiteral("/info.json")).isFile());
    EXPECT_EQ(folderChecksums(old), before);
    ASSERT_TRUE(delegate->fleWindow());
    EXPECT_FALSE(delegate->fleWindow()->isVisible());
}

TEST_F(AppDelegateTest, BusCallsBeforeSetUpWaitForItAndAnEarlyActivateIsRefused)
{
    const QString folder = createLibrary(QStringLiteral("Bus"));
    QBUserDefaults::standard()->setObject(Value(QUrl::fromLocalFile(folder).toString()), QStringLiteral("QBPrefLastOpenDocumentURL"));
    // Made by hand and not through launch(), because the bus calls must come between construction
    // and the launch steps.
    delegate = std::make_unique<QBAppDelegate>();
    // A start by the bus: its first call decides what opens, the default library stays closed.
    delegate->setBusActivated(true);
    // The request has to be kept until set-up is done. Once it is, the stored library opens,
    // although no item names it, and receives this file.
    delegate->busOpen({QUrl::fromLocalFile(writePdf(QStringLiteral("in/early.pdf"), "Before set-up"))}, {});
    testsupport::spinFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(library());
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitForLibrary());
    EXPECT_EQ(documentTitles(1).size(), 1);
    relaunch();

    // An ordinary start: an Activate before set-up does nothing; after it, it shows the library.
    delegate = std::make_unique<QBAppDelegate>();
    delegate->busActivate({});
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitForLibrary());
    // The count runs on across both delegates, so only its change over the next call says
    // anything.
    const int windows = ui->windowsMade;
    delegate->busActivate({{QStringLiteral("activation-token"), QStringLiteral("token-1")}});
    EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray("token-1"));
    // The environment belongs to the whole process, so a token left behind would reach later
    // tests.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    // The recording interface keeps no window, so the library's window is made again.
    EXPECT_EQ(ui->windowsMade, windows + 1);
}

TEST(ApplicationBus, HandsOverTheStartupIdAndActivationToken)
{
    qputenv("DESKTOP_STARTUP_ID", "id-7");
    qputenv("XDG_ACTIVATION_TOKEN", "tok-7");
    // The values are copied into the map, so the variables can be removed before the checks.
    const QVariantMap data = QBApplicationBus::platformDataFromEnvironment();
    qunsetenv("DESKTOP_STARTUP_ID");
    qunsetenv("XDG_ACTIVATION_TOKEN");
    EXPECT_EQ(data.value(QStringLiteral("desktop-startup-id")).toString(), QStringLiteral("id-7"));
    EXPECT_EQ(data.value(QStringLiteral("activation-token")).toString(), QStringLiteral("tok-7"));
    // Unset variables leave no keys in the map, not even empty ones.
    EXPECT_TRUE(QBApplicationBus::platformDataFromEnvironment().isEmpty());
}

TEST_F(AppDelegateTest, ClosingTheLibraryWindowShowsTheFirstLaunchWindow)
{
    const QString folder = createLibrary(QStringLiteral("Windowed"));
    // This test needs real windows, so the recording interface gives way to the window interface
    // until the last line.
    const std::shared_ptr<QBLibraryWindowUI> windows = installLibraryWindowUI();
    delegate = std::make_unique<QBAppDelegate>();
    // The window interface must be known before the launch opens the library, which is why the
    // delegate is again made by hand.
    delegate->setWindowUI(windows);
    delegate->setLaunchItems({QUrl::fromLocalFile(folder).toString()});
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitForLibrary());
    QWidget* window = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // The controller may not exist yet in early passes, so it is looked up each time; the last
        // pass leaves the visible window in the variable.
        QBBillvaneWindowController* controller = windows->controllerOf(library().get());
        window = controller ? controller->window() : nullptr;
        return window && window->isVisible();
    }, std::chrono::seconds(30)));
    EXPECT_FALSE(delegate->fleWindow() && delegate->fleWindow()->isVisible());
    window->close();
    // Closing the window has to close the library and also bring up the first-launch window. All
    // of it is awaited together, since it need not happen within the close call.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !library() && delegate->fleWindow() && delegate->fleWindow()->isVisible(); },
                                       std::chrono::seconds(30)));
    // Activate while no library is open opens the default one again.
    delegate->busActivate({});
    EXPECT_TRUE(waitForLibrary());
    // Quits while the window interface is still installed, before the recording one is put back.
    delegate->applicationShouldTerminate();
    QBLibraryUI::setShared(ui);
}
