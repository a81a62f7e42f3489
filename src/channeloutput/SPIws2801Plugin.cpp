/*
 * Hands the class SPIws2801Output to the QLX_OUTPUT_PLUGIN macro under the name SPIws2801Plugin.
 */
#include "OutputPlugin.h"
#include "channeloutput/SPIws2801Output.h"

QLX_OUTPUT_PLUGIN(SPIws2801Plugin, SPIws2801Output)
