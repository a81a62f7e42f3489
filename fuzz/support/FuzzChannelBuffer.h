#pragma once

#include <cstdint>

// The channel buffer as the daemon holds it (QLXD_MAX_CHANNELS, every byte 0x5a, then the spare channels as the
// daemon sets them), ending at an inaccessible page and starting after one: an output that reads or writes outside it
// stops the run at that access. Created on the first call.
uint8_t* FuzzChannelBuffer();
