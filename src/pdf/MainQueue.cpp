/*
 * Tests three ways of being on the main queue, then runs a block in place or hands it over and
 * waits.
 */
#include "pdf/MainQueue.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"

bool isMainQueue()
{
    if (DispatchQueue::main().isCurrent())
        return true;
    if (OperationQueue::current() == &OperationQueue::main())
        return true;
    const std::optional<DispatchQueue> current = DispatchQueue::current();
    return current && current->isMain();
}

void syncOnMainQueue(const std::function<void()>& block)
{
    // Waiting on the main queue from itself would deadlock.
    if (isMainQueue()) {
        block();
        return;
    }
    DispatchQueue::main().sync(block);
}
