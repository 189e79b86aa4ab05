/*
 * Forwards main-queue checks and blocks to DispatchQueue::main(); an empty block is dropped before
 * it reaches the queue.
 */
#include "platform/foundation/VelQueue.h"

#include "platform/foundation/DispatchQueue.h"

bool VelQueue::isMain()
{
    return DispatchQueue::main().isCurrent();
}

void VelQueue::main(std::function<void()> block, bool async)
{
    if (!block)
        return;
    if (async)
        DispatchQueue::main().async(std::move(block));
    else
        DispatchQueue::main().sync(block);
}
