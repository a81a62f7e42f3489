#include "wled.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common.h"

bool stateChanged = false;
uint8_t lastRandomIndex = 0;
uint16_t ledMaps = 0xFFFF;
char* ledmapNames[16] = {};

namespace {

thread_local WS2812FXExt* currentStrip = nullptr;

std::function<uint32_t()>& engineClock() {
    static std::function<uint32_t()> clock;
    return clock;
}

} // namespace

WS2812FXExt::WS2812FXExt() {
    pushCurrent(this);
    finalizeInit();
    popCurrent();
}

void WS2812FXExt::pushCurrent(WS2812FXExt* s) {
    if (!s) {
        popCurrent();
        return;
    }
    s->previous = currentStrip;
    currentStrip = s;
}

void WS2812FXExt::popCurrent() {
    if (currentStrip)
        currentStrip = currentStrip->previous;
}

WS2812FXExt* strip() {
    if (!currentStrip) {
        // Kept for the life of the thread; never deleted while any code may still hold it.
        thread_local std::unique_ptr<WS2812FXExt> base;
        if (!base)
            base = std::make_unique<WS2812FXExt>();
        currentStrip = base.get();
    }
    return currentStrip;
}

uint32_t get_millisecond_timer() {
    auto& clock = engineClock();
    return clock ? clock() : static_cast<uint32_t>(GetTimeMS());
}

void setEngineClock(std::function<uint32_t()> clock) {
    engineClock() = std::move(clock);
}

int16_t extractModeDefaults(uint8_t mode, const char* key) {
    WS2812FX* s = strip();
    if (mode >= s->modeCount || mode >= s->modeData.size())
        return -1;
    char text[128] = {};
    const char* source = mode == 0 ? "Solid" : s->modeData[mode];
    if (!source)
        return -1;
    strncpy(text, source, sizeof(text) - 1);
    if (!text[0])
        return -1;
    const char* section = strrchr(text, ';');
    if (!section)
        return -1;
    const char* found = strstr(section, key);
    if (!found)
        return -1;
    // The value follows the "=" after the key; a key at the very end has none.
    const char* value = found + strlen(key);
    return static_cast<int16_t>(strtol(*value ? value + 1 : value, nullptr, 10));
}
