/*
 * Makes VirtualDisplayOutput available as a plugin through QLX_OUTPUT_PLUGIN.
 */
#include "OutputPlugin.h"
#include "channeloutput/VirtualDisplayOutput.h"

QLX_OUTPUT_PLUGIN(VirtualDisplayPlugin, VirtualDisplayOutput)
