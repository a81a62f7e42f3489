/*
 * Gives every thread its own nesting count, starting at 0.
 */
#include "commands/NestingGuard.h"

thread_local int NestingGuard::depth = 0;
