#include "app/scanner/VelScanThread.h"

#include "platform/foundation/VelLog.h"

#include <QCoreApplication>

#include <sane/sane.h>

#include <cerrno>

#include <dlfcn.h>
#include <pthread.h>

namespace {

void logScanner(VelLogLevel level, const QString& message)
{
    VelLog::sharedObject()->logLevel(level, __FILE__, __func__, __LINE__, QStringLiteral("Scanner"), message);
}

}  // namespace

// Scanner backends stop their reader threads with asynchronous cancellation, which strikes a
// reader wherever it is: inside malloc or a message lookup it leaves libc's locks taken, and the
// scan, or the program's exit, then waits for them for ever. The program takes the backends' call
// (it exports this function, so the dynamic linker binds theirs to it) and keeps cancellation
// deferred: a reader then stops at its next write or read, where holding no lock is guaranteed.
extern "C" int pthread_setcanceltype(int type, int* oldtype)
{
    using SetCancelType = int (*)(int, int*);
    static const auto next = reinterpret_cast<SetCancelType>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    if (!next)
        return ENOSYS;
    return next(type == PTHREAD_CANCEL_ASYNCHRONOUS ? PTHREAD_CANCEL_DEFERRED : type, oldtype);
}

VelScanThread& VelScanThread::shared()
{
    // Never destroyed: a thread left behind at quit may still run its task.
    static VelScanThread* instance = [] {
        auto* made = new VelScanThread;
        // The library is exited when the application quits; a program without an event loop
        // (tests) calls shutdown() itself.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [made] { made->shutdown(); });
        return made;
    }();
    return *instance;
}

namespace {

VelScanThread::Library saneLibrary()
{
    VelScanThread::Library library;
    library.init = [] {
        SANE_Int version = 0;
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD) {
            logScanner(VelLogLevel::Error, QStringLiteral("The scanner library could not be initialised: %1")
                                               .arg(QString::fromUtf8(sane_strstatus(status))));
            return false;
        }
        logScanner(VelLogLevel::Info, QStringLiteral("Scanner library %1.%2.%3 initialised")
                                          .arg(SANE_VERSION_MAJOR(version))
                                          .arg(SANE_VERSION_MINOR(version))
                                          .arg(SANE_VERSION_BUILD(version)));
        return true;
    };
    library.exit = [] { sane_exit(); };
    return library;
}

}  // namespace

VelScanThread::VelScanThread() : VelScanThread(saneLibrary()) {}

VelScanThread::VelScanThread(Library library) : m_library(std::move(library)) {}

bool VelScanThread::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

VelScanThread::~VelScanThread()
{
    shutdown();
}

void VelScanThread::post(std::function<void()> task)
{
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_tasks.push_back(std::move(task));
        if (!m_started) {
            m_started = true;
            start = true;
        }
    }
    if (start) {
        m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

bool VelScanThread::isCurrentThread() const
{
    std::lock_guard lock(m_mutex);
    return m_started && m_thread.get_id() == std::this_thread::get_id();
}

bool VelScanThread::isStopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

VelScanThread::CancelToken VelScanThread::addCanceller(std::function<void()> cancel)
{
    auto held = std::make_shared<std::function<void()>>(std::move(cancel));
    std::lock_guard lock(m_mutex);
    m_cancellers.push_back(held);
    return held;
}

void VelScanThread::run()
{
    m_initialized = m_library.init && m_library.init();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                break;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
    bool exitLibrary = false;
    {
        std::lock_guard lock(m_mutex);
        exitLibrary = m_initialized && !m_abandoned;
    }
    if (exitLibrary && m_library.exit)
        m_library.exit();
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
}

bool VelScanThread::shutdown(std::chrono::milliseconds timeout)
{
    std::vector<std::shared_ptr<std::function<void()>>> cancellers;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return m_finished || !m_started;
        }
        m_stopping = true;
        for (const auto& weak : m_cancellers) {
            if (auto cancel = weak.lock())
                cancellers.push_back(std::move(cancel));
        }
    }
    m_wake.notify_all();
    for (const auto& cancel : cancellers)
        (*cancel)();
    if (!m_thread.joinable())
        return true;
    std::unique_lock lock(m_mutex);
    if (!m_done.wait_for(lock, timeout, [this] { return m_finished; })) {
        m_abandoned = true;
        lock.unlock();
        logScanner(VelLogLevel::Error, QStringLiteral("The scanner thread did not stop within %1 ms; the scanner library is left as it is")
                                           .arg(timeout.count()));
        m_thread.detach();
        return false;
    }
    lock.unlock();
    m_thread.join();
    return true;
}
