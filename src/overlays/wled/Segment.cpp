// Segment bounds, settings, effect state and copying.
#include "Segment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "FX_fcn.h"
#include "channeloutput/BufferBudget.h"
#include "wled.h"

// Manages a segment's bounds, settings and owned memory: name, effect data, pixel cache, jMap and
// running transition. Changes of bounds or effect do not clear effect state on the spot; set() and
// handleTransition() raise SEG_OPTION_RESET, and resetIfRequired() does the clearing when it is
// next called. A copy duplicates owned buffers while a move hands them over, and both start from
// release(). Segments are coupled through process-wide state: the matrix size, the shared pixel
// buffer, the effect data total and the remembered defaults below.
uint16_t Segment::maxWidth = 1024;
uint16_t Segment::maxHeight = 1024;
CRGB* Segment::_globalLeds = nullptr;
uint16_t Segment::_usedSegmentData = 0;

namespace {

// Settings an effect's defaults replace for as long as effects define them: the first effect that defines one
// remembers the value it replaced, the next that does not gives it back. Shared by every segment.
int oldMap = -1;
int oldSim = -1;
int oldPalette = -1;

// A negative value means the effect defines no default, and a negative remembered means nothing is
// held back. With palette 5 active, a default of 11 stores 5 and returns 11; a following default
// of 35 returns 35 and still holds 5; an effect without one then returns 5 and empties the slot.
int takeDefault(int value, int& remembered, int current) {
    if (value >= 0) {
        if (remembered < 0)
            remembered = current;
        return value;
    }
    if (remembered >= 0) {
        int restored = remembered;
        remembered = -1;
        return restored;
    }
    return current;
}

} // namespace

Segment::Segment(uint16_t sStart, uint16_t sStop, uint16_t sStartY, uint16_t sStopY)
    : start(sStart), stop(sStop), startY(sStartY), stopY(sStopY) {}

// The member initialisers have already nulled the owned pointers, so the release() inside the
// assignment finds nothing to free.
Segment::Segment(const Segment& other) {
    *this = other;
}

Segment::Segment(Segment&& other) noexcept {
    *this = std::move(other);
}

Segment::~Segment() {
    release();
}

// Leaves the owned pointers null, which copyOwnedFrom() relies on: it fills in only what the
// source has and does not clear the rest.
void Segment::release() {
    dropLeds();
    free(name);
    name = nullptr;
    delete transition;
    transition = nullptr;
    deallocateData();
}

// Every field but the owned ones.
void Segment::copyFields(const Segment& other) {
    start = other.start;
    stop = other.stop;
    offset = other.offset;
    speed = other.speed;
    intensity = other.intensity;
    palette = other.palette;
    mode = other.mode;
    options = other.options;
    grouping = other.grouping;
    spacing = other.spacing;
    opacity = other.opacity;
    std::copy(std::begin(other.colors), std::end(other.colors), colors);
    cct = other.cct;
    custom1 = other.custom1;
    custom2 = other.custom2;
    custom3 = other.custom3;
    check1 = other.check1;
    check2 = other.check2;
    check3 = other.check3;
    startY = other.startY;
    stopY = other.stopY;
    nextTime = other.nextTime;
    step = other.step;
    call = other.call;
    aux0 = other.aux0;
    aux1 = other.aux1;
    capabilities = other.capabilities;
}

// The self check matters because release() would otherwise free the very buffers about to be
// copied. The jMap is not duplicated; the copy starts without one.
Segment& Segment::operator=(const Segment& other) {
    if (this == &other)
        return *this;
    release();
    copyFields(other);
    copyOwnedFrom(other);
    jMap.reset();
    return *this;
}

void Segment::copyOwnedFrom(const Segment& other) {
    if (other.name)
        name = strdup(other.name);
    // The copy counts against the shared budget like a fresh allocation. If it is refused, the
    // segment keeps the copied step, call and aux values but has no data, so data must be tested
    // before use.
    if (other.data && allocateData(other.dataLen))
        memcpy(data, other.data, other.dataLen);
    if (other.ownsLeds()) {
        leds = static_cast<CRGB*>(malloc(sizeof(CRGB) * other.ledsPixels));
        ledsOwned = leds != nullptr;
        if (leds)
            memcpy(leds, other.leds, sizeof(CRGB) * other.ledsPixels);
    } else {
        // The source has either no cache or a place in the shared buffer. That pointer is shared
        // as it is, and ledsOwned stays false so that this segment does not free it.
        leds = other.leds;
    }
    ledsPixels = leds ? other.ledsPixels : 0;
    if (other.transition) {
        transition = new Transition();
        std::copy(std::begin(other.transition->colorT), std::end(other.transition->colorT), transition->colorT);
        transition->briT = other.transition->briT;
        transition->cctT = other.transition->cctT;
        transition->dur = other.transition->dur;
        transition->start = get_millisecond_timer();
    }
}

// Ownership moves without allocating, and _usedSegmentData needs no correction for the moved block
// since only its holder changes. The source is left with null pointers and a zero dataLen, so its
// destructor neither frees the block nor subtracts it again.
Segment& Segment::operator=(Segment&& other) noexcept {
    if (this == &other)
        return *this;
    release();
    copyFields(other);
    name = std::exchange(other.name, nullptr);
    data = std::exchange(other.data, nullptr);
    dataLen = std::exchange(other.dataLen, 0);
    leds = std::exchange(other.leds, nullptr);
    ledsOwned = std::exchange(other.ledsOwned, false);
    ledsPixels = std::exchange(other.ledsPixels, 0);
    transition = std::exchange(other.transition, nullptr);
    jMap = std::move(other.jMap);
    return *this;
}

void Segment::setFlag(uint8_t bit, bool value) {
    if (value)
        options |= static_cast<uint16_t>(1u << bit);
    else
        options &= static_cast<uint16_t>(~(1u << bit));
}

// Selection, reset and transition bits do not count as a state change. Code in this class that
// must not raise stateChanged calls setFlag() directly.
void Segment::setOption(uint8_t bit, bool value) {
    setFlag(bit, value);
    if (bit != SEG_OPTION_SELECTED && bit != SEG_OPTION_RESET && bit != SEG_OPTION_TRANSITIONAL)
        stateChanged = true;
}

// The mode occupies bits 10 to 12 of options, so 4 is stored as 0x1000. Values are cut to three
// bits to keep them out of the sound bits above.
void Segment::setMap1D2D(uint8_t value) {
    options = static_cast<uint16_t>((options & ~(7u << 10)) | ((value & 7u) << 10));
}

void Segment::setSoundSim(uint8_t value) {
    options = static_cast<uint16_t>((options & ~(7u << 13)) | ((value & 7u) << 13));
}

// A grp of 0 keeps both grouping and spacing, and an ofs of UINT16_MAX keeps the offset. Rows are
// compared only when the matrix has more than one.
void Segment::set(uint16_t i1, uint16_t i2, uint8_t grp, uint8_t spc, uint16_t ofs, uint16_t i1Y, uint16_t i2Y) {
    bool sameBounds = start == i1 && stop == i2 && (maxHeight <= 1 || (startY == i1Y && stopY == i2Y));
    if (sameBounds && (grp == 0 || (grouping == grp && spacing == spc)) && (ofs == UINT16_MAX || ofs == offset))
        return;
    // Must run before the bounds change, because fill() draws through the current ones and the old
    // pixels would otherwise stay lit.
    if (stop)
        fill(0);
    if (!sameBounds)
        dropLeds(); // sized and placed for the old bounds
    // An empty range switches the segment off: stop 0 makes isActive() false whatever start holds.
    if (i2 <= i1) {
        stop = 0;
        setFlag(SEG_OPTION_RESET, true);
        return;
    }
    uint32_t cells = static_cast<uint32_t>(maxWidth) * maxHeight;
    uint16_t total = strip()->getLengthTotal();
    // Columns lie inside the matrix width, or the range lies in the strip pixels behind the
    // matrix. With a 16x16 matrix and a total of 306, 256 to 300 is kept as given, 256 to 400
    // stops at 306, and 0 to 20 stops at column 16. A start in neither region leaves the previous
    // one in place.
    if (i1 < maxWidth || (i1 >= cells && i1 < total))
        start = i1;
    if (i2 > cells)
        stop = std::min(i2, total);
    else if (i2 > maxWidth)
        stop = maxWidth;
    else
        stop = std::max<uint16_t>(1, i2);
    startY = 0;
    stopY = 1;
    if (maxHeight > 1) {
        if (i1Y < maxHeight)
            startY = i1Y;
        stopY = i2Y > maxHeight ? maxHeight : std::max<uint16_t>(1, i2Y);
        // Rows ending above where they start would wrap to a height of thousands: no rows, like no columns.
        if (stopY <= startY)
            stop = 0;
    }
    if (grp) {
        grouping = grp;
        spacing = spc;
    }
    if (ofs != UINT16_MAX)
        offset = ofs;
    setFlag(SEG_OPTION_RESET, true);
    if (!sameBounds)
        refreshLightCapabilities();
}

void Segment::setMode(uint8_t fx, bool loadDefaults) {
    WS2812FX* s = strip();
    if (fx >= s->modeCount || fx == mode)
        return;
    // Entries whose data begins with RSVD are placeholders and cannot be selected; effect 0 is
    // exempt from the test.
    if (fx != 0 && strncmp(s->modeData[fx], "RSVD", 4) == 0)
        return;
    // Called while mode still holds the old effect, since a transition keeps the state from before
    // the change.
    startTransition(s->transitionDur);
    mode = fx;
    if (loadDefaults)
        loadModeDefaults(fx);
    stateChanged = true;
}

// extractModeDefaults() gives a negative number for a key the effect does not define, and the
// fallback is used instead. Mapping, sound simulation and palette go through takeDefault(), so
// without a default they return to the earlier setting rather than to a constant.
void Segment::loadModeDefaults(uint8_t fx) {
    auto value = [fx](const char* key, int otherwise) {
        int v = extractModeDefaults(fx, key);
        return v >= 0 ? v : otherwise;
    };
    speed = static_cast<uint8_t>(value("sx", 128));
    intensity = static_cast<uint8_t>(value("ix", 128));
    custom1 = static_cast<uint8_t>(value("c1", 128));
    custom2 = static_cast<uint8_t>(value("c2", 128));
    custom3 = static_cast<uint8_t>(value("c3", 16) & 31);
    check1 = value("o1", 0) > 0;
    check2 = value("o2", 0) > 0;
    check3 = value("o3", 0) > 0;
    // Limited to 7 before the setter masks it: 9 becomes 7, whereas the mask alone would turn it
    // into 1.
    setMap1D2D(static_cast<uint8_t>(std::min(takeDefault(extractModeDefaults(fx, "m12"), oldMap, map1D2D()), 7)));
    setSoundSim(static_cast<uint8_t>(std::min(takeDefault(extractModeDefaults(fx, "si"), oldSim, soundSim()), 7)));
    setFlag(SEG_OPTION_REVERSED, value("rev", 0) > 0);
    setFlag(SEG_OPTION_MIRROR, value("mi", 0) > 0);
    setFlag(SEG_OPTION_REVERSED_Y, value("rY", 0) > 0);
    setFlag(SEG_OPTION_MIRROR_Y, value("mY", 0) > 0);
    setPalette(static_cast<uint8_t>(takeDefault(extractModeDefaults(fx, "pal"), oldPalette, palette)));
}

bool Segment::setColor(uint8_t slot, uint32_t c) {
    if (slot > 2 || colors[slot] == c)
        return false;
    // A segment without lights takes no colour that would make it look lit or unlit.
    if ((capabilities & 3) == 0 && ((slot == 0 && c == 0) || (slot == 1 && c != 0)))
        return false;
    colors[slot] = c;
    stateChanged = true;
    return true;
}

// Values up to 255 are stored directly; larger ones are read as kelvin. The clamp makes the
// shifted result fit a byte: 1900 gives 0, 6500 gives 143 and 10091 gives 255.
void Segment::setCCT(uint16_t value) {
    if (value > 255) {
        uint16_t kelvin = std::clamp<uint16_t>(value, 1900, 10091);
        value = static_cast<uint16_t>((kelvin - 1900) >> 5);
    }
    if (value == cct)
        return;
    cct = static_cast<uint8_t>(value);
    stateChanged = true;
}

void Segment::setOpacity(uint8_t value) {
    if (value == opacity)
        return;
    opacity = value;
    stateChanged = true;
}

// Finds the span of bus pixels the segment reaches and sets capabilities to 1 if that span begins
// on the bus, otherwise 0. The result depends on the bounds, the mapping table and the bus length,
// so it goes stale when one of them changes.
void Segment::refreshLightCapabilities() {
    WS2812FX* s = strip();
    uint32_t cells = static_cast<uint32_t>(maxWidth) * maxHeight;
    uint32_t first = start, last = stop;
    if (start < cells) {
        if (stopY <= startY) {
            capabilities = 0;
            return;
        }
        // The span starts inverted, so a segment whose cells are all unmapped leaves last at 0 and
        // gets no capabilities.
        first = UINT16_MAX;
        last = 0;
        for (uint32_t y = startY; y < stopY; y++) {
            for (uint32_t x = start; x < stop; x++) {
                uint16_t index = static_cast<uint16_t>(x + y * maxWidth);
                if (index < s->customMappingSize)
                    index = s->customMappingTable[index];
                // In the mapping table, UINT16_MAX marks a cell with no pixel behind it.
                if (index == UINT16_MAX)
                    continue;
                first = std::min<uint32_t>(first, index);
                last = std::max<uint32_t>(last, index);
                // Keeps last above 0 for a single cell at index 0, which would otherwise look like
                // an empty span in the final test.
                if (first == last)
                    last = first + 1;
            }
        }
    }
    uint32_t busLength = static_cast<uint32_t>(s->bus.getLength());
    capabilities = busLength != 0 && last > 0 && first < busLength ? 1 : 0;
}

// Returns a bit mask of the groups that changed. A different speed alone gives 8; with a different
// selection as well it gives 136, since selection has its own bit 7 and is left out of the options
// bit.
uint8_t Segment::differs(const Segment& b) const {
    constexpr uint16_t untracked =
        (1u << SEG_OPTION_SELECTED) | (1u << SEG_OPTION_RESET) | (1u << SEG_OPTION_TRANSITIONAL);
    uint8_t d = 0;
    if (opacity != b.opacity)
        d |= 1;
    if ((options & ~untracked) != (b.options & ~untracked))
        d |= 1 << 1;
    if (!std::equal(std::begin(colors), std::end(colors), b.colors))
        d |= 1 << 2;
    if (mode != b.mode || speed != b.speed || intensity != b.intensity || palette != b.palette ||
        custom1 != b.custom1 || custom2 != b.custom2 || custom3 != b.custom3)
        d |= 1 << 3;
    if (start != b.start || stop != b.stop || startY != b.startY || stopY != b.stopY)
        d |= 1 << 4;
    if (grouping != b.grouping || spacing != b.spacing || offset != b.offset)
        d |= 1 << 5;
    if (getOption(SEG_OPTION_SELECTED) != b.getOption(SEG_OPTION_SELECTED))
        d |= 1 << 7;
    return d;
}

// A request for the current size keeps the block and its contents; another size gives a zeroed
// block. The old block is released first so its bytes are available again, which means that a
// failed call leaves no data at all. With 30000 bytes in use elsewhere, 2767 more are granted and
// 2768 refused. This limit also keeps the 16-bit totals from wrapping.
bool Segment::allocateData(size_t len) {
    if (data && dataLen == len)
        return true;
    deallocateData();
    if (_usedSegmentData + len >= dataBudget)
        return false;
    data = static_cast<uint8_t*>(calloc(len, 1));
    if (!data)
        return false;
    _usedSegmentData = static_cast<uint16_t>(_usedSegmentData + len);
    dataLen = static_cast<uint16_t>(len);
    return true;
}

void Segment::deallocateData() {
    if (data) {
        free(data);
        data = nullptr;
        // Needs the old dataLen, so the length is cleared only afterwards.
        _usedSegmentData = static_cast<uint16_t>(_usedSegmentData - dataLen);
    }
    dataLen = 0;
}

void Segment::resetIfRequired() {
    if (!getOption(SEG_OPTION_RESET))
        return;
    dropLeds();
    if (getOption(SEG_OPTION_TRANSITIONAL) && transition) {
        setFlag(SEG_OPTION_TRANSITIONAL, false);
        delete transition;
        transition = nullptr;
    }
    deallocateData();
    nextTime = 0;
    step = 0;
    call = 0;
    aux0 = 0;
    aux1 = 0;
    setFlag(SEG_OPTION_RESET, false);
}

void Segment::setUpLeds() {
    // Counted in full: a 16-bit count would make a cache smaller than the pixels written into it.
    uint32_t pixels = static_cast<uint32_t>(width()) * height();
    if (_globalLeds) {
        // The position is worked out anew on each call, and a private buffer from before the
        // shared one existed is freed here.
        dropLeds();
        // A segment reaching past the shared buffer keeps no cache rather than one that overruns it.
        uint64_t first = start + static_cast<uint64_t>(startY) * maxWidth;
        if (first + pixels <= strip()->getLengthTotal()) {
            // With maxWidth 16, start 4 and startY 2 the cache begins at pixel 36. ledsOwned is
            // already false after dropLeds(), so this pointer is not passed to free().
            leds = _globalLeds + first;
            ledsPixels = pixels;
        }
    } else if (!leds) {
        // On a 32-bit board the byte count of a large segment would wrap; such a segment keeps no cache.
        uint64_t bytes = BufferBytes({static_cast<int64_t>(sizeof(CRGB)), pixels});
        leds = bytes <= OUTPUT_BUFFER_BUDGET ? static_cast<CRGB*>(malloc(bytes)) : nullptr;
        ledsOwned = leds != nullptr;
        ledsPixels = leds ? pixels : 0;
    }
}

void Segment::dropLeds() {
    if (ownsLeds())
        free(leds);
    leds = nullptr;
    ledsOwned = false;
    ledsPixels = 0;
}

void Segment::createjMap() {
    if (!jMap)
        jMap = std::make_unique<uint8_t>(0);
}

void Segment::deletejMap() {
    jMap.reset();
}

void Segment::setPalette(uint8_t id) {
    WS2812FX* s = strip();
    // Ids above 245 count custom palettes down from 255: 255 needs one loaded, 254 needs two. Ids
    // that name no palette fall back to 0 before the comparison, so they change nothing when 0 is
    // already set.
    if ((id >= 74 && id <= 245) || (id > 245 && s->customPalettes.size() < 256u - id))
        id = 0;
    if (id == palette)
        return;
    if (s->paletteFade)
        startTransition(s->transitionDur);
    palette = id;
    stateChanged = true;
}

void Segment::handleTransition() {
    if (!getOption(SEG_OPTION_TRANSITIONAL))
        return;
    uint32_t clock = get_millisecond_timer();
    // Effect 0 may have scheduled its next run far ahead; bringing it to within 20 ms lets the
    // fade be drawn in steps.
    if (mode == 0 && nextTime > clock + 20)
        nextTime = clock + 20;
    if (progress() == UINT16_MAX) {
        if (transition) {
            // The effect changed during this transition, so its state is marked for clearing now
            // that the fade is over. modeP has to be read before the transition is deleted.
            if (transition->modeP != mode)
                setFlag(SEG_OPTION_RESET, true);
            delete transition;
            transition = nullptr;
        }
        setFlag(SEG_OPTION_TRANSITIONAL, false);
    }
}
