/*
 * Hands LOREnhancedOutput to the plugin macro under the name LOREnhancedPlugin.
 */
#include "LOREnhancedOutput.h"
#include "OutputPlugin.h"

QLX_OUTPUT_PLUGIN(LOREnhancedPlugin, LOREnhancedOutput)
