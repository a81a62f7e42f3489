/*
 * Names DPIPixelsOutput as the output class behind DPIPixelsOutputPlugin.
 */
#include "channeloutput/OutputPlugin.h"
#include "non-gpl/DPIPixels/DPIPixelsOutput.h"

QLX_OUTPUT_PLUGIN(DPIPixelsOutputPlugin, DPIPixelsOutput)
