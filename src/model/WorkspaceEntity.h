#pragma once

#include "model/BaseEntity.h"

// A workspace record of the model; no part of the system makes one.
class WorkspaceEntity : public EntityClass<WorkspaceEntity, BaseEntity> {
public:
    static QString entityName() { return QStringLiteral("WorkspaceEntity"); }
};
