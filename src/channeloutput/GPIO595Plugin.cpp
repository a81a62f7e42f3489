/*
 * Exposes GPIO595Output as an output plugin through the shared macro.
 */
#include "OutputPlugin.h"
#include "channeloutput/GPIO595Output.h"

QLX_OUTPUT_PLUGIN(GPIO595Plugin, GPIO595Output)
