#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace operation_detail {
struct Graph;
struct QueueState;
}

// A unit of work for an OperationQueue (or started by hand with start()).
//
// Life: pending -> executing -> finished. An operation is ready when it is cancelled or when every
// dependency has finished; a cancelled dependency that never started counts as finished (it will
// never run), a cancelled dependency that is already running is waited for. An operation that is
// cancelled before it starts never runs its main(): its queue finishes it at once (even while the
// queue is suspended) and its completion block still runs.
//
// Synchronous operations finish when main() returns. An asynchronous operation (isAsynchronous()
// answers true) stays executing after main() returns until it calls finish(), from any thread.
//
// The completion block runs once, on the thread that finished the operation, after isFinished()
// has become true and before dependents start and before the operation leaves its queue's count.
//
// Operations are shared: make them with std::make_shared. An operation keeps its dependencies alive.
// All public members are thread-safe.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    virtual ~Operation();

    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    QString name() const;
    void setName(const QString& name);

    bool isReady() const;
    bool isExecuting() const;
    bool isFinished() const;
    bool isCancelled() const;
    virtual bool isAsynchronous() const { return false; }

    // Asks the operation to stop: one that has not started never runs; a running one sees
    // isCancelled() and is expected to end early.
    void cancel();

    // The operation starts only after `dependency` finished. Adding an operation to itself, or adding
    // after the operation started, is ignored with a warning.
    void addDependency(const std::shared_ptr<Operation>& dependency);
    void removeDependency(const std::shared_ptr<Operation>& dependency);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    void setCompletionBlock(std::function<void()> block);

    // Runs the operation on the calling thread. Only an operation that is ready, not in a queue and
    // not started yet can be started by hand; anything else is ignored with a warning.
    void start();

    // Blocks until the operation has finished (and its completion block has run). Never call it on
    // the thread whose work the operation needs (the main thread, for operations of the main queue).
    void waitUntilFinished() const;

protected:
    Operation();

    // The work. The default does nothing.
    virtual void main();

    // Ends an asynchronous operation. Safe to call from any thread, and before main() has returned;
    // calls after the first are ignored.
    void finish();

private:
    friend struct operation_detail::Graph;
    friend class OperationQueue;

    enum class State { Pending, Dispatched, Executing, Finished };

    // Guarded by the operation graph's lock (m_cancelled is also read without it).
    QString m_name;
    State m_state = State::Pending;
    std::atomic<bool> m_cancelled{false};
    bool m_completed = false;  // finished, completion block run, out of its queue
    bool m_countsTowardsLimit = false;
    bool m_mainReturned = false;
    bool m_finishRequested = false;
    std::function<void()> m_completionBlock;
    std::vector<std::shared_ptr<Operation>> m_dependencies;
    std::vector<std::weak_ptr<Operation>> m_dependents;
    std::weak_ptr<operation_detail::QueueState> m_queue;
};
