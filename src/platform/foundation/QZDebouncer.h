#pragma once

#include <functional>
#include <memory>
#include <mutex>

class DispatchWorkItem;

// Runs only the last of a burst of requests: each debounce() cancels the pending block and schedules
// the new one on the main queue `delay` seconds later. So of calls that come closer to each other than
// the delay, only the last block runs, no earlier than `delay` after the last call.
//
// debounce() and cancel() may be called from any thread. Destroying the debouncer cancels the pending
// block (a block that has already started runs to its end).
class QZDebouncer {
public:
    explicit QZDebouncer(double delay);
    ~QZDebouncer();

    QZDebouncer(const QZDebouncer&) = delete;
    QZDebouncer& operator=(const QZDebouncer&) = delete;

    double delay() const { return m_delay; }

    void debounce(std::function<void()> block);

    // Cancels and forgets the pending block, if any; answers whether there was one that had not run.
    bool cancel();

private:
    const double m_delay;
    std::mutex m_mutex;
    std::shared_ptr<DispatchWorkItem> m_workItem;
};
