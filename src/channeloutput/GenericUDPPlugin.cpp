/*
 * Exposes GenericUDPOutput as an output plugin through the shared macro.
 */
#include "GenericUDPOutput.h"
#include "OutputPlugin.h"

QLX_OUTPUT_PLUGIN(GenericUDPPlugin, GenericUDPOutput)
