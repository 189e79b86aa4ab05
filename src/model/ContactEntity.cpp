#include "model/ContactEntity.h"

#include "platform/foundation/VelLogger.h"

// ContactEntity has only what its superentities have.
