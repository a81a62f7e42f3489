/*
 * Exposes GenericSerialOutput as an output plugin through the shared macro.
 */
#include "GenericSerialOutput.h"
#include "OutputPlugin.h"

QLX_OUTPUT_PLUGIN(GenericSerialPlugin, GenericSerialOutput)
