#include "pdf/SmartPDFWorkers_p.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace {

QThreadPool* s_workers = nullptr;

// Idle workers wait for their expiry; one ending while exit() runs the static destructors would
// tear down its thread data against a half-destroyed Qt. Joined here, none is left by then.
void joinWorkers()
{
    if (s_workers)
        s_workers->waitForDone();
}

// One call of forEachIndex. Workers keep it alive through a shared pointer, so one that starts
// late finds the indices used up and leaves without touching the caller's work. It owns nothing
// of the caller's.
struct Batch
{
    const std::function<void(qsizetype)>* work = nullptr;
    qsizetype count = 0;
    std::atomic<qsizetype> next{0};

    std::mutex mutex;
    std::condition_variable finished;
    qsizetype done = 0;
    std::exception_ptr error;
};

void drain(Batch& batch)
{
    for (;;) {
        const qsizetype i = batch.next.fetch_add(1);
        if (i >= batch.count)
            return;
        std::exception_ptr error;
        try {
            (*batch.work)(i);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(batch.mutex);
        if (error && !batch.error) {
            batch.error = std::move(error);
            // The indices nobody has begun are given up: count them done at once.
            const qsizetype untaken = batch.next.exchange(batch.count);
            if (untaken < batch.count)
                batch.done += batch.count - untaken;
        }
        if (++batch.done >= batch.count)
            batch.finished.notify_all();
    }
}

}  // namespace

QThreadPool& smartPDFWorkers()
{
    static QThreadPool* pool = [] {
        auto* workers = new QThreadPool();
        workers->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4) - 1);
        workers->setExpiryTimeout(10000);
        s_workers = workers;
        qAddPostRoutine(joinWorkers);
        return workers;
    }();
    return *pool;
}

namespace smart_pdf_detail {

void forEachIndex(qsizetype count, const std::function<void(qsizetype)>& work)
{
    if (count <= 0)
        return;
    auto batch = std::make_shared<Batch>();
    batch->work = &work;
    batch->count = count;

    // Only free workers are asked: nothing waits in the pool's queue, and the calling thread
    // does whatever they do not take.
    QThreadPool& pool = smartPDFWorkers();
    const qsizetype helpers = std::min<qsizetype>(pool.maxThreadCount(), count - 1);
    for (qsizetype h = 0; h < helpers; ++h) {
        if (!pool.tryStart([batch] { drain(*batch); }))
            break;
    }
    drain(*batch);

    std::exception_ptr error;
    {
        std::unique_lock lock(batch->mutex);
        batch->finished.wait(lock, [&] { return batch->done >= batch->count; });
        error = std::exchange(batch->error, nullptr);
    }
    if (error)
        std::rethrow_exception(error);
}

}  // namespace smart_pdf_detail
