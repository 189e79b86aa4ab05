#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The one thread that talks to the scanner library. Backends are not thread-safe, so every call
// into it (init, discovery, open, options, start, reads, close, exit) runs here, in the order the
// tasks were posted, one at a time; only cancelling a scan may come from another thread.
//
// The thread starts with the first task (which initialises the library first), never before; at
// the application's quit the running scan is cancelled, the thread gets at most five seconds to
// finish what it has, and then exits the library itself. A thread that does not come back in
// that time is left behind and the library is not exited, which is logged.
class VelScanThread {
public:
    // The process's thread.
    static VelScanThread& shared();

    // What starts and ends the scanner library on the thread: the library's own init and exit
    // unless given (tests give their own). `init` answers whether the library is usable.
    struct Library {
        std::function<bool()> init;
        std::function<void()> exit;
    };
    VelScanThread();
    explicit VelScanThread(Library library);
    ~VelScanThread();
    VelScanThread(const VelScanThread&) = delete;
    VelScanThread& operator=(const VelScanThread&) = delete;

    // Runs the task on the thread after the tasks posted before it. After shutdown() tasks are
    // dropped.
    void post(std::function<void()> task);

    // Whether the caller runs on the thread.
    bool isCurrentThread() const;
    // Called on the thread: whether the library was initialised (false after a failed init).
    bool isInitialized() const { return m_initialized; }
    // Called on the thread: true while the thread is asked to stop (running scans end early).
    bool isStopping() const;

    // Registers a cancel function called by shutdown() from the calling thread (it must be safe
    // from any thread); the token removes it.
    using CancelToken = std::shared_ptr<void>;
    CancelToken addCanceller(std::function<void()> cancel);

    // Cancels what runs, waits at most `timeout` for the thread and exits the library on it.
    // True when the thread came back in time. Safe to call when the thread never started.
    bool shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whether the thread has ended (after shutdown(), once its last task returned).
    bool isFinished() const;

private:
    void run();

    Library m_library;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_tasks;
    std::thread m_thread;
    bool m_started = false;
    bool m_stopping = false;
    bool m_abandoned = false;
    bool m_finished = false;
    bool m_initialized = false;
    std::vector<std::weak_ptr<std::function<void()>>> m_cancellers;
};
