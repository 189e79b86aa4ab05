// A process for the crash tests: it installs the crash capture in the folder it is given and then
// ends as asked: "segv", "abort", "throw" (an exception nobody catches), "clean", or "notify" (an
// exception out of an event handler, which the application object catches; then a clean end).
#include "app/crash/VelCrashCapture.h"
#include "app/crash/VelRelease.h"
#include "app/shell/VelApplication.h"
#include "platform/foundation/VelLog.h"

#include <QTimer>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sys/resource.h>

namespace {

// A few frames of our own, so the stack shows more than the handler.
// The sanitizer build's null-pointer check would end the program before the fault happens.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void fault(int depth, const char* mode)
{
    if (depth > 0) {
        fault(depth - 1, mode);
        std::fprintf(stderr, "%d\n", depth);  // keeps the calls from becoming jumps
        return;
    }
    if (std::strcmp(mode, "segv") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (std::strcmp(mode, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(mode, "throw") == 0) {
        throw std::runtime_error("nobody catches this");
    }
}

class Thrower : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw std::runtime_error("boom in a handler");
        return QObject::event(event);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // No core files from the tests.
    struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    VelCrashCapture::install(folder, VelRelease::releaseText());
    if (std::strcmp(argv[1], "notify") == 0) {
        auto log = std::make_shared<VelLog>(folder);
        log->setEchoToStandardError(false);
        VelLog::setSharedObject(log);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        VelApplication app(argc, argv);
        Thrower thrower;
        QTimer::singleShot(0, &thrower, [&thrower] { QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User)); });
        QTimer::singleShot(200, &app, &QCoreApplication::quit);
        const int code = QApplication::exec();
        return code == 0 ? 0 : 3;
    }
    fault(6, argv[1]);
    return 0;
}
