#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <thread>

#include "PtyPeer.h"
#include "channeloutput/LOREnhancedOutput.h"
#include "channeloutput/LOROutput.h"

namespace {

using namespace std::chrono_literals;

const Bytes HEARTBEAT = B({0x00, 0xFF, 0x81, 0x56, 0x00});

Json::Value lorConfig(const std::string& device, int firstControllerId = 1) {
    Json::Value c;
    c["device"] = device;
    c["firstControllerId"] = firstControllerId;
    return c;
}

// The intensity commands in a byte stream, as (unit, circuit) -> last intensity byte. Scans byte by byte, so a
// command cut short by a full port does not hide the ones after it (no command matches inside another).
std::map<std::pair<int, int>, int> lastIntensities(const Bytes& wire) {
    std::map<std::pair<int, int>, int> seen;
    for (size_t i = 0; i + 6 <= wire.size(); i++) {
        const unsigned char* c = &wire[i];
        if (c[0] == 0 && c[1] != 0 && c[2] == 0x03 && c[3] != 0 && (c[4] & 0x80) && c[5] == 0) {
            seen[{c[1], c[4] & 0x0F}] = c[3];
        }
    }
    return seen;
}

// Parses a byte stream strictly as whole commands and heartbeats from its first byte, as a controller must; the
// (unit, circuit) -> last intensity byte. Fails the test at the first byte where neither starts.
std::map<std::pair<int, int>, int> parseWhole(const Bytes& wire) {
    std::map<std::pair<int, int>, int> seen;
    size_t i = 0;
    while (i < wire.size()) {
        if (wire.size() - i >= HEARTBEAT.size() && std::equal(HEARTBEAT.begin(), HEARTBEAT.end(), wire.begin() + i)) {
            i += HEARTBEAT.size();
            continue;
        }
        const unsigned char* c = &wire[i];
        if (wire.size() - i < 6 || c[0] != 0 || c[2] != 0x03 || !(c[4] & 0x80) || c[5] != 0) {
            ADD_FAILURE() << "no whole command at byte " << i << " of " << wire.size();
            break;
        }
        seen[{c[1], c[4] & 0x0F}] = c[3];
        i += 6;
    }
    return seen;
}

// Sends the same frame again while the peer, reading everything now, still gets bytes; adds them to wire.
void sendUntilQuiet(LOROutput& out, PtyPeer& peer, unsigned char* data, Bytes& wire) {
    for (int frame = 0; frame < 400; frame++) {
        out.SendData(data);
        Bytes more = peer.readUntilQuiet(50ms);
        if (more.empty())
            break;
        wire.insert(wire.end(), more.begin(), more.end());
    }
}

} // namespace

TEST(LORFraming, IntensityTable) {
    LORIntensityTable t;
    struct Case {
        int value, intensity;
    };
    for (Case c : {Case{0, 0xF0}, Case{1, 0xF0}, Case{3, 0xE2}, Case{128, 0x80}, Case{252, 0x1E}, Case{254, 0x01},
                   Case{255, 0x01}})
        EXPECT_EQ(t.intensity[c.value], c.intensity) << c.value;
}

TEST(LORFraming, CommandsOnlyForChangedChannels) {
    LORIntensityTable t;
    uint8_t values[18] = {255};
    uint8_t last[18] = {};
    last[17] = 200;
    uint8_t commands[18 * 6];
    uint16_t changed[18];
    struct Case {
        int offset;
        Bytes expected;
    };
    for (Case c : {Case{0, B({0, 1, 3, 0x01, 0x80, 0, 0, 2, 3, 0xF0, 0x81, 0})},
                   Case{4, B({0, 5, 3, 0x01, 0x80, 0, 0, 6, 3, 0xF0, 0x81, 0})},
                   Case{239, B({0, 240, 3, 0x01, 0x80, 0, 0, 240, 3, 0xF0, 0x81, 0})},
                   // Unit bytes wrap as the offset's low byte, however large the configured first controller.
                   Case{INT_MAX, B({0, 0xFF, 3, 0x01, 0x80, 0, 0, 1, 3, 0xF0, 0x81, 0})}}) {
        size_t n = LORFillChangedCommands(commands, changed, values, last, 18, 0, c.offset, t);
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(Bytes(commands, commands + 12), c.expected) << c.offset;
        EXPECT_EQ(changed[0], 0);
        EXPECT_EQ(changed[1], 17);
    }
    // A frame that starts where the last one's line was full lists the channels from there round.
    ASSERT_EQ(LORFillChangedCommands(commands, changed, values, last, 18, 17, 0, t), 2u);
    EXPECT_EQ(Bytes(commands, commands + 12), B({0, 2, 3, 0xF0, 0x81, 0, 0, 1, 3, 0x01, 0x80, 0}));
    EXPECT_EQ(changed[0], 17);
    EXPECT_EQ(changed[1], 0);
}

TEST(LOROutput, ChangesAndHeartbeatOnTheLine) {
    PtyPeer peer;
    for (int firstId : {0, 1}) {
        SCOPED_TRACE(firstId);
        LOROutput out(0, 32);
        ASSERT_EQ(out.Init(lorConfig(peer.device(), firstId)), 1);
        ExpectLineSettings(peer.slave(), 19200, "8N1");
        uint8_t data[32] = {};
        data[0] = 255;
        data[17] = 200;
        const auto first = std::chrono::steady_clock::now();
        out.SendData(data);
        // The first frame always carries the heartbeat.
        Bytes firstFrame = Concat({B({0, 1, 3, 0x01, 0x80, 0}), B({0, 2, 3, 0x48, 0x81, 0}), HEARTBEAT});
        EXPECT_EQ(peer.read(firstFrame.size()), firstFrame);
        data[17] = 0;
        out.SendData(data);
        out.SendData(data); // nothing changed
        const bool soon = std::chrono::steady_clock::now() - first < 250ms;
        Bytes wire = peer.readUntilQuiet(30ms);
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + std::min<size_t>(wire.size(), 6)), B({0, 2, 3, 0xF0, 0x81, 0}));
        if (soon) {
            EXPECT_EQ(wire.size(), 6u) << "a heartbeat within 300 ms of the last";
        }
        std::this_thread::sleep_for(310ms);
        out.SendData(data);
        EXPECT_EQ(peer.readUntilQuiet(), HEARTBEAT);
        out.Close();
    }
}

TEST(LOROutput, MoreThan3840ChannelsSendNothing) {
    PtyPeer peer;
    LOROutput out(0, 3841);
    ASSERT_EQ(out.Init(lorConfig(peer.device())), 1);
    std::vector<uint8_t> data(3841, 9);
    EXPECT_EQ(out.SendData(data.data()), 0);
    EXPECT_EQ(peer.readUntilQuiet(50ms), Bytes());
    EXPECT_TRUE(peer.logged("LOR_SendData() tried to send 3841 bytes when max is 3840 at 19200 baud"));
}

// A full non-blocking port takes part of a frame; what it did not take goes out with the next frames, as a real
// line drains, until every circuit has its newest value.
TEST(LOROutput, CommandsThePortDidNotTakeAreSentAgain) {
    PtyPeer peer;
    LOROutput out(0, LOR_MAX_CHANNELS);
    ASSERT_EQ(out.Init(lorConfig(peer.device())), 1);
    std::vector<uint8_t> data(LOR_MAX_CHANNELS);
    // Nobody reads while these frames go out, so the pseudo-terminal's buffers fill up.
    for (int value : {10, 20, 30, 40}) {
        std::fill(data.begin(), data.end(), value);
        out.SendData(data.data());
    }
    Bytes wire = peer.readUntilQuiet();
    EXPECT_LT(wire.size(), 4u * LOR_MAX_CHANNELS * 6) << "the port took everything; the test proves nothing";
    sendUntilQuiet(out, peer, data.data(), wire);
    LORIntensityTable t;
    auto seen = lastIntensities(wire);
    EXPECT_EQ(seen.size(), (size_t)LOR_MAX_CHANNELS);
    for (const auto& [circuit, intensity] : seen)
        ASSERT_EQ(intensity, t.intensity[40]) << "unit " << circuit.first << " circuit " << circuit.second;
}

// A line slower than the changes (a peer that reads little at a time once its buffers are full) carries whole
// commands only, and the changes it could not take arrive later, up to every circuit's newest value.
TEST(LOROutput, AFullLineCarriesWholeCommandsOnly) {
    PtyPeer peer;
    LOROutput out(0, LOR_MAX_CHANNELS);
    ASSERT_EQ(out.Init(lorConfig(peer.device())), 1);
    std::vector<uint8_t> data(LOR_MAX_CHANNELS);
    Bytes wire;
    for (int frame = 0; frame < 60; frame++) {
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (uint8_t)((frame * 7 + i) % 251 + 3);
        out.SendData(data.data());
        // Nothing read for the first frames, so the pseudo-terminal's buffers fill up; then a little each frame.
        if (frame >= 4) {
            Bytes some = peer.read(997, 20ms);
            wire.insert(wire.end(), some.begin(), some.end());
        }
    }
    sendUntilQuiet(out, peer, data.data(), wire);
    LORIntensityTable t;
    auto seen = parseWhole(wire);
    ASSERT_EQ(seen.size(), (size_t)LOR_MAX_CHANNELS);
    for (int i = 0; i < LOR_MAX_CHANNELS; i++)
        ASSERT_EQ((seen[{1 + i / 16, i % 16}]), t.intensity[data[i]]) << "channel " << i;
}

TEST(LOROutput, BadConfigurationsOpenNothing) {
    struct Case {
        Json::Value config;
        const char* warning;
    };
    Json::Value noDevice(Json::objectValue);
    for (const Case& c :
         {Case{noDevice, "LOR: Missing Device Name"}, Case{lorConfig("../pts/0"), "LOR: Invalid device name: ../pts/0"},
          Case{lorConfig("no-such-tty"), "LOR: Error opening device: no-such-tty"}}) {
        PtyPeer peer;
        LOROutput out(0, 16);
        EXPECT_EQ(out.Init(c.config), 0);
        EXPECT_TRUE(peer.hasWarning(c.warning)) << c.warning;
    }
}

TEST(LOREnhancedFraming, Messages) {
    std::vector<uint8_t> values(600);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = (uint8_t)(i * 10);
    struct Case {
        int unit, start, pixels, address;
        Bytes prefix; // the message's first bytes
        size_t length;
    };
    for (const Case& c : {
             Case{5, 1, 2, 1, B({0x00, 0x05, 0x8E, 0x06, 0x01, 0x0A, 0x14, 0x1E, 0x28, 0x32, 0x00}), 11},
             Case{1, 0, 1, 1, B({0x00, 0x01, 0x8E, 0x03, 0x01, 0x0A, 0x14, 0x00}), 8},
             Case{1, 12, 0, 1, B({0x00, 0x01, 0x8E, 0x3F, 0x21, 0x00}), 6},
             Case{1, 11, 0, 1, B({0x00, 0x01, 0x8E, 0x3E, 0x00}), 5},
             Case{2, 11, 11, 2, B({0x00, 0x02, 0x8E, 0x3E, 0x1F, 0x21, 0x0A}), 3 + 1 + 2 + 33 + 1},
             Case{3, 100, 0, 1, B({0x00, 0x03, 0x8E, 0x3F, 0xFF, 0x3F, 0x2A, 0x00}), 8},
             Case{3, 1, 100, 1, B({0x00, 0x03, 0x8E, 0x1F, 0xFF, 0x01, 0x0A}), 3 + 2 + 255 + 2 + 45 + 1},
             Case{3, 1, 170, 1, B({0x00, 0x03, 0x8E, 0x1F, 0xFF}), 3 + 2 + 255 + 2 + 255 + 1},
         }) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " pixels " << c.pixels);
        uint8_t message[LOR_ENHANCED_MESSAGE_SIZE];
        LOREnhancedOutputUnit unit{c.unit, c.pixels, c.start, c.address};
        size_t n = LOREnhancedFillMessage(message, unit, values.data());
        ASSERT_EQ(n, c.length);
        EXPECT_EQ(Bytes(message, message + c.prefix.size()), c.prefix);
        EXPECT_EQ(message[n - 1], 0x00);
        if (c.pixels == 100) {
            EXPECT_EQ(Bytes(message + 260, message + 262), B({0x1F, 0x2D}));
        }
    }
}

namespace {

Json::Value enhancedConfig(const std::string& device, std::initializer_list<std::array<int, 4>> units) {
    Json::Value c;
    c["device"] = device;
    for (const auto& u : units) {
        Json::Value unit;
        unit["unitId"] = u[0];
        unit["lorStartPixel"] = u[1];
        unit["numOfPixels"] = u[2];
        unit["qlxStartAddr"] = u[3];
        c["units"].append(unit);
    }
    return c;
}

} // namespace

TEST(LOREnhancedOutput, UnitsThenHeartbeatEveryFrame) {
    PtyPeer peer;
    LOREnhancedOutput out(0, 6);
    // Unit 241 fails its check on every frame; the others still go out.
    ASSERT_EQ(out.Init(enhancedConfig(peer.device(), {{5, 1, 2, 1}, {241, 1, 1, 1}, {6, 2, 1, 4}})), 1);
    ExpectLineSettings(peer.slave(), 500000, "8N1");
    uint8_t data[6] = {0, 10, 20, 30, 40, 50};
    const auto first = std::chrono::steady_clock::now();
    out.SendData(data);
    out.SendData(data);
    const bool soon = std::chrono::steady_clock::now() - first < 250ms;
    Bytes units = Concat({B({0x00, 0x05, 0x8E, 0x06, 0x01, 0x0A, 0x14, 0x1E, 0x28, 0x32, 0x00}),
                          B({0x00, 0x06, 0x8E, 0x23, 0x03, 0x1E, 0x28, 0x32, 0x00})});
    Bytes wire = peer.readUntilQuiet();
    // Both frames carry the units; only the first the heartbeat, unless the second came 300 ms later.
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + std::min(wire.size(), units.size() + 5)), Concat({units, HEARTBEAT}));
    if (soon) {
        EXPECT_EQ(wire, Concat({units, HEARTBEAT, units}));
    }
    EXPECT_TRUE(peer.logged("Invalid Unit ID. Unit 241"));
}

TEST(LOREnhancedOutput, UnitsOutsideTheOutputAreRefusedAtInit) {
    PtyPeer peer;
    LOREnhancedOutput out(0, 9);
    // start address 0; one pixel past the end; start pixel 0 with one pixel too many; a fitting unit
    ASSERT_EQ(out.Init(enhancedConfig(peer.device(), {{1, 1, 1, 0}, {2, 1, 3, 2}, {3, 0, 4, 1}, {4, 0, 3, 1}})), 1);
    for (int unit : {1, 2, 3}) {
        EXPECT_TRUE(peer.logged("Invalid QLX Channel Range. Unit " + std::to_string(unit)));
        EXPECT_TRUE(peer.hasWarning("LOREnhanced: Invalid QLX Channel Range. Unit " + std::to_string(unit)));
    }
    uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    out.SendData(data);
    EXPECT_EQ(peer.readUntilQuiet(), Concat({B({0x00, 0x04, 0x8E, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00}), HEARTBEAT}));
}

TEST(LOREnhancedOutput, PerFrameChecks) {
    struct Case {
        std::array<int, 4> unit;
        const char* error;
    };
    for (const Case& c : {Case{{1, 1, 171, 1},
                               "More than 510 Channels, ie 170 pixels, per unit. Unit 1, Total "
                               "channels: 513"},
                          Case{{1, 0, 171, 1}, "Total channels: 513"},
                          Case{{1, -1, 1, 1}, "Invalid LOR Start Pixel. Unit 1, Start Pixel -1"},
                          Case{{1, 171, 1, 1}, "Invalid LOR Start Pixel. Unit 1, Start Pixel 171"},
                          Case{{1, INT_MAX, 1, 1}, "Invalid LOR Start Pixel. Unit 1, Start Pixel 2147483647"},
                          Case{{0, 1, 1, 1}, "Invalid Unit ID. Unit 0"}}) {
        PtyPeer peer;
        LOREnhancedOutput out(0, 600);
        ASSERT_EQ(out.Init(enhancedConfig(peer.device(), {c.unit})), 1);
        std::vector<uint8_t> data(600, 7);
        for (int frame = 0; frame < 2; frame++)
            out.SendData(data.data());
        EXPECT_EQ(peer.readUntilQuiet(), HEARTBEAT);
        std::string logs = peer.logs();
        size_t first = logs.find(c.error);
        EXPECT_NE(first, std::string::npos) << c.error;
        EXPECT_NE(logs.find(c.error, first + 1), std::string::npos) << "logged on every frame";
    }
}

TEST(LOREnhancedOutput, BadConfigurationsOpenNothing) {
    PtyPeer peer;
    LOREnhancedOutput missing(0, 3);
    EXPECT_EQ(missing.Init(Json::Value(Json::objectValue)), 0);
    EXPECT_TRUE(peer.hasWarning("LOREnhanced: Missing Device Name"));
    LOREnhancedOutput dots(0, 3);
    EXPECT_EQ(dots.Init(enhancedConfig("pts/..", {})), 0);
    EXPECT_TRUE(peer.hasWarning("LOREnhanced: Invalid device name: pts/.."));
    EXPECT_EQ(peer.openDescriptors(), 1);
}
