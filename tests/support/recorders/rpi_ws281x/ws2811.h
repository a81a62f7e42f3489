#pragma once

// The part of the Raspberry Pi WS281x library the PWM pixel output uses: one control block with two PWM channels,
// set up, rendered and released. Nothing drives real pins here; ws2811_recorder.h shows what they would send.

#include <cstdint>

// Channels of one control block.
constexpr int WS2811_CHANNELS = 2;

// One LED's bytes; the strip type says which shifts of it go out, in which order.
typedef uint32_t ws2811_led_t;

typedef struct {
    int gpionum;
    int invert;
    int count;
    // Bytes 2, 1 and 0 hold the shifts of the first three bytes sent per LED, byte 3 the shift of a fourth; a
    // strip type whose byte 3 is 0 sends three bytes per LED.
    int strip_type;
    // count LEDs, allocated by ws2811_init and freed by ws2811_fini.
    ws2811_led_t* leds;
    // Every byte sent is scaled by (brightness + 1) / 256, so 255 sends it unchanged.
    uint8_t brightness;
} ws2811_channel_t;

typedef struct {
    uint32_t freq;
    int dmanum;
    ws2811_channel_t channel[WS2811_CHANNELS];
} ws2811_t;

typedef enum {
    WS2811_SUCCESS = 0,
    WS2811_ERROR_GENERIC = -1,
    WS2811_ERROR_OUT_OF_MEMORY = -2,
    WS2811_ERROR_HW_NOT_SUPPORTED = -3,
} ws2811_return_t;

// Allocates each channel's LED buffer for its count and takes the hardware; WS2811_SUCCESS or an error code.
ws2811_return_t ws2811_init(ws2811_t* ws2811);
// Sends both channels' LEDs.
ws2811_return_t ws2811_render(ws2811_t* ws2811);
// Releases the hardware and the LED buffers.
void ws2811_fini(ws2811_t* ws2811);
