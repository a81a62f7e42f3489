/*
 * Builds the plug-in library whose entry point creates ModelPixelStringsOutput objects.
 */
#include "channeloutput/ModelPixelStringsOutput.h"
#include "channeloutput/OutputPlugin.h"

QLX_OUTPUT_PLUGIN(ModelPixelStringsPlugin, ModelPixelStringsOutput)
