/*
 * Keeps one process-wide maker behind a mutex; make() copies it under the lock and calls the copy
 * unlocked, so a maker may itself call setFactory() without deadlock.
 */
#include "model/library/QBSyncEngine.h"

#include <mutex>

namespace {

std::mutex factoryMutex;

QBSyncEngine::Factory& factory()
{
    static QBSyncEngine::Factory instance;
    return instance;
}

}  // namespace

void QBSyncEngine::setFactory(Factory newFactory)
{
    std::lock_guard lock(factoryMutex);
    factory() = std::move(newFactory);
}

std::shared_ptr<QBSyncEngine> QBSyncEngine::make(QBBillvaneLibrary& library)
{
    Factory current;
    {
        std::lock_guard lock(factoryMutex);
        current = factory();
    }
    return current ? current(library) : nullptr;
}
