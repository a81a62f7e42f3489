/*
 * Hands MAX7219MatrixOutput to the plugin macro under the name MAX7219MatrixPlugin.
 */
#include "OutputPlugin.h"
#include "channeloutput/MAX7219MatrixOutput.h"

QLX_OUTPUT_PLUGIN(MAX7219MatrixPlugin, MAX7219MatrixOutput)
