#pragma once

#include <QVariant>

#include <cstdint>
#include <functional>

// Runs work that reports its result through a done callback, and waits for that result on the calling
// (background) thread as if it were an ordinary call.
//
// The work runs on a process-wide operation queue and is given the done callback; it calls it once
// with the result (an invalid QVariant for none), from its own thread or any thread it hands the work
// to, before or after the work block returns. The caller's thread blocks until then.
//
// Failures are raised on the caller's thread:
// - QBProcessException "main_thread" when called on the main thread (nothing is queued);
// - QBProcessException "timeout" when `timeoutInSeconds` (0 = no limit) passed before done was called;
//   the work is not cancelled, and whatever it reports later is dropped;
// - QBProcessException "done_missing" when every copy of the done callback was dropped without being
//   called (for work that returns without calling or keeping it, that is when it returns);
// - the work's own exception, rethrown, when the work block threw before done was called.
// A done callback arriving after the wait has ended is ignored; it is always safe to call.
class QBProcess {
public:
    using Done = std::function<void(const QVariant& result)>;
    using Work = std::function<void(Done done)>;

    QBProcess() = delete;

    static QVariant processAsyncOperation(Work work, std::uint64_t timeoutInSeconds);
    static QVariant processAsyncOperation(Work work);
    static QVariant handleAsyncOperation(Work work, std::uint64_t timeoutInSeconds);
};
