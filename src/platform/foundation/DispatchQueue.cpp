/*
 * Runs blocks on the main thread, one at a time on serial queues, or side by side on a shared
 * global queue. submit() posts main-queue blocks to the Qt event loop; for the other kinds it
 * appends to `pending` and starts a drain on the WorkerPool while `running` is below `width`. On a
 * serial queue `running` is a token of ownership that passes between drains and sync() callers,
 * who wait in the same line as the blocks and then run on their own thread. Delayed work waits in
 * one timer thread, which calls submit() when it is due. A per-thread stack of running queues
 * answers current() and keeps a nested sync() from waiting for itself.
 */
#include "platform/foundation/DispatchQueue.h"

#include "platform/foundation/DispatchWorkItem.h"
#include "platform/foundation/WorkerPool_p.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace dispatch_detail {

enum class Kind { Main, Serial, Concurrent };

// A thread waiting in sync() for its turn on a serial queue.
struct SyncWaiter {
    // Read and set under the queue's mutex; it tells a real turn from a spurious wake-up.
    bool granted = false;
    std::condition_variable wake;
};

struct Entry {
    std::function<void()> block;
    std::shared_ptr<DispatchWorkItem> item;
    SyncWaiter* waiter = nullptr;  // a turn handed to a sync() caller instead of a block
};

struct QueueImpl : std::enable_shared_from_this<QueueImpl> {
    QueueImpl(Kind k, QString l, int w) : kind(k), label(std::move(l)), width(w) {}

    const Kind kind;
    const QString label;
    const int width;  // blocks run at once (serial 1)

    // Guards `pending` and `running`; the constants above are read without it.
    std::mutex mutex;
    std::deque<Entry> pending;
    int running = 0;  // serial: 1 while a drain or a sync() caller owns the queue
};

}  // namespace dispatch_detail

using namespace dispatch_detail;

namespace {

// Recorded during static initialisation, which runs on the main thread; used only when no
// QCoreApplication exists.
const std::thread::id s_startThread = std::this_thread::get_id();

bool onMainThread()
{
    if (const QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == s_startThread;
}

// The queues whose blocks the current thread is running, innermost last.
thread_local std::vector<QueueImpl*> t_running;

// Searches the whole stack, not just its end: when a block of A calls sync() on B and that block
// calls sync() on A, the stack is [A, B] and A must still be found.
bool runningOnThisThread(const QueueImpl* queue)
{
    return std::find(t_running.begin(), t_running.end(), queue) != t_running.end();
}

struct RunningScope {
    explicit RunningScope(QueueImpl* queue) { t_running.push_back(queue); }
    ~RunningScope() { t_running.pop_back(); }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;
};

// Nothing may be thrown past this point: an exception leaving a drain would skip the code that
// gives up `running`, and the queue would count as busy for good.
void runEntryCatching(QueueImpl* queue, Entry& entry)
{
    RunningScope scope(queue);
    try {
        if (entry.item)
            entry.item->perform();
        else if (entry.block)
            entry.block();
    } catch (const std::exception& e) {
        qCritical("Exception escaped a block of queue \"%s\": %s", qPrintable(queue->label), e.what());
    } catch (...) {
        qCritical("Exception escaped a block of queue \"%s\"", qPrintable(queue->label));
    }
}

void postToMainLoop(std::function<void()> task)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCritical("The main queue needs a QCoreApplication; a block was dropped");
        return;
    }
    // Queued even when the caller is on the main thread, so a block submitted from there does not
    // run before async() returns.
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

// Serial queues: runs blocks until the queue is empty or the turn goes to a waiting sync() caller.
// Called with the queue owned (running == 1).
void drainSerial(const std::shared_ptr<QueueImpl>& queue)
{
    for (;;) {
        // Made anew in each round and outside the lock, so a block's captures are destroyed before
        // the next block starts and while the mutex is free; their destructors may submit to this
        // queue.
        Entry entry;
        {
            std::lock_guard lock(queue->mutex);
            // The check and the reset share one lock: a submit() coming later sees 0 and starts a
            // new drain, one coming earlier has its block found here.
            if (queue->pending.empty()) {
                queue->running = 0;
                return;
            }
            entry = std::move(queue->pending.front());
            queue->pending.pop_front();
            // `running` stays 1, since ownership passes to the caller, who gives it on in
            // releaseSerial(). The waiter lives on that caller's stack, so it is notified with the
            // mutex held: the caller cannot return and destroy it before the lock is released.
            if (entry.waiter) {
                entry.waiter->granted = true;
                entry.waiter->wake.notify_one();
                return;
            }
        }
        runEntryCatching(queue.get(), entry);
    }
}

void drainConcurrent(const std::shared_ptr<QueueImpl>& queue)
{
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(queue->mutex);
            if (queue->pending.empty()) {
                // Lowered under the lock that saw the queue empty, so that a block added
                // afterwards gets a drain of its own.
                --queue->running;
                return;
            }
            entry = std::move(queue->pending.front());
            queue->pending.pop_front();
        }
        runEntryCatching(queue.get(), entry);
    }
}

void submit(const std::shared_ptr<QueueImpl>& queue, Entry entry)
{
    switch (queue->kind) {
    case Kind::Main: {
        auto shared = std::make_shared<Entry>(std::move(entry));
        postToMainLoop([queue, shared] { runEntryCatching(queue.get(), *shared); });
        return;
    }
    case Kind::Serial:
    case Kind::Concurrent: {
        bool startDrain = false;
        {
            std::lock_guard lock(queue->mutex);
            queue->pending.push_back(std::move(entry));
            // Three blocks sent to an idle serial queue: the first raises `running` from 0 to 1
            // and starts a drain, the other two are just queued and that drain takes them in
            // order. On the global queue up to 64 drains can be started this way.
            if (queue->running < queue->width) {
                ++queue->running;
                startDrain = true;
            }
        }
        if (startDrain) {
            if (queue->kind == Kind::Serial)
                WorkerPool::run([queue] { drainSerial(queue); });
            else
                WorkerPool::run([queue] { drainConcurrent(queue); });
        }
        return;
    }
    }
}

// Hands a serial queue on after a sync() caller's block: to the next waiting caller, to a drain for
// the queued blocks, or back to idle.
void releaseSerial(const std::shared_ptr<QueueImpl>& queue)
{
    {
        std::lock_guard lock(queue->mutex);
        if (queue->pending.empty()) {
            queue->running = 0;
            return;
        }
        Entry& next = queue->pending.front();
        if (next.waiter) {
            next.waiter->granted = true;
            next.waiter->wake.notify_one();
            queue->pending.pop_front();
            return;
        }
    }
    // A block is next, so a pool thread takes over and the sync() caller can return without
    // running the work of others. `running` stays 1 meanwhile, which keeps submit() from starting
    // a second drain.
    WorkerPool::run([queue] { drainSerial(queue); });
}

// The thread of delayed submissions: one for the process, started on first use, never stopped.
class DelayedSubmitter {
public:
    static DelayedSubmitter& instance()
    {
        static DelayedSubmitter* const submitter = new DelayedSubmitter;  // never deleted
        return *submitter;
    }

    void schedule(std::chrono::nanoseconds delay, std::shared_ptr<QueueImpl> queue,
                  std::shared_ptr<DispatchWorkItem> item)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::max(delay, std::chrono::nanoseconds(0));
        std::lock_guard lock(m_mutex);
        m_timers.push(Timer{deadline, m_nextSequence++, std::move(queue), std::move(item)});
        if (!m_started) {
            m_started = true;
            std::thread([this] { loop(); }).detach();
        }
        // The new timer may be due before the one being waited for, so the loop has to look at the
        // top again.
        m_wake.notify_one();
    }

private:
    struct Timer {
        std::chrono::steady_clock::time_point deadline;
        std::uint64_t sequence;
        std::shared_ptr<QueueImpl> queue;
        std::shared_ptr<DispatchWorkItem> item;
    };
    // A priority_queue keeps its largest element on top, so "later" is the order that brings up
    // the earliest: of the deadlines 5 and 3, 3 comes first. With equal deadlines the lower
    // sequence wins, which keeps the order of scheduling.
    struct Later {
        bool operator()(const Timer& a, const Timer& b) const
        {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
        }
    };

    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_timers.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto deadline = m_timers.top().deadline;
            if (std::chrono::steady_clock::now() < deadline) {
                m_wake.wait_until(lock, deadline);
                continue;
            }
            Timer timer = m_timers.top();
            m_timers.pop();
            lock.unlock();
            if (!timer.item->isCancelled())
                submit(timer.queue, Entry{{}, std::move(timer.item), nullptr});
            // Drops the references before the lock is taken again: destroying the last one can run
            // destructors of captured objects, and one that calls asyncAfter() would deadlock on
            // the held mutex.
            timer = Timer{};
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::priority_queue<Timer, std::vector<Timer>, Later> m_timers;
    std::uint64_t m_nextSequence = 0;
    bool m_started = false;
};

const std::shared_ptr<QueueImpl>& mainImpl()
{
    // Never destroyed: blocks may still be posted while the process exits.
    static auto* const impl = new std::shared_ptr<QueueImpl>(std::make_shared<QueueImpl>(Kind::Main, QStringLiteral("main"), 1));
    return *impl;
}

const std::shared_ptr<QueueImpl>& globalImpl()
{
    static auto* const impl =
        new std::shared_ptr<QueueImpl>(std::make_shared<QueueImpl>(Kind::Concurrent, QStringLiteral("global"), 64));
    return *impl;
}

}  // namespace

DispatchQueue::DispatchQueue(const QString& label) : m_impl(std::make_shared<QueueImpl>(Kind::Serial, label, 1)) {}

DispatchQueue::DispatchQueue(std::shared_ptr<QueueImpl> impl) : m_impl(std::move(impl)) {}

DispatchQueue DispatchQueue::main()
{
    return DispatchQueue(mainImpl());
}

DispatchQueue DispatchQueue::global()
{
    return DispatchQueue(globalImpl());
}

// The innermost queue wins over the thread: inside a serial queue's sync() on the main thread this
// gives the serial queue. A thread that is neither the main one nor running a block gets nothing.
std::optional<DispatchQueue> DispatchQueue::current()
{
    if (!t_running.empty()) {
        QueueImpl* innermost = t_running.back();
        if (innermost == mainImpl().get())
            return main();
        if (innermost == globalImpl().get())
            return global();
        // A queue is kept alive by the drain or sync() frame that runs its block.
        return DispatchQueue(innermost->shared_from_this());
    }
    if (onMainThread())
        return main();
    return std::nullopt;
}

QString DispatchQueue::label() const
{
    return m_impl->label;
}

bool DispatchQueue::isMain() const
{
    return m_impl->kind == Kind::Main;
}

// The main queue is judged by the thread alone, so this holds there even outside a block. For
// other queues an outer one counts too, unlike in current().
bool DispatchQueue::isCurrent() const
{
    if (m_impl->kind == Kind::Main)
        return onMainThread();
    return runningOnThisThread(m_impl.get());
}

void DispatchQueue::async(std::function<void()> block) const
{
    submit(m_impl, Entry{std::move(block), nullptr, nullptr});
}

void DispatchQueue::async(std::shared_ptr<DispatchWorkItem> item) const
{
    if (!item)
        return;
    submit(m_impl, Entry{{}, std::move(item), nullptr});
}

void DispatchQueue::sync(const std::function<void()>& block) const
{
    switch (m_impl->kind) {
    case Kind::Main: {
        if (onMainThread()) {
            block();
            return;
        }
        struct State {
            std::mutex mutex;
            std::condition_variable doneChanged;
            bool done = false;
            std::exception_ptr error;
        };
        auto state = std::make_shared<State>();
        auto impl = m_impl;
        // The caller waits below, so `block` outlives the posted task's use of it.
        postToMainLoop([impl, state, &block] {
            // Carried over to the waiting thread and rethrown there, so the caller of sync() sees
            // the block's exception as if it had run in place.
            std::exception_ptr error;
            {
                RunningScope scope(impl.get());
                try {
                    block();
                } catch (...) {
                    error = std::current_exception();
                }
            }
            {
                std::lock_guard lock(state->mutex);
                state->error = error;
                state->done = true;
            }
            // Woken after the unlock, the caller does not wait for the mutex again; the state
            // lives on in this task.
            state->doneChanged.notify_one();
        });
        std::unique_lock lock(state->mutex);
        state->doneChanged.wait(lock, [&] { return state->done; });
        if (state->error)
            std::rethrow_exception(state->error);
        return;
    }
    case Kind::Concurrent: {
        // Runs at once on the calling thread without touching `running`, so it neither waits for
        // nor takes up one of the queue's places.
        RunningScope scope(m_impl.get());
        block();
        return;
    }
    case Kind::Serial: {
        if (runningOnThisThread(m_impl.get())) {
            // Already inside this queue further out on this thread: waiting for our own turn would
            // never end, so the block runs right here.
            block();
            return;
        }
        {
            std::unique_lock lock(m_impl->mutex);
            if (m_impl->running == 0 && m_impl->pending.empty()) {
                m_impl->running = 1;
            } else {
                SyncWaiter waiter;
                // Joins the end of the line: with two blocks pending, both run before this caller.
                // When granted, `running` is already 1 on its behalf.
                m_impl->pending.push_back(Entry{{}, nullptr, &waiter});
                waiter.wake.wait(lock, [&] { return waiter.granted; });
            }
        }
        // Declared before the RunningScope and so destroyed after it: the queue leaves this
        // thread's stack before it is handed on. As a destructor it also runs when the block
        // throws, which would otherwise leave the queue owned.
        struct Release {
            const std::shared_ptr<QueueImpl>& queue;
            ~Release() { releaseSerial(queue); }
        } release{m_impl};
        RunningScope scope(m_impl.get());
        block();
        return;
    }
    }
}

void DispatchQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block) const
{
    asyncAfter(delay, std::make_shared<DispatchWorkItem>(std::move(block)));
}

void DispatchQueue::asyncAfter(std::chrono::nanoseconds delay, std::shared_ptr<DispatchWorkItem> item) const
{
    // Has to be caught here, as the timer thread uses the item without a check.
    if (!item)
        return;
    DelayedSubmitter::instance().schedule(delay, m_impl, std::move(item));
}
