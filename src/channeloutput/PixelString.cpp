/*
 * Turns the JSON description of one pixel port into flat tables, then uses them to build the
 * port's bytes for each frame. Init reads the strings group by group into virtualStrings, adds
 * markers for smart receivers, and only once that list is final lays out outputMap, brightnessMaps
 * and gpioCommands. The order matters because brightnessMaps points into the VirtualString objects
 * and chMap into outputMap, so resizing either vector afterwards would leave stale pointers.
 * prepareOutput only reads the tables. AutoCreateOverlayModels walks the finished strings and
 * registers overlay models for names that have none yet.
 */
#include "PixelString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "OutputMonitor.h"
#include "SafeJson.h"
#include "Sequence.h"
#include "Warnings.h"
#include "channeloutput/BufferBudget.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

// Indexed by receiver group number; a port without smart receivers reads entry 0 alone.
const char* const SMART_RECEIVER_LABELS[6] = {"virtualStrings",  "virtualStringsB", "virtualStringsC",
                                              "virtualStringsD", "virtualStringsE", "virtualStringsF"};

namespace {

// Must not exceed the length of SMART_RECEIVER_LABELS, because Init indexes that array with the
// group number.
constexpr int MAX_RECEIVER_GROUPS = 6;

void identityMap(std::array<uint8_t, 256>& map) {
    for (int i = 0; i < 256; i++)
        map[i] = i;
}

// Decimal text as the configuration pages write it; anything unreadable is 0.
float decimalOf(const std::string& text) {
    // std::from_chars neither skips white space nor accepts a plus sign, so both are stepped over
    // by hand.
    size_t i = text.find_first_not_of(" \t\n\r\f\v");
    if (i == std::string::npos)
        return 0.0f;
    if (text[i] == '+')
        i++;
    float value = 0.0f;
    auto res = std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    // A number too large for a float also ends here as 0. Text after a readable number is ignored,
    // so "2.2x" gives 2.2.
    if (res.ec != std::errc() || std::isnan(value))
        return 0.0f;
    return value;
}

// Returns false in every case, so a check can log, warn and fail in a single return statement.
bool invalid(const char* condition) {
    LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid PixelString Config %s\n", condition);
    WarningHolder::AddWarning(std::string("Invalid PixelString Config: ") + condition);
    return false;
}

} // namespace

VirtualString::VirtualString() {
    identityMap(brightnessMap);
}

// For a marker, pixelCount is a byte count, since channelsPerNode is 1, and it must equal
// leadingZeros + onesCount + trailingZeros. Kind 1, for instance, is 18 + 36 + 18 = 72.
// SetupMarkerMap relies on this to stay inside the marker's share of the map.
VirtualString::VirtualString(int type, int index) : VirtualString() {
    receiverIndex = index;
    switch (type) {
    case 0:
        onesCount = 18, trailingZeros = 18, pixelCount = 36;
        break;
    case 1:
        leadingZeros = 18, onesCount = 36, trailingZeros = 18, pixelCount = 72;
        break;
    case 2:
        leadingZeros = 18, onesCount = 54, trailingZeros = 18, pixelCount = 90;
        break;
    case 3:
        leadingZeros = 10, pixelCount = 10;
        break;
    default:
        break;
    }
}

int VirtualString::channelsPerNode() const {
    if (isSmartReceiver() || colorOrder == kColorOrderONE)
        return 1;
    return whiteOffset == -1 ? 3 : 4;
}

PixelString::PixelString(bool supportsSmartReceivers) : supportsSmartReceivers(supportsSmartReceivers) {}

PixelString::~PixelString() = default;

// Fills vs from one JSON entry and returns false at the first value out of range, leaving vs
// partly filled. Brightness and gamma are forced into range instead of being rejected.
bool PixelString::ReadVirtualString(const Json::Value& config, VirtualString& vs) const {
    vs.startChannel = intOf(memberOf(config, "startChannel"), 0);
    vs.pixelCount = intOf(memberOf(config, "pixelCount"), 0);
    vs.groupCount = intOf(memberOf(config, "groupCount"), 0);
    vs.reverse = intOf(memberOf(config, "reverse"), 0);
    vs.startNulls = intOf(memberOf(config, "nullNodes"), 0);
    if (config.isObject() && config.isMember("description"))
        vs.description = textOf(config["description"]);
    vs.endNulls = intOf(memberOf(config, "endNulls"), 0);
    vs.zigZag = intOf(memberOf(config, "zigZag"), 0);
    vs.brightness = intOf(memberOf(config, "brightness"), 0);
    vs.gamma = decimalOf(textOf(memberOf(config, "gamma")));

    // The unsigned cast turns a negative value into a huge one, so this single test sends both
    // negative and too large values to 100.
    if (static_cast<unsigned>(vs.brightness) > 100)
        vs.brightness = 100;
    // The lower bound keeps gamma above 0. With gamma 0, pow(0, 0) is 1 and a channel value of 0
    // would light the pixel.
    vs.gamma = std::clamp(vs.gamma, 0.01f, 50.0f);

    if (vs.pixelCount < 0)
        return invalid("vs.pixelCount < 0");
    if (vs.pixelCount > MAX_PIXEL_STRING_LENGTH)
        return invalid("vs.pixelCount > MAX_PIXEL_STRING_LENGTH");
    // An entry without pixels is valid. Its other settings are neutralised before the range
    // checks, and with the nulls cleared it adds no bytes to the port.
    if (vs.pixelCount == 0) {
        vs.colorOrder = ColorOrderFromString("RGB");
        vs.groupCount = 1;
        vs.zigZag = vs.reverse = vs.startNulls = vs.endNulls = vs.startChannel = 0;
        identityMap(vs.brightnessMap);
        return true;
    }
    if (vs.startChannel < 0)
        return invalid("vs.startChannel < 0");
    // A start equal to QLXD_MAX_CHANNELS passes: it is the index that reads as constant 0, and
    // AddNullPixelString uses it too.
    if (vs.startChannel > QLXD_MAX_CHANNELS)
        return invalid("vs.startChannel > QLXD_MAX_CHANNELS");
    if (vs.startNulls < 0)
        return invalid("vs.startNulls < 0");
    if (vs.startNulls > MAX_PIXEL_STRING_LENGTH)
        return invalid("vs.startNulls > MAX_PIXEL_STRING_LENGTH");
    if (vs.endNulls < 0)
        return invalid("vs.endNulls < 0");
    if (vs.endNulls > MAX_PIXEL_STRING_LENGTH)
        return invalid("vs.endNulls > MAX_PIXEL_STRING_LENGTH");
    // Each term is already known to be at most MAX_PIXEL_STRING_LENGTH, so the sum cannot
    // overflow.
    if (vs.startNulls + vs.pixelCount + vs.endNulls > MAX_PIXEL_STRING_LENGTH)
        return invalid("(vs.startNulls + vs.pixelCount + vs.endNulls) > MAX_PIXEL_STRING_LENGTH");
    if (vs.reverse < 0)
        return invalid("vs.reverse < 0");
    if (vs.reverse > 1)
        return invalid("vs.reverse > 1");
    if (vs.groupCount < 0)
        return invalid("vs.groupCount < 0");
    if (vs.groupCount > vs.pixelCount)
        return invalid("vs.groupCount > vs.pixelCount");
    if (vs.zigZag > vs.pixelCount)
        return invalid("vs.zigZag > vs.pixelCount");
    if (vs.zigZag < 0)
        return invalid("vs.zigZag < 0");

    // Four letters mean a white channel: "WRGB" gives whiteOffset 0 and "RGBW" gives 3, and both
    // leave "RGB" as the colour order. A single letter, whichever it is, is treated as "W".
    std::string order = textOf(memberOf(config, "colorOrder"));
    if (order.size() == 4) {
        vs.whiteOffset = order[0] == 'W' ? 0 : 3;
        order = vs.whiteOffset == 0 ? order.substr(1) : order.substr(0, 3);
    } else if (order.size() == 1) {
        order = "W";
    }
    vs.colorOrder = ColorOrderFromString(order);

    // Groups of one pixel map exactly like no grouping, so both are stored as 0.
    if (vs.groupCount == 1)
        vs.groupCount = 0;
    // Runs of one pixel, or one run as long as the string, leave nothing to flip, so 0 lets
    // SetupMap skip that pass.
    if (vs.zigZag == 1 || vs.zigZag == vs.pixelCount)
        vs.zigZag = 0;

    // Gamma bends the level between 0 and 1, then brightness scales it. With brightness 40 and
    // gamma 2, scale is 102 and input 128 becomes 102 * (128 / 255)^2 = 25.7, stored as 26.
    const float scale = vs.brightness * 2.55f;
    for (int i = 0; i < 256; i++) {
        const float level = i / 255.0f;
        const float v = static_cast<float>(std::pow(static_cast<double>(level), static_cast<double>(vs.gamma)) *
                                           static_cast<double>(scale));
        vs.brightnessMap[i] = v > 255.0f ? 255 : v < 0.0f ? 0 : static_cast<uint8_t>(std::lround(v));
    }
    return true;
}

// Stores a copy and adds its bytes, null nodes included, to channelCount. Init compares
// channelCount before and after a group to see whether the group sent anything.
void PixelString::AddVirtualString(const VirtualString& vs) {
    virtualStrings.push_back(vs);
    VirtualString& added = virtualStrings.back();
    added.outputCount = (added.startNulls + added.pixelCount + added.endNulls) * added.channelsPerNode();
    channelCount += added.outputCount;
}

// A single dark RGB pixel, three bytes long, that gives an otherwise empty receiver group some
// data. SetupMap clamps all three to the constant 0 channel and gives no warning, because the
// start is already past the end.
void PixelString::AddNullPixelString() {
    VirtualString vs;
    vs.startChannel = QLXD_MAX_CHANNELS;
    vs.pixelCount = 1;
    AddVirtualString(vs);
}

// A value that is not an array counts as an empty group, not as an error. On false, the strings
// read before the bad one remain in virtualStrings.
bool PixelString::ReadGroup(const Json::Value& strings) {
    if (!strings.isArray())
        return true;
    for (const Json::Value& entry : strings) {
        VirtualString vs;
        if (!ReadVirtualString(entry, vs))
            return false;
        AddVirtualString(vs);
        // Every channel of the port has a map entry, a brightness table and a byte of the output buffer.
        constexpr int64_t bytesPerChannel = sizeof(int) + BUDGET_POINTER_BYTES + 1;
        // Checked after each string, so an oversized port is refused before Init allocates any of
        // its tables.
        if (!FitsBufferBudget("Pixel string port " + std::to_string(portNumber + 1),
                              BufferBytes({channelCount, bytesPerChannel})))
            return false;
    }
    return true;
}

// Sets the receiver scheme from "differentialType" and returns the number of receiver groups.
int PixelString::ReadSmartReceiverGroups(const Json::Value& config) {
    const int d = intOf(memberOf(config, "differentialType"), 0);
    // Returning 1 makes Init read the first group only, with smartReceiverType still 0 and no
    // markers.
    if (!supportsSmartReceivers || d == 0) {
        supportsSmartReceivers = false;
        return 1;
    }
    int groups;
    // Values up to 3 give one to three groups, 4 to 9 give one to six, and from 10 on the count is
    // d - 9. For example, 5 means type 2 with two groups. Type 1 alone also puts a marker in front
    // of the first group, so it must be added here, before Init reads that group.
    if (d <= 3) {
        smartReceiverType = 1;
        groups = std::max(d, 1);
        AddVirtualString(VirtualString(0, 0));
    } else if (d <= 9) {
        smartReceiverType = 2;
        groups = d - 3;
    } else {
        smartReceiverType = 3;
        groups = d - 9;
    }
    if (groups > MAX_RECEIVER_GROUPS) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "Port %d: differentialType %d limited to %d receiver groups\n",
                portNumber, d, MAX_RECEIVER_GROUPS);
        WarningHolder::AddWarning("PixelString: differentialType " + std::to_string(d) + " on port " +
                                  std::to_string(portNumber + 1) + " is limited to six receiver groups");
        groups = MAX_RECEIVER_GROUPS;
    }
    return groups;
}

// Rebuilds the port from scratch. After false the tables need not match channelCount, so
// prepareOutput must not be called until an Init succeeds.
bool PixelString::Init(Json::Value config, Json::Value* portConfig) {
    portNumber = intOf(memberOf(config, "portNumber"), 0);
    channelCount = 0;
    smartReceiverType = 0;
    virtualStrings.clear();
    gpioCommands.clear();

    const int groups = ReadSmartReceiverGroups(config);
    // Taken after the possible first marker, so that the marker's own bytes do not count as string
    // data.
    int before = channelCount;
    if (!ReadGroup(memberOf(config, SMART_RECEIVER_LABELS[0])))
        return false;
    bool anyChannels = channelCount != before;
    if (!anyChannels && (smartReceiverType == 1 || smartReceiverType == 2))
        AddNullPixelString();

    for (int g = 1; g < groups; g++) {
        const size_t stringsBefore = virtualStrings.size();
        const int beforeMarker = channelCount;
        // Type 1 uses marker kind 1 or 2 according to the group, type 2 uses the ten-byte kind 3,
        // and type 3 uses kind 4, which adds no bytes.
        const int markerType = smartReceiverType == 1 ? g : smartReceiverType == 2 ? 3 : 4;
        AddVirtualString(VirtualString(markerType, g));
        before = channelCount;
        if (!ReadGroup(memberOf(config, SMART_RECEIVER_LABELS[g])))
            return false;
        // An empty group at the very end loses its marker again. An empty group before that keeps
        // its marker and gets a dark pixel, so the later groups stay in their places.
        if (channelCount != before) {
            anyChannels = true;
        } else if (g == groups - 1) {
            virtualStrings.resize(stringsBefore);
            channelCount = beforeMarker;
        } else {
            AddNullPixelString();
        }
    }
    // With no real strings, markers and dark pixels are dropped as well. One empty string remains,
    // so virtualStrings is never empty after success; the current-based tester calls front() on
    // it.
    if (!anyChannels) {
        virtualStrings.assign(1, VirtualString());
        channelCount = 0;
    }

    if (portConfig)
        OutputMonitor::INSTANCE.AddPortConfiguration("Port #" + std::to_string(portNumber + 1), *portConfig,
                                                     channelCount > 0);

    // Entries that SetupMap does not overwrite, such as null nodes and the low parts of markers,
    // keep this index and read as 0.
    outputMap.assign(channelCount, QLXD_MAX_CHANNELS);
    brightnessMaps.assign(channelCount, nullptr);
    int s = 0;
    for (VirtualString& vs : virtualStrings) {
        vs.chMap = outputMap.data() + s;
        // Mapping starts behind the start nulls: two nulls on an RGB string shift it by 6 entries.
        // The nulls still belong to outputCount, so the next string begins after them.
        SetupMap(s + vs.startNulls * vs.channelsPerNode(), vs);
        vs.outputCount = (vs.startNulls + vs.pixelCount + vs.endNulls) * vs.channelsPerNode();
        std::fill_n(brightnessMaps.begin() + s, vs.outputCount, vs.brightnessMap.data());
        s += vs.outputCount;
    }
    // Holds the line low from the end of the data. It comes last because the earlier commands were
    // added in stream order.
    if (channelCount != 0)
        gpioCommands.push_back({portNumber, channelCount, 0});

    // The minimum size matters to the current-based tester, which writes 2000 bytes even on a
    // shorter port.
    outputBuffer.assign(std::max(channelCount, 2400), 0);
    return true;
}

// Lays out low, ones, low, and records a GPIO window for each low part. A kind 1 marker at start 0
// opens a window at 0, closes it at 18, has ones from 18 to 53, and opens and closes again at 54
// and 72.
void PixelString::SetupMarkerMap(int start, const VirtualString& vs) {
    int m = start;
    auto heldLow = [&](int count) {
        gpioCommands.push_back({portNumber, m, 0});
        m += count; // the map already reads the zero channel there
        gpioCommands.push_back({portNumber, m, 1});
    };
    if (vs.leadingZeros > 0)
        heldLow(vs.leadingZeros);
    std::fill_n(outputMap.begin() + m, vs.onesCount, QLXD_ALWAYS_ON_CHANNEL);
    m += vs.onesCount;
    if (vs.trailingZeros > 0)
        heldLow(vs.trailingZeros);
}

void PixelString::SetupMap(int start, const VirtualString& vs) {
    if (vs.isSmartReceiver()) {
        SetupMarkerMap(start, vs);
        return;
    }
    // The row is the colorOrder value itself, so the rows must stay in step with the enum. Each
    // number is the offset of a colour within the node's channels.
    static constexpr int ORDER[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const int c = vs.channelsPerNode();
    bool pastEnd = false;
    int m = start;
    // Channels past the end of the buffer read the constant 0 rather than the spare bytes or beyond.
    auto put = [&](int64_t channel) {
        if (channel >= QLXD_MAX_CHANNELS) {
            // Strings placed past the end on purpose, such as the dark filler pixel, do not raise
            // the warning.
            pastEnd = pastEnd || vs.startChannel < QLXD_MAX_CHANNELS;
            channel = QLXD_MAX_CHANNELS;
        }
        outputMap[m++] = static_cast<int>(channel);
    };
    for (int p = 0; p < vs.pixelCount; p++) {
        // Grouped pixels share one node. With groupCount 3, pixel 4 belongs to node 1, so an RGB
        // string starting at channel 30 reads it from channel 33.
        const int node = vs.groupCount > 0 ? p / vs.groupCount : p;
        const int64_t ch = static_cast<int64_t>(vs.startChannel) + static_cast<int64_t>(c) * node;
        if (vs.colorOrder == kColorOrderONE || vs.colorOrder < 0 || vs.colorOrder > kColorOrderONE) {
            put(ch);
            continue;
        }
        // With white first, the colours move up by one channel; with white last, they start at ch
        // and white is read from ch + 3.
        if (vs.whiteOffset == 0)
            put(ch);
        const int64_t colours = vs.whiteOffset == 0 ? ch + 1 : ch;
        for (int k : ORDER[vs.colorOrder])
            put(colours + k);
        if (vs.whiteOffset == 3)
            put(ch + 3);
    }
    if (pastEnd) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "Port %d: string at channel %d runs past the last channel\n",
                portNumber, vs.startChannel + 1);
        WarningHolder::AddWarning("PixelString: a string on port " + std::to_string(portNumber + 1) +
                                  " runs past the last channel; those pixels stay dark");
    }
    DumpMap("BEFORE ZIGZAG");
    if (vs.zigZag > 0) {
        // Flips every second run, and only complete ones. With 35 pixels and zigZag 10, pixels 10
        // to 19 are flipped, while the five from 30 on stay as they are.
        for (int first = vs.zigZag; first + vs.zigZag <= vs.pixelCount; first += 2 * vs.zigZag)
            FlipPixels(start + first * c, start + (first + vs.zigZag - 1) * c, c);
        DumpMap("AFTER ZIGZAG");
    }
    // Runs after the zigzag pass, so it turns round the already folded layout. Swapping the two
    // steps would change the result when the last run is incomplete.
    if (vs.reverse == 1 && vs.pixelCount > 1) {
        FlipPixels(start, start + vs.pixelCount * c - c, c);
        DumpMap("AFTER REVERSE");
    }
}

// Both first and last are map positions where a pixel begins, and step is its entry count. Whole
// pixels are exchanged, so the colour order inside each survives. From 30 to 57 with step 3 there
// are 10 pixels and 5 swaps; with an odd number the middle one stays.
void PixelString::FlipPixels(int first, int last, int step) {
    const int n = (last - first + step) / step;
    if (n < 2)
        return;
    for (int i = 0; i < n / 2; i++) {
        auto a = outputMap.begin() + first + i * step;
        std::swap_ranges(a, a + step, outputMap.begin() + last - i * step);
    }
}

uint8_t* PixelString::prepareOutput(const uint8_t* channelData) {
    prepareOutput(channelData, outputBuffer.data());
    return outputBuffer.data();
}

// Needs room for channelCount bytes in out. If map[i] is 33, channel 33 holds 128 and the table
// was built for brightness 40 and gamma 2, out[i] is 26.
void PixelString::prepareOutput(const uint8_t* channelData, uint8_t* out) const {
    const int* map = outputMap.data();
    const uint8_t* const* tables = brightnessMaps.data();
    for (int i = 0; i < channelCount; i++)
        out[i] = tables[i][channelData[map[i]]];
}

void PixelString::GetRequiredChannelRange(const std::function<void(int, int)>& addRange) const {
    // These starting values make the final test fail when no entry lies inside the channel buffer,
    // so addRange is not called.
    int lo = QLXD_MAX_CHANNELS, hi = -1;
    for (int entry : outputMap) {
        if (entry >= QLXD_MAX_CHANNELS)
            continue;
        lo = std::min(lo, entry);
        hi = std::max(hi, entry);
    }
    if (hi > lo)
        addRange(lo, hi);
}

void PixelString::DumpMap(const char* title) const {
    // Tested once up front, so that normal logging levels do not pay for a loop over the whole
    // map.
    if (!WillLog(LOG_EXCESS, QLXLogger::INSTANCE.ChannelOut))
        return;
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "OutputMap: %s\n", title);
    for (int i = 0; i < channelCount; i++)
        LogExcess(QLXLogger::INSTANCE.ChannelOut, "map[%d] = %d\n", i, outputMap[i]);
}

void PixelString::DumpConfig() const {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "        port number      : %d\n", portNumber);
    int number = 0;
    for (const VirtualString& vs : virtualStrings) {
        if (vs.isSmartReceiver())
            continue;
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        --- Virtual String #%d ---\n", ++number);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        description   : %s\n", vs.description.c_str());
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        start channel : %d\n", vs.startChannel);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        pixel count   : %d\n", vs.pixelCount);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        group count   : %d\n", vs.groupCount);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        reverse       : %d\n", vs.reverse);
        LogDebug(QLXLogger::INSTANCE.ChannelOut,
                 vs.whiteOffset == 0 ? "        color order   : W%s\n" : "        color order   : %s\n",
                 ColorOrderToString(vs.colorOrder).c_str());
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        start nulls   : %d\n", vs.startNulls);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        end nulls     : %d\n", vs.endNulls);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        zig zag       : %d\n", vs.zigZag);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        brightness    : %d\n", vs.brightness);
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "        gamma         : %.3f\n", vs.gamma);
    }
}

namespace {

// The position a "-str-" description asks for, counted from 0.
int strPosition(const std::string& text) {
    // Text without a number, zero and negative numbers all give position 0, and "3" gives 2. The
    // cap leaves room for the caller to add 1 to the highest position without overflow.
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    return n < 1 ? 0 : static_cast<int>(std::min<long long>(n - 1, INT32_MAX - 1));
}

bool verticalName(const std::string& name) {
    if (name.size() <= 3)
        return false;
    for (const char* word : {"Tree", "TREE", "tree", "Vert", "vert"})
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

// Covers the channels from the lowest start to the end of the string in the highest position. Two
// 50-pixel RGB strings starting at 0 and 150 give 300 channels in 2 strings. places must not be
// empty.
void createModel(const std::string& name, const std::map<int, const VirtualString*>& places) {
    unsigned start = UINT32_MAX;
    int channelsPerNode = 0;
    for (const auto& [pos, vs] : places) {
        start = std::min(start, static_cast<unsigned>(vs->startChannel));
        channelsPerNode = std::max(channelsPerNode, vs->channelsPerNode());
    }
    const VirtualString& last = *places.rbegin()->second;
    int span = last.pixelCount * last.channelsPerNode();
    // Pixels of a group share channels: 50 RGB pixels in groups of 5 span 150 / 5 = 30.
    if (last.groupCount != 0)
        span /= last.groupCount;
    const int channels = static_cast<int>(last.startChannel + span - static_cast<int64_t>(start));
    if (channels <= 0)
        return;
    PixelOverlayManager::INSTANCE.addAutoOverlayModel(name, static_cast<int>(start), channels, channelsPerNode,
                                                      verticalName(name) ? "V" : "H", "BL",
                                                      static_cast<int>(places.size()), 1);
}

} // namespace

void PixelString::AutoCreateOverlayModels(const std::vector<std::unique_ptr<PixelString>>& strings) {
    std::vector<PixelString*> ports;
    for (const auto& s : strings)
        ports.push_back(s.get());
    AutoCreateOverlayModels(ports);
}

// Collects strings by name across all ports first, because one model may combine strings from
// several of them. The stored pointers refer to the ports' own strings, which must stay unchanged
// during the call.
void PixelString::AutoCreateOverlayModels(const std::vector<PixelString*>& strings) {
    if (!PixelOverlayManager::INSTANCE.autoCreate)
        return;
    // Positions are kept sparse: a "-str-" number far out costs nothing.
    std::map<std::string, std::map<int, const VirtualString*>> names;
    for (size_t q = 1; q <= strings.size(); q++) {
        const PixelString& ps = *strings[q - 1];
        char letter = 'A';
        int counter = 0;
        for (size_t j = 0; j < ps.virtualStrings.size(); j++) {
            const VirtualString& vs = ps.virtualStrings[j];
            std::string name = vs.description;
            if (name.empty()) {
                name = "String-" + std::to_string(q);
                // The second port's strings become "String-2" if there is just one entry,
                // otherwise "String-2A-1", "String-2A-2" and so on. A marker after the first entry
                // moves on to the next letter and restarts the number.
                if (ps.virtualStrings.size() > 1) {
                    name += letter + std::string("-") + std::to_string(counter + 1);
                    if (!vs.isSmartReceiver()) {
                        counter++;
                    } else if (j > 0) {
                        letter++;
                        counter = 0;
                    }
                }
            }
            // Markers carry no pixels of their own; they only move the generated names on.
            if (vs.isSmartReceiver())
                continue;
            const size_t str = name.find("-str-");
            // "Tree-str-3" goes to position 2 of "Tree". If two strings ask for the same position,
            // the later one replaces the earlier.
            if (str != std::string::npos) {
                const int position = strPosition(name.substr(str + 5));
                name.resize(str);
                names[name][position] = &vs;
            } else {
                // Strings that share a plain name line up behind the highest position used so far.
                auto& places = names[name];
                places[places.empty() ? 0 : places.rbegin()->first + 1] = &vs;
            }
        }
    }
    for (const auto& [name, places] : names)
        if (PixelOverlayManager::INSTANCE.getModel(name) == nullptr)
            createModel(name, places);
}
