// vanteo-share: sends files and links to the program with a note, as a hand-off package.
//   vanteo-share [--note TEXT] [--post] ITEM…
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"
#include "share/ShareHelper.h"
#include "share/ShareSend.h"
#include "share/ShareViewController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Vanteo"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const ShareOptions options = ShareHelper::parse(arguments);

    // --post makes no widgets, so scripts run without a display.
    std::unique_ptr<QCoreApplication> app;
    if (options.post || options.help || !options.error.isEmpty())
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vanteo"));
    ShareHelper::installLog();
    ShareHelper::loadTranslations();

    if (options.help) {
        std::printf("%s\n", ShareHelper::usage().toLocal8Bit().constData());
        return ShareHelper::exitOk;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "vanteo-share: %s\n%s\n", options.error.toLocal8Bit().constData(),
                     ShareHelper::usage().toLocal8Bit().constData());
        return ShareHelper::exitUsage;
    }
    // The items name the user's files: debug level only.
    VelLog::sharedObject()->logLevel(VelLogLevel::Debug, __FILE__, __func__, __LINE__, QString(),
                                     QStringLiteral("Input Items = (%1)").arg(options.items.join(QStringLiteral(", "))));
    const QString cwd = QDir::currentPath();
    if (options.post)
        return ShareHelper::post(options, cwd);

    QGuiApplication::setDesktopFileName(QStringLiteral("de.tavrolin.Vanteo.Share"));
    // The dialog hides while the package is handed over; the run ends when that is done.
    QApplication::setQuitOnLastWindowClosed(false);
    ShareViewController controller(ShareSend::attachmentsFor(options.items, cwd));
    if (options.hasNote)
        controller.noteField()->setPlainText(options.note);
    int status = ShareHelper::exitFailed;
    QObject::connect(&controller, &ShareViewController::runFinished, app.get(), [&status](int code) {
        status = code;
        QCoreApplication::quit();
    });
    controller.show();
    QTimer::singleShot(0, &controller, [] { logInfo(QStringLiteral("Compose dialog shown")); });
    QCoreApplication::exec();
    return status;
}
