/*
 * Exposes the PCF8574 output as a plugin through the shared macro.
 */
#include "OutputPlugin.h"
#include "channeloutput/PCF8574Output.h"

QLX_OUTPUT_PLUGIN(PCF8574Plugin, PCF8574Output)
