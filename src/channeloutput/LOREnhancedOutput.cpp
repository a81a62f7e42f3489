#include "channeloutput/LOREnhancedOutput.h"

#include <algorithm>
#include <cstring>

#include "SafeJson.h"
#include "Sequence.h"
#include "Warnings.h"
#include "log.h"

namespace {

constexpr int RUN_MAX = 255;
constexpr int SHORT_MAX = 30; // offsets and runs up to this fit in one byte

// Offsets and data runs: a full step of 255 is the two bytes fullCode FF; the rest R is one byte shortCode | R when
// R <= 30, else the two bytes fullCode R.
uint8_t* putCount(uint8_t* p, int& left, uint8_t fullCode, uint8_t shortCode) {
    if (left > RUN_MAX) {
        *p++ = fullCode;
        *p++ = 0xFF;
        left -= RUN_MAX;
        return p;
    }
    if (left <= SHORT_MAX) {
        *p++ = (uint8_t)(shortCode | left);
    } else {
        *p++ = fullCode;
        *p++ = (uint8_t)left;
    }
    left = 0;
    return p;
}

// No data byte may be 0x00, which ends a message: 0 goes out as 1, every other value as it is.
void putValues(uint8_t* __restrict out, const uint8_t* __restrict values, int n) {
    for (int i = 0; i < n; i++)
        out[i] = std::max<uint8_t>(values[i], 1);
}

// The first pixel a unit addresses; "lorStartPixel" 0 addresses pixel 1.
int firstPixel(const LOREnhancedOutputUnit& unit) {
    return std::max(unit.lorStartPixel, 1);
}

} // namespace

size_t LOREnhancedFillMessage(uint8_t* message, const LOREnhancedOutputUnit& unit, const uint8_t* values) {
    uint8_t* p = message;
    *p++ = 0x00;
    *p++ = (uint8_t)unit.unitId;
    *p++ = 0x8E;
    int offset = 3 * unit.lorStartPixel - 3;
    while (offset > 0)
        p = putCount(p, offset, 0x3F, 0x20);
    int left = 3 * unit.pixelCount;
    const uint8_t* v = values + unit.startAddress - 1;
    while (left > 0) {
        int run = std::min(left, RUN_MAX);
        p = putCount(p, left, 0x1F, 0x00);
        putValues(p, v, run);
        p += run;
        v += run;
    }
    *p++ = 0x00;
    return (size_t)(p - message);
}

LOREnhancedOutput::LOREnhancedOutput(unsigned int start, unsigned int count) : ChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "LOREnhancedOutput::LOREnhancedOutput(%u, %u)\n", start, count);
}

LOREnhancedOutput::~LOREnhancedOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "LOREnhancedOutput::~LOREnhancedOutput()\n");
}

// Whether every channel the unit takes lies in the output's own range.
bool LOREnhancedOutput::InsideOutput(const LOREnhancedOutputUnit& unit) const {
    int64_t first = int64_t(unit.startAddress) - 1;
    int64_t count = 3 * int64_t(unit.pixelCount);
    return first >= 0 && count >= 0 && first + count <= int64_t(channelCount);
}

int LOREnhancedOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "LOREnhancedOutput::Init(JSON)\n");
    if (const Json::Value& device = memberOf(config, "device"); !device.isNull()) {
        deviceName = textOf(device);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Using %s for LOR output\n", deviceName.c_str());
    }
    portSpeed = intOf(memberOf(config, "speed"), portSpeed);
    // Units are checked against the output's channels, which must lie in the channel buffer.
    LimitChannelCount("LOREnhanced", QLXD_MAX_CHANNELS);
    units.clear();
    const Json::Value& list = memberOf(config, "units");
    for (const auto& element : list.isArray() ? list : Json::Value(Json::arrayValue)) {
        LOREnhancedOutputUnit unit;
        unit.unitId = intOf(memberOf(element, "unitId"), unit.unitId);
        unit.pixelCount = intOf(memberOf(element, "numOfPixels"), unit.pixelCount);
        unit.lorStartPixel = intOf(memberOf(element, "lorStartPixel"), unit.lorStartPixel);
        unit.startAddress = intOf(memberOf(element, "qlxStartAddr"), unit.startAddress);
        // A unit that would read channels outside the output's own is left out once here, not on every frame.
        if (!InsideOutput(unit)) {
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid QLX Channel Range. Unit %d\n", unit.unitId);
            WarningHolder::AddWarning("LOREnhanced: Invalid QLX Channel Range. Unit " + std::to_string(unit.unitId));
            continue;
        }
        units.push_back(unit);
    }
    if (deviceName == "UNKNOWN") {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Missing Device Name\n");
        WarningHolder::AddWarning("LOREnhanced: Missing Device Name");
        return 0;
    }
    if (!port.Open("LOREnhanced", deviceName, portSpeed, "8N1", SerialOutputPort::OpenWarning::DeviceName))
        return 0;
    return ChannelOutput::Init(config);
}

int LOREnhancedOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "LOREnhancedOutput::Close()\n");
    port.Close();
    return ChannelOutput::Close();
}

void LOREnhancedOutput::SendUnitData(const unsigned char* channelData, const LOREnhancedOutputUnit& unit) {
    const int start = unit.lorStartPixel;
    if (start < 0 || 3 * (int64_t)start > LOR_ENHANCED_MAX_UNIT_CHANNELS) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid LOR Start Pixel. Unit %d, Start Pixel %d\n", unit.unitId,
               start);
        return;
    }
    // Counted from the first pixel actually addressed, so a start pixel of 0 cannot let one pixel more through.
    const int64_t total = 3 * ((int64_t)firstPixel(unit) - 1 + unit.pixelCount);
    if (total > LOR_ENHANCED_MAX_UNIT_CHANNELS) {
        LogErr(QLXLogger::INSTANCE.ChannelOut,
               "More than 510 Channels, ie 170 pixels, per unit. Unit %d, Total channels: %lld\n", unit.unitId,
               (long long)total);
        return;
    }
    if (unit.unitId < 1 || unit.unitId > 240) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid Unit ID. Unit %d\n", unit.unitId);
        return;
    }
    size_t length = LOREnhancedFillMessage(message, unit, channelData);
    port.WritePacket(message, length);
}

int LOREnhancedOutput::SendData(unsigned char* channelData) {
    LogDebug(QLXLogger::INSTANCE.ChannelData, "LOREnhancedOutput::SendData()\n");
    for (const auto& unit : units)
        SendUnitData(channelData, unit);
    heartbeat.SendIfDue(port);
    return channelCount;
}

void LOREnhancedOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    addRange(startChannel, startChannel + channelCount - 1);
}

void LOREnhancedOutput::DumpConfig() {
    ChannelOutput::DumpConfig();
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    filename     : %s\n", port.path().c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    fd           : %d\n", port.fd());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    port speed   : %d\n", portSpeed);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    lastHeartbeat: %d\n", (int)heartbeat.last());
    for (const auto& unit : units) {
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Unit Id     : %d\n", unit.unitId);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "      Pixels    : %d\n", unit.pixelCount);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "      Lor Start : %d\n", unit.lorStartPixel);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "      QLX Start : %d\n", unit.startAddress);
    }
}
