/*
 * Turns a test configuration into channel ranges and copies a packed buffer of test data over them
 * in every frame. Init compares the new values with the stored ones and runs the virtual SetupTest
 * only when the pattern's keys or its channel set changed, so repeating a configuration leaves the
 * pattern where it is. OverlayTestData draws the buffer and, when the cycle time is up, calls the
 * virtual CycleData to change it. Ranges are kept 0-based with an inclusive end.
 */
#include "channeltester/TestPatternBase.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Sequence.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

namespace {

// The leading decimal number of the text, 0 without one; large values saturate instead of overflowing.
int64_t leadingNumber(const std::string& text) {
    int64_t v = 0;
    for (char c : text) {
        if (!isdigit((unsigned char)c))
            break;
        // Clamping after every digit keeps v small enough that the next v * 10 cannot overflow:
        // "99999999999" gives INT32_MAX, and "12abc" gives 12.
        v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
    }
    return v;
}

// The highest 0-based channel any output needs, at least 8.
int64_t highestOutputChannel() {
    int64_t last = 8;
    for (const auto& [start, count] : GetOutputRanges(true))
        last = std::max<int64_t>(last, (int64_t)start + count - 1);
    return last;
}

} // namespace

TestPatternBase::TestPatternBase() : buffer(new uint8_t[TEST_BUFFER_SIZE]()) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "TestPatternBase::TestPatternBase()\n");
}

TestPatternBase::~TestPatternBase() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "TestPatternBase::~TestPatternBase()\n");
}

int TestPatternBase::Init(std::string configText) {
    Json::Value config;
    if (!LoadJsonFromString(configText, config)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error parsing Test Pattern config string: '%s'\n", configText.c_str());
        return 0;
    }
    return Init(config);
}

int TestPatternBase::Init(Json::Value config) {
    // Reset first, because readPatternKeys and the channel set code below only ever set it. A new
    // cycle length restarts the timer but does not rebuild the pattern.
    changed = 0;
    readPatternKeys(config);
    int newCycle = config["cycleMS"].asInt();
    if (newCycle != cycleMS) {
        cycleMS = newCycle;
        restartTimer();
    }
    if (config.isMember("channelSet")) {
        std::string text = config["channelSet"].asString();
        if (text != channelSetText) {
            channelSetText = text;
            SetChannelSet(text);
            changed = 1;
        }
    } else if (!channelSetText.empty()) {
        channelSetText.clear();
        channelRanges.clear();
        testChannelCount = 0;
        changed = 1;
    }
    if (changed)
        SetupTest();
    enabled = 1;
    DumpConfig();
    return 1;
}

void TestPatternBase::updateByte(const Json::Value& config, const char* key, uint8_t& stored) {
    // 300 is stored as 44, and a missing key counts as 0.
    uint8_t value = (uint8_t)(config[key].asInt() & 0xFF);
    if (value != stored) {
        stored = value;
        changed = 1;
    }
}

int TestPatternBase::SetupTest() {
    restartTimer();
    return 1;
}

void TestPatternBase::restartTimer() {
    // cycleMS is in milliseconds and the clock in microseconds: 50 puts the next step 50000 ahead.
    // The cast makes the product 64-bit.
    nextCycleTime = (uint64_t)(GetTime() + (int64_t)cycleMS * 1000);
}

void TestPatternBase::fillPixels(const uint8_t* color) {
    for (int i = 0; i < testChannelCount; i += 3)
        memcpy(buffer.get() + i, color, 3);
}

// Elements outside the channel buffer are dropped, and once the test buffer holds a channel for every channel of
// the buffer the rest of the set is cut off: nothing is ever written outside either buffer.
bool TestPatternBase::addRange(int64_t first, int64_t last) {
    if (first < 0 || first >= QLXD_MAX_CHANNELS)
        return true;
    last = std::clamp<int64_t>(last, first, QLXD_MAX_CHANNELS - 1);
    int64_t room = (int64_t)QLXD_MAX_CHANNELS - testChannelCount;
    // At least one channel of room is left here, as SetChannelSet stops at the first false. With
    // room for 10, a range starting at 100 ends at 109 at the latest.
    last = std::min(last, first + room - 1);
    channelRanges.emplace_back((int)first, (int)last);
    testChannelCount += (int)(last - first + 1);
    return testChannelCount < QLXD_MAX_CHANNELS;
}

void TestPatternBase::SetChannelSet(const std::string& text) {
    int64_t limit = highestOutputChannel();
    channelRanges.clear();
    testChannelCount = 0;
    for (const auto& element : split(text, ';')) {
        if (element.empty())
            continue;
        int64_t first, last;
        // A model name is tried before the text is read as numbers, so a model called "1-50" wins
        // over that range.
        if (PixelOverlayModel* model = PixelOverlayManager::INSTANCE.getModel(element)) {
            if (model->getChannelCount() <= 0)
                continue;
            first = model->getStartChannel();
            last = first + model->getChannelCount() - 1;
        } else {
            auto parts = split(element, '-');
            int64_t v = parts.empty() ? 0 : leadingNumber(parts[0]);
            first = v > 0 ? v - 1 : 0;
            last = first;
            if (parts.size() > 1) {
                int64_t w = leadingNumber(parts[1]);
                last = w >= 1 ? w - 1 : first;
            }
            // "5-10" gives channels 4 to 9. The limit applies to the end only: with a limit of
            // 511, "600-700" shrinks to channel 599 alone, and a reversed "10-5" to channel 9.
            last = std::max(std::min(last, limit), first);
        }
        if (!addRange(first, last))
            break;
    }
}

int TestPatternBase::OverlayTestData(char* channelData) {
    if (!hasTestData())
        return 1;
    if (!enabled) {
        for (const auto& [first, last] : channelRanges)
            memset(channelData + first, 0, last - first + 1);
        return 1;
    }
    const uint8_t* from = buffer.get();
    for (const auto& [first, last] : channelRanges) {
        // The buffer is packed without gaps: ranges 0-2 and 10-12 use its bytes 0-2 and 3-5.
        memcpy(channelData + first, from, last - first + 1);
        from += last - first + 1;
    }
    int64_t now = GetTime();
    if (now >= (int64_t)nextCycleTime) {
        CycleData();
        // Counted from now, not from the missed due time, so a late frame brings one step and no
        // burst of catching up.
        nextCycleTime = (uint64_t)(now + (int64_t)cycleMS * 1000);
    }
    return 1;
}

void TestPatternBase::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "TestPatternBase::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    cycleMS     : %d\n", cycleMS);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    channelSet  : %s\n", channelSetText.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    channelCount: %d\n", testChannelCount);
    for (const auto& [first, last] : channelRanges)
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "                : %d-%d\n", first + 1, last + 1);
}
