/*
 * Makes X11MatrixOutput available as a plugin through QLX_OUTPUT_PLUGIN.
 */
#include "OutputPlugin.h"
#include "channeloutput/X11MatrixOutput.h"

QLX_OUTPUT_PLUGIN(X11MatrixPlugin, X11MatrixOutput)
