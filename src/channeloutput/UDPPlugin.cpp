/*
 * Hands UDPOutput to the output plugin macro as UDPPlugin.
 */
#include "OutputPlugin.h"
#include "UDPOutput.h"

QLX_OUTPUT_PLUGIN(UDPPlugin, UDPOutput)
