#pragma once

// The small helpers every part of the system uses, each group in a unit of its own.
#include "dateutils.h"
#include "encoding.h"
#include "fileutils.h"
#include "stringutils.h"
#include "timeutils.h"
#include "urlredaction.h"
