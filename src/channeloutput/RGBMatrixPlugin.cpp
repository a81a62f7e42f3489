/*
 * Hands RGBMatrixOutput to the plugin macro under the name RGBMatrixPlugin.
 */
#include "OutputPlugin.h"
#include "channeloutput/RGBMatrixOutput.h"

QLX_OUTPUT_PLUGIN(RGBMatrixPlugin, RGBMatrixOutput)
