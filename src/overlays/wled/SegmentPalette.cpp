// Segment palettes by id and the cross-fade of colours, brightness, palette and effect after a change.
#include <algorithm>
#include <mutex>

#include "FX_fcn.h"
#include "Segment.h"
#include "colors.h"
#include "palettes.h"
#include "wled.h"

// Builds a segment's 16-entry palette from its id and fades colour, brightness, palette and effect
// after a change. startTransition captures the old state, progress() turns elapsed time into a
// 16-bit fraction, and the current... functions mix old and new by it. currentPalette advances the
// palette fade in transition->palT, which color_from_palette then reads, so it has to be called
// for the fade to move. The random palettes, their timer and the audio gradient are shared by the
// segments, not kept in each.
uint8_t randomPaletteChangeTime = 0;

namespace {

// Shared by every segment of every strip.
CRGBPalette16 randomPalette;
// The palette being faded from; randomPaletteAge moves the current one here before drawing the
// next.
CRGBPalette16 prevRandomPalette;
uint32_t lastPaletteChange = 0;
// Four entries of position, red, green and blue, rewritten by each getAudioPalette call.
uint8_t audioGradient[16];

void initRandomPalettes() {
    // Runs once per process, so later calls cannot reset a random palette already in use.
    static std::once_flag once;
    std::call_once(once, [] {
        fill_solid(randomPalette.entries, 16, CRGB(255, 170, 0));
        prevRandomPalette = CRGBPalette16();
    });
}

CHSV randomHsv() {
    uint8_t h = random8();
    // Saturation stays within 160 to 254 and value within 128 to 254, so a random colour is
    // neither pale nor dark.
    uint8_t s = static_cast<uint8_t>(160 + ((random8() * 95) >> 8));
    uint8_t v = static_cast<uint8_t>(128 + ((random8() * 127) >> 8));
    return CHSV(h, s, v);
}

CRGBPalette16 newRandomPalette() {
    CHSV c1 = randomHsv(), c2 = randomHsv(), c3 = randomHsv(), c4 = randomHsv();
    CRGBPalette16 out;
    // Neighbouring stretches share entries 5 and 10 and the colours there, so there is no jump
    // between them.
    fill_gradient(out.entries, 0, c1, 5, c2, SHORTEST_HUES);
    fill_gradient(out.entries, 5, c2, 10, c3, SHORTEST_HUES);
    fill_gradient(out.entries, 10, c3, 15, c4, SHORTEST_HUES);
    return out;
}

// Milliseconds since the last new random palette, drawing a new one when the change interval has passed.
uint32_t randomPaletteAge(bool& renewed) {
    initRandomPalettes();
    uint32_t now = get_millisecond_timer();
    // Unsigned subtraction stays right when the millisecond timer wraps.
    uint32_t e = now - lastPaletteChange;
    // An interval of 0 renews on any call at least 1 ms after the last change.
    renewed = e > randomPaletteChangeTime * 1000u;
    if (renewed) {
        prevRandomPalette = randomPalette;
        randomPalette = newRandomPalette();
        lastPaletteChange = now;
        // Age 0 makes a fade start fully on the previous palette.
        e = 0;
    }
    return e;
}

CRGB crgb(uint32_t c) {
    return CRGB(c);
}

bool customPaletteExists(uint8_t id) {
    // Custom palettes count down from 255: id 255 needs one loaded, 254 two, and 246 ten.
    return id > 245 && strip()->customPalettes.size() >= 256u - id;
}

// Bytes of a gradient up to and including its first entry at 255.
int gradientEntries(const uint8_t* g) {
    // Counts entries of four bytes each. The gradient must contain position 255, as nothing else
    // ends the walk.
    int n = 1;
    while (g[(n - 1) * 4] != 255)
        n++;
    return n;
}

} // namespace

// Each position is divided by 16 to find its palette slot, and the stretch between two entries is
// filled as a gradient.
void loadGradientPalette(CRGBPalette16& out, const uint8_t* gradient) {
    int count = gradientEntries(gradient);
    CRGB startColour(gradient[1], gradient[2], gradient[3]);
    int startPos = 0;
    int lastSlotUsed = -1;
    // A gradient whose first entry is already at 255 has no second one, so the loop starts at
    // entry 0 and fills the 16 slots with its colour.
    for (int e = 1 - (count == 1 ? 1 : 0); e < count; e++) {
        const uint8_t* entry = gradient + e * 4;
        int endPos = entry[0];
        CRGB endColour(entry[1], entry[2], entry[3]);
        int first = startPos / 16, last = endPos / 16;
        if (count < 16) {
            // With fewer than 16 entries, a stretch starts after the last slot used, so close
            // entries do not overwrite each other. Positions 0, 1, 128 and 255 fill slots 0, 1 to
            // 8, and 9 to 15; without this the second stretch would start at slot 0 again.
            if (first <= lastSlotUsed && lastSlotUsed < 15) {
                first = lastSlotUsed + 1;
                last = std::max(last, first);
            }
            lastSlotUsed = last;
        }
        fill_gradient_RGB(out.entries, static_cast<uint16_t>(first), startColour, static_cast<uint16_t>(last),
                          endColour);
        startColour = endColour;
        startPos = endPos;
    }
}

void Segment::loadPalette(CRGBPalette16& out, uint8_t id) {
    // Ids with no palette behind them fall back to 0. What then reaches the default case is 13 to
    // 70 or an existing custom id, so both lookups there stay in range.
    if ((id >= 74 && id <= 245) || (id > 245 && !customPaletteExists(id)))
        id = 0;
    uint32_t a = gamma32(colors[0]), b = gamma32(colors[1]), c = gamma32(colors[2]);
    bool renewed = false;
    switch (id) {
    case 0:
        // Id 0 lets the effect number choose the palette.
        switch (mode) {
        case 66:
        case 72:
        case 104:
            loadGradientPalette(out, gGradientPalettes[22]);
            break;
        case 67:
        case 73:
            loadGradientPalette(out, gGradientPalettes[13]);
            break;
        case 69:
            out = CRGBPalette16(OceanColors_p);
            break;
        case 70:
            loadGradientPalette(out, gGradientPalettes[7]);
            break;
        case 71:
            loadGradientPalette(out, gGradientPalettes[30]);
            break;
        case 78:
            fill_gradient_RGB(out.entries, 16, crgb(a), crgb(a), crgb(b), crgb(b));
            break;
        case 87:
            out = CRGBPalette16(RainbowColors_p);
            break;
        default:
            out = CRGBPalette16(PartyColors_p);
        }
        break;
    case 1: {
        uint32_t e = randomPaletteAge(renewed);
        if (e < 5000) {
            // Linear fade over 5 seconds: at 1250 ms a channel going from 40 to 200 is 50 + 30 =
            // 80.
            for (int i = 0; i < 16; i++)
                for (int k = 0; k < 3; k++)
                    out[i][k] = static_cast<uint8_t>(e * randomPalette[i][k] / 5000 +
                                                     (5000 - e) * prevRandomPalette[i][k] / 5000);
        } else {
            out = randomPalette;
        }
        break;
    }
    case 2:
        fill_solid(out.entries, 16, crgb(a));
        break;
    case 3:
        fill_gradient_RGB(out.entries, 16, crgb(a), crgb(a), crgb(b), crgb(b));
        break;
    case 4:
        fill_gradient_RGB(out.entries, 16, crgb(c), crgb(b), crgb(a));
        break;
    case 5:
        if (colors[2]) {
            fill_solid(out.entries, 5, crgb(a));
            fill_solid(out.entries + 5, 5, crgb(b));
            fill_solid(out.entries + 10, 5, crgb(c));
            // The last slot returns to the first colour, so the palette wraps without a seam.
            out[15] = crgb(a);
        } else {
            fill_solid(out.entries, 8, crgb(a));
            fill_solid(out.entries + 8, 8, crgb(b));
        }
        break;
    case 6:
        out = CRGBPalette16(PartyColors_p);
        break;
    case 7:
        out = CRGBPalette16(CloudColors_p);
        break;
    case 8:
        out = CRGBPalette16(LavaColors_p);
        break;
    case 9:
        out = CRGBPalette16(OceanColors_p);
        break;
    case 10:
        out = CRGBPalette16(ForestColors_p);
        break;
    case 11:
        out = CRGBPalette16(RainbowColors_p);
        break;
    case 12:
        out = CRGBPalette16(RainbowStripeColors_p);
        break;
    case 71:
    case 72:
        loadGradientPalette(out, getAudioPalette(id));
        break;
    case 73: {
        uint32_t e = randomPaletteAge(renewed);
        if (renewed) {
            out = prevRandomPalette;
        } else if (e > 250) {
            out = randomPalette;
        } else {
            out = prevRandomPalette;
            // The fade restarts from the previous palette on each call and repeats the steps due
            // by now, 64 at 125 ms, so segments sharing the palettes need no state of their own.
            for (uint32_t n = e * 128 / 250; n > 0; n--)
                nblendPaletteTowardPalette(out, randomPalette, 48);
        }
        break;
    }
    default:
        if (id >= 13 && id <= 70)
            loadGradientPalette(out, gGradientPalettes[id - 13]);
        else
            out = strip()->customPalettes[255 - id];
    }
}

// Makes a gradient from three sound bands. The returned buffer is shared, so it must be used
// before the next call.
const uint8_t* Segment::getAudioPalette(int id) {
    UM_Exchange_Data* data = simulateSound(soundSimOfCurrentSegment());
    uint8_t* bands = static_cast<uint8_t*>(data->u_data[2]);
    // Positions 0 and 1 fall into the same palette slot, which confines the first entry to that
    // slot.
    const int positions[4] = {0, 1, 128, 255};
    const int bandOf[4] = {0, 1, 4, 8};
    for (int k = 0; k < 4; k++) {
        CRGB c = k == 0 ? CRGB() : getCRGBForBand(bandOf[k], bands, id);
        audioGradient[k * 4] = static_cast<uint8_t>(positions[k]);
        audioGradient[k * 4 + 1] = c.r;
        audioGradient[k * 4 + 2] = c.g;
        audioGradient[k * 4 + 3] = c.b;
    }
    return audioGradient;
}

uint8_t Segment::soundSimOfCurrentSegment() {
    WS2812FX* s = strip();
    // An index outside the segment list gives simulation 0.
    return s->segmentIndex < s->segments.size() ? s->segments[s->segmentIndex].soundSim() : 0;
}

void Segment::currentPalette(CRGBPalette16& out, uint8_t id) {
    loadPalette(out, id);
    // No fade running: the palette just loaded is the result. This also keeps a zero duration away
    // from the division below.
    if (!transition || progress() == UINT16_MAX)
        return;
    uint32_t elapsed = get_millisecond_timer() - transition->start;
    // Only the steps still due are made, so speed does not depend on frame rate. Halfway through,
    // 127 of 255 are due; if 100 were done, 27 follow.
    uint16_t n = static_cast<uint16_t>(elapsed * 255 / transition->dur - transition->prevPaletteBlends);
    for (uint16_t i = 0; i < n; i++) {
        nblendPaletteTowardPalette(transition->palT, out, 48);
        transition->prevPaletteBlends++;
    }
    out = transition->palT;
}

uint32_t Segment::color_from_palette(uint16_t i, bool mapping, bool wrap, uint8_t slot, uint8_t bri) {
    // Palette 0 with slots 0 to 2 means a plain segment colour, as does a segment without
    // capability bit 0. In that second case a slot above 2 uses the first colour.
    if ((palette == 0 && slot <= 2) || (capabilities & 1) == 0) {
        uint32_t colour = gamma32(currentColor(slot, colors[slot < 3 ? slot : 0]));
        if (bri == 255)
            return colour;
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            uint32_t ch = (colour >> shift) & 255;
            // The added 1 keeps a lit channel from going dark at low brightness.
            out |= (((ch * bri) >> 8) + (ch && bri ? 1 : 0)) << shift;
        }
        return out;
    }
    uint8_t position = static_cast<uint8_t>(i);
    uint16_t vl = virtualLength();
    // Spreads the palette over the segment: pixel 50 of 101 becomes 50 * 255 / 100 = 127.
    if (mapping && vl > 1)
        position = static_cast<uint8_t>(i * 255 / (vl - 1));
    // Scaling by 15/16 turns 255 into 239, which lies just before the last slot, so interpolation
    // never runs from the last entry back to the first.
    if (!wrap)
        position = static_cast<uint8_t>((position * 15) >> 4);
    CRGBPalette16 pal;
    if (transition && progress() != UINT16_MAX)
        pal = transition->palT;
    else
        loadPalette(pal, palette);
    CRGB c = ColorFromPalette(pal, position, bri, strip()->paletteBlend == 3 ? NOBLEND : LINEARBLEND);
    return (static_cast<uint32_t>(c.r) << 16) | (c.g << 8) | c.b;
}

void Segment::startTransition(uint16_t durationMs) {
    // A running fade is kept and not restarted. Call this before storing new settings, as the
    // values captured below are what the fade starts from.
    if (getOption(SEG_OPTION_TRANSITIONAL) || transition)
        return;
    uint8_t b = currentBri(getOption(SEG_OPTION_ON) ? opacity : 0, false);
    uint8_t t = currentBri(cct, true);
    CRGBPalette16 p;
    fill_solid(p.entries, 16, CRGB(255, 170, 0));
    loadPalette(p, palette);
    uint32_t old[3];
    for (uint8_t i = 0; i < 3; i++)
        old[i] = currentColor(i, colors[i]);
    // Created after the capture, so the helpers above still see no transition and return the plain
    // settings.
    transition = new Transition();
    transition->dur = durationMs;
    transition->start = get_millisecond_timer();
    transition->prevPaletteBlends = 0;
    transition->briT = b;
    transition->cctT = t;
    transition->palT = p;
    transition->modeP = mode;
    std::copy(old, old + 3, transition->colorT);
    setFlag(SEG_OPTION_TRANSITIONAL, true);
}

// UINT16_MAX means nothing to fade: no transition, zero duration, or time is up.
uint16_t Segment::progress() const {
    if (!transition)
        return UINT16_MAX;
    uint32_t e = get_millisecond_timer() - transition->start;
    if (transition->dur == 0 || e > transition->dur)
        return UINT16_MAX;
    // Cannot overflow 32 bits, as e is at most a 16-bit duration. At 500 of 1000 ms it gives
    // 32767.
    return static_cast<uint16_t>(e * 0xFFFF / transition->dur);
}

uint8_t Segment::currentBri(uint8_t value, bool useCct) const {
    uint16_t p = progress();
    if (!transition || p == UINT16_MAX)
        return value;
    uint32_t old = useCct ? transition->cctT : transition->briT;
    // The weights add up to 65536, hence the shift. From 100 to 200 at 32767 the result is 150.
    return static_cast<uint8_t>((value * (p + 1u) + old * (0xFFFFu - p)) >> 16);
}

uint8_t Segment::currentMode(uint8_t effect) const {
    uint16_t p = progress();
    // Effects are not mixed; the old one runs until the halfway point, then the new one.
    return p >= 0x8000 || !transition ? effect : transition->modeP;
}

uint32_t Segment::currentColor(uint8_t slot, uint32_t colour) const {
    uint16_t p = progress();
    // Only three old colours are stored, so higher slots are returned unfaded.
    if (!transition || p == UINT16_MAX || slot > 2)
        return colour;
    return color_blend(transition->colorT[slot], colour, p, true);
}
