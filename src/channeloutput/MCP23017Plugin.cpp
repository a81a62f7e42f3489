/*
 * Hands MCP23017Output to the plugin macro under the name MCP23017Plugin.
 */
#include "OutputPlugin.h"
#include "channeloutput/MCP23017Output.h"

QLX_OUTPUT_PLUGIN(MCP23017Plugin, MCP23017Output)
