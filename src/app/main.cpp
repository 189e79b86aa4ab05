// The Vanteo program. Without a command (or with only --library <folder>) it opens the library in
// its window; its commands (vanteo import, vanteo export) run headless.
#include "app/cli/QBAppStartup.h"
#include "app/cli/VanteoCommandLine.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/web/WebEngineSetup.h"
#include "ui/export/QBExportUI.h"
#include "ui/window/QBLibraryWindowUI.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <optional>

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace {

// The library folder the window program opens when the arguments ask for the window (none, or
// only --library <folder>); nothing when they name a command.
std::optional<QString> windowLibraryOption(int argc, char** argv)
{
    if (argc <= 1)
        return QString();
    const QString first = QString::fromLocal8Bit(argv[1]);
    if (argc == 3 && first == QStringLiteral("--library"))
        return QString::fromLocal8Bit(argv[2]);
    if (argc == 2 && first.startsWith(QStringLiteral("--library=")))
        return first.mid(int(qstrlen("--library=")));
    return std::nullopt;
}

int runWindow(const QString& option)
{
    QString folder;
    if (!option.isEmpty()) {
        folder = option;
        if (folder == QStringLiteral("~") || folder.startsWith(QStringLiteral("~/")))
            folder = QDir::homePath() + folder.mid(1);
        folder = QFileInfo(folder).absoluteFilePath();
    } else {
        const QUrl last(QBUserDefaults::standard()->objectForKey(QStringLiteral("QBPrefLastOpenDocumentURL")).stringValue());
        if (last.isLocalFile())
            folder = last.toLocalFile();
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "vanteo: %s\n",
                     qPrintable(lc(QStringLiteral("No library given, and no library has been opened before. Name one with --library <folder>."))));
        return VanteoCommandLine::exitUsage;
    }

    QBAppStartup::installServices();
    const std::shared_ptr<QBLibraryWindowUI> ui = installLibraryWindowUI();
    installExportInterface();
    QBLibraryController controller;
    QBLibraryController::setShared(&controller);
    int code = VanteoCommandLine::exitOk;
    controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), true,
        [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error> error) {
            if (document)
                return;
            std::fprintf(stderr, "vanteo: %s: %s\n", qPrintable(QDir::toNativeSeparators(folder)),
                         qPrintable(error ? error->message : lc(QStringLiteral("The library could not be opened."))));
            code = VanteoCommandLine::exitFailed;
            QCoreApplication::exit(code);
        });
    // Closing the window closes the library through the controller; the program ends with it.
    // A failure to open may be known at once (then there is no loop to end) or later.
    if (code == VanteoCommandLine::exitOk)
        code = QApplication::exec();
    controller.closeAllDocuments({});
    QBLibraryController::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // The commands run without a display unless the caller chose a platform (the web engine
    // needs the GUI runtime to render HTML); the window takes the desktop's.
    const std::optional<QString> windowLibrary = windowLibraryOption(argc, argv);
    if (!windowLibrary && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The name first: it names the log folder, which takes Qt's messages from the start on.
    QCoreApplication::setApplicationName(QStringLiteral("Vanteo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTEO_VERSION));
    VanteoCommandLine::routeLog(std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strcmp(argument, "--verbose") == 0;
    }));
    prepareWebEngine();
    QApplication app(argc, argv);

    const std::shared_ptr<QBUserDefaults> defaults = QBAppStartup::installUserDefaults(QBUserDefaults::defaultPath());
    if (windowLibrary) {
        const int code = runWindow(*windowLibrary);
        defaults->synchronize();
        QBUserDefaults::setStandard(nullptr);
        qbDestroyPrivateTempFolder();
        return code;
    }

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
    const int code = VanteoCommandLine::run(QCoreApplication::arguments(), io);

    defaults->synchronize();
    QBUserDefaults::setStandard(nullptr);
    qbDestroyPrivateTempFolder();
    return code;
}
