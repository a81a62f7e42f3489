/*
 * Fills a port's output buffer with test patterns in place of its normal frame data.
 * getFrameTester picks the tester and lets it prepare once for the frame, after which
 * createTestData runs for each port. The pattern testers share one walk over the virtual strings
 * and differ in how they draw a pixel. The current-based tester is a state machine that lights
 * pixels, reads the port currents back through OutputMonitor and works out how many pixels are
 * attached; its state carries over from frame to frame.
 */
#include "PixelStringTester.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ChannelOutputThread.h"
#include "OutputMonitor.h"
#include "common.h"

OutputPortNumberPixelStringTester OutputPortNumberPixelStringTester::INSTANCE;
PixelCountPixelStringTester PixelCountPixelStringTester::INSTANCE_BYPORT(false);
PixelCountPixelStringTester PixelCountPixelStringTester::INSTANCE_BYSTRING(true);
PixelFadeStringTester PixelFadeStringTester::INSTANCE_RED(0);
PixelFadeStringTester PixelFadeStringTester::INSTANCE_GREEN(1);
PixelFadeStringTester PixelFadeStringTester::INSTANCE_BLUE(2);
PixelFadeStringTester PixelFadeStringTester::INSTANCE_WHITE(3);
CurrentBasedPixelCountPixelStringTester CurrentBasedPixelCountPixelStringTester::INSTANCE;

PixelStringTester* PixelStringTester::getPixelStringTester(int type) {
    // The type number is the index, so the order of the entries is part of the interface. Type 0
    // and numbers without a tester give nullptr.
    static PixelStringTester* const TESTERS[8] = {nullptr,
                                                  &OutputPortNumberPixelStringTester::INSTANCE,
                                                  &PixelCountPixelStringTester::INSTANCE_BYPORT,
                                                  &PixelCountPixelStringTester::INSTANCE_BYSTRING,
                                                  &PixelFadeStringTester::INSTANCE_RED,
                                                  &PixelFadeStringTester::INSTANCE_GREEN,
                                                  &PixelFadeStringTester::INSTANCE_BLUE,
                                                  &PixelFadeStringTester::INSTANCE_WHITE};
    if (type == 999)
        return &CurrentBasedPixelCountPixelStringTester::INSTANCE;
    return type >= 0 && type < 8 ? TESTERS[type] : nullptr;
}

// Call this once per frame, not once per port: preparing advances the current-based tester's frame
// counter. The result is nullptr for type 0, a negative cycleCount or an unknown type.
PixelStringTester* PixelStringTester::getFrameTester(int type, int cycleCount, float percentOfCycle) {
    PixelStringTester* tester = type != 0 && cycleCount >= 0 ? getPixelStringTester(type) : nullptr;
    if (tester)
        tester->prepareTestData(cycleCount, percentOfCycle);
    return tester;
}

void PixelStringTester::prepareTestData(int, float) {}

// Sends a marker's bytes through the same tables as prepareOutput, so that receivers are still
// addressed during a test. Both mapIndex and out are advanced for the caller.
void PixelStringTester::fillInSmartReceiver(PixelString* ps, const VirtualString& vs, const uint8_t* channelData,
                                            uint32_t& mapIndex, uint8_t*& out) const {
    const int bytes = vs.pixelCount * vs.channelsPerNode();
    for (int i = 0; i < bytes; i++, mapIndex++)
        *out++ = ps->brightnessMaps[mapIndex][channelData[ps->outputMap[mapIndex]]];
}

uint8_t* PatternPixelStringTester::createTestData(PixelString* ps, int cycleCount, float percentOfCycle,
                                                  const uint8_t* channelData, uint32_t& newLength) {
    newLength = ps->channelCount;
    beginPort(ps);
    const Frame frame{ps, cycleCount, percentOfCycle};
    uint8_t* out = ps->outputBuffer.data();
    uint32_t mapIndex = 0;
    // Counts pixels across the strings of the port and leaves markers out, while p restarts with
    // each string.
    int portPixel = 0;
    for (const VirtualString& vs : ps->virtualStrings) {
        if (vs.isSmartReceiver()) {
            fillInSmartReceiver(ps, vs, channelData, mapIndex, out);
            continue;
        }
        const int c = vs.channelsPerNode();
        for (int p = 0; p < vs.pixelCount; p++, portPixel++, out += c, mapIndex += c)
            drawPixel(frame, vs, out, portPixel, p);
    }
    return ps->outputBuffer.data();
}

// Testers that write only some bytes of a pixel override this to clear the port first.
void PatternPixelStringTester::beginPort(PixelString*) const {}

// Places rgb[i] in the i-th colour byte, after stepping over a leading white byte. A
// single-channel node takes rgb[0] only.
void PatternPixelStringTester::writeColour(const VirtualString& vs, uint8_t* pixel, const uint8_t* rgb) {
    const int c = vs.channelsPerNode();
    if (c == 4 && vs.whiteOffset == 0)
        pixel++;
    for (int i = 0; i < std::min(c, 3); i++)
        pixel[i] = vs.brightnessMap[rgb[i]];
}

// Sets all bytes of the pixel, white included, but still through the brightness table, so the
// string's brightness setting applies.
void PatternPixelStringTester::writeLit(const VirtualString& vs, uint8_t* pixel) {
    std::fill_n(pixel, vs.channelsPerNode(), vs.brightnessMap[255]);
}

void OutputPortNumberPixelStringTester::drawPixel(const Frame& frame, const VirtualString& vs, uint8_t* pixel,
                                                  int portPixel, int) const {
    static constexpr uint8_t CYCLE[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // portPixel and portNumber both count from 0, so port 0 lights one pixel, port 4 lights five,
    // and the rest of the port cycles through the colours.
    if (portPixel <= frame.ps->portNumber)
        writeLit(vs, pixel);
    else
        writeColour(vs, pixel, CYCLE[frame.cycleCount % 3]);
}

void PixelCountPixelStringTester::drawPixel(const Frame& frame, const VirtualString& vs, uint8_t* pixel, int portPixel,
                                            int stringPixel) const {
    // Sliding a three-byte window over this gives green, red and blue.
    static constexpr uint8_t PATTERNS[5] = {0, 255, 0, 0, 255};
    // Counting from 1 puts the fully lit marks on pixels 50, 100 and so on. Between them the
    // colour changes every ten pixels and moves on with cycleCount: for k = 25 and cycleCount 1,
    // (1 + 2) % 3 = 0 selects the first window, green.
    const int k = (byString ? stringPixel : portPixel) + 1;
    if (k % 50 == 0)
        writeLit(vs, pixel);
    else
        writeColour(vs, pixel, PATTERNS + (frame.cycleCount % 3 + (k - 1) / 10) % 3);
}

// Rises from 1 to 255 in the first half of the cycle and falls back to 1 in the second; 0.25 and
// 0.75 both give 128.
uint8_t PixelFadeStringTester::fadeLevel(float percentOfCycle) {
    const double p = percentOfCycle;
    const double v = p < 0.5 ? 1 + 508 * p : 255 - 508 * (p - 0.5);
    return static_cast<uint8_t>(static_cast<int64_t>(v));
}

// Needed because drawPixel may set just one byte per pixel; the others would otherwise keep their
// earlier values.
void PixelFadeStringTester::beginPort(PixelString* ps) const {
    std::fill_n(ps->outputBuffer.begin(), ps->channelCount, 0);
}

void PixelFadeStringTester::drawPixel(const Frame& frame, const VirtualString& vs, uint8_t* pixel, int, int) const {
    const uint8_t b = vs.brightnessMap[fadeLevel(frame.percentOfCycle)];
    const int c = vs.channelsPerNode();
    // A single colour goes to the byte the string's colour order assigns to it, one further on if
    // white comes first. White uses the white byte where there is one, and all bytes of the pixel
    // otherwise.
    if (colour < 3) {
        const int offsets[3] = {redOffset(vs.colorOrder), greenOffset(vs.colorOrder), blueOffset(vs.colorOrder)};
        pixel[offsets[colour] + (c == 4 && vs.whiteOffset == 0 ? 1 : 0)] = b;
    } else if (c == 4) {
        pixel[vs.whiteOffset] = b;
    } else {
        std::fill_n(pixel, c, b);
    }
}

// Reduces the state to 0 for never run, 1 for running and 2 for finished. Loading it once keeps
// the two comparisons consistent.
int CurrentBasedPixelCountPixelStringTester::getCurrentStatus() const {
    const int s = state.load();
    if (s == NEVER_RUN)
        return 0;
    return s == ALL_GROUPS_DONE ? 2 : 1;
}

// Only ever grows the vectors, so results already stored survive. In counts, -1 means not measured
// yet; in configured, it means not added up yet.
void CurrentBasedPixelCountPixelStringTester::lengthenTo(size_t ports) {
    if (counts.size() < ports)
        counts.resize(ports, -1);
    if (inGroup.size() < ports)
        inGroup.resize(ports, 0);
    if (configured.size() < ports)
        configured.resize(ports, -1);
}

// Every index of the readings gets its per-port entries, however many ports the monitor reports.
void CurrentBasedPixelCountPixelStringTester::readCurrents() {
    currents = OutputMonitor::INSTANCE.GetPortCurrentValues();
    lengthenTo(currents.size());
    // An empty baseline is left empty, because measureBaseline takes that as the sign of its first
    // reading.
    if (!baseline.empty() && baseline.size() < currents.size())
        baseline.resize(currents.size(), 0.0f);
}

// Time since phaseStart drives the early phases: below 250 ms the ports glow dimly, up to 750 ms
// they are dark while the baseline is taken, and after that the state decides. A cycleCount of 0
// restarts the whole run.
void CurrentBasedPixelCountPixelStringTester::prepareTestData(int cycleCount, float) {
    now = clock ? clock() : GetTimeMS();
    if (cycleCount == 0) {
        group = 0;
        OutputMonitor::INSTANCE.lockToGroup(0);
        baseline.clear();
        configured.clear();
        phaseStart = now;
        state = 0;
        SetChannelOutputRefreshRate(20.0f);
    }
    const int64_t elapsed = now - phaseStart;
    if (elapsed < 250) {
        state = 0;
    } else if (elapsed < 750) {
        measureBaseline();
    } else {
        switch (state.load()) {
        // One last dark frame separates the baseline from the scan, whose first block is lit once
        // the state is 3.
        case 2:
            readCurrents();
            state = 3;
            frameCounter = 0;
            break;
        case 3:
            scanBlocks();
            break;
        case 4:
            refine();
            break;
        case 998:
            reportGroup();
            break;
        case ALL_GROUPS_DONE:
            break;
        default:
            readCurrents();
            break;
        }
    }
}

void CurrentBasedPixelCountPixelStringTester::measureBaseline() {
    readCurrents();
    // Runs on the first call of each baseline phase only, since state is set to 2 below. Ports
    // outside the group keep their counts, so results from earlier groups stay visible.
    if (state != 2) {
        for (size_t port = 0; port < inGroup.size(); port++) {
            inGroup[port] = OutputMonitor::INSTANCE.isPortInGroup(group, static_cast<int>(port)) ? 1 : 0;
            if (inGroup[port])
                counts[port] = -1;
        }
    }
    state = 2;
    if (baseline.empty()) {
        baseline = currents;
        for (size_t port = 0; port < counts.size(); port++)
            OutputMonitor::INSTANCE.SetPixelCount(static_cast<int>(port), -1, -1);
        return;
    }
    // A baseline below 5 is replaced by the new reading; otherwise the lower value wins. Readings
    // of 120, 110 and 130 after a baseline of 0 leave 110.
    for (size_t port = 0; port < currents.size(); port++)
        baseline[port] = baseline[port] < 5 ? currents[port] : std::min(baseline[port], currents[port]);
}

void CurrentBasedPixelCountPixelStringTester::scanBlocks() {
    readCurrents();
    baseline.resize(std::max(baseline.size(), currents.size()), 0.0f);
    // First pixel of the lit block: frame 37 gives 30. The block is judged on its tenth frame,
    // when it has been lit for a while.
    const int block = 10 * (frameCounter / 10);
    if (frameCounter % 10 == 9) {
        for (size_t port = 0; port < currents.size(); port++) {
            if (!groupPort(port) || counts[port] != -1)
                continue;
            baseline[port] = std::min(baseline[port], currents[port]);
            // Too small a rise means that no pixels answered, so the string ends at or before this
            // block. A 57-pixel string that still draws enough in block 50 is noted as 60, and
            // refine works down from there.
            if (currents[port] - baseline[port] < 15)
                counts[port] = block;
        }
    }
    bool allKnown = true;
    for (size_t port = 0; port < counts.size(); port++) {
        if (!groupPort(port))
            continue;
        // Gives up on ports that still draw current after the block at 500; without this the scan
        // would not end.
        if (block > 500 && counts[port] == -1)
            counts[port] = 0;
        allKnown = allKnown && counts[port] >= 0;
    }
    if (counts.empty() || allKnown) {
        state = 4;
        frameCounter = 0;
    } else {
        frameCounter++;
    }
}

// createTestData lights only the pixel at counts - 1. If that draws too little after ten frames,
// the count drops by one and the next pixel down is tried. From 60 to 57 takes three rounds, and a
// fourth without any change ends the state.
void CurrentBasedPixelCountPixelStringTester::refine() {
    frameCounter++;
    readCurrents();
    if (frameCounter < 10)
        return;
    bool changed = false;
    for (size_t port = 0; port < currents.size(); port++) {
        if (groupPort(port) && counts[port] > 0 && currents[port] - baseline[port] < 12) {
            counts[port]--;
            changed = true;
        }
    }
    if (!changed)
        state = 998;
    frameCounter = 0;
}

void CurrentBasedPixelCountPixelStringTester::reportGroup() {
    OutputMonitor& monitor = OutputMonitor::INSTANCE;
    for (size_t port = 0; port < counts.size(); port++)
        if (groupPort(port))
            monitor.SetPixelCount(static_cast<int>(port), counts[port], configured[port]);
    if (group >= monitor.groupCount - 1) {
        monitor.lockToGroup(-1);
        state = ALL_GROUPS_DONE;
    } else {
        group++;
        monitor.lockToGroup(group);
        // Backdating the start by 250 ms skips the dim phase, so the next group begins directly
        // with its baseline.
        phaseStart = now - 250;
    }
}

// Writes raw values without brightness tables, so that the currents do not depend on the port's
// brightness settings.
uint8_t* CurrentBasedPixelCountPixelStringTester::createTestData(PixelString* ps, int, float, const uint8_t*,
                                                                 uint32_t& newLength) {
    static constexpr int LENGTH = 2000;
    newLength = LENGTH;
    uint8_t* out = ps->outputBuffer.data();
    const int s = state.load();
    const int port = ps->portNumber;
    std::fill_n(out, LENGTH, s == 0 ? 10 : 0);
    if (port < 0)
        return out;
    // The monitor may report fewer ports than are being driven, so the entries indexed below are
    // created here if needed.
    lengthenTo(static_cast<size_t>(port) + 1);
    const int c = ps->virtualStrings.front().channelsPerNode();
    auto light = [&](int firstPixel, int pixels) { std::fill_n(out + firstPixel * c, pixels * c, 255); };
    switch (s) {
    case 0:
        // Added up once per run during the dim phase, for reportGroup to pass on beside the
        // measured count.
        if (configured[port] == -1) {
            configured[port] = 0;
            for (const VirtualString& vs : ps->virtualStrings)
                configured[port] += vs.pixelCount;
        }
        break;
    case 2:
        break;
    case 3:
        // Ports of the current group light the block under test; the others show the last pixel
        // found for them.
        if (inGroup[port] == 1)
            light(10 * (frameCounter / 10), 10);
        else if (counts[port] > 0)
            light(counts[port] - 1, 1);
        break;
    case 4:
    case 998:
    case ALL_GROUPS_DONE:
        // During refine this pixel is the one being measured; afterwards it marks the end of the
        // string.
        if (counts[port] > 0)
            light(counts[port] - 1, 1);
        break;
    default:
        printf("Unknown state %d\n", s);
        break;
    }
    return out;
}
