#pragma once

#include "model/WorkspaceRelatedEntity.h"

// A tax rate record (part of the model, used by no code).
class TaxRateEntity : public EntityClass<TaxRateEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("TaxRateEntity"); }
};
