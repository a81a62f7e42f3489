/*
 * Hands the class USBRenardOutput to the plugin macro as USBRenardPlugin.
 */
#include "OutputPlugin.h"
#include "USBRenardOutput.h"

QLX_OUTPUT_PLUGIN(USBRenardPlugin, USBRenardOutput)
