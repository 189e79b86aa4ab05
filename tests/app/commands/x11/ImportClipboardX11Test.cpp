// The "import-clipboard" action through the real X clipboard: a PDF another program (xclip) puts
// there becomes a document of the default library. xclip runs asynchronously while the event loop
// turns, so the clipboard's owner and reader both answer.

#include "app/commands/CommandsFixture.h"
#include "app/cli/QBAppStartup.h"
#include "app/commands/QBAppCommands.h"
#include "app/shell/AppMover.h"
#include "app/shell/QBAppDelegate.h"
#include "app/shell/QBShellServices.h"
#include "app/shell/ShellFixture.h"
#include "model/DocumentEntity.h"
#include "model/library/LibraryTestSupport.h"
#include "pdf/PdfFixtures.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBOpenPanel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using commandstest::PrivateBus;
using shelltest::XdgFolders;

namespace {

// Both parts are needed: on another Qt platform the clipboard is not the X one, and without xclip
// there is no second program to own it.
bool x11Available()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           !QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty();
}

class ImportClipboardX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skips come before any process-wide setting is changed. GoogleTest still runs
        // TearDown after a skip, which is why the same conditions are tested there again.
        if (!x11Available())
            GTEST_SKIP() << "needs an X display and xclip (the test command runs these under xvfb-run); platform: "
                         << QGuiApplication::platformName().toStdString();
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
        // In the foreground xclip runs until it loses the clipboard, so a test that ends early
        // would leave it behind.
        if (xclip.state() != QProcess::NotRunning) {
            xclip.kill();
            xclip.waitForFinished(10000);
        }
        // The commands were given a plain pointer to the delegate, so they have to go before it.
        commands.reset();
        delegate.reset();
        if (!x11Available() || !bus.ok())
            return;
        // Taken back while the application still runs, so a later test does not find this PDF on
        // the clipboard.
        QGuiApplication::clipboard()->clear();
        // The responders, the modifier query and the shared objects are static; left in place,
        // they would answer for later tests in the same process.
        QBOpenPanel::setResponder({});
        QBAlert::setResponder({});
        QBLaunchModifiers::setQuery({});
        AppMover::setOfferResponder({});
        QBLibraryUI::setShared(nullptr);
        QBUserDefaults::setStandard(nullptr);
        if (!m_previousRoot.isEmpty())
            setPrivateFolderRoot(m_previousRoot);
    }

    XdgFolders xdg;
    PrivateBus bus;
    QProcess xclip;
    std::unique_ptr<QBAppDelegate> delegate;
    std::unique_ptr<QBAppCommands> commands;
    QString m_previousRoot;
};

TEST_F(ImportClipboardX11Test, APdfAnotherProgramPutOnTheClipboardBecomesADocument)
{
    QBAppStartup::installServices();
    QBLibraryUI::setShared(std::make_shared<librarytest::RecordingUI>());
    // From here to the alert responder, every question the start might ask gets a fixed answer,
    // because a dialog would wait forever in an unattended run: no move, no modifier key, a
    // cancelled open panel and the first button of an alert.
    AppMover::setOfferResponder([] { return false; });
    QBLaunchModifiers::setQuery([] { return false; });
    QBOpenPanel::setResponder([](const QBOpenPanel&) -> std::optional<QStringList> { return std::nullopt; });
    QBAlert::setResponder([](const QBAlert&) { return QBAlert::firstButtonReturn; });
    delegate = std::make_unique<QBAppDelegate>();
    // The two launch steps run in the order an application start has them, and setupDone() has to
    // hold before the commands are attached.
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(delegate->setupDone());
    commands = std::make_unique<QBAppCommands>(delegate.get(), bus.connect(QStringLiteral("program")));
    // The default library, made after the start, which therefore opened none.
    const QString folder = xdg.path(QStringLiteral("Tax"));
    ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
    // The preference holds a URL string, not a path. It is what leads the action to this library,
    // which so far has only been created.
    QBUserDefaults::standard()->setObject(Value(QUrl::fromLocalFile(folder).toString()), QStringLiteral("QBPrefLastOpenDocumentURL"));

    const QString pdf = xdg.path(QStringLiteral("work/clip.pdf"));
    // The first line of the page is the text looked for in the imported document at the end.
    ASSERT_TRUE(testsupport::writeFile(pdf, fixtures::pdf({fixtures::textPage({"Clipboard bill", "Total EUR 12,00"})})));
    // xclip keeps the clipboard (in the foreground with -quiet) until another program takes it.
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), QStringLiteral("application/pdf"), QStringLiteral("-i"), pdf});
    ASSERT_TRUE(xclip.waitForStarted(10000));
    // A started process does not own the clipboard yet. Without waiting for the format to show up,
    // the action could read an empty clipboard.
    ASSERT_TRUE(testsupport::spinUntil(
        [] {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
            return data && data->formats().contains(QStringLiteral("application/pdf"));
        },
        std::chrono::seconds(30)));

    // No library is open: the action opens the default one, then imports the clipboard into it.
    ASSERT_FALSE(delegate->openDocument());
    // True only says that the action was accepted; opening the library and importing go on in the
    // event loop, hence the wait below.
    ASSERT_TRUE(commands->handleAction(QBAppCommands::importClipboardAction, {}, {}));
    std::shared_ptr<QBBillvaneLibrary> library;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            // Asked again on each turn, because the library appears some time after the action,
            // and its context may not be there at once either.
            library = delegate->openDocument();
            if (!library || !library->moc())
                return false;
            const auto documents = library->moc()->qzFetch(DocumentEntity::entityName());
            // The size is tested before first() is used, so an empty result just means another
            // turn. Finding the text shows that the PDF's content was read, not merely that a
            // record was made.
            return documents && documents->size() == 1 &&
                   dynamic_cast<DocumentEntity*>(documents->first())->content().contains(QStringLiteral("Clipboard bill"));
        },
        std::chrono::seconds(60)));
}

}  // namespace
