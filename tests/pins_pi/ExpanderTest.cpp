/*
 * Checks the SPI frames that a port expander receives when its pins, and the PiFace pins layered
 * over them, are looked up, configured, written and read. All tests share the board from
 * piBoard(), so the fixture restores the direction and pull-up registers and empties the frame log
 * before each one. A test then acts on a pin and compares the recorded frames, each an opcode
 * (0x40 write, 0x41 read), a register and a data byte. The output latches are not restored, so
 * tests that write levels must allow for bits left by earlier ones.
 */
#include <gtest/gtest.h>

#include "PiBoard.h"

using Frame = FakeMCP23S17::Frame;

namespace {

class Expander : public ::testing::Test {
protected:
    // Each test starts from the PiFace set-up: port A outputs, port B inputs with pull-ups, nothing driven.
    void SetUp() override {
        FakeMCP23S17& chip = expander();
        chip.frames.clear();
        // A set bit in 0x00 and 0x01 means input, in 0x0C and 0x0D pull-up on; the even register
        // serves port A, the odd one port B.
        chip.registers[0x00] = 0x00;
        chip.registers[0x01] = 0xFF;
        chip.registers[0x0C] = 0x00;
        chip.registers[0x0D] = 0xFF;
        chip.drivenHigh = {};
        chip.drivenLow = {};
    }
    static FakeMCP23S17& expander() { return piBoard().world.expander; }
    static const PinCapabilities& gpio(int n) { return PinCapabilities::getPinByGPIO(n); }
};

} // namespace

TEST_F(Expander, InitialisationAndProbeFrames) {
    // The fixture does not clear opens, so this also shows that no earlier test opened the port
    // again.
    ASSERT_EQ(expander().opens, (std::vector<std::pair<int, int>>{{0, 4000000}}));
    std::vector<Frame> expected = {
        {0x40, 0x0A, 0x28}, {0x40, 0x0B, 0x28}, // sequential addressing off, hardware addressing on
        {0x41, 0x14, 0x00}, {0x41, 0x15, 0x00}, // output latches
        {0x41, 0x00, 0x00}, {0x40, 0x00, 0xFE}, // probe pin: output
        {0x41, 0x0C, 0x00}, {0x40, 0x0C, 0x00}, // pull-up off
        {0x41, 0x12, 0x00}, {0x40, 0x12, 0x01}, {0x41, 0x12, 0x00}, {0x40, 0x12, 0x00}, {0x41, 0x12, 0x00},
    };
    // SetUp() has already emptied the live log, so the start-up frames come from the copy kept
    // with the board.
    const std::vector<Frame>& frames = piBoard().initFrames;
    // This must stop the test on a short log, or the range built next would run past its end.
    ASSERT_GE(frames.size(), expected.size());
    EXPECT_EQ(std::vector<Frame>(frames.begin(), frames.begin() + expected.size()), expected);
    // Then the PiFace layer: eight outputs on port A, eight inputs with pull-ups on port B, four frames each.
    EXPECT_EQ(frames.size(), expected.size() + 16 * 4);
    EXPECT_EQ(frames.back(), (Frame{0x40, 0x0D, 0xFF}));
    EXPECT_EQ(expander().closes, 0);
}

TEST_F(Expander, PinsNumberedFromTheBase) {
    struct Case {
        const char* name;
        uint32_t gpio;
    };
    // Name number n is GPIO 215 + n, so 1 gives 216 and 16 gives 231; number 9 is the first pin of
    // port B.
    for (Case c : {Case{"MCP23x17-1", 216}, Case{"MCP23x17-9", 224}, Case{"MCP23x17-16", 231}}) {
        const PinCapabilities& p = PinCapabilities::getPinByName(c.name);
        ASSERT_NE(p.ptr(), nullptr) << c.name;
        EXPECT_EQ(p.kernelGpio, c.gpio);
        EXPECT_EQ(&gpio(c.gpio), &p);
        EXPECT_TRUE(p.supportsPullUp());
        EXPECT_FALSE(p.supportsPullDown());
        EXPECT_FALSE(p.supportPWM());
    }
    EXPECT_EQ(PinCapabilities::getPinByName("MCP23x17-17").ptr(), nullptr);
}

TEST_F(Expander, ConfigPinReadsAndWritesDirectionAndPullUp) {
    const PinCapabilities& pin10 = PinCapabilities::getPinByName("MCP23x17-10"); // port B bit 1
    // Bits of other pins are preset to show that they survive: setting bit 1 turns 0x40 into 0x42
    // and 0x80 into 0x82, and clearing it brings both back.
    expander().registers[0x01] = 0x40;
    expander().registers[0x0D] = 0x80;
    pin10.configPin("gpio_pu", false);
    std::vector<Frame> expected = {{0x41, 0x01, 0x00}, {0x40, 0x01, 0x42}, {0x41, 0x0D, 0x00}, {0x40, 0x0D, 0x82}};
    EXPECT_EQ(expander().frames, expected);

    expander().frames.clear();
    pin10.configPin("gpio", true);
    expected = {{0x41, 0x01, 0x00}, {0x40, 0x01, 0x40}, {0x41, 0x0D, 0x00}, {0x40, 0x0D, 0x80}};
    EXPECT_EQ(expander().frames, expected);

    expander().frames.clear();
    pin10.configPin("pwm", true);
    pin10.configPin("uart", true);
    EXPECT_TRUE(expander().frames.empty());
}

TEST_F(Expander, PortMirrorCarriesEveryPinsLastValue) {
    const PinCapabilities& pin1 = gpio(216);
    const PinCapabilities& pin2 = gpio(217);
    pin1.setValue(false);
    pin2.setValue(false);
    // Earlier tests may have left other latch bits set, so the upper six are taken from the last
    // write and expected unchanged in each later one.
    uint8_t others = expander().frames.back()[2] & ~0x03;
    expander().frames.clear();
    pin1.setValue(true);
    pin2.setValue(true);
    pin1.setValue(false);
    std::vector<Frame> expected = {{0x40, 0x12, (uint8_t)(others | 0x01)},
                                   {0x40, 0x12, (uint8_t)(others | 0x03)},
                                   {0x40, 0x12, (uint8_t)(others | 0x02)}};
    EXPECT_EQ(expander().frames, expected);
}

TEST_F(Expander, ValueReadFromThePortRegister) {
    const PinCapabilities& pin12 = gpio(227); // port B bit 3, an input with pull-up after PiFace set-up
    expander().drivenLow[1] = 0x08;
    EXPECT_FALSE(pin12.getValue());
    expander().drivenLow[1] = 0;
    EXPECT_TRUE(pin12.getValue());
    // One read frame for each call shows that the level is fetched anew and not remembered.
    EXPECT_EQ(expander().frames, (std::vector<Frame>{{0x41, 0x13, 0x00}, {0x41, 0x13, 0x00}}));
}

TEST_F(Expander, PiFacePairsReadPortBAndDrivePortA) {
    const PinCapabilities& visible = gpio(203);
    const PinCapabilities& hidden = gpio(211);
    EXPECT_EQ(visible.name, "PiFace-4");
    EXPECT_EQ(hidden.name, "PiFace-4");
    EXPECT_EQ(hidden.kernelGpio, 211u);
    // Both halves of the pair carry the same name; a lookup by name gives the lower-numbered one.
    EXPECT_EQ(&PinCapabilities::getPinByName("PiFace-4"), &visible);

    expander().drivenLow[1] = 0x08;
    EXPECT_FALSE(hidden.getValue());
    expander().drivenLow[1] = 0;
    EXPECT_TRUE(visible.getValue());
    visible.setValue(true);
    ASSERT_EQ(expander().frames.size(), 3u);
    EXPECT_EQ(expander().frames[0], (Frame{0x41, 0x13, 0x00}));
    EXPECT_EQ(expander().frames[2][0], 0x40);
    EXPECT_EQ(expander().frames[2][1], 0x12);
    // Only bit 3 is checked, because the other latch bits depend on what ran before.
    EXPECT_TRUE(expander().frames[2][2] & 0x08);
    EXPECT_TRUE(visible.supportsPullUp());
    EXPECT_FALSE(visible.supportsPullDown());
}

TEST_F(Expander, PiFaceConfigTouchesOnlyTheInput) {
    const PinCapabilities& piface4 = PinCapabilities::getPinByName("PiFace-4");
    piface4.configPin("gpio", true);
    piface4.configPin("pwm", false);
    EXPECT_TRUE(expander().frames.empty());
    expander().registers[0x0D] = 0xFF;
    // Configuring as input reads and rewrites direction, then pull-up; clearing bit 3 of 0xFF
    // leaves 0xF7.
    piface4.configPin("gpio", false);
    ASSERT_EQ(expander().frames.size(), 4u);
    EXPECT_EQ(expander().frames[3], (Frame{0x40, 0x0D, 0xF7})); // pull-up of input 4 off
}

TEST_F(Expander, NamesHeaderThenExpanderThenPiFace) {
    std::vector<std::string> names = PinCapabilities::getPinNames();
    ASSERT_EQ(names.size(), 28u + 16u + 8u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"P1-3", "P1-5", "P1-7", "P1-8"}));
    EXPECT_EQ(names[27], "P1-40");
    EXPECT_EQ(names[28], "MCP23x17-1");
    EXPECT_EQ(names[43], "MCP23x17-16");
    EXPECT_EQ(names[44], "PiFace-1");
    EXPECT_EQ(names[51], "PiFace-8");
    // Two pins are called PiFace-4, yet the list must hold the name once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "PiFace-4"), 1);
}
