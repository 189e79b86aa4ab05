#include "model/WorkspaceEntity.h"

#include "platform/foundation/VelLogger.h"

// WorkspaceEntity has only what its superentities have.
