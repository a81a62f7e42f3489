// The effect table: our own effects, 1D and 2D. Ids without an effect carry a "RSVD" text, which the engine
// refuses as an effect choice.
#include <algorithm>
#include <cstring>

#include "FX_fcn.h"
#include "colors.h"
#include "wled.h"

namespace {

Segment& current() {
    WS2812FX* s = strip();
    return s->segments[s->segmentIndex];
}

uint16_t frameTime() {
    return strip()->frameTime;
}

uint32_t now() {
    return strip()->now;
}

// A colour slot above 2 reads the palette even while it is "Default"; slots 0 to 2 then give the colour slot
// itself, which would draw one colour everywhere.
constexpr uint8_t PALETTE_ONLY = 255;

// Fills the segment with colour slot 0.
uint16_t mode_static() {
    current().fill(strip()->currentColors[0]);
    return frameTime();
}

// The palette colours breathe in and out over colour 2.
uint16_t mode_breathe() {
    Segment& seg = current();
    uint8_t level = sin8(static_cast<uint8_t>(now() * (seg.speed + 16u) >> 10));
    uint16_t len = seg.virtualLength();
    for (uint16_t i = 0; i < len; i++)
        seg.setPixelColor(i, color_blend(strip()->currentColors[1], seg.color_from_palette(i, true, false, 0), level));
    return frameTime();
}

// Colour 1 wipes over the strip, then colour 2 wipes it away.
uint16_t mode_wipe() {
    Segment& seg = current();
    uint16_t len = seg.virtualLength();
    uint32_t cycle = 750 + (255 - seg.speed) * 150u;
    uint32_t phase = now() % (2 * cycle);
    bool back = phase >= cycle;
    uint32_t lit = (phase % cycle) * len / cycle;
    for (uint16_t i = 0; i < len; i++) {
        bool first = (i < lit) != back;
        seg.setPixelColor(i, first ? seg.color_from_palette(i, true, false, 0) : strip()->currentColors[1]);
    }
    return frameTime();
}

// The whole segment walks round the colour wheel.
uint16_t mode_colorloop() {
    Segment& seg = current();
    uint8_t hue = static_cast<uint8_t>(now() * (seg.speed + 8u) >> 9);
    CRGB c;
    hsv2rgb_rainbow(CHSV(hue, static_cast<uint8_t>(std::max<int>(seg.intensity, 64)), 255), c);
    seg.fill(static_cast<uint32_t>(CRGB(c).r) << 16 | c.g << 8 | c.b);
    return frameTime();
}

// The palette runs along the strip; intensity sets how much of it one segment shows.
uint16_t mode_rainbow() {
    Segment& seg = current();
    uint16_t len = seg.virtualLength();
    uint8_t shift = static_cast<uint8_t>(now() * (seg.speed + 8u) >> 10);
    for (uint16_t i = 0; i < len; i++) {
        uint8_t position = static_cast<uint8_t>(i * (16u + seg.intensity) / 16 + shift);
        seg.setPixelColor(i, seg.color_from_palette(position, false, true, PALETTE_ONLY));
    }
    return frameTime();
}

// Random pixels flash up in the palette and fade out over colour 2.
uint16_t mode_twinkle() {
    Segment& seg = current();
    uint16_t len = seg.virtualLength();
    seg.fadeToBlackBy(static_cast<uint8_t>(8 + seg.speed / 8));
    uint16_t flashes = static_cast<uint16_t>(1 + len * seg.custom1 / 2048);
    for (uint16_t n = 0; n < flashes; n++) {
        uint16_t i = static_cast<uint16_t>((random8() << 8 | random8()) % std::max<uint16_t>(len, 1));
        seg.setPixelColor(i, seg.color_from_palette(random8(), false, true, PALETTE_ONLY));
    }
    return frameTime();
}

// Slow noise through the palette, hotter with more heat; its default palette is lava.
uint16_t mode_fire_glow() {
    Segment& seg = current();
    uint16_t len = seg.virtualLength();
    uint32_t t = now() * (seg.speed + 4u) >> 6;
    for (uint16_t i = 0; i < len; i++) {
        uint8_t n = inoise8(static_cast<uint16_t>(i * 60), static_cast<uint16_t>(t));
        uint8_t heat = static_cast<uint8_t>(std::min(255, n * (seg.intensity + 64) / 192));
        seg.setPixelColor(i, seg.color_from_palette(heat, false, false, PALETTE_ONLY));
    }
    return frameTime();
}

// A bright band sweeps to and fro, leaving a fading trail.
uint16_t mode_scanner() {
    Segment& seg = current();
    uint16_t len = seg.virtualLength();
    if (len == 0)
        return frameTime();
    seg.fadeToBlackBy(48);
    uint16_t width = static_cast<uint16_t>(1 + seg.intensity * len / 1024);
    uint32_t span = 2u * len;
    uint32_t pos = (now() * (seg.speed + 16u) / 256) % span;
    uint16_t head = static_cast<uint16_t>(pos < len ? pos : span - pos - 1);
    for (uint16_t k = 0; k < width && head + k < len; k++)
        seg.setPixelColor(head + k, seg.color_from_palette(head, true, false, 0));
    return frameTime();
}

bool needsMatrix() {
    if (strip()->isMatrix)
        return false;
    mode_static();
    return true;
}

// Rings grow from the centre of the matrix.
uint16_t mode_2d_rings() {
    if (needsMatrix())
        return frameTime();
    Segment& seg = current();
    uint16_t cols = seg.virtualWidth(), rows = seg.virtualHeight();
    seg.fadeToBlackBy(64);
    uint8_t maxRadius = static_cast<uint8_t>(std::min<int>(255, std::max(cols, rows) / 2 + 1));
    uint8_t count = static_cast<uint8_t>(1 + seg.intensity / 64);
    uint32_t t = now() * (seg.speed + 16u) / 2048;
    for (uint8_t k = 0; k < count; k++) {
        uint8_t radius = static_cast<uint8_t>((t + k * maxRadius / count) % maxRadius);
        seg.draw_circle(cols / 2, rows / 2, radius,
                        CRGB(seg.color_from_palette(radius * 255 / maxRadius, false, true, 0)));
    }
    return frameTime();
}

// Drifting 2D noise through the palette.
uint16_t mode_2d_noise() {
    if (needsMatrix())
        return frameTime();
    Segment& seg = current();
    uint16_t cols = seg.virtualWidth(), rows = seg.virtualHeight();
    uint16_t scale = static_cast<uint16_t>(8 + seg.intensity);
    uint32_t t = now() * (seg.speed + 4u) >> 7;
    for (uint16_t y = 0; y < rows; y++)
        for (uint16_t x = 0; x < cols; x++)
            seg.setPixelColorXY(
                static_cast<int>(x), static_cast<int>(y),
                seg.color_from_palette(inoise8(static_cast<uint16_t>(x * scale + t), static_cast<uint16_t>(y * scale)),
                                       false, false, PALETTE_ONLY));
    return frameTime();
}

// The segment's name scrolls from right to left in colour 1 shading into colour 2.
uint16_t mode_2d_text() {
    if (needsMatrix())
        return frameTime();
    Segment& seg = current();
    static const uint8_t sizes[5][2] = {{4, 6}, {5, 8}, {6, 8}, {7, 9}, {5, 12}};
    const uint8_t* size = sizes[std::min(seg.custom1 / 52, 4)];
    uint8_t w = size[0], h = size[1];
    const char* text = seg.name && seg.name[0] ? seg.name : "QLX";
    int cols = seg.virtualWidth(), rows = seg.virtualHeight();
    int textWidth = static_cast<int>(strlen(text)) * (w + 1);
    int shift = static_cast<int>(now() * (seg.speed + 8u) / 4096 % static_cast<uint32_t>(cols + textWidth));
    int top = (rows - h) / 2;
    seg.fill(strip()->currentColors[2]);
    for (int i = 0; text[i]; i++)
        seg.drawCharacter(static_cast<unsigned char>(text[i]), static_cast<int16_t>(cols - shift + i * (w + 1)),
                          static_cast<int16_t>(top), w, h, strip()->currentColors[0], strip()->currentColors[1]);
    return frameTime();
}

// Lines sweep across the matrix and smear sideways.
uint16_t mode_2d_lines() {
    if (needsMatrix())
        return frameTime();
    Segment& seg = current();
    uint16_t cols = seg.virtualWidth(), rows = seg.virtualHeight();
    seg.fadeToBlackBy(static_cast<uint8_t>(16 + seg.intensity / 4));
    seg.moveX(1);
    uint32_t t = now() * (seg.speed + 16u) / 1024;
    uint16_t x = static_cast<uint16_t>(t % cols);
    seg.drawLine(x, 0, static_cast<uint16_t>(cols - 1 - x), static_cast<uint16_t>(rows - 1), strip()->currentColors[0]);
    seg.blur1d(32);
    return frameTime();
}

// One bar per sound band, its height the band's level.
uint16_t mode_spectrum() {
    Segment& seg = current();
    UM_Exchange_Data* sound = simulateSound(seg.soundSim());
    const uint8_t* bands = static_cast<const uint8_t*>(sound->u_data[2]);
    uint8_t gain = static_cast<uint8_t>(seg.intensity);
    if (!strip()->isMatrix) {
        uint16_t len = seg.virtualLength();
        for (uint16_t i = 0; i < len; i++) {
            uint8_t level = bands[i * 16 / std::max<uint16_t>(len, 1)];
            seg.setPixelColor(i, color_blend(0, seg.color_from_palette(i, true, false, 0),
                                             static_cast<uint8_t>(std::min(255, level * (gain + 64) / 192))));
        }
        return frameTime();
    }
    uint16_t cols = seg.virtualWidth(), rows = seg.virtualHeight();
    seg.fill(0);
    for (uint16_t x = 0; x < cols; x++) {
        uint8_t level = bands[x * 16 / cols];
        int height = std::min<int>(rows, level * (gain + 64) / 192 * rows / 255);
        for (int y = 0; y < height; y++)
            seg.setPixelColorXY(static_cast<int>(x), rows - 1 - y,
                                seg.color_from_palette(y * 255 / rows, false, false, 0));
    }
    return frameTime();
}

// The whole segment glows with the volume in the palette's colours.
uint16_t mode_volume_glow() {
    Segment& seg = current();
    UM_Exchange_Data* sound = simulateSound(seg.soundSim());
    float volume = *static_cast<float*>(sound->u_data[0]);
    uint8_t level = static_cast<uint8_t>(std::clamp(volume, 0.0f, 255.0f));
    uint16_t len = seg.virtualLength();
    for (uint16_t i = 0; i < len; i++)
        seg.setPixelColor(i, color_blend(strip()->currentColors[1], seg.color_from_palette(i, true, false, 0), level));
    return frameTime();
}

const char _data_FX_MODE_STATIC[] = "Solid";
const char _data_RESERVED[] = "RSVD";

struct TableEntry {
    uint8_t id;
    mode_ptr function;
    const char* metadata;
};

// Metadata: name@sliders;colours;palette;flags;defaults.
const TableEntry table[] = {
    {2, mode_breathe, "Breathe@!;!,!;!;01"},
    {3, mode_wipe, "Wipe@!;!,!;!"},
    {8, mode_colorloop, "Colorloop@!,Saturation;;!;01"},
    {9, mode_rainbow, "Rainbow@!,Size;;!"},
    {20, mode_twinkle, "Twinkle+@!,,Density;!,!;!;1;sx=96,c1=40"},
    {66, mode_fire_glow, "Fire Glow@!,Heat;;!;1;sx=24,ix=80"},
    {82, mode_scanner, "Scanner@!,Width;!,!;!;1"},
    {120, mode_2d_rings, "Rings@!,Count;!,!;!;2"},
    {121, mode_2d_noise, "Noise Plasma@!,Scale;;!;2;pal=11"},
    {122, mode_2d_text, "Scrolling Text@!,,Font size;!,!,!;!;2;c1=60"},
    {123, mode_2d_lines, "Sweeping Lines@!,Fade;!;;2"},
    {128, mode_spectrum, "Spectrum@!,Gain;!,!;!;2f;si=0"},
    {129, mode_volume_glow, "Volume Glow@!,!;!,!;!;1v;si=3"},
};

} // namespace

void WS2812FX::setupEffectData() {
    modeFunctions.assign(modeCount, mode_static);
    modeData.assign(modeCount, _data_RESERVED);
    modeData[0] = _data_FX_MODE_STATIC;
    for (const TableEntry& e : table) {
        if (e.id < modeCount) {
            modeFunctions[e.id] = e.function;
            modeData[e.id] = e.metadata;
        }
    }
}
