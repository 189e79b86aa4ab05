#include "sync/SyncServices.h"

#include "model/library/QBSyncEngine.h"
#include "sync/SyncDataObserverCRDT.h"

void installSyncEngine()
{
    QBSyncEngine::setFactory([](QBBillvaneLibrary& library) -> std::shared_ptr<QBSyncEngine> {
        return std::make_shared<SyncDataObserverCRDT>(library);
    });
}
