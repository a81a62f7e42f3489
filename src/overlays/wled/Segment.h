// One segment of a strip: a pixel range (or a rectangle on a matrix) with its own effect, colours, parameters,
// options and effect state. Effects draw through it in virtual pixels, which it maps onto the strip's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FastLED.h"

// State kept from before a change while a transition fades it in.
struct Transition {
    uint32_t colorT[3] = {0, 0, 0};
    uint8_t briT = 0;
    uint8_t cctT = 0;
    CRGBPalette16 palT;
    uint8_t prevPaletteBlends = 0;
    uint8_t modeP = 0;
    uint32_t start = 0;
    uint16_t dur = 0;
};

// Bits of `Segment::options`.
enum SegmentOption : uint8_t {
    SEG_OPTION_SELECTED = 0,
    SEG_OPTION_REVERSED = 1,
    SEG_OPTION_ON = 2,
    SEG_OPTION_MIRROR = 3,
    SEG_OPTION_FREEZE = 4,
    SEG_OPTION_RESET = 5,
    SEG_OPTION_TRANSITIONAL = 6,
    SEG_OPTION_REVERSED_Y = 7,
    SEG_OPTION_MIRROR_Y = 8,
    SEG_OPTION_TRANSPOSED = 9,
};

// 1D-to-2D expansion modes (`map1D2D`).
enum M12 : uint8_t {
    M12_Pixels = 0,
    M12_pBar = 1,
    M12_pArc = 2,
    M12_pCorner = 3,
    M12_jMap = 4,
    M12_sCircle = 5,
    M12_sBlock = 6,
};

class Segment {
public:
    uint16_t start = 0;
    uint16_t stop = 0;
    uint16_t offset = 0;
    uint8_t speed = 128;
    uint8_t intensity = 128;
    uint8_t palette = 0;
    uint8_t mode = 0;
    uint16_t options = (1u << SEG_OPTION_SELECTED) | (1u << SEG_OPTION_ON);
    uint8_t grouping = 1;
    uint8_t spacing = 0;
    uint8_t opacity = 255;
    uint32_t colors[3] = {0xFFAA00, 0, 0};
    uint8_t cct = 127;
    uint8_t custom1 = 128;
    uint8_t custom2 = 128;
    uint8_t custom3 = 16; // 5 bits
    bool check1 = false;
    bool check2 = false;
    bool check3 = false;
    // Rows are 16-bit like columns, so a tall matrix is never cut at 255 rows.
    uint16_t startY = 0;
    uint16_t stopY = 1;
    char* name = nullptr;
    uint32_t nextTime = 0;
    uint32_t step = 0;
    uint32_t call = 0;
    uint16_t aux0 = 0;
    uint16_t aux1 = 0;
    uint8_t* data = nullptr;
    CRGB* leds = nullptr;
    std::unique_ptr<uint8_t> jMap;
    uint8_t capabilities = 0;
    uint16_t dataLen = 0;
    Transition* transition = nullptr;

    // Process-wide: the matrix size of the last finalised strip, the shared pixel buffer and the effect data in use.
    static uint16_t maxWidth;
    static uint16_t maxHeight;
    static CRGB* _globalLeds;
    static uint16_t _usedSegmentData;
    // Effect data of all segments together stays below this many bytes.
    static constexpr uint32_t dataBudget = 32768;

    Segment(uint16_t sStart = 0, uint16_t sStop = 30, uint16_t sStartY = 0, uint16_t sStopY = 1);
    Segment(const Segment& other);
    Segment(Segment&& other) noexcept;
    Segment& operator=(const Segment& other);
    Segment& operator=(Segment&& other) noexcept;
    ~Segment();

    // Options.
    bool getOption(uint8_t bit) const { return (options >> bit) & 1; }
    void setOption(uint8_t bit, bool value);
    uint8_t map1D2D() const { return (options >> 10) & 7; }
    void setMap1D2D(uint8_t value);
    uint8_t soundSim() const { return (options >> 13) & 7; }
    void setSoundSim(uint8_t value);
    bool isActive() const { return stop > start; }
    bool is2D() const { return width() > 1 && height() > 1; }
    // Bounds that end before they start hold nothing (rather than wrapping round to thousands of pixels).
    uint16_t width() const { return stop > start ? stop - start : 0; }
    uint16_t height() const { return stopY > startY ? stopY - startY : 0; }
    // Never 0, so that no virtual size divides by zero.
    uint16_t groupLength() const { return grouping + spacing > 0 ? grouping + spacing : 1; }

    // Bounds and settings.
    void set(uint16_t i1, uint16_t i2, uint8_t grp = 1, uint8_t spc = 0, uint16_t ofs = UINT16_MAX, uint16_t i1Y = 0,
             uint16_t i2Y = 1);
    void setMode(uint8_t fx, bool loadDefaults = false);
    bool setColor(uint8_t slot, uint32_t c);
    void setCCT(uint16_t value);
    void setOpacity(uint8_t value);
    void setPalette(uint8_t id);
    void refreshLightCapabilities();
    uint8_t differs(const Segment& other) const;

    // Effect state.
    bool allocateData(size_t len);
    void deallocateData();
    void resetIfRequired();
    void setUpLeds();
    void createjMap();
    void deletejMap();

    // Palettes and transitions.
    void loadPalette(CRGBPalette16& out, uint8_t id);
    void currentPalette(CRGBPalette16& out, uint8_t id);
    uint32_t color_from_palette(uint16_t index, bool mapping, bool wrap, uint8_t slot, uint8_t brightness = 255);
    void startTransition(uint16_t durationMs);
    uint16_t progress() const;
    uint8_t currentBri(uint8_t value, bool useCct = false) const;
    uint8_t currentMode(uint8_t effect) const;
    uint32_t currentColor(uint8_t slot, uint32_t colour) const;
    void handleTransition();
    // The 4-entry gradient of sound-reactive palettes 71 and 72, rebuilt from this frame's sound.
    static const uint8_t* getAudioPalette(int id);

    // Virtual geometry.
    uint16_t virtualWidth() const;
    uint16_t virtualHeight() const;
    uint16_t virtualLength() const;
    uint16_t nrOfVStrips() const;

    // Drawing in virtual pixels. An index carries the position in bits 0..15 and the virtual strip in bits 16..31.
    void setPixelColor(int index, uint32_t colour);
    void setPixelColor(float position, uint32_t colour, bool antialias = true);
    uint32_t getPixelColor(int index) const;
    void fill(uint32_t colour);
    void fade_out(uint8_t rate);
    void fadeToBlackBy(uint8_t amount);
    void blur(uint8_t amount);
    void blendPixelColor(int index, uint32_t colour, uint8_t blend);
    void addPixelColor(int index, uint32_t colour);
    void fadePixelColor(uint16_t index, uint8_t fade);
    uint32_t color_wheel(uint8_t position);
    uint8_t get_random_wheel_index(uint8_t position) const;

    // Cells of a 2D segment, in virtual coordinates.
    void setPixelColorXY(int x, int y, uint32_t colour);
    uint32_t getPixelColorXY(uint16_t x, uint16_t y) const;
    void drawArc(uint16_t cx, uint16_t cy, uint16_t radius, uint32_t colour, uint32_t fillColour = 0);
    uint16_t XY(uint16_t x, uint16_t y) const;
    void setPixelColorXY(float x, float y, uint32_t colour, bool antialias = true);
    void blendPixelColorXY(uint16_t x, uint16_t y, uint32_t colour, uint8_t blend);
    void addPixelColorXY(int x, int y, uint32_t colour);
    void fadePixelColorXY(uint16_t x, uint16_t y, uint8_t fade);
    void nscale8(uint8_t scale);
    void blurRow(uint16_t row, uint8_t amount);
    void blurCol(uint16_t column, uint8_t amount);
    void blur1d(uint8_t amount);
    void box_blur(uint16_t line, bool vertical, uint8_t amount);
    void moveX(int8_t delta);
    void moveY(int8_t delta);
    void move(uint8_t direction, uint8_t delta);
    void draw_circle(uint16_t cx, uint16_t cy, uint8_t radius, CRGB colour);
    void fill_circle(uint16_t cx, uint16_t cy, uint8_t radius, CRGB colour);
    void drawLine(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint32_t colour);
    void drawCharacter(unsigned char character, int16_t x, int16_t y, uint8_t width, uint8_t height, uint32_t colour,
                       uint32_t colour2 = 0);
    void wu_pixel(uint32_t x, uint32_t y, CRGB colour);

private:
    // Whether `leds` is this segment's own buffer rather than a place in the shared one, and how many pixels it
    // holds: the bounds may change after it was made.
    bool ledsOwned = false;
    uint32_t ledsPixels = 0;

    void setFlag(uint8_t bit, bool value);
    void release();
    void copyOwnedFrom(const Segment& other);
    void copyFields(const Segment& other);
    bool ownsLeds() const { return leds && ledsOwned; }
    void dropLeds();
    CRGB* cachedPixel(uint32_t i) const { return leds && i < ledsPixels ? leds + i : nullptr; }
    void loadModeDefaults(uint8_t fx);
    void draw2D(uint16_t p, int k, uint32_t colour);
    uint32_t read2D(uint16_t p, int k) const;
    bool circlePoint(uint16_t p, int k, int& x, int& y) const;
    bool blockPoint(uint16_t p, int k, uint16_t& x, uint16_t& y) const;
    void drawPhysical(uint16_t p, uint32_t colour);
    static uint8_t soundSimOfCurrentSegment();
};

// Each channel W, R, G, B scaled by b / 256.
uint32_t scaleColour(uint32_t colour, uint8_t b);

// Point of the square walk of the block expansion.
void xyFromBlock(uint16_t& x, uint16_t& y, uint16_t position, uint16_t vW, uint16_t vH, uint16_t size);
