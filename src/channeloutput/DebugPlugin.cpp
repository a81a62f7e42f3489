/*
 * Hands DebugOutput to the macro that declares an output plugin.
 */
#include "DebugOutput.h"
#include "OutputPlugin.h"

QLX_OUTPUT_PLUGIN(DebugPlugin, DebugOutput)
