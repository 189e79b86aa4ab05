#include "platform/foundation/QBProcess.h"

#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/QBProcessException.h"
#include "platform/foundation/VelQueue.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// One call's state, owned jointly by the waiting caller, the queued work and every copy of the done
// callback, so whichever lets go last frees it. The first outcome settles the call; anything after
// it, or after the caller stopped waiting, is dropped.
class CallState {
public:
    enum class Outcome { None, Result, Error, DoneMissing };

    void settleResult(const QVariant& result)
    {
        std::lock_guard lock(m_mutex);
        if (!settleLocked(Outcome::Result))
            return;
        m_result = result;
    }

    void settleError(std::exception_ptr error)
    {
        std::lock_guard lock(m_mutex);
        if (!settleLocked(Outcome::Error))
            return;
        m_error = std::move(error);
    }

    void settleDoneMissing()
    {
        std::lock_guard lock(m_mutex);
        settleLocked(Outcome::DoneMissing);
    }

    // Waits for the outcome; a zero timeout waits as long as it takes. Throws as the class says.
    QVariant wait(std::uint64_t timeoutInSeconds)
    {
        // Beyond a century a limit means nothing, and the sum with the clock would overflow.
        constexpr std::uint64_t kLongestLimit = 100ULL * 366 * 24 * 3600;
        std::unique_lock lock(m_mutex);
        const auto settled = [this] { return m_outcome != Outcome::None; };
        if (timeoutInSeconds == 0 || timeoutInSeconds > kLongestLimit)
            m_changed.wait(lock, settled);
        else
            m_changed.wait_for(lock, std::chrono::seconds(static_cast<std::int64_t>(timeoutInSeconds)), settled);
        m_waitEnded = true;
        switch (m_outcome) {
        case Outcome::None:
            throw QBProcessException::timeout();
        case Outcome::Result:
            return m_result;
        case Outcome::Error:
            std::rethrow_exception(m_error);
        case Outcome::DoneMissing:
            throw QBProcessException::doneMissing();
        }
        return {};
    }

private:
    bool settleLocked(Outcome outcome)
    {
        if (m_outcome != Outcome::None || m_waitEnded)
            return false;
        m_outcome = outcome;
        m_changed.notify_one();
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Outcome m_outcome = Outcome::None;
    bool m_waitEnded = false;
    QVariant m_result;
    std::exception_ptr m_error;
};

// Lives inside the done callback: when its last copy goes away without a call, the call can no
// longer be completed, which is reported as "done_missing".
class DoneToken {
public:
    explicit DoneToken(std::shared_ptr<CallState> state) : m_state(std::move(state)) {}
    ~DoneToken() { m_state->settleDoneMissing(); }  // ignored when something settled first
    DoneToken(const DoneToken&) = delete;
    DoneToken& operator=(const DoneToken&) = delete;

    void done(const QVariant& result) { m_state->settleResult(result); }

private:
    std::shared_ptr<CallState> m_state;
};

OperationQueue& sharedQueue()
{
    static OperationQueue* const queue = new OperationQueue;  // default settings, lives for the process
    return *queue;
}

}  // namespace

QVariant QBProcess::processAsyncOperation(Work work, std::uint64_t timeoutInSeconds)
{
    return handleAsyncOperation(std::move(work), timeoutInSeconds);
}

QVariant QBProcess::processAsyncOperation(Work work)
{
    return handleAsyncOperation(std::move(work), 0);
}

QVariant QBProcess::handleAsyncOperation(Work work, std::uint64_t timeoutInSeconds)
{
    OperationQueue& queue = sharedQueue();
    if (VelQueue::isMain())
        throw QBProcessException::mainThread();

    auto state = std::make_shared<CallState>();
    queue.addOperation([state, work = std::move(work)] {
        Done done;
        {
            auto token = std::make_shared<DoneToken>(state);
            done = [token](const QVariant& result) { token->done(result); };
        }
        try {
            if (work)
                work(done);
        } catch (...) {
            state->settleError(std::current_exception());
        }
        // Let go of this copy only now, so an exception is reported as such rather than as a
        // missing done; copies the work handed on keep the call open until they report or go away.
        done = nullptr;
    });
    return state->wait(timeoutInSeconds);
}
