#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DispatchWorkItem;

namespace dispatch_detail {
struct QueueImpl;
}

// A queue of blocks, in three kinds:
//
// - main(): the Qt event loop of the main thread (a QCoreApplication must exist). async() posts the
//   block to the loop; sync() from another thread posts it and blocks until it has run; sync() on the
//   main thread runs the block at once (it never deadlocks).
// - serial queues made with DispatchQueue(label): blocks run one at a time, in submission order, on
//   worker threads. sync() runs the block on the calling thread once every block submitted before
//   it has run (nothing else of the queue runs meanwhile). A sync() onto a queue that the calling
//   thread is already running (directly, or further out through nested sync() calls) is detected
//   and the block runs inline at once instead of deadlocking.
// - global(): one concurrent queue; blocks start in submission order, up to 64 at a time.
//   sync() on it runs the block on the calling thread.
//
// Waiting in a circle still deadlocks: a block that the main thread is waiting for (through sync()
// onto its serial queue) must not sync() onto the main queue, and main-queue blocks queued by
// async() run only while the main thread returns to its event loop.
//
// DispatchQueue is a handle: copies refer to the same queue, and == compares identity. A queue lives
// while a handle or a pending block refers to it, so dropping the last handle of a serial queue
// with blocks still queued lets those blocks run.
//
// Exceptions: a block given to sync() that throws passes its exception to the caller of sync() (on
// the main queue too). A block given to async() must not throw; if it does, the exception is
// reported with qCritical and dropped so the queue goes on.
//
// Thread-safe: every member may be called from any thread.
class DispatchQueue {
public:
    // A new serial queue; the label names it in logs and tests ("Safe Database").
    explicit DispatchQueue(const QString& label);

    static DispatchQueue main();
    static DispatchQueue global();

    // The innermost queue the calling thread is running a block of, the main queue on the main
    // thread outside any other queue's block, or nothing on other threads.
    static std::optional<DispatchQueue> current();

    QString label() const;
    bool isMain() const;

    // True when the calling thread is running this queue: a block of it (including a sync() block of
    // it further out on this thread's stack), or, for the main queue, when this is the main thread.
    bool isCurrent() const;

    void async(std::function<void()> block) const;
    void async(std::shared_ptr<DispatchWorkItem> item) const;

    // Runs the block on the queue and returns after it has run (see the kinds above).
    void sync(const std::function<void()>& block) const;

    // Submits the block (or item) asynchronously once `delay` has passed (measured on the steady
    // clock, so the block never runs earlier than the delay). Cancel the item to drop it.
    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block) const;
    void asyncAfter(std::chrono::nanoseconds delay, std::shared_ptr<DispatchWorkItem> item) const;

    bool operator==(const DispatchQueue& other) const { return m_impl == other.m_impl; }

private:
    explicit DispatchQueue(std::shared_ptr<dispatch_detail::QueueImpl> impl);

    std::shared_ptr<dispatch_detail::QueueImpl> m_impl;
};
