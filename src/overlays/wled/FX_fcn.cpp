/*
 * Runs the strip: it sizes the grid from the bus, keeps the list of segments valid and draws the
 * due ones frame by frame. service() picks the segments, renderSegment() sets up the shared
 * drawing state (segmentIndex, currentColors, currentPalette) and calls the effect function, whose
 * pixels pass through the mapping table to the bus; show() then closes the frame. Effects find
 * their segment through that shared state, so it must be set before they run. finalizeInit() has
 * to run again when the bus or the panels change, because lengths, mapping and pixel cache are
 * derived there.
 */
#include "FX_fcn.h"

#include <algorithm>
#include <cstdlib>

#include "colors.h"
#include "log.h"
#include "wled.h"

WS2812FX* WS2812FX::instance = nullptr;

WS2812FX::WS2812FX() : now(get_millisecond_timer()) {
    // The strip built last becomes the shared instance. The destructor clears the pointer just
    // when it is still its own, so destroying an older strip leaves a newer one in place.
    instance = this;
    modeFunctions.reserve(modeCount);
    modeData.reserve(modeCount);
    // Without room for more than one entry the effect table stays empty; renderSegment() checks
    // the table size and then merely waits a frame.
    if (modeFunctions.capacity() <= 1 || modeData.capacity() <= 1)
        modeCount = 1;
    else
        setupEffectData();
}

WS2812FX::~WS2812FX() {
    if (instance == this)
        instance = nullptr;
    clearMappingTable();
    segments.clear();
    modeFunctions.clear();
    modeData.clear();
    panel.clear();
    customPalettes.clear();
    if (useLedsArray) {
        free(Segment::_globalLeds);
        Segment::_globalLeds = nullptr;
    }
}

bool WS2812FX::finalizeInit() {
    for (Segment& seg : segments) {
        seg.setOption(SEG_OPTION_RESET, true);
        seg.resetIfRequired();
    }
    enumerateLedmaps();
    // Stays 0 when the bus is refused, so setPixelColor and getPixelColor then turn down all
    // indices.
    length = 0;
    uint32_t busLength = static_cast<uint32_t>(bus.getLength());
    // Indices, lengths and the pixel caches are 16-bit: a longer strip would wrap onto its own start, so it is
    // refused rather than drawn wrongly.
    bool fits = busLength <= maxLength;
    if (fits)
        length = static_cast<uint16_t>(busLength);
    else
        LogWarn(QLXLogger::INSTANCE.Effect, "Strip of %u pixels refused: at most %u are supported\n", busLength,
                maxLength);
    // The length must be known by now, since setUpMatrix() falls back to it for a grid it cannot
    // use.
    if (isMatrix && fits) {
        setUpMatrix();
    } else {
        Segment::maxWidth = length;
        Segment::maxHeight = 1;
    }
    // The old cache has the old size. Extra segments are removed before it is freed, and a new one
    // is made below from the new grid size.
    if (Segment::_globalLeds) {
        purgeSegments(true);
        free(Segment::_globalLeds);
        Segment::_globalLeds = nullptr;
    }
    if (useLedsArray)
        Segment::_globalLeds = static_cast<CRGB*>(calloc(getLengthTotal(), sizeof(CRGB)));
    if (!fits) {
        for (Segment& seg : segments)
            seg.stop = 0;
    }
    loadCustomPalettes();
    deserializeMap(0);
    return fits;
}

// Draws at most one frame per call and does nothing until minShowDelay() has passed since the last
// show. The unsigned subtraction stays right when the millisecond clock wraps.
void WS2812FX::service() {
    uint32_t nowUp = get_millisecond_timer();
    // Effects animate by now, which timebase can shift, while scheduling uses the plain clock, so
    // a shift does not delay or hurry frames.
    now = nowUp + timebase;
    if (nowUp - lastShow < minShowDelay())
        return;
    isServicing = true;
    segmentIndex = 0;
    bool doShow = false;
    for (Segment& seg : segments) {
        seg.resetIfRequired();
        // A segment with mode 0 is also redrawn once an earlier segment was drawn in this pass, so
        // it is painted over what that one left behind.
        if (seg.isActive() && (seg.nextTime < nowUp || triggered || (doShow && seg.mode == 0))) {
            renderSegment(seg, nowUp);
            doShow = true;
        }
        // Counts skipped segments too, because effects use this index to find their own segment.
        segmentIndex++;
    }
    virtualSegmentLength = 0;
    if (doShow)
        show();
    isServicing = false;
    triggered = false;
}

void WS2812FX::renderSegment(Segment& seg, uint32_t nowUp) {
    // With a grouping of 0 the segment's pixel setter would write nothing.
    if (seg.grouping == 0)
        seg.grouping = 1;
    uint16_t delay = frameTime;
    // A frozen segment keeps its pixels and is just scheduled again one frame later.
    if (!seg.getOption(SEG_OPTION_FREEZE)) {
        virtualSegmentLength = seg.virtualLength();
        for (uint8_t i = 0; i < 3; i++)
            currentColors[i] = seg.currentColor(i, seg.colors[i]);
        seg.currentPalette(currentPalette, seg.palette);
        // Gamma is applied to the working copies, so the segment's own colours stay unchanged.
        for (uint32_t& c : currentColors)
            c = gamma32(c);
        uint8_t fx = seg.currentMode(seg.mode);
        delay = fx < modeFunctions.size() ? (*modeFunctions[fx])() : frameTime;
        if (seg.mode != uncountedMode)
            seg.call++;
        // An effect may ask for a long pause, but a running transition needs every frame to look
        // smooth.
        if (seg.getOption(SEG_OPTION_TRANSITIONAL) && delay > frameTime)
            delay = frameTime;
        seg.handleTransition();
    }
    seg.nextTime = nowUp + delay;
}

void WS2812FX::show() {
    // Runs before the estimate, so that pixels it changes on the bus are counted.
    if (showCallback)
        showCallback();
    estimateCurrentAndLimitBri();
    uint32_t clock = get_millisecond_timer();
    uint32_t diff = clock - lastShow;
    // Two shows within the same millisecond would divide by zero, hence the fixed rate.
    uint16_t rate = diff > 0 ? static_cast<uint16_t>(1000 / diff) : 200;
    // The running average keeps three quarters of the old value: 40 with a new rate of 50 gives
    // 170 >> 2, or 42.
    cumulativeFps = (3 * cumulativeFps + rate) >> 2;
    lastShow = clock;
}

void WS2812FX::setBrightness(uint8_t value, bool direct) {
    if (value == brightness)
        return;
    brightness = value;
    // Frozen segments are released when the strip goes dark, so they are drawn anew afterwards.
    if (value == 0) {
        for (Segment& seg : segments)
            seg.setOption(SEG_OPTION_FREEZE, false);
    }
    uint32_t clock = get_millisecond_timer();
    // Shows at once just when the next frame is more than 22 ms away; otherwise that frame brings
    // the new brightness soon enough.
    if (!direct && !segments.empty() && segments[0].nextTime > clock + 22 && clock - lastShow > minShowDelay())
        show();
}

void WS2812FX::estimateCurrentAndLimitBri() {
    bool brightestChannel = milliampsPerLed == 255;
    // A maximum under 150 turns the estimate off, which also keeps the subtraction of 100 below
    // from going under zero.
    if ((!brightestChannel && milliampsPerLed == 0) || ablMilliampsMax < 150) {
        currentMilliamps = 0;
        return;
    }
    uint8_t perLed = brightestChannel ? 12 : milliampsPerLed;
    uint16_t pLen = getLengthPhysical();
    // 195075 is 3 × 255 × 255, one white pixel at full brightness. At 55 mA per pixel a milliamp
    // is 3546 units.
    uint64_t puPerMilliamp = 195075 / perLed;
    uint64_t budget = (ablMilliampsMax - 100) * puPerMilliamp;
    // One milliamp per pixel is set aside for standby, besides the fixed 100. The budget is held
    // at 0, as an unsigned value would wrap.
    uint64_t standby = puPerMilliamp * pLen;
    budget = budget > standby ? budget - standby : 0;

    uint64_t sum = 0;
    for (int i = 0; i < bus.getLength(); i++) {
        uint32_t c = bus.getPixelColor(i);
        uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF, w = c >> 24;
        sum += brightestChannel ? 3 * std::max({r, g, b}) : r + g + b + w;
    }
    uint64_t scaled = sum * brightness;
    uint64_t estimate;
    if (budget < scaled) {
        uint16_t scale = static_cast<uint16_t>(static_cast<float>(budget) / scaled * 255);
        scale = std::min<uint16_t>(scale, 255);
        // The reduced brightness serves this estimate alone; brightness itself is not changed
        // here. With half the needed budget, scale is 127 and 255 becomes 126.
        uint32_t newBri = (brightness * scale) >> 8;
        estimate = sum * newBri / puPerMilliamp;
    } else {
        estimate = scaled / puPerMilliamp;
    }
    currentMilliamps = static_cast<uint16_t>(estimate + pLen + 100);
}

// A value outside 1 to 120 keeps the previous rate. A rate of 42 gives a frame time of 23 ms.
void WS2812FX::setTargetFps(uint8_t fps) {
    if (fps > 0 && fps <= 120)
        targetFps = fps;
    frameTime = 1000 / targetFps;
}

uint16_t WS2812FX::getFps() const {
    if (get_millisecond_timer() - lastShow > 2000)
        return 0;
    // The added one keeps a strip that was just shown from reporting 0, which stands for no show
    // within two seconds.
    return cumulativeFps + 1;
}

void WS2812FX::setPixelColor(int index, uint32_t colour) {
    if (index < 0)
        return;
    // Indices past the table go to the bus unchanged, which reaches pixels wired behind the
    // matrix. Cells without a pixel map to 65535 and fail the length test.
    if (static_cast<uint32_t>(index) < customMappingSize)
        index = customMappingTable[index];
    if (index >= length)
        return;
    bus.setPixelColor(index, colour);
}

uint32_t WS2812FX::getPixelColor(uint16_t index) {
    if (index < customMappingSize)
        index = customMappingTable[index];
    if (index >= length)
        return 0;
    return bus.getPixelColor(index);
}

void WS2812FX::setRange(uint16_t first, uint16_t last, uint32_t colour) {
    if (first > last)
        std::swap(first, last);
    // The range includes last. A 16-bit counter would never pass 65535, so a wider one is used.
    for (uint32_t i = first; i <= last; i++)
        setPixelColor(static_cast<int>(i), colour);
}

uint16_t WS2812FX::getLengthTotal() const {
    uint16_t total = static_cast<uint16_t>(Segment::maxWidth * Segment::maxHeight);
    // Pixels behind the matrix count as well: a 16 × 16 grid on a bus of 300 gives 300, not 256.
    return isMatrix && length > total ? length : total;
}

void WS2812FX::enumerateLedmaps() {
    ledMaps = 1;
    for (int i = 0; i < 9; i++) {
        free(ledmapNames[i]);
        ledmapNames[i] = nullptr;
    }
}

// With boundsOnly the segments keep their settings and are all stretched over the whole grid;
// otherwise they are replaced by a single new one.
void WS2812FX::resetSegments(bool boundsOnly) {
    if (boundsOnly) {
        for (Segment& seg : segments) {
            seg.start = 0;
            seg.stop = Segment::maxWidth;
            seg.startY = 0;
            seg.stopY = Segment::maxHeight;
        }
        return;
    }
    segments.clear();
    if (isMatrix)
        segments.emplace_back(0, Segment::maxWidth, 0, Segment::maxHeight);
    else
        segments.emplace_back(0, length, 0, 1);
    mainSegment = 0;
}

void WS2812FX::purgeSegments(bool force) {
    if (segments.size() <= 1)
        return;
    size_t before = segments.size();
    // Goes from the back, so erasing does not move segments still to be visited. Segment 0 is kept
    // even when forced, so the list never becomes empty here.
    for (size_t i = segments.size() - 1; i >= 1; i--) {
        if (force || segments[i].stop == 0)
            segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (segments.size() != before) {
        segments.shrink_to_fit();
        if (mainSegment >= segments.size())
            mainSegment = 0;
    }
}

// Trims segments to the present grid and removes those that begin outside it, going backwards for
// the erasing. Segment 0 is not trimmed or removed. With a width of 16, a stop of 20 becomes 16.
void WS2812FX::fixInvalidSegments() {
    uint32_t matrixCells = static_cast<uint32_t>(Segment::maxWidth) * Segment::maxHeight;
    for (size_t i = segments.size() > 0 ? segments.size() - 1 : 0; i >= 1; i--) {
        Segment& seg = segments[i];
        bool remove;
        // Such a segment lies on the pixels behind the matrix, where there are no rows, so it has
        // to be one line high and is limited by the strip length.
        if (isMatrix && seg.start >= matrixCells) {
            remove = seg.start >= length || seg.startY > 0 || seg.stopY > 1;
            if (!remove)
                seg.stop = std::min(seg.stop, length);
        } else if (isMatrix) {
            remove = seg.start >= Segment::maxWidth || seg.startY >= Segment::maxHeight;
            if (!remove) {
                seg.stop = std::min(seg.stop, Segment::maxWidth);
                seg.stopY = std::min(seg.stopY, Segment::maxHeight);
            }
        } else {
            remove = seg.start >= length;
            if (!remove)
                seg.stop = std::min(seg.stop, length);
        }
        if (remove)
            segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (Segment& seg : segments)
        seg.refreshLightCapabilities();
}

void WS2812FX::makeAutoSegments(bool forceReset) {
    if (forceReset || segments.empty()) {
        // A lone active segment is stretched to the full grid below; with several, the division is
        // left alone apart from trimming.
        resetSegments(false);
    } else if (getActiveSegmentsNum() == 1) {
        Segment& seg = segments[getLastActiveSegmentId()];
        seg.start = 0;
        seg.stop = Segment::maxWidth;
        seg.startY = 0;
        seg.stopY = Segment::maxHeight;
        seg.grouping = 1;
        seg.spacing = 0;
    }
    mainSegment = 0;
    fixInvalidSegments();
}

void WS2812FX::setSegment(uint8_t id, uint16_t start, uint16_t stop, uint8_t grouping, uint8_t spacing, uint16_t offset,
                          uint16_t startY, uint16_t stopY) {
    if (id < segments.size())
        segments[id].set(start, stop, grouping, spacing, offset, startY, stopY);
}

Segment& WS2812FX::getSegment(uint8_t id) {
    // An unknown id gives the main segment, so the list must not be empty.
    return segments[id < segments.size() ? id : mainSegment];
}

void WS2812FX::setMainSegmentId(uint8_t id) {
    mainSegment = id < segments.size() ? id : 0;
}

uint8_t WS2812FX::getFirstSelectedSegId() {
    for (size_t i = 0; i < segments.size(); i++) {
        if (segments[i].isActive() && segments[i].getOption(SEG_OPTION_SELECTED))
            return static_cast<uint8_t>(i);
    }
    return mainSegment;
}

uint8_t WS2812FX::getLastActiveSegmentId() {
    // Stops before segment 0, which is the answer when no other is active, whether or not it is
    // active itself.
    for (size_t i = segments.size(); i-- > 1;) {
        if (segments[i].isActive())
            return static_cast<uint8_t>(i);
    }
    return 0;
}

uint8_t WS2812FX::getActiveSegmentsNum() {
    return static_cast<uint8_t>(
        std::count_if(segments.begin(), segments.end(), [](const Segment& s) { return s.isActive(); }));
}

// Returns the previous index so the caller can restore it after drawing. An unknown id changes
// nothing.
uint8_t WS2812FX::setPixelSegment(uint8_t id) {
    uint8_t previous = segmentIndex;
    if (id < segments.size()) {
        segmentIndex = id;
        virtualSegmentLength = segments[id].virtualLength();
    }
    return previous;
}

void WS2812FX::restartRuntime() {
    // Sets just the flag; service() carries out the reset on its next pass.
    for (Segment& seg : segments)
        seg.setOption(SEG_OPTION_RESET, true);
}

bool WS2812FX::checkSegmentAlignment() {
    bool aligned = false;
    for (const Segment& seg : segments) {
        if (seg.start == 0 && (seg.stop == getLengthPhysical() || seg.stop == length))
            aligned = true;
        if (!aligned)
            return false;
    }
    return true;
}

void WS2812FX::setMode(uint8_t segmentId, uint8_t effectId) {
    if (segmentId >= segments.size())
        return;
    // A number past the table selects the last effect instead of being ignored.
    if (effectId >= modeCount)
        effectId = modeCount - 1;
    Segment& seg = segments[segmentId];
    if (effectId != seg.mode) {
        // Starts while the segment still holds its old mode, before the new one replaces it.
        seg.startTransition(transitionDur);
        seg.mode = effectId;
    }
}

void WS2812FX::setColor(uint8_t slot, uint32_t colour) {
    if (slot > 2)
        return;
    for (Segment& seg : segments) {
        if (seg.isActive() && seg.getOption(SEG_OPTION_SELECTED))
            seg.setColor(slot, colour);
    }
}

void WS2812FX::setCCT(uint16_t value) {
    for (Segment& seg : segments) {
        if (seg.isActive() && seg.getOption(SEG_OPTION_SELECTED))
            seg.setCCT(value);
    }
}

void WS2812FX::setTransitionMode(bool enabled) {
    for (Segment& seg : segments) {
        // Transitions already running are left to finish with their own duration.
        if (!seg.getOption(SEG_OPTION_TRANSITIONAL))
            seg.startTransition(enabled ? transitionDur : 0);
    }
}
