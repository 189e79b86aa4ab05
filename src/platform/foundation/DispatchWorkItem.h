#pragma once

#include <atomic>
#include <functional>
#include <mutex>

// One block of work that can be handed to a DispatchQueue and cancelled while it waits.
//
// A work item runs at most once. cancel() before the item has started guarantees that the block
// never runs (and releases the block and what it captured at once); cancel() on an item that is
// already running only sets the flag, which the block may test through isCancelled().
// Share it as std::shared_ptr: the queue keeps the item alive until it has run or been dropped.
// All members are thread-safe.
class DispatchWorkItem {
public:
    explicit DispatchWorkItem(std::function<void()> block);
    ~DispatchWorkItem();

    DispatchWorkItem(const DispatchWorkItem&) = delete;
    DispatchWorkItem& operator=(const DispatchWorkItem&) = delete;

    // Runs the block on the calling thread, unless the item was cancelled or has already run.
    void perform();

    // Marks the item cancelled; an item that has not started will never run.
    void cancel();
    bool isCancelled() const;

    // True once the block has run to its end (false for an item cancelled before it started).
    bool isFinished() const;

private:
    enum class State { Pending, Running, Finished, Dropped };

    std::function<void()> m_block;  // touched only by the winner of the Pending transition
    std::atomic<State> m_state{State::Pending};
    std::atomic<bool> m_cancelled{false};
};
