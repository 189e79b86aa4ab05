// The Vanteo program. It has no library window yet: it runs its commands (vanteo import,
// vanteo export) headless and says what it can do when started without one.
#include "app/cli/QBAppStartup.h"
#include "app/cli/VanteoCommandLine.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/web/WebEngineSetup.h"

#include <QApplication>
#include <QFile>

#include <algorithm>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv)
{
    // Nothing shows a window yet, so the GUI runtime (which the web engine needs to render HTML)
    // runs without a display unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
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
