/*
 * Delays blocks so that a newer request replaces the pending one: debounce() wraps each block in a
 * work item, remembers it under the mutex and posts it to the main queue.
 */
#include "platform/foundation/QZDebouncer.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchWorkItem.h"

#include <chrono>
#include <cmath>

// NaN, infinite and negative delays become 0, so the duration conversion in debounce() gets a
// finite number.
QZDebouncer::QZDebouncer(double delay) : m_delay(std::isfinite(delay) && delay > 0 ? delay : 0) {}

QZDebouncer::~QZDebouncer()
{
    cancel();
}

void QZDebouncer::debounce(std::function<void()> block)
{
    auto item = std::make_shared<DispatchWorkItem>(std::move(block));
    {
        std::lock_guard lock(m_mutex);
        if (m_workItem)
            m_workItem->cancel();
        m_workItem = item;
    }
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(m_delay));
    DispatchQueue::main().asyncAfter(delay, std::move(item));
}

bool QZDebouncer::cancel()
{
    std::shared_ptr<DispatchWorkItem> item;
    {
        std::lock_guard lock(m_mutex);
        item = std::move(m_workItem);
        m_workItem = nullptr;
    }
    if (!item)
        return false;
    // A block that has run stays in m_workItem, so having an item does not yet mean something was
    // pending.
    const bool wasPending = !item->isCancelled() && !item->isFinished();
    item->cancel();
    return wasPending;
}
