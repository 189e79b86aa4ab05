/*
 * Moves operations from a queue's list to a thread and out again, with all state guarded by one
 * process-wide mutex. addOperation() appends to the list and calls Graph::schedule(), which claims
 * operations under the lock and hands each to the main queue or the worker pool as a task calling
 * Graph::run(). run() executes main() unless the operation was cancelled, then Graph::finish()
 * runs the completion block, removes the operation, and schedules its own queue and those of its
 * dependents, which closes the loop. Functions ending in Locked expect the caller to hold the
 * mutex; schedule(), run() and finish() take it themselves and must be called without it.
 */
#include "platform/foundation/OperationQueue.h"

#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue_p.h"
#include "platform/foundation/VelQueue.h"
#include "platform/foundation/WorkerPool_p.h"

#include <QtDebug>

#include <algorithm>
#include <exception>

namespace operation_detail {

namespace {

// The queue whose operation this thread is executing.
thread_local QueueState* t_currentQueue = nullptr;

// Restores the previous value instead of clearing it, because main() may start another operation
// by hand on the same thread. During that inner run current() answers nullptr, and afterwards the
// outer queue again.
struct CurrentQueueScope {
    explicit CurrentQueueScope(QueueState* queue) : previous(t_currentQueue) { t_currentQueue = queue; }
    ~CurrentQueueScope() { t_currentQueue = previous; }
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;
    QueueState* previous;
};

// The width used for the default setting: as many as the global dispatch queue runs at once.
constexpr int kDefaultLimit = 64;

}  // namespace

std::mutex& Graph::mutex()
{
    static std::mutex* const instance = new std::mutex;  // never destroyed: threads may outlive statics
    return *instance;
}

std::condition_variable& Graph::completedChanged()
{
    // Kept alive for the same reason as the mutex. One condition variable serves waits for single
    // operations and for whole queues, so it has to be signalled with notify_all().
    static std::condition_variable* const instance = new std::condition_variable;
    return *instance;
}

// Any negative setting means the default width, so -1 gives 64. Zero is taken literally: running
// >= 0 always holds, and no operation that still has work to do starts.
int Graph::effectiveLimitLocked(const QueueState& queue)
{
    if (queue.isMain)
        return 1;
    if (queue.maxConcurrent < 0)
        return kDefaultLimit;
    return queue.maxConcurrent;
}

bool Graph::isReadyLocked(const Operation& operation)
{
    if (operation.m_cancelled.load())
        return true;
    for (const auto& dependency : operation.m_dependencies) {
        if (dependency->m_state == Operation::State::Finished)
            continue;
        // A cancelled dependency that has not begun executing will never run its work.
        if (dependency->m_cancelled.load() && dependency->m_state != Operation::State::Executing)
            continue;
        return false;
    }
    return true;
}

// Safe to call at any time and more than once, since an operation leaves Pending under the lock
// and a second pass skips it. Example: with limit 2, one running and A, B, C ready, A is claimed
// and running becomes 2; at B the loop breaks, unless mayHoldCancelled keeps it going to look for
// cancelled operations.
void Graph::schedule(const std::shared_ptr<QueueState>& queue)
{
    std::vector<std::shared_ptr<Operation>> toStart;
    bool isMain = false;
    {
        std::lock_guard lock(mutex());
        isMain = queue->isMain;
        const int limit = effectiveLimitLocked(*queue);
        for (const auto& operation : queue->operations) {
            // Nothing more may start; what is left to find are cancelled operations, if any.
            if ((queue->suspended || queue->running >= limit) && !queue->mayHoldCancelled)
                break;
            if (operation->m_state != Operation::State::Pending)
                continue;
            if (operation->m_cancelled.load()) {
                operation->m_state = Operation::State::Dispatched;
                // A cancelled operation takes no slot, so it can leave even when the queue is full
                // or suspended, and finish() will not lower the running count for it.
                operation->m_countsTowardsLimit = false;
                toStart.push_back(operation);
                continue;
            }
            if (queue->suspended || queue->running >= limit || !isReadyLocked(*operation))
                continue;
            operation->m_state = Operation::State::Dispatched;
            operation->m_countsTowardsLimit = true;
            // The slot is taken here, not when the thread begins, so operations still on their way
            // to a thread already count against the limit.
            ++queue->running;
            toStart.push_back(operation);
        }
        queue->mayHoldCancelled = false;  // every cancelled one found has left for its end
    }
    for (auto& operation : toStart) {
        // The captured pointers keep the queue state and the operation alive until the task is
        // done, even if the OperationQueue object is destroyed meanwhile.
        auto task = [queue, operation] { run(queue, operation); };
        if (isMain)
            DispatchQueue::main().async(std::move(task));
        else
            WorkerPool::run(std::move(task));
    }
}

void Graph::run(const std::shared_ptr<QueueState>& queue, const std::shared_ptr<Operation>& operation)
{
    // Asked before locking, because an override is free to call members that take the same mutex.
    const bool asynchronous = operation->isAsynchronous();
    bool execute = false;
    {
        std::lock_guard lock(mutex());
        if (operation->m_state != Operation::State::Dispatched)
            return;
        // Decided under the lock that cancel() also takes: a cancel before this point prevents
        // main(), a later one is visible to main() only through isCancelled().
        execute = !operation->m_cancelled.load();
        if (execute)
            operation->m_state = Operation::State::Executing;
    }
    if (!execute) {
        // Cancelled before it began: it never runs its work.
        finish(operation);
        return;
    }
    {
        CurrentQueueScope scope(queue.get());
        // An exception counts as main() returning. It is logged and goes no further, so a
        // synchronous operation still finishes and its dependents can go on.
        try {
            operation->main();
        } catch (const std::exception& e) {
            qCritical("Exception escaped the operation \"%s\": %s", qPrintable(operation->name()), e.what());
        } catch (...) {
            qCritical("Exception escaped the operation \"%s\"", qPrintable(operation->name()));
        }
    }
    bool finishNow = true;
    {
        std::lock_guard lock(mutex());
        operation->m_mainReturned = true;
        // A synchronous operation ends here in any case. An asynchronous one ends here only if it
        // called finish() during main(); otherwise its later finish() call finds m_mainReturned
        // set and does it.
        if (asynchronous)
            finishNow = operation->m_finishRequested;
    }
    if (finishNow)
        finish(operation);
}

void Graph::finish(const std::shared_ptr<Operation>& operation)
{
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex());
        // Lets a single caller through, for instance when a synchronous operation calls finish()
        // just as run() ends it. This is what makes the completion block run once.
        if (operation->m_state == Operation::State::Finished)
            return;
        operation->m_state = Operation::State::Finished;
        // Moved out so that it runs without the lock and may itself use operations and queues.
        completion = std::move(operation->m_completionBlock);
        operation->m_completionBlock = nullptr;
    }
    if (completion) {
        try {
            completion();
        } catch (const std::exception& e) {
            qCritical("Exception escaped the completion block of \"%s\": %s", qPrintable(operation->name()), e.what());
        } catch (...) {
            qCritical("Exception escaped the completion block of \"%s\"", qPrintable(operation->name()));
        }
        // Destroys whatever the block captured before waiters are woken and dependents are
        // scheduled.
        completion = nullptr;
    }
    std::vector<std::shared_ptr<QueueState>> toSchedule;
    {
        std::lock_guard lock(mutex());
        // Empty for an operation started by hand, which has no list to leave and no slot to
        // return.
        if (auto queue = operation->m_queue.lock()) {
            auto& operations = queue->operations;
            operations.erase(std::remove(operations.begin(), operations.end(), operation), operations.end());
            if (operation->m_countsTowardsLimit) {
                --queue->running;
                operation->m_countsTowardsLimit = false;
            }
            // Must come after the erase, so that the posted count no longer includes this
            // operation, and before the pointer is moved away below.
            postCountLocked(queue);
            toSchedule.push_back(std::move(queue));
        }
        operation->m_queue.reset();
        for (const auto& weakDependent : operation->m_dependents) {
            if (auto dependent = weakDependent.lock()) {
                if (auto queue = dependent->m_queue.lock()) {
                    // Dependents often share a queue, and listing it once saves repeated scans.
                    if (std::find(toSchedule.begin(), toSchedule.end(), queue) == toSchedule.end())
                        toSchedule.push_back(std::move(queue));
                }
            }
        }
        // Set in the same locked section as the removal, so a thread returning from
        // waitUntilFinished() finds the operation gone from its queue.
        operation->m_completed = true;
    }
    completedChanged().notify_all();
    for (const auto& queue : toSchedule)
        schedule(queue);
}

void Graph::postCountLocked(const std::shared_ptr<QueueState>& queue)
{
    if (queue->countObservers.empty())
        return;
    // The count is fixed now, not at delivery: adding three operations to an empty idle queue in a
    // row posts 1, 2 and 3 even if the main thread handles them later.
    const int count = static_cast<int>(queue->operations.size());
    // Posted with the lock held, so deliveries reach the main queue in the order of the changes.
    DispatchQueue::main().async([weakQueue = std::weak_ptr<QueueState>(queue), count] {
        const auto queue = weakQueue.lock();
        if (!queue)
            return;
        // Copied so that observers run without the lock and may add or remove observers without
        // disturbing the iteration.
        std::vector<std::function<void(int)>> observers;
        {
            std::lock_guard lock(mutex());
            for (const auto& [token, observer] : queue->countObservers)
                observers.push_back(observer);
        }
        for (const auto& observer : observers)
            observer(count);
    });
}

}  // namespace operation_detail

using operation_detail::Graph;
using operation_detail::QueueState;

OperationQueue::OperationQueue(const QString& name) : m_state(std::make_shared<QueueState>())
{
    m_state->name = name;
    m_state->owner = this;
}

OperationQueue::OperationQueue(MainTag) : m_state(std::make_shared<QueueState>())
{
    m_state->name = QStringLiteral("main");
    m_state->isMain = true;
    m_state->maxConcurrent = 1;
    m_state->owner = this;
}

OperationQueue::~OperationQueue()
{
    std::vector<std::shared_ptr<Operation>> waiting;
    {
        std::lock_guard lock(Graph::mutex());
        // From here on current() answers nullptr inside operations of this queue that are still
        // running, instead of a dangling pointer.
        m_state->owner = nullptr;
        m_state->countObservers.clear();
        for (const auto& operation : m_state->operations) {
            if (operation->m_state == Operation::State::Pending)
                waiting.push_back(operation);
        }
    }
    // Their threads keep the shared state alive until they have left it.
    for (const auto& operation : waiting)
        operation->cancel();
}

OperationQueue& OperationQueue::main()
{
    static OperationQueue* const queue = new OperationQueue(MainTag{});  // never destroyed
    return *queue;
}

OperationQueue* OperationQueue::current()
{
    std::lock_guard lock(Graph::mutex());
    return operation_detail::t_currentQueue ? operation_detail::t_currentQueue->owner : nullptr;
}

QString OperationQueue::name() const
{
    std::lock_guard lock(Graph::mutex());
    return m_state->name;
}

void OperationQueue::setName(const QString& name)
{
    std::lock_guard lock(Graph::mutex());
    m_state->name = name;
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(Graph::mutex());
    return m_state->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::lock_guard lock(Graph::mutex());
        if (m_state->isMain)
            return;
        // Lowering the limit stops nothing. Going from 4 to 2 with four running, the next start
        // waits until running has dropped to 1.
        m_state->maxConcurrent = count;
    }
    Graph::schedule(m_state);
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard lock(Graph::mutex());
    return m_state->suspended;
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(Graph::mutex());
        if (m_state->suspended == suspended)
            return;
        m_state->suspended = suspended;
    }
    if (!suspended)
        Graph::schedule(m_state);
}

OperationQueue::QualityOfService OperationQueue::qualityOfService() const
{
    std::lock_guard lock(Graph::mutex());
    return m_state->quality;
}

void OperationQueue::setQualityOfService(QualityOfService quality)
{
    std::lock_guard lock(Graph::mutex());
    m_state->quality = quality;
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation)
{
    if (!operation) {
        qWarning("OperationQueue::addOperation: no operation");
        return;
    }
    {
        std::lock_guard lock(Graph::mutex());
        if (operation->m_state != Operation::State::Pending || operation->m_queue.lock()) {
            qWarning("OperationQueue::addOperation: the operation is already in a queue or has started");
            return;
        }
        // A weak reference, since the queue state already owns the operation through its list.
        operation->m_queue = m_state;
        m_state->operations.push_back(operation);
        // An operation may be cancelled before it is added, and the flag lets even a suspended
        // queue finish it.
        if (operation->m_cancelled.load())
            m_state->mayHoldCancelled = true;
        // Posted before schedule() can start the operation, so observers hear of the addition
        // before the removal.
        Graph::postCountLocked(m_state);
    }
    Graph::schedule(m_state);
}

std::shared_ptr<BlockOperation> OperationQueue::addOperation(std::function<void()> block)
{
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    addOperation(std::static_pointer_cast<Operation>(operation));
    return operation;
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished)
{
    for (const auto& operation : operations)
        addOperation(operation);
    if (!waitUntilFinished)
        return;
    // Waits for every non-null entry, including one that addOperation() refused because it sits in
    // another queue.
    for (const auto& operation : operations) {
        if (operation)
            operation->waitUntilFinished();
    }
}

void OperationQueue::cancelAllOperations()
{
    // Iterates over a copy, because cancelling lets operations finish on other threads and leave
    // the list during the loop.
    for (const auto& operation : operations())
        operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    // isMain is written only during construction, so it can be read without the lock.
    if (m_state->isMain && VelQueue::isMain()) {
        qWarning("OperationQueue::waitUntilAllOperationsAreFinished: the main queue cannot be waited for on the main thread");
        return;
    }
    std::unique_lock lock(Graph::mutex());
    // The calling operation stays in the list until it finishes, so waiting here for an empty list
    // would never end.
    if (operation_detail::t_currentQueue == m_state.get()) {
        qWarning("OperationQueue::waitUntilAllOperationsAreFinished: called from an operation of the same queue");
        return;
    }
    Graph::completedChanged().wait(lock, [this] { return m_state->operations.empty(); });
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(Graph::mutex());
    return static_cast<int>(m_state->operations.size());
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(Graph::mutex());
    // Returns a snapshot that shares ownership, so its operations stay valid after they leave the
    // queue.
    return m_state->operations;
}

int OperationQueue::addOperationCountObserver(std::function<void(int count)> observer)
{
    std::lock_guard lock(Graph::mutex());
    // Tokens count up from 1 and are not reused, so an old token cannot remove a newer observer.
    const int token = m_state->nextObserverToken++;
    m_state->countObservers.emplace(token, std::move(observer));
    return token;
}

void OperationQueue::removeOperationCountObserver(int token)
{
    std::lock_guard lock(Graph::mutex());
    m_state->countObservers.erase(token);
}
