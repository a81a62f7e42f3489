/*
 * Hands the class USBPixelnetOutput to the plugin macro as USBPixelnetPlugin.
 */
#include "OutputPlugin.h"
#include "USBPixelnetOutput.h"

QLX_OUTPUT_PLUGIN(USBPixelnetPlugin, USBPixelnetOutput)
