/*
 * Hands ControlChannelOutput to the macro that declares an output plugin.
 */
#include "ControlChannelOutput.h"
#include "OutputPlugin.h"

QLX_OUTPUT_PLUGIN(ControlChannelOutputPlugin, ControlChannelOutput)
