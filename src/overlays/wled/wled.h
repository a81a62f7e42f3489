// The glue the strip engine and its effects rely on: the calling thread's current strip, the engine clock, effect
// defaults from metadata texts and the engine-wide flags.
#pragma once

#include <cstdint>
#include <functional>

#include "FX_fcn.h"

// A strip as the running effects use it; `previous` links the calling thread's stack of current strips.
class WS2812FXExt : public WS2812FX {
public:
    // A strip without model: used to read the effect table and as a thread's base strip.
    WS2812FXExt();

    static void pushCurrent(WS2812FXExt* s);
    static void popCurrent();

    WS2812FXExt* previous = nullptr;
};

// The calling thread's current strip; a thread with none gets a base strip that lives as long as the thread.
WS2812FXExt* strip();

// The engine's clock in ms.
uint32_t get_millisecond_timer();
// Replaces the engine's clock (tests step it by hand); an empty function restores the real one.
void setEngineClock(std::function<uint32_t()> clock);

// A default value from the metadata text of an effect of the current strip; -1 when not defined.
int16_t extractModeDefaults(uint8_t mode, const char* key);

// Set whenever a user-visible segment setting changes.
extern bool stateChanged;
// Last colour-wheel position of `setRandomColor`.
extern uint8_t lastRandomIndex;
// Bit set of the pixel maps and their names; only the default map exists.
extern uint16_t ledMaps;
extern char* ledmapNames[16];
