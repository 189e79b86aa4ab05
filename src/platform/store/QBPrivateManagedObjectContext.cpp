#include "platform/store/QBPrivateManagedObjectContext.h"

#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/foundation/VelQueue.h"
#include "platform/store/StoreError.h"

// ---------------------------------------------------------------------------------------------
// Saving through the "Safe Database" queue


QBPrivateManagedObjectContext::QBPrivateManagedObjectContext()
    : ManagedObjectContext(ConcurrencyType::PrivateQueue)
{
}

std::shared_ptr<QBPrivateManagedObjectContext> QBPrivateManagedObjectContext::make(
    std::shared_ptr<ManagedObjectContext> parent)
{
    std::shared_ptr<QBPrivateManagedObjectContext> context(new QBPrivateManagedObjectContext());
    context->setParentContext(std::move(parent));
    return context;
}

DispatchQueue QBPrivateManagedObjectContext::saveQueue()
{
    static const DispatchQueue queue(QStringLiteral("Safe Database"));
    return queue;
}

Result<void> QBPrivateManagedObjectContext::qzSaveToParent(ChangeOrigin origin)
{
    if (VelQueue::isMain()) {
        // Waiting here for the save queue while another save on it waits for the main queue would
        // never end.
        velAssert(false, "![VelQueue isMain]");
        logWarn(QStringLiteral("qzSaveToParent refused on the main thread; the changes stay in the private context"));
        return StoreError::make(StoreError::InvalidRequest,
                                QStringLiteral("qzSaveToParent must not run on the main thread"));
    }
    std::weak_ptr<ManagedObjectContext> weak = weak_from_this();
    Result<void> outcome;
    saveQueue().sync([&] {
        auto self = std::static_pointer_cast<QBPrivateManagedObjectContext>(weak.lock());
        if (!self)
            return;
        self->processPendingChanges();
        if (!self->qzSaveAndHandleError(origin)) {
            outcome = StoreError::make(StoreError::SqlFailed, QStringLiteral("Saving the private context failed"));
            return;
        }
        std::shared_ptr<ManagedObjectContext> parent = self->parentContext();
        if (!parent)
            return;
        bool parentSaved = true;
        parent->performAndWait([&] { parentSaved = parent->qzSaveAndHandleError(); });
        if (!parentSaved)
            outcome = StoreError::make(StoreError::SqlFailed, QStringLiteral("Saving the parent context failed"));
    });
    return outcome;
}
