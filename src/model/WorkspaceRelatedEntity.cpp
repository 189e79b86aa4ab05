/*
 * Reads and writes the workspace link under one key, and asks a function installed for the whole
 * process for the default currency.
 */
#include "model/WorkspaceRelatedEntity.h"

#include "model/WorkspaceEntity.h"

#include "platform/foundation/Installed.h"

namespace {

Installed<WorkspaceRelatedEntity::DefaultCurrencyLookup>& lookup()
{
    // Built on first use, so installing a lookup does not depend on static initialisation order.
    static Installed<WorkspaceRelatedEntity::DefaultCurrencyLookup> instance;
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
    // The local copy keeps the test and the call on the same function.
    const DefaultCurrencyLookup current = lookup().get();
    return current && managedObjectContext() ? current(managedObjectContext()) : QString();
}

void WorkspaceRelatedEntity::setDefaultCurrencyLookup(DefaultCurrencyLookup newLookup)
{
    lookup().set(std::move(newLookup));
}
