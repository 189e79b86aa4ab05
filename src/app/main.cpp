// The Vanteo program. Its commands (vanteo import, vanteo export) run headless; any other start
// runs the window: `vanteo [--library <folder>] [FILE|URL…]`, or `vanteo --dbus-service` when the
// session bus starts it. One instance runs per user: a second start hands its items to it.
#include "app/cli/QBAppStartup.h"
#include "app/crash/VelCrashCapture.h"
#include "app/crash/VelRelease.h"
#include "app/commands/QBAppCommands.h"
#include "app/commands/QBImportPanel.h"
#include "app/commands/QBRemindCommand.h"
#include "app/commands/QBServicesAdaptor.h"
#include "app/cli/VanteoCommandLine.h"
#include "app/shell/QBAppDelegate.h"
#include "app/shell/QBApplicationBus.h"
#include "app/shell/QBOpenedItem.h"
#include "app/shell/VelApplication.h"
#include "app/scanner/ScannerCommands.h"
#include "app/settings/QBAppLibraryUI.h"
#include "app/settings/QBReminderScheduler.h"
#include "app/scanner/ScannerWindowController.h"
#include "app/scanner/VelScanViewController.h"
#include "app/updater/Updater.h"
#include "app/scripting/QBScriptingBus.h"
#include "app/scripting/QBScriptingClient.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/QBDeploymentSettings.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"
#include "platform/web/WebEngineSetup.h"
#include "ui/export/QBExportInterface.h"
#include "ui/window/QBLibraryWindowUI.h"

#include <QApplication>
#include <QPushButton>

#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace {

bool isCommand(int argc, char** argv)
{
    if (argc <= 1)
        return false;
    for (const char* command : {"import", "export", "remind", "help", "--help", "-h", "--version"}) {
        if (std::strcmp(argv[1], command) == 0)
            return true;
    }
    return false;
}

struct WindowStart {
    // URI texts of the items to open, in order (the --library folder among them).
    QStringList items;
    bool dbusService = false;
    // --action NAME: an application action of the desktop entry (launchers without D-Bus
    // activation), handed over like the items or run by this instance.
    QString action;
    QString error;
};

WindowStart parseWindowStart(int argc, char** argv)
{
    WindowStart start;
    const QString cwd = QDir::currentPath();
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QStringLiteral("--verbose"))
            continue;
        if (argument == QStringLiteral("--dbus-service")) {
            start.dbusService = true;
        } else if (argument == QStringLiteral("--action")) {
            if (i + 1 >= argc) {
                start.error = lc(QStringLiteral("--action needs an action name."));
                return start;
            }
            start.action = QString::fromLocal8Bit(argv[++i]);
        } else if (argument == QStringLiteral("--library")) {
            if (i + 1 >= argc) {
                start.error = lc(QStringLiteral("--library needs a folder."));
                return start;
            }
            start.items.append(QBOpenedItem::argumentUri(QString::fromLocal8Bit(argv[++i]), cwd));
        } else if (argument.startsWith(QStringLiteral("--library="))) {
            start.items.append(QBOpenedItem::argumentUri(argument.mid(int(qstrlen("--library="))), cwd));
        } else if (argument == QStringLiteral("--")) {
            for (++i; i < argc; ++i)
                start.items.append(QBOpenedItem::argumentUri(QString::fromLocal8Bit(argv[i]), cwd));
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            start.error = lc(QStringLiteral("Unknown option %1. Run vanteo --help.")).arg(argument);
            return start;
        } else {
            start.items.append(QBOpenedItem::argumentUri(argument, cwd));
        }
    }
    return start;
}

// The one updater: the deployment's key, the running version, the standard defaults; it shows
// its windows on the first library or first-launch window of the run.
std::shared_ptr<Updater> installUpdater(const std::shared_ptr<QBUserDefaults>& defaults)
{
    Updater::Config config;
    config.bundleIdentifier = QStringLiteral("de.tavrolin.Vanteo");
    config.shortVersion = QStringLiteral(VANTEO_VERSION);
    config.build = VANTEO_BUILD_NUMBER;
    config.publicKey = QBDeploymentSettings::stringValue(QBDeploymentKey::UpdaterPublicKey);
    config.defaults = defaults;
    config.windowFinder = []() -> QWidget* {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && (window->inherits("QBLibraryWindow") || window->inherits("QBFirstLaunchWindow")))
                return window;
        }
        return nullptr;
    };
    auto updater = std::make_shared<Updater>(std::move(config));
    QBUpdaterServices::setShared(updater);
    Updater::setShared(updater.get());
    return updater;
}

int runWindow(VelApplication& app, const WindowStart& start)
{
    // One instance per user: the objects first, then the name; a taken name means another
    // instance runs, which gets our items.
    QBAppDelegate* delegate = nullptr;
    struct Forward : QBApplicationBusHandler {
        QBApplicationBusHandler* target = nullptr;
        QList<std::function<void()>> early;
        void busActivate(const QVariantMap& data) override
        {
            if (target)
                target->busActivate(data);
            else
                early.append([this, data] { target->busActivate(data); });
        }
        void busOpen(const QList<QUrl>& urls, const QVariantMap& data) override
        {
            if (target)
                target->busOpen(urls, data);
            else
                early.append([this, urls, data] { target->busOpen(urls, data); });
        }
        void busActivateAction(const QString& action, const QVariantList& parameters, const QVariantMap& data) override
        {
            if (target)
                target->busActivateAction(action, parameters, data);
            else
                early.append([this, action, parameters, data] { target->busActivateAction(action, parameters, data); });
        }
    } forward;
    QBApplicationBus bus(&forward);
    // The scripting commands sit on the bus object; they wait for the start-up to be done.
    auto* scripting = new QBScriptingBus(&bus);
    switch (bus.start()) {
    case QBApplicationBus::Start::taken:
        if (start.dbusService)
            return VanteoCommandLine::exitOk;
        if (!start.action.isEmpty())
            return QBApplicationBus::handOverAction(start.action) ? VanteoCommandLine::exitOk : VanteoCommandLine::exitFailed;
        return QBApplicationBus::handOver(start.items) ? VanteoCommandLine::exitOk : VanteoCommandLine::exitFailed;
    case QBApplicationBus::Start::alone:
    case QBApplicationBus::Start::owner:
        break;
    }

    const std::shared_ptr<QBUserDefaults> defaults = QBAppStartup::installUserDefaults(QBUserDefaults::defaultPath());
    QBDeploymentSettings::registerIn(*defaults);
    QBAppStartup::installServices();
    installExportInterface();
    // The library window, with the import's dialog that takes files and folders together.
    const std::shared_ptr<QBLibraryWindowUI> ui = installAppImportLibraryUI();
    const std::shared_ptr<Updater> updater = installUpdater(defaults);

    int code = VanteoCommandLine::exitOk;
    {
        QBAppDelegate appDelegate;
        delegate = &appDelegate;
        appDelegate.setWindowUI(ui);
        appDelegate.setLaunchItems(start.items);
        appDelegate.setBusActivated(start.dbusService && start.items.isEmpty());
        QBAppCommands commands(&appDelegate);
        // The reminders pane of the settings reaches the program's reminders.
        QBReminders* reminders = commands.reminders();
        QBReminderScheduler::setShared({[reminders] { reminders->installReminders(); },
                                        [reminders](const QDateTime& date) { reminders->addReminderWithDate(date); },
                                        [reminders] { return reminders->scheduledDates(); }});
        ScannerCommands scanner;
        scanner.setLastActiveDocumentLookup([&appDelegate]() -> std::shared_ptr<QBBillvaneLibrary> {
            return appDelegate.openDocument();
        });
        commands.setImportActions({scanner.importFromScannerAction(), scanner.importFromScannerWithFileModeAction()});
        // Content other programs hand over, imported once the program is set up.
        const std::unique_ptr<QBServicesAdaptor> services = std::make_unique<QBServicesAdaptor>(
            &bus, [&commands, &appDelegate](std::shared_ptr<QBPasteboard> pasteboard) {
                appDelegate.performWhenSetUp([&commands, pasteboard] { commands.importPasteboard(pasteboard); });
            });
        ui->setWindowHook([&commands](QMainWindow* window) { commands.decorateWindow(window); });
        appDelegate.setActionHandler([&commands](const QString& action, const QVariantList& parameters,
                                                 const QVariantMap& data) {
            return commands.handleAction(action, parameters, data);
        });
        forward.target = &appDelegate;
        appDelegate.performWhenSetUp([scripting] { scripting->setReady(); });
        for (const auto& call : std::exchange(forward.early, {}))
            call();
        if (!start.action.isEmpty())
            appDelegate.busActivateAction(start.action, {}, QBApplicationBus::platformDataFromEnvironment());

        appDelegate.applicationWillFinishLaunching();
        QTimer::singleShot(0, &appDelegate, [&appDelegate] { appDelegate.applicationDidFinishLaunching(); });
        appDelegate.performWhenSetUp([&commands] { commands.install(); });
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &appDelegate,
                         [&appDelegate] { appDelegate.applicationShouldTerminate(); });
        code = QApplication::exec();
        appDelegate.applicationShouldTerminate();
        appDelegate.applicationWillTerminate();
        forward.target = nullptr;
    }
    (void)delegate;
    QBReminderScheduler::setShared({});
    QBUpdaterServices::setShared(nullptr);
    Updater::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    defaults->synchronize();
    QBUserDefaults::setStandard(nullptr);
    qbDestroyPrivateTempFolder();
    return code;
}

int runCommand()
{
    const std::shared_ptr<QBUserDefaults> defaults = QBAppStartup::installUserDefaults(QBUserDefaults::defaultPath());
    QBDeploymentSettings::registerIn(*defaults);
    QFile out;
    QFile err;
    QFile in;
    if (!out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return VanteoCommandLine::exitFailed;
    CommandLineIO io{out, err, ::isatty(STDERR_FILENO) == 1, [&in]() -> QByteArray {
                         if (!in.isOpen() && !in.open(stdin, QIODevice::ReadOnly))
                             return QByteArray();
                         return in.readAll();
                     }};
    // While the running program has the library open, the commands hand their work to it.
    VanteoCommandLine::setHandOver(QBScriptingClient::handOver());
    const int code = QCoreApplication::arguments().value(1) == QStringLiteral("remind")
                         ? QBRemindCommand::run()
                         : VanteoCommandLine::run(QCoreApplication::arguments(), io);
    defaults->synchronize();
    QBUserDefaults::setStandard(nullptr);
    qbDestroyPrivateTempFolder();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // The commands run without a display unless the caller chose a platform (the web engine
    // needs the GUI runtime to render HTML); the window takes the desktop's.
    const bool command = isCommand(argc, argv);
    if (command && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The name first: it names the log folder, which takes Qt's messages from the start on.
    QCoreApplication::setApplicationName(QStringLiteral("Vanteo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTEO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("de.tavrolin.Vanteo"));
    // Only the window program turns the log over, and only while no other window program runs;
    // every start records a crash (before the web and script engines add their handlers).
    if (!command)
        VelLog::sharedObject()->becomeOwner();
    VelCrashCapture::install(VelLog::sharedObject()->getLogFolder(), VelRelease::releaseText());
    VanteoCommandLine::routeLog(std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strcmp(argument, "--verbose") == 0;
    }));
    WindowStart start;
    if (!command) {
        start = parseWindowStart(argc, argv);
        if (!start.error.isEmpty()) {
            std::fprintf(stderr, "vanteo: %s\n", qPrintable(start.error));
            return VanteoCommandLine::exitUsage;
        }
    }
    prepareWebEngine();
    VelApplication app(argc, argv);
    return command ? runCommand() : runWindow(app, start);
}
