/*
 * Keeps the process-wide application delegate behind a mutex and supplies the plain one until
 * another is installed.
 */
#include "model/library/QBAppDelegateServices.h"

#include "model/library/QBLibraryController.h"

#include <mutex>

namespace {

std::mutex delegateMutex;

// Both callers hold delegateMutex, which guards replacing the pointer.
std::shared_ptr<QBAppDelegateServices>& installed()
{
    static std::shared_ptr<QBAppDelegateServices> delegate = std::make_shared<QBAppDelegateServices>();
    return delegate;
}

}  // namespace

QBAppDelegateServices::~QBAppDelegateServices() = default;

void QBAppDelegateServices::openURLs(const QList<QUrl>& urls)
{
    QBLibraryController* controller = QBLibraryController::shared();
    if (urls.isEmpty() || !controller)
        return;
    controller->openDocumentWithContentsOfURL(urls.constLast(), true, {});
}

QBAppDelegateServices& QBAppDelegateServices::shared()
{
    std::lock_guard lock(delegateMutex);
    // The reference outlives the lock. Do not keep it across setShared(), which may destroy the
    // delegate it refers to.
    return *installed();
}

void QBAppDelegateServices::setShared(std::shared_ptr<QBAppDelegateServices> delegate)
{
    std::lock_guard lock(delegateMutex);
    installed() = delegate ? std::move(delegate) : std::make_shared<QBAppDelegateServices>();
}
