// The strip engine: a strip of segments whose effects are rendered once per frame by `service`.
#pragma once

#include <cstdint>
#include <vector>

#include "Bus.h"
#include "FastLED.h"
#include "Segment.h"

// An effect: renders the current segment of the calling thread's strip and returns ms until its next run.
using mode_ptr = uint16_t (*)();

// Panel of a matrix: where it sits in the grid, its size and how its pixels run.
// Sizes are 16-bit so that models wider or taller than 255 pixels fill their whole grid.
struct Panel {
    uint16_t xOffset = 0;
    uint16_t yOffset = 0;
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t options = 0;
};

class WS2812FX {
public:
    // Effect ids whose runs do not count in `call`.
    static constexpr uint8_t uncountedMode = 82;
    static constexpr uint8_t defaultModeCount = 188;
    // The largest strip: pixel indices and lengths are 16-bit.
    static constexpr uint32_t maxLength = 65535;

    static WS2812FX* instance;

    bool useLedsArray = false;
    uint8_t paletteFade = 0;
    uint8_t paletteBlend = 0;
    uint8_t milliampsPerLed = 55;
    uint16_t ablMilliampsMax = 1500;
    uint16_t currentMilliamps = 0;
    uint32_t now = 0;
    uint32_t timebase = 0;
    bool isMatrix = false;
    uint8_t panels = 1;
    std::vector<Panel> panel;
    CRGBPalette16 currentPalette;
    std::vector<CRGBPalette16> customPalettes;
    uint32_t currentColors[3] = {0, 0, 0};
    uint16_t virtualSegmentLength = 0;
    std::vector<Segment> segments;
    uint16_t length = 30;
    uint8_t brightness = 127;
    uint16_t transitionDur = 750;
    uint8_t targetFps = 42;
    uint16_t frameTime = 1000 / 42;
    uint16_t cumulativeFps = 2;
    bool isServicing = false;
    bool triggered = false;
    uint8_t modeCount = defaultModeCount;
    std::vector<mode_ptr> modeFunctions;
    std::vector<const char*> modeData;
    void (*showCallback)() = nullptr;
    uint16_t* customMappingTable = nullptr;
    uint32_t customMappingSize = 0;
    uint32_t lastShow = 0;
    uint8_t segmentIndex = 0;
    uint8_t mainSegment = 0;
    Bus bus;

    WS2812FX();
    WS2812FX(const WS2812FX&) = delete;
    WS2812FX& operator=(const WS2812FX&) = delete;
    virtual ~WS2812FX();

    // Sizes the strip from its bus; false (and every segment disabled) when the bus is longer than 16-bit indices
    // reach.
    bool finalizeInit();
    void service();
    void show();
    void setBrightness(uint8_t value, bool direct = false);
    void estimateCurrentAndLimitBri();
    void setTargetFps(uint8_t fps);
    uint16_t getFps() const;

    // The effect table.
    void setupEffectData();

    // Segment list.
    void resetSegments(bool boundsOnly = false);
    void purgeSegments(bool force = false);
    void fixInvalidSegments();
    void makeAutoSegments(bool forceReset = false);
    void setSegment(uint8_t id, uint16_t start, uint16_t stop, uint8_t grouping = 1, uint8_t spacing = 0,
                    uint16_t offset = UINT16_MAX, uint16_t startY = 0, uint16_t stopY = 1);
    Segment& getSegment(uint8_t id);
    Segment& getMainSegment() { return getSegment(mainSegment); }
    void setMainSegmentId(uint8_t id);
    uint8_t getFirstSelectedSegId();
    uint8_t getLastActiveSegmentId();
    uint8_t getActiveSegmentsNum();
    uint8_t getSegmentsNum() const { return static_cast<uint8_t>(segments.size()); }
    uint8_t setPixelSegment(uint8_t id);
    void restartRuntime();
    bool checkSegmentAlignment();

    // Whole-strip setters.
    void setMode(uint8_t segmentId, uint8_t effectId);
    void setColor(uint8_t slot, uint32_t colour);
    void setCCT(uint16_t value);
    void setTransitionMode(bool enabled);

    // Physical pixels and grid cells.
    void setPixelColor(int index, uint32_t colour);
    uint32_t getPixelColor(uint16_t index);
    void setRange(uint16_t first, uint16_t last, uint32_t colour);
    void setPixelColorXY(int x, int y, uint32_t colour);
    uint32_t getPixelColorXY(uint16_t x, uint16_t y);

    uint16_t getLengthTotal() const;
    uint16_t getLengthPhysical() const { return static_cast<uint16_t>(bus.getLength()); }
    bool isUpdating() const { return true; }
    bool hasRGBWBus() const { return false; }
    bool hasCCTBus() const { return false; }
    void enumerateLedmaps();
    void setUpMatrix();
    void loadCustomPalettes() {}
    bool deserializeMap(uint8_t) { return false; }

private:
    uint16_t minShowDelay() const { return frameTime < 16 ? 8 : 15; }
    void renderSegment(Segment& seg, uint32_t nowUp);
    void clearMappingTable();
};
