#include "model/WorkspaceRelatedEntity.h"

#include "model/WorkspaceEntity.h"

#include <mutex>

namespace {

std::mutex lookupMutex;
WorkspaceRelatedEntity::DefaultCurrencyLookup& lookup()
{
    static WorkspaceRelatedEntity::DefaultCurrencyLookup instance;
    return instance;
}

}  // namespace

WorkspaceEntity* WorkspaceRelatedEntity::workspace() const
{
    return entityCast<WorkspaceEntity>(objectForKey(QStringLiteral("workspace")));
}

void WorkspaceRelatedEntity::setWorkspace(WorkspaceEntity* workspace) { putObject(QStringLiteral("workspace"), workspace); }

QString WorkspaceRelatedEntity::defaultCurrencyCode() const
{
    DefaultCurrencyLookup current;
    {
        std::lock_guard lock(lookupMutex);
        current = lookup();
    }
    return current && managedObjectContext() ? current(managedObjectContext()) : QString();
}

void WorkspaceRelatedEntity::setDefaultCurrencyLookup(DefaultCurrencyLookup newLookup)
{
    std::lock_guard lock(lookupMutex);
    lookup() = std::move(newLookup);
}
