#pragma once

// The program's user defaults live below the model, where the window and the command line share
// them.
#include "platform/foundation/QBUserDefaults.h"
