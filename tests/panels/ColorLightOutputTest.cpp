/*
 * Checks the path from a channel buffer to the messages sent to a ColorLight card, first for the
 * frame builder alone and then for the whole output. The output tests run on a private veth pair,
 * build their JSON with Config and Panel, and call Init before they read frames or send. Frame
 * runs PrepData and copies the messages without sending, so pixel positions can be compared byte
 * by byte; SendData is called where the result, timing and slow frame count matter. Two fixed
 * frames come first in the message list, so row data begins at index 2.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Sequence.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "channeloutput/ColorLight5a75Output.h"
#include "channeloutput/ColorLightFrameSet.h"
#include "overlays/PixelOverlayManager.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool hasWarning(const std::string& part) {
    auto warnings = WarningHolder::GetWarnings();
    return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.find(part) != w.npos; });
}

Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

TEST(ColorLightFrameSet, FixedFramesThenRowChunks) {
    // Each row of 1536 pixels needs four chunks, three of 497 and one of 45. A full chunk is 7 +
    // 497 * 3 = 1498 bytes after the 14-byte Ethernet header; one more pixel would make 1501, past
    // the usual 1500-byte payload.
    std::vector<unsigned char> rows(1536 * 3 * 2);
    ColorLightFrameSet set;
    set.Build(2, 1536 * 3, rows.data());
    ASSERT_EQ(set.size(), 2u + 2 * 4);
    Bytes first = set.FrameBytes(0);
    ASSERT_EQ(first.size(), 14u + 98);
    EXPECT_EQ(slice(first, 0, 14),
              (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x22, 0x22, 0x33, 0x44, 0x55, 0x66, 1, 1}));
    EXPECT_EQ(slice(first, 14, 112), Bytes(98, 0));
    Bytes second = set.FrameBytes(1);
    ASSERT_EQ(second.size(), 14u + 63);
    EXPECT_EQ(slice(second, 12, 17), (Bytes{0x0A, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(slice(second, 17, 77), Bytes(60, 0));

    struct Chunk {
        int offset, count;
    } chunks[] = {{0, 497}, {497, 497}, {994, 497}, {1491, 45}};
    for (int i = 0; i < 4; i++) {
        // Chunk i of row r is message 2 + r * 4 + i. With row 1 the pointer check below also
        // covers the row stride.
        Bytes f = set.FrameBytes(2 + 4 + i); // row 1
        SCOPED_TRACE(i);
        ASSERT_EQ(f.size(), 21u + chunks[i].count * 3);
        // After 0x55 come the row, the first pixel and the pixel count, each as two bytes with the
        // high one first. The third chunk's offset 994 is sent as 3 and 226.
        EXPECT_EQ(slice(f, 12, 21), (Bytes{0x55, 0, 1, uint8_t(chunks[i].offset >> 8), uint8_t(chunks[i].offset),
                                           uint8_t(chunks[i].count >> 8), uint8_t(chunks[i].count), 0x08, 0x80}));
        // The second iovec points into the caller's row buffer, not at a copy, so that buffer has
        // to stay in place while the messages are in use.
        EXPECT_EQ(set.messages()[2 + 4 + i].msg_hdr.msg_iov[1].iov_base, rows.data() + 1536 * 3 + chunks[i].offset * 3);
    }

    std::vector<unsigned char> many(301 * 3);
    set.Build(301, 3, many.data());
    // One-pixel rows take one message each, so row 300 is at 2 + 300. Its number is 1 * 256 + 44
    // and needs both row bytes.
    Bytes row300 = set.FrameBytes(302);
    EXPECT_EQ(slice(row300, 12, 15), (Bytes{0x55, 0x01, 44}));
}

// Runs the test in a network namespace of its own holding the veth pair eth0 and eth1, both up.
class OwnNetwork : public ::testing::Test {
protected:
    // unshare needs CAP_SYS_ADMIN and moves the calling thread to a new namespace, which the shell
    // started by system inherits. Both ends must be up, as a veth end has no carrier while its
    // peer is down. A failed ASSERT here skips the test body.
    void SetUp() override {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(system("ip link add eth0 type veth peer name eth1 && ip link set eth0 up && ip link set eth1 up"), 0);
        PixelOverlayManager::INSTANCE.autoCreate = false;
    }
    // The manager is shared by the whole process, so the flag is set back for tests that run
    // later.
    void TearDown() override { PixelOverlayManager::INSTANCE.autoCreate = true; }

    static Json::Value Panel(int output, int chain, const char* orientation, int x, int y) {
        Json::Value p;
        p["outputNumber"] = output;
        p["panelNumber"] = chain;
        p["orientation"] = orientation;
        p["xOffset"] = x;
        p["yOffset"] = y;
        p["colorOrder"] = "";
        return p;
    }
    // The size is that of one panel. The list starts empty, and a test appends its panels before
    // Init.
    static Json::Value Config(int panelWidth, int panelHeight) {
        Json::Value c;
        c["type"] = "LEDPanelMatrix";
        c["subType"] = "ColorLight5a75";
        c["interface"] = "eth0";
        c["cfgVersion"] = 2;
        c["panelWidth"] = panelWidth;
        c["panelHeight"] = panelHeight;
        c["panels"] = Json::arrayValue;
        return c;
    }
    // Sends one prepared frame of the given channel buffer; the bytes of every message.
    std::vector<Bytes> Frame(ColorLight5a75Output& out, std::vector<unsigned char>& channels) {
        out.PrepData(channels.data());
        std::vector<Bytes> frames;
        for (size_t i = 0; i < out.Frames().size(); i++)
            frames.push_back(out.Frames().FrameBytes(i));
        return frames;
    }

    std::vector<unsigned char> channels = std::vector<unsigned char>(QLXD_MAX_CHANNELS + 8);
};

TEST_F(OwnNetwork, TwoOutputsOfThreeWidePanels) {
    // Two chains of three 64-wide panels give 2 * 32 = 64 card rows of 192 pixels. That is below
    // the 497-pixel chunk limit, so a row is one message and the total is 2 + 64 = 66.
    Json::Value c = Config(64, 32);
    for (int o = 0; o < 2; o++) {
        for (int i = 0; i < 3; i++)
            c["panels"].append(Panel(o, i, "N", 64 * (2 - i), 32 * o));
    }
    ColorLight5a75Output out(0, 0);
    ASSERT_EQ(out.Init(c), 1);
    EXPECT_EQ(out.GetOutputType(), "ColorLight Panels");
    ASSERT_EQ(out.Frames().size(), 66u);
    Bytes row40 = out.Frames().FrameBytes(2 + 40);
    ASSERT_EQ(row40.size(), 21u + 576);
    EXPECT_EQ(slice(row40, 12, 21), (Bytes{0x55, 0x00, 0x28, 0x00, 0x00, 0x00, 0xC0, 0x08, 0x80}));

    // Panel 0 of a chain sits at the card row's end: row 40 is output 1's row 8, whose last 64 pixels come from
    // the panel at x 128.
    int channel = ((32 + 8) * 192 + 128 + 5) * 3;
    channels[channel] = 1;
    channels[channel + 1] = 2;
    channels[channel + 2] = 3;
    auto frames = Frame(out, channels);
    EXPECT_EQ(slice(frames[2 + 40], 21 + (128 + 5) * 3, 21 + (128 + 6) * 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(out.SendData(channels.data()), 192 * 64 * 3);
    EXPECT_EQ(out.SlowFrameCount(), 0);
    out.Close();
}

TEST_F(OwnNetwork, OldLayoutTurnsPanelsAndCountsTheChainFromTheStart) {
    for (bool old : {true, false}) {
        SCOPED_TRACE(old ? "old layout" : "cfgVersion 2");
        Json::Value c = Config(4, 2);
        if (old)
            c.removeMember("cfgVersion");
        c["panels"].append(Panel(0, 0, "N", 0, 0));
        c["panels"].append(Panel(0, 1, "N", 4, 0));
        ColorLight5a75Output out(10, 0);
        ASSERT_EQ(out.Init(c), 1);
        std::fill(channels.begin(), channels.end(), 0);
        // The output starts at channel 10 and the matrix is 8 pixels wide, so pixel (x, y) is at
        // 10 + (y * 8 + x) * 3.
        channels[10] = 100;      // matrix (0, 0): panel 0's first pixel, red
        channels[10 + 12] = 200; // matrix (4, 0): panel 1's first pixel, red
        auto frames = Frame(out, channels);
        ASSERT_EQ(frames.size(), 2u + 2);
        // A panel takes 4 * 3 = 12 bytes of a card row. With cfgVersion 2, chain position 0 fills
        // the end of the row, from byte 12; in the old layout it fills the start.
        Bytes row0 = slice(frames[2], 21, 21 + 24), row1 = slice(frames[3], 21, 21 + 24);
        // An old "N" is laid as U: its first matrix pixel is the native image's last pixel.
        int firstPanelAt = old ? 0 : 12, secondPanelAt = old ? 12 : 0;
        if (old) {
            // Laid as U, the panel's first matrix pixel is native row 1, column 3, so its red byte
            // is 3 * 3 = 9 bytes into the panel's part.
            EXPECT_EQ(row1[firstPanelAt + 9], 100);
            EXPECT_EQ(row1[secondPanelAt + 9], 200);
        } else {
            EXPECT_EQ(row0[firstPanelAt], 100);
            EXPECT_EQ(row0[secondPanelAt], 200);
        }
    }
}

TEST_F(OwnNetwork, GammaTable) {
    // 255 * (128 / 255)^2.2 is 55.98, rounded to 56, and an input of 1 gives about 0.001, so 0.
    // With the gamma absent, 0, 60 or nan the values pass unchanged.
    struct Case {
        const char* gamma;
        int in, out;
    } cases[] = {{nullptr, 128, 128}, {"0", 128, 128},  {"2.2", 128, 56}, {"2.2", 255, 255},
                 {"2.2", 1, 0},       {"60", 128, 128}, {"nan", 77, 77}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.gamma ? k.gamma : "absent");
        Json::Value c = Config(1, 1);
        c["panels"].append(Panel(0, 0, "N", 0, 0));
        if (k.gamma)
            c["gamma"] = k.gamma;
        ColorLight5a75Output out(0, 0);
        ASSERT_EQ(out.Init(c), 1);
        channels[0] = k.in;
        EXPECT_EQ(Frame(out, channels)[2][21], k.out);
    }
}

TEST_F(OwnNetwork, PanelsOutsideTheOutputsAndChainsAreSkipped) {
    // Skipped panels do not fail Init, and they add neither outputs nor chain length: the card row
    // stays at 4 pixels, 12 bytes.
    Json::Value c = Config(4, 2);
    c["panels"].append(Panel(0, 0, "N", 0, 0));
    c["panels"].append(Panel(24, 0, "N", 4, 0));
    c["panels"].append(Panel(-1, 0, "N", 4, 0));
    c["panels"].append(Panel(0, -1, "N", 4, 0));
    ColorLight5a75Output out(0, 0);
    ASSERT_EQ(out.Init(c), 1);
    EXPECT_EQ(out.Frames().size(), 2u + 2) << "one output of one panel: two card rows";
    EXPECT_EQ(out.Frames().FrameBytes(2).size(), 21u + 12);
    EXPECT_TRUE(hasWarning("panel on output 24, chain position 0 skipped"));
    EXPECT_TRUE(hasWarning("panel on output 0, chain position -1 skipped"));
}

TEST_F(OwnNetwork, InitFailures) {
    LogCapture log;
    // The 4 × 2 panel needs 24 channels, so a start of QLXD_MAX_CHANNELS - 23 ends one past the
    // buffer. An x of 1400000 makes the matrix 1400004 wide, or 8400024 channels. The long name is
    // over Linux's limit of 15 characters and must be reported uncut.
    struct Case {
        const char* interface;
        unsigned int start;
        int x;
        const char* logged;
    } cases[] = {
        {"nosuch0", 0, 0, "Error getting index of nosuch0 interface: No such device"},
        {"eth0-with-a-long-name", 0, 0, "Error getting index of eth0-with-a-long-name interface"},
        {"eth0", QLXD_MAX_CHANNELS - 23, 0, "reaches past the channel buffer"},
        {"eth0", 0, 1400000, "reaches past the channel buffer"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.logged);
        Json::Value c = Config(4, 2);
        c["interface"] = k.interface;
        c["panels"].append(Panel(0, 0, "N", k.x, 0));
        ColorLight5a75Output out(k.start, 0);
        EXPECT_EQ(out.Init(c), 0);
        EXPECT_NE(log.Text().find(k.logged), std::string::npos);
    }
    EXPECT_TRUE(hasWarning("ColorLight: Error getting index of interface nosuch0"));
    EXPECT_TRUE(hasWarning("ColorLight: Error getting index of interface eth0-with-a-long-name"));
    // The matrix ending exactly at the buffer's end is fine.
    Json::Value c = Config(4, 2);
    c["panels"].append(Panel(0, 0, "N", 0, 0));
    ColorLight5a75Output last(QLXD_MAX_CHANNELS - 24, 0);
    EXPECT_EQ(last.Init(c), 1);
}

// Card rows are as many as the outputs' panel rows and as long as the longest chain, whatever the panels cover.
TEST_F(OwnNetwork, LayoutsPastTheBufferBudgetAreRefused) {
    // The first case's single panel implies 24 * 1000 rows of 576 * 2000 pixels, about 79100 MB of
    // pixel data alone. The second has about 8 MB of pixel data, so its messages take nearly all
    // of the 309 MB.
    struct Case {
        int panelWidth, panelHeight, output, chain;
        const char* warning;
    } cases[] = {
        {2000, 1000, 23, 575, "ColorLight output would need 85309 MB"},
        {1, 2700000, 0, 0, "ColorLight output would need 309 MB"}, // a message for every row
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.warning);
        Json::Value c = Config(k.panelWidth, k.panelHeight);
        c["panels"].append(Panel(k.output, k.chain, "N", 0, 0));
        ColorLight5a75Output out(0, 0);
        EXPECT_EQ(out.Init(c), 0);
        EXPECT_TRUE(hasWarning(k.warning));
    }
    EXPECT_TRUE(hasWarning("MB of buffers, more than the 256 MB an output may use: not started"));
}

TEST_F(OwnNetwork, FramesGiveUpOnADownLinkAndRepeatedSlowFramesWarn) {
    LogCapture log;
    Json::Value c = Config(4, 2);
    c["panels"].append(Panel(0, 0, "N", 0, 0));
    ColorLight5a75Output out(0, 0);
    ASSERT_EQ(out.Init(c), 1);
    // The messages exist once Init has run, so SendData works here without PrepData. Two fixed
    // frames and two rows are the 4 in "0/4".
    ASSERT_EQ(system("ip link set eth0 down"), 0);
    for (int i = 1; i <= 4; i++) {
        // 24 is the matrix's 4 * 2 * 3 channels. It is returned although nothing went out, so the
        // result does not tell whether a frame was sent.
        EXPECT_EQ(out.SendData(channels.data()), 24);
        EXPECT_EQ(out.SlowFrameCount(), i);
        // The warning comes with the fourth slow frame in a row; one good frame sets the count
        // back to 0, as the end of the test shows.
        EXPECT_EQ(hasWarning("Repeated frames taking more than 20ms to send to ColorLight"), i > 3);
    }
    std::string text = log.Text();
    size_t at = text.find("sendmmsg() failed for ColorLight output");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(text.find("output count: 0/4", at), std::string::npos);
    // The + 6 steps over "time: ", and atoi stops at the first character after the digits.
    int ms = atoi(text.c_str() + text.find("time: ", at) + 6);
    EXPECT_GE(ms, ColorLight5a75Output::SEND_LIMIT_MS);

    ASSERT_EQ(system("ip link set eth0 up"), 0);
    EXPECT_EQ(out.SendData(channels.data()), 24);
    EXPECT_EQ(out.SlowFrameCount(), 0);
}

TEST_F(OwnNetwork, TestImageAndPanelNumbers) {
    Json::Value c = Config(32, 16);
    c["panels"].append(Panel(1, 0, "N", 0, 0));
    c["panels"].append(Panel(1, 1, "N", 32, 0));
    ColorLight5a75Output out(0, 0);
    ASSERT_EQ(out.Init(c), 1);
    EXPECT_TRUE(out.SupportsTesting());
    out.OverlayTestData(channels.data(), 0, 0.0f, 0);
    // Output number 2 at native column 17 and chain label panelNumber + 1 at column 24, rows 1 to 5; row 2 of a
    // 2 is "..#" and of a 1 is "#".
    auto lit = [&](int x, int y) { return channels[(y * 64 + x) * 3] == 255; };
    // These two spots are dark parts of the digits: the left of the 2's second row, and the column
    // beside the 1, which is one column wide.
    EXPECT_FALSE(lit(17, 2));
    EXPECT_TRUE(lit(19, 2));
    EXPECT_TRUE(lit(24, 2));
    EXPECT_FALSE(lit(25, 2));
    EXPECT_TRUE(lit(32 + 17, 1) && lit(32 + 24, 1) && lit(32 + 26, 1)) << "the second panel is labelled 2";
}

} // namespace
