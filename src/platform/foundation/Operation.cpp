/*
 * Holds the state, dependency links and cancellation flag of a single operation, and leaves
 * starting and ending it to Graph. State is read and changed under the one process-wide lock,
 * except that isCancelled() reads an atomic. cancel() and removeDependency() can make operations
 * ready, so they pick up the affected queues under the lock and call Graph::schedule() only after
 * releasing it, because schedule() takes the same non-recursive mutex. start() bypasses the queues
 * and goes straight to Graph::run(), and finish() settles with Graph::run() through two flags
 * which of them ends the operation.
 */
#include "platform/foundation/Operation.h"

#include "platform/foundation/OperationQueue_p.h"

#include <QtDebug>

#include <algorithm>

using operation_detail::Graph;
using operation_detail::QueueState;

Operation::Operation() = default;

Operation::~Operation() = default;

QString Operation::name() const
{
    std::lock_guard lock(Graph::mutex());
    return m_name;
}

void Operation::setName(const QString& name)
{
    std::lock_guard lock(Graph::mutex());
    m_name = name;
}

bool Operation::isReady() const
{
    std::lock_guard lock(Graph::mutex());
    return m_state == State::Pending && Graph::isReadyLocked(*this);
}

bool Operation::isExecuting() const
{
    std::lock_guard lock(Graph::mutex());
    return m_state == State::Executing;
}

bool Operation::isFinished() const
{
    std::lock_guard lock(Graph::mutex());
    return m_state == State::Finished;
}

bool Operation::isCancelled() const
{
    return m_cancelled.load();
}

void Operation::cancel()
{
    std::vector<std::shared_ptr<QueueState>> toSchedule;
    {
        std::lock_guard lock(Graph::mutex());
        // A repeated cancel, or one after the end, frees nothing, so no queue is scheduled. A
        // finished operation still answers true to isCancelled() afterwards.
        if (m_cancelled.load() || m_state == State::Finished) {
            m_cancelled.store(true);
            return;
        }
        m_cancelled.store(true);
        if (auto queue = m_queue.lock()) {
            // Without this flag, schedule() would stop its scan of a suspended or full queue
            // before it reached this operation.
            queue->mayHoldCancelled = true;
            toSchedule.push_back(std::move(queue));
        }
        // A cancelled operation that has not started counts as finished for its dependents.
        for (const auto& weakDependent : m_dependents) {
            if (auto dependent = weakDependent.lock()) {
                if (auto queue = dependent->m_queue.lock())
                    toSchedule.push_back(std::move(queue));
            }
        }
    }
    for (const auto& queue : toSchedule)
        Graph::schedule(queue);
}

void Operation::addDependency(const std::shared_ptr<Operation>& dependency)
{
    if (!dependency || dependency.get() == this) {
        qWarning("Operation::addDependency: an operation cannot depend on nothing or on itself");
        return;
    }
    std::lock_guard lock(Graph::mutex());
    if (m_state != State::Pending) {
        qWarning("Operation::addDependency: the operation has already started");
        return;
    }
    if (std::find(m_dependencies.begin(), m_dependencies.end(), dependency) != m_dependencies.end())
        return;
    m_dependencies.push_back(dependency);
    // The forward link owns the dependency and the back link is weak, so the pair forms no
    // ownership cycle. No scheduling follows, since a new dependency can only delay the operation.
    dependency->m_dependents.push_back(weak_from_this());
}

void Operation::removeDependency(const std::shared_ptr<Operation>& dependency)
{
    if (!dependency)
        return;
    std::shared_ptr<QueueState> queue;
    {
        std::lock_guard lock(Graph::mutex());
        const auto it = std::find(m_dependencies.begin(), m_dependencies.end(), dependency);
        if (it == m_dependencies.end())
            return;
        m_dependencies.erase(it);
        auto& dependents = dependency->m_dependents;
        // Back links to operations that no longer exist are dropped in the same pass.
        dependents.erase(std::remove_if(dependents.begin(), dependents.end(),
                                        [this](const std::weak_ptr<Operation>& weak) {
                                            const auto locked = weak.lock();
                                            return !locked || locked.get() == this;
                                        }),
                         dependents.end());
        queue = m_queue.lock();
    }
    if (queue)
        Graph::schedule(queue);
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const
{
    std::lock_guard lock(Graph::mutex());
    return m_dependencies;
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(Graph::mutex());
    m_completionBlock = std::move(block);
}

void Operation::start()
{
    auto self = shared_from_this();
    {
        std::lock_guard lock(Graph::mutex());
        if (m_state != State::Pending || m_queue.lock()) {
            qWarning("Operation::start: the operation is in a queue or has already started");
            return;
        }
        if (!m_cancelled.load() && !Graph::isReadyLocked(*this)) {
            qWarning("Operation::start: the operation is not ready");
            return;
        }
        // Graph::run() returns at once unless the state is Dispatched. No queue slot was taken, so
        // Graph::finish() must not give one back.
        m_state = State::Dispatched;
        m_countsTowardsLimit = false;
    }
    Graph::run(nullptr, self);
}

void Operation::waitUntilFinished() const
{
    std::unique_lock lock(Graph::mutex());
    // Waits for m_completed, not for the Finished state, which is set before the completion block
    // runs. The condition variable is shared by all operations, so each wake-up tests the
    // predicate again.
    Graph::completedChanged().wait(lock, [this] { return m_completed; });
}

void Operation::main() {}

void Operation::finish()
{
    {
        std::lock_guard lock(Graph::mutex());
        if (m_state != State::Executing || m_finishRequested)
            return;
        // Set under the same lock in which Graph::run() sets m_mainReturned, so whichever side
        // comes second sees the other's flag and ends the operation.
        m_finishRequested = true;
        // Reported while main() still runs: the thread running it finishes the operation afterwards.
        if (!m_mainReturned)
            return;
    }
    Graph::finish(shared_from_this());
}
