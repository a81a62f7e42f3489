/*
 * Hands LOROutput to the plugin macro under the name LORPlugin.
 */
#include "LOROutput.h"
#include "OutputPlugin.h"

QLX_OUTPUT_PLUGIN(LORPlugin, LOROutput)
