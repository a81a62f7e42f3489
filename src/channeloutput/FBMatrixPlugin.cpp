/*
 * Exposes FBMatrixOutput as an output plugin through the shared macro.
 */
#include "OutputPlugin.h"
#include "channeloutput/FBMatrixOutput.h"

QLX_OUTPUT_PLUGIN(FBMatrixPlugin, FBMatrixOutput)
