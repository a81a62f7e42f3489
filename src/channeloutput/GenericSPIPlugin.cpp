/*
 * Exposes GenericSPIOutput as an output plugin through the shared macro.
 */
#include "OutputPlugin.h"
#include "channeloutput/GenericSPIOutput.h"

QLX_OUTPUT_PLUGIN(GenericSPIPlugin, GenericSPIOutput)
