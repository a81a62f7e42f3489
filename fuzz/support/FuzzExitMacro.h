#pragma once

// Included first into a unit whose exit calls end the run instead of the process (see FuzzExit.h).
#include <cstdlib>

#include "FuzzExit.h"

#define exit(status) FuzzExitInstead(status)
