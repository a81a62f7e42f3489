/*
 * Hands the class RPIWS281xOutput to the QLX_OUTPUT_PLUGIN macro under the name RPIWS281xPlugin.
 */
#include "channeloutput/OutputPlugin.h"
#include "channeloutput/RPIWS281xOutput.h"

QLX_OUTPUT_PLUGIN(RPIWS281xPlugin, RPIWS281xOutput)
