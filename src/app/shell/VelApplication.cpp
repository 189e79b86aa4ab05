/*
 * Moves process signals and escaped exceptions to where they can be handled. A signal handler may
 * call very little, so onSignal just writes the signal's number into one end of a socket pair; a
 * notifier on the other end wakes the event loop, which logs and quits. The pair is file-wide
 * because a plain handler function cannot reach the object, so one VelApplication may exist at a
 * time. Exceptions caught in notify go through reportException to the crash manager.
 */
#include "app/shell/VelApplication.h"

#include "app/crash/VelCrashManager.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLogger.h"

#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = char(number);
    // write is async-signal-safe, unlike logging or Qt calls; the result is dropped because a
    // handler has nobody to report it to.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

VelApplication::VelApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setQuitOnLastWindowClosed(false);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // The first signal wins: once SIGTERM has set m_signal to 15, a later SIGINT is read and
        // ignored.
        if (::read(signalPipe[0], &byte, 1) == 1 && m_signal == 0) {
            m_signal = byte;
            logInfo(QStringLiteral("Signal %1: quitting"), int(byte));
            quit();
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
    // The session's end arrives as a request to save: the library saves as it goes, the defaults
    // are written here, and the quit that follows closes the library.
    connect(this, &QGuiApplication::commitDataRequest, this, [] {
        logInfo(QStringLiteral("Session ends"));
        QBUserDefaults::standard()->synchronize();
    });
}

VelApplication::~VelApplication()
{
    // Default handling returns before the descriptors close, so a late signal cannot make onSignal
    // write to a closed one.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
    if (signalPipe[0] >= 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

namespace {

QString currentExceptionType()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("unknown");
    int status = 0;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && readable ? readable : type->name());
    // The demangler allocates with malloc, hence free, which also accepts the null of a failed
    // call.
    std::free(readable);
    return name;
}

}  // namespace

bool VelApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& exception) {
        reportException(QStringLiteral("%1: %2").arg(currentExceptionType(), QString::fromUtf8(exception.what())));
    } catch (...) {
        reportException(currentExceptionType());
    }
    // An event whose handler threw counts as not handled.
    return false;
}

void VelApplication::reportException(const QString& description)
{
    logWarn(QStringLiteral("Uncatched exception: %1"), description);
    crashOnException(description);
}

void VelApplication::crashOnException(const QString& description)
{
    VelCrashManager::sharedManager().captureException(description);
}
