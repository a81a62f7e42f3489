/*
 * Hands the class SpixelsOutput to the QLX_OUTPUT_PLUGIN macro under the name SpixelsPlugin.
 */
#include "channeloutput/OutputPlugin.h"
#include "channeloutput/SpixelsOutput.h"

QLX_OUTPUT_PLUGIN(SpixelsPlugin, SpixelsOutput)
