/*
 * Makes X11PanelMatrixOutput available as a plugin through QLX_OUTPUT_PLUGIN.
 */
#include "OutputPlugin.h"
#include "channeloutput/X11PanelMatrixOutput.h"

QLX_OUTPUT_PLUGIN(X11PanelMatrixPlugin, X11PanelMatrixOutput)
