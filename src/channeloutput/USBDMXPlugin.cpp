/*
 * Hands USBDMXOutput to the output plugin macro as USBDMXPlugin.
 */
#include "OutputPlugin.h"
#include "USBDMXOutput.h"

QLX_OUTPUT_PLUGIN(USBDMXPlugin, USBDMXOutput)
