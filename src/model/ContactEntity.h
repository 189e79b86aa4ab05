#pragma once

#include "model/WorkspaceRelatedEntity.h"

// A contact collection made by the source list.
class ContactEntity : public EntityClass<ContactEntity, WorkspaceRelatedEntity> {
public:
    static QString entityName() { return QStringLiteral("ContactEntity"); }
};
