#pragma once

#include "platform/store/ManagedObjectModel.h"

#include <memory>

// The entity model of a library: BaseEntity at the root, WorkspaceEntity and
// WorkspaceRelatedEntity below it, every other entity below WorkspaceRelatedEntity, each made of
// the class of its name. Made once per process; safe to share.
std::shared_ptr<const ManagedObjectModel> libraryManagedObjectModel();
