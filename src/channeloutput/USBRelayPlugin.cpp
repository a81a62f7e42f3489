/*
 * Hands the class USBRelayOutput to the plugin macro as USBRelayPlugin.
 */
#include "OutputPlugin.h"
#include "USBRelayOutput.h"

QLX_OUTPUT_PLUGIN(USBRelayPlugin, USBRelayOutput)
