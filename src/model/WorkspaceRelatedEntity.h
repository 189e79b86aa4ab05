#pragma once

#include "model/BaseEntity.h"

#include <QString>

#include <functional>

class WorkspaceEntity;

// The base of every library entity but the workspace.
class WorkspaceRelatedEntity : public EntityClass<WorkspaceRelatedEntity, BaseEntity> {
public:
    static QString entityName() { return QStringLiteral("WorkspaceRelatedEntity"); }

    WorkspaceEntity* workspace() const;
    void setWorkspace(WorkspaceEntity* workspace);

    // The library setting "QBDefaultCurrency" of the library whose store holds the object; a null
    // text when the object belongs to no open library.
    QString defaultCurrencyCode() const;

    // The library layer answers which default currency a context's library has (null text: no
    // open library). Installed by the application when it starts; without it there is none.
    using DefaultCurrencyLookup = std::function<QString(const ManagedObjectContext*)>;
    static void setDefaultCurrencyLookup(DefaultCurrencyLookup lookup);
};
