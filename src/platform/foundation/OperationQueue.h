#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Operation;
class BlockOperation;

namespace operation_detail {
struct QueueState;
}

// A queue that runs Operations on worker threads (or, for main(), on the main thread's event loop),
// honouring their dependencies.
//
// - maxConcurrentOperationCount: at most that many operations execute at once (1 = serial: one at a
//   time, in the order added, among those that are ready). The default (-1) lets up to 64 run.
// - suspended: while true no operation starts; running ones go on. Cancelled operations still leave
//   the queue while it is suspended (they never run), so waiting on a suspended queue after
//   cancelAllOperations() ends.
// - operationCount: operations added and not yet finished (waiting or executing). Observers added
//   with addOperationCountObserver() are called on the main queue with the count read at each
//   change, in the order of the changes.
// - qualityOfService: stored as a hint only.
//
// Destroying a queue cancels the operations that have not started; running ones go on to their end.
// The queue object itself is not copyable; share it by pointer.
// Thread-safe: every member may be called from any thread.
class OperationQueue {
public:
    enum class QualityOfService { UserInteractive, UserInitiated, Default, Utility, Background };

    static constexpr int defaultMaxConcurrentOperationCount = -1;

    explicit OperationQueue(const QString& name = QString());
    ~OperationQueue();

    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // The queue whose operations run on the main thread, one at a time, in the order added.
    static OperationQueue& main();

    // The queue whose operation the calling thread is executing, or nullptr.
    static OperationQueue* current();

    QString name() const;
    void setName(const QString& name);

    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);  // ignored for main()

    bool isSuspended() const;
    void setSuspended(bool suspended);

    QualityOfService qualityOfService() const;
    void setQualityOfService(QualityOfService quality);

    // Adds an operation that is in no queue and has not started; anything else (including nullptr) is
    // ignored with a warning.
    void addOperation(const std::shared_ptr<Operation>& operation);
    // Wraps the block in a BlockOperation and adds it; answers the operation.
    std::shared_ptr<BlockOperation> addOperation(std::function<void()> block);
    // Adds the operations; with waitUntilFinished, returns once all of them have finished (the same
    // main-thread caveat as waitUntilAllOperationsAreFinished applies).
    void addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished);

    void cancelAllOperations();

    // Blocks until the queue holds no operation. Do not call it on the main thread while the queued
    // operations need main-queue work to finish (a sync onto the main queue, a main-queue operation
    // of main()): that waits forever. On a suspended queue it waits until the queue is resumed.
    void waitUntilAllOperationsAreFinished();

    int operationCount() const;
    // The operations of the queue, waiting and executing, in the order added.
    std::vector<std::shared_ptr<Operation>> operations() const;

    // Calls `observer` on the main queue with the current count after each change; answers a token
    // for removal. An observer removed before a pending delivery is not called.
    int addOperationCountObserver(std::function<void(int count)> observer);
    void removeOperationCountObserver(int token);

private:
    struct MainTag {};
    explicit OperationQueue(MainTag);

    std::shared_ptr<operation_detail::QueueState> m_state;
};
