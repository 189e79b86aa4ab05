#pragma once

#include "platform/foundation/Operation.h"
#include "platform/foundation/OperationQueue.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace operation_detail {

// The shared state of one OperationQueue. It outlives the queue object while operations that were
// handed to threads still refer to it.
struct QueueState : std::enable_shared_from_this<QueueState> {
    QString name;
    int maxConcurrent = OperationQueue::defaultMaxConcurrentOperationCount;
    bool suspended = false;
    bool isMain = false;
    OperationQueue::QualityOfService quality = OperationQueue::QualityOfService::Default;
    OperationQueue* owner = nullptr;  // cleared when the queue object goes away

    std::vector<std::shared_ptr<Operation>> operations;  // waiting and executing, in the order added
    int running = 0;                                      // started operations that count against the limit
    // Set when an operation waiting here may have been cancelled since the last full look at the
    // queue: a queue at its limit is only looked through for those.
    bool mayHoldCancelled = false;
    std::map<int, std::function<void(int)>> countObservers;
    int nextObserverToken = 1;
};

// All operations and queues of the process share one lock: the dependency graph spans queues, and
// one lock keeps every state change consistent without lock ordering. No callback (main(),
// completion blocks, observers) ever runs with it held.
struct Graph {
    static std::mutex& mutex();
    static std::condition_variable& completedChanged();

    // Starts what may start now: ready operations up to the limit (unless suspended) and every
    // cancelled operation that has not started (to finish it without running it).
    static void schedule(const std::shared_ptr<QueueState>& queue);

    // The body of a started operation, on the thread that runs it (queue may be null for start()).
    static void run(const std::shared_ptr<QueueState>& queue, const std::shared_ptr<Operation>& operation);

    // Marks the operation finished, runs its completion block, takes it out of its queue and lets
    // its dependents and queue go on.
    static void finish(const std::shared_ptr<Operation>& operation);

    static bool isReadyLocked(const Operation& operation);

    // Tells the count observers of the queue the current count (on the main queue).
    static void postCountLocked(const std::shared_ptr<QueueState>& queue);

    static int effectiveLimitLocked(const QueueState& queue);
};

}  // namespace operation_detail
