/*
 * Exposes GPIOOutput as an output plugin through the shared macro.
 */
#include "OutputPlugin.h"
#include "channeloutput/GPIOOutput.h"

QLX_OUTPUT_PLUGIN(GPIOPlugin, GPIOOutput)
