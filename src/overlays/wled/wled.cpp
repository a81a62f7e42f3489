/*
 * Keeps the per-thread stack of current strips and offers the engine its clock, effect defaults,
 * calendar fields and a checksum. strip() returns the top of the calling thread's stack and builds
 * a base strip when there is none. The stack is linked through each strip's previous pointer, so
 * pushes and pops must pair up on the same thread.
 */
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

// Read for every pixel drawn: the library is loaded with the program, so the fixed thread-local model applies and
// spares a lookup call per read.
thread_local WS2812FXExt* currentStrip __attribute__((tls_model("initial-exec"))) = nullptr;

// A function-local static is built on first use, so the clock is ready even for calls made during
// static initialisation.
std::function<uint32_t()>& engineClock() {
    static std::function<uint32_t()> clock;
    return clock;
}

} // namespace

WS2812FXExt::WS2812FXExt() {
    // Current before finalizeInit runs, so that a call to strip() from in there finds this object
    // instead of starting to build a base strip.
    pushCurrent(this);
    finalizeInit();
    popCurrent();
}

// Null acts as a pop. A strip has one previous link, so it must not be pushed again while still on
// a stack.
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
    // Only the part after the last semicolon is searched: with key "sx", a text ending in
    // ";sx=120" gives 120.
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

time_t localTime = time(nullptr);

namespace {

tm brokenDown(long t) {
    time_t value = static_cast<time_t>(t);
    tm out{};
    localtime_r(&value, &out);
    return out;
}

const char* const monthShortNames_P[13] = {"Err", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

int hour(long t) {
    return brokenDown(t).tm_hour;
}

int minute(long t) {
    return brokenDown(t).tm_min;
}

int second(long t) {
    return brokenDown(t).tm_sec;
}

int day(long t) {
    return brokenDown(t).tm_mday;
}

int month(long t) {
    return brokenDown(t).tm_mon;
}

int year(long t) {
    return brokenDown(t).tm_year;
}

// Numbers above 12 share the "Err" entry with 0.
const char* monthShortStr(uint8_t month) {
    return monthShortNames_P[month <= 12 ? month : 0];
}

// Works byte by byte without a lookup table; empty input returns a fixed value.
uint16_t crc16(const unsigned char* data, unsigned int length) {
    if (length == 0)
        return 0x1D0F;
    uint16_t crc = 0xFFFF;
    for (unsigned int i = 0; i < length; i++) {
        uint8_t x = static_cast<uint8_t>(data[i] ^ (crc >> 8));
        x ^= x >> 4;
        crc = static_cast<uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
    }
    return crc;
}
