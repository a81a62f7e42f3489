/*
 * Answers the WS281x calls from memory: init notes the channel settings and allocates the LED
 * buffers, render turns those buffers into the bytes each pin would send, and fini frees them. The
 * results collect in one record guarded by recordLock, which record() hands out as a copy. reset()
 * empties it and chooses what later init and render calls answer. Calls answered with an error
 * still raise their counter, but allocate no buffers and add no frame.
 */
#include <ws2811.h>

#include <cstdlib>
#include <iterator>
#include <mutex>

#include "ws2811_recorder.h"

namespace {

// A daemon may render for months on this stand-in: only the latest renders are kept.
constexpr size_t KEPT_FRAMES = 64;

std::mutex recordLock;
ws2811rec::Record current;
ws2811_return_t initAnswer = WS2811_SUCCESS;
ws2811_return_t renderAnswer = WS2811_SUCCESS;

ws2811rec::Channel settingsOf(const ws2811_channel_t& c) {
    ws2811rec::Channel r;
    r.gpio = c.gpionum;
    r.invert = c.invert != 0;
    r.count = c.count;
    r.stripType = c.strip_type;
    r.brightness = c.brightness;
    return r;
}

// Picks each LED's bytes in the order the strip type gives. Type 0x00081000 means shifts 8, 16 and
// 0, so LED 0x00FF8040 goes out as 80 FF 40. A channel without a buffer yields no bytes.
std::vector<uint8_t> wireOf(const ws2811_channel_t& c) {
    const uint32_t type = static_cast<uint32_t>(c.strip_type);
    const int shifts[4] = {static_cast<int>((type >> 16) & 0xFF), static_cast<int>((type >> 8) & 0xFF),
                           static_cast<int>(type & 0xFF), static_cast<int>((type >> 24) & 0xFF)};
    const int bytesPerLed = (type >> 24) ? 4 : 3;
    std::vector<uint8_t> wire;
    for (int led = 0; c.leds && led < c.count; led++) {
        for (int b = 0; b < bytesPerLed; b++) {
            // The mask keeps the shift below 32, since shifting a 32-bit value further is
            // undefined.
            uint32_t value = (c.leds[led] >> (shifts[b] & 31)) & 0xFF;
            // At brightness 127 a value of 200 becomes 200 * 128 / 256 = 100; inverted, it is sent
            // as 155.
            value = (value * (c.brightness + 1u)) >> 8;
            wire.push_back(static_cast<uint8_t>(c.invert ? ~value : value));
        }
    }
    return wire;
}

} // namespace

ws2811_return_t ws2811_init(ws2811_t* ws2811) {
    std::lock_guard<std::mutex> lock(recordLock);
    current.inits++;
    current.freq = ws2811->freq;
    current.dma = ws2811->dmanum;
    for (int i = 0; i < RPI_PWM_CHANNELS; i++)
        current.initChannels[i] = settingsOf(ws2811->channel[i]);
    if (initAnswer != WS2811_SUCCESS)
        return initAnswer;
    // calloc leaves the LEDs dark until the caller sets them. A channel with no LEDs gets a null
    // buffer, which wireOf and free both accept.
    for (ws2811_channel_t& c : ws2811->channel)
        c.leds = c.count > 0 ? static_cast<ws2811_led_t*>(calloc(c.count, sizeof(ws2811_led_t))) : nullptr;
    current.alive = true;
    return WS2811_SUCCESS;
}

ws2811_return_t ws2811_render(ws2811_t* ws2811) {
    std::lock_guard<std::mutex> lock(recordLock);
    current.renders++;
    if (renderAnswer != WS2811_SUCCESS)
        return renderAnswer;
    std::array<ws2811rec::Channel, RPI_PWM_CHANNELS> frame;
    for (int i = 0; i < RPI_PWM_CHANNELS; i++) {
        frame[i] = settingsOf(ws2811->channel[i]);
        frame[i].wire = wireOf(ws2811->channel[i]);
    }
    // Dropping the oldest frame before adding one keeps the list at KEPT_FRAMES, so the last entry
    // is the latest render.
    if (current.frames.size() == KEPT_FRAMES)
        current.frames.erase(current.frames.begin());
    current.frames.push_back(std::move(frame));
    return WS2811_SUCCESS;
}

const char* ws2811_get_return_t_str(const ws2811_return_t state) {
    static const char* const texts[] = {WS2811_RETURN_STATES(WS2811_RETURN_STATES_STRING)};
    // Codes run downwards from 0, so -2 picks text 2. Positive codes and those past the table give
    // an empty string.
    const int index = -static_cast<int>(state);
    return index >= 0 && index < static_cast<int>(std::size(texts)) ? texts[index] : "";
}

void ws2811_fini(ws2811_t* ws2811) {
    std::lock_guard<std::mutex> lock(recordLock);
    current.finis++;
    current.alive = false;
    for (ws2811_channel_t& c : ws2811->channel) {
        free(c.leds);
        // Clearing the pointer makes a repeated fini harmless, because freeing null does nothing.
        c.leds = nullptr;
    }
}

namespace ws2811rec {

void reset(ws2811_return_t initResult, ws2811_return_t renderResult) {
    std::lock_guard<std::mutex> lock(recordLock);
    current = Record{};
    initAnswer = initResult;
    renderAnswer = renderResult;
}

Record record() {
    std::lock_guard<std::mutex> lock(recordLock);
    return current;
}

} // namespace ws2811rec
