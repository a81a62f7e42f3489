/*
 * Builds the plug-in library whose entry point creates MQTTOutput objects.
 */
#include "MQTTOutput.h"
#include "OutputPlugin.h"

QLX_OUTPUT_PLUGIN(MQTTPlugin, MQTTOutput)
