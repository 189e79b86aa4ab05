#include "model/TaxRateEntity.h"

#include "platform/foundation/VelLogger.h"

// TaxRateEntity has only what its superentities have.
