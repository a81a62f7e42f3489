/*
 * Hands the browser streaming output class to the plugin macro.
 */
#include "OutputPlugin.h"
#include "channeloutput/HTTPVirtualDisplayOutput.h"

QLX_OUTPUT_PLUGIN(HTTPVirtualDisplayPlugin, HTTPVirtualDisplayOutput)
