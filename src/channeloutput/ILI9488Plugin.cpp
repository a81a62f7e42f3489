/*
 * Hands the ILI9488 panel output class to the plugin macro.
 */
#include "OutputPlugin.h"
#include "channeloutput/ILI9488Output.h"

QLX_OUTPUT_PLUGIN(ILI9488Plugin, ILI9488Output)
