/*
 * Exposes the PCA9685 output as a plugin through the shared macro.
 */
#include "OutputPlugin.h"
#include "channeloutput/PCA9685Output.h"

QLX_OUTPUT_PLUGIN(PCA9685Plugin, PCA9685Output)
