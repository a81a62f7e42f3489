/*
 * Registers UDMXOutput as an output plugin through the QLX_OUTPUT_PLUGIN macro.
 */
#include "OutputPlugin.h"
#include "UDMXOutput.h"

QLX_OUTPUT_PLUGIN(UDMXPlugin, UDMXOutput)
