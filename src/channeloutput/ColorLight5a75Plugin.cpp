/*
 * Hands ColorLight5a75Output to the macro that declares an output plugin.
 */
#include "OutputPlugin.h"
#include "channeloutput/ColorLight5a75Output.h"

QLX_OUTPUT_PLUGIN(ColorLight5a75Plugin, ColorLight5a75Output)
