// The glue the strip engine and its effects rely on: the calling thread's current strip, the engine clock, effect
// defaults from metadata texts and the engine-wide flags.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "FX_fcn.h"

class PixelOverlayModel;

// A strip as the running effects use it; `previous` links the calling thread's stack of current strips.
class WS2812FXExt : public WS2812FX, private PixelSink {
public:
    // A strip without model: used to read the effect table and as a thread's base strip.
    WS2812FXExt();
    // A strip rendering one effect onto the whole model, its pixels placed by `bufferMapping` (0 "Horizontal",
    // 1 "Vertical", 2 "Horizontal Flipped", 3 "Vertical Flipped") and scaled by `brightness` (128 leaves colours
    // unchanged). Returns pushed on the calling thread's stack; the caller pops it.
    WS2812FXExt(PixelOverlayModel* model, int bufferMapping, int brightness, uint8_t mode, uint8_t speed,
                uint8_t intensity, uint8_t palette, uint32_t color1, uint32_t color2, uint32_t color3, uint8_t custom1,
                uint8_t custom2, uint8_t custom3, int check1, int check2, int check3, const std::string& text);
    ~WS2812FXExt() override;

    // One engine pass with this strip current and its own grid in place.
    void renderFrame();

    static void pushCurrent(WS2812FXExt* s);
    static void popCurrent();

    WS2812FXExt* previous = nullptr;
    PixelOverlayModel* model = nullptr;
    int bufferMapping = 0;
    int brightness = 127;

private:
    int sinkLength() const override;
    void sinkSet(int index, uint32_t color) override;
    uint32_t sinkGet(int index) const override;
    void modelCell(int index, int& x, int& y) const;

    // The grid this strip was finalised with; the grid is engine-wide and the last strip built sets it.
    uint16_t gridWidth = 0;
    uint16_t gridHeight = 0;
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

class PixelOverlayModel;

// Serialises everything that touches the engine's shared state: strip construction, passes and deletion.
std::recursive_mutex& engineMutex();

// Sound for the audio-reactive effects: eight slots of measured or simulated audio data.
struct UM_Exchange_Data {
    uint8_t u_size = 8;
    uint8_t* u_type = nullptr;
    void** u_data = nullptr;
};
// This frame's sound: measured from what the SDL output plays, else simulated by `simulationId`. Never null.
UM_Exchange_Data* simulateSound(uint8_t simulationId);
// Within a pass sound is analysed once, however many pixels ask for it; outside passes every call analyses.
void setSoundPass(bool inPass);
// One colour of the sound-reactive palettes 71 and 72.
CRGB getCRGBForBand(int position, uint8_t* bands, int palette);
// Analyses 1024 samples into the measured record (exposed for tests that feed samples directly).
UM_Exchange_Data* processSamples(const float* samples, int sampleRate);

// Seconds between new random palettes.
extern uint8_t randomPaletteChangeTime;
// Local time when the process started.
extern time_t localTime;

int hour(long t);
int minute(long t);
int second(long t);
int day(long t);
int month(long t);
int year(long t);
const char* monthShortStr(uint8_t month);
uint16_t crc16(const unsigned char* data, unsigned int length);
