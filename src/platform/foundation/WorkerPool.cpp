/*
 * Hands each task to one QThreadPool, made on first use; the function-local static makes that
 * creation thread-safe.
 */
#include "platform/foundation/WorkerPool_p.h"

#include <QThreadPool>

namespace {

QThreadPool* pool()
{
    static QThreadPool* const instance = [] {
        auto* p = new QThreadPool;  // never deleted: see the header
        p->setMaxThreadCount(512);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return instance;
}

}  // namespace

void WorkerPool::run(std::function<void()> task)
{
    pool()->start(std::move(task));
}
