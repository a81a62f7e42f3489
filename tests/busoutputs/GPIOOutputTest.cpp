/*
 * Runs the single-pin output and the shift register output against recorded BCM283x registers.
 * Each test configures an output from JSON, sends channel data and then looks either at the
 * register values left behind or at the ordered list of stores. The record is shared by the whole
 * program, so it is cleared before a step whose stores are to be compared exactly.
 */
#include <bcm2835.h>
#include <bcm2835_recorder.h>
#include <gtest/gtest.h>

#include "BusBoard.h"
#include "channeloutput/GPIO595Output.h"
#include "channeloutput/GPIOOutput.h"
#include "pins/PinCapabilities.h"

using bcm2835rec::Block;

namespace {

// GPIO 27 drives PWM channel 1 on the Pi's header.
constexpr int PWM_GPIO = 27;
constexpr int PLAIN_GPIO = 17;

class PiPins : public ::testing::Test {
protected:
    void SetUp() override {
        // The board is made on first use, so it has to exist before the record is cleared;
        // otherwise stores from its set-up could count towards the first test.
        piWorld();
        bcm2835rec::clearWrites();
    }

    // The values written to one register of a block, in order.
    static std::vector<uint32_t> writesTo(Block block, uint32_t offset) {
        std::vector<uint32_t> values;
        for (const auto& w : bcm2835rec::writes()) {
            if (w.block == block && w.offset == offset)
                values.push_back(w.value);
        }
        return values;
    }

    // Set and clear stores on the given pins, as "<gpio>+" and "<gpio>-".
    static std::vector<std::string> levelChanges(const std::vector<int>& pins) {
        std::vector<std::string> changes;
        for (const auto& w : bcm2835rec::writes()) {
            if (w.block != Block::GPIO || (w.offset != bcm2835rec::GPSET0 && w.offset != bcm2835rec::GPCLR0))
                continue;
            // One store can change several pins at once; it then gives one entry per listed pin,
            // in the order of the list.
            for (int pin : pins) {
                if (w.value & (1u << pin))
                    changes.push_back(std::to_string(pin) + (w.offset == bcm2835rec::GPSET0 ? "+" : "-"));
            }
        }
        return changes;
    }
};

} // namespace

TEST_F(PiPins, PwmValuesFollowTheChannelAndInversion) {
    ASSERT_TRUE(PinCapabilities::getPinByGPIO(PWM_GPIO).supportPWM());
    struct Case {
        int invert;
        uint8_t value;
        uint32_t expected;
    };
    // The range of 25500 is 255 * 100, so a value is scaled by 100: 128 gives 12800. Inverted, the
    // value is first taken from 255, so 0 gives 25500 and 255 gives 0.
    for (Case c : {Case{0, 128, 12800}, Case{0, 255, 25500}, Case{1, 0, 25500}, Case{1, 255, 0}}) {
        bcm2835rec::clearWrites();
        GPIOOutput output(0, 1);
        Json::Value config = ParseJson(R"({"gpio": 27, "pwm": 1})");
        config["invert"] = c.invert;
        ASSERT_EQ(output.Init(config), 1);
        // The registers count from 1, so RNG2 and DAT2 belong to PWM channel 1.
        EXPECT_EQ(writesTo(Block::PWM, bcm2835rec::PWM_RNG2), std::vector<uint32_t>{25500});
        // The output starts dark.
        EXPECT_EQ(bcm2835rec::readRegister(Block::PWM, bcm2835rec::PWM_DAT2), c.invert ? 25500u : 0u);
        unsigned char channel = c.value;
        EXPECT_EQ(output.SendData(&channel), 1);
        EXPECT_EQ(bcm2835rec::readRegister(Block::PWM, bcm2835rec::PWM_DAT2), c.expected)
            << "invert " << c.invert << " value " << (int)c.value;
        output.Close();
    }
}

TEST_F(PiPins, OnOffOutputAndPwmKeyOverSoftPwm) {
    // Both configurations must act as a plain on/off pin: in the second, "pwm": 0 outweighs
    // "softPWM": 1, so the PWM data register gets no store.
    for (const char* config :
         {R"({"gpio": 17, "invert": 1})", R"({"gpio": 17, "invert": 1, "softPWM": 1, "pwm": 0})"}) {
        bcm2835rec::clearWrites();
        GPIOOutput output(0, 1);
        ASSERT_EQ(output.Init(ParseJson(config)), 1);
        EXPECT_EQ(bcm2835rec::functionOf(PLAIN_GPIO), 1);
        EXPECT_EQ(bcm2835_gpio_lev(PLAIN_GPIO), 1) << "inverted output starts off, which is high";
        unsigned char channel = 0;
        output.SendData(&channel);
        EXPECT_EQ(bcm2835_gpio_lev(PLAIN_GPIO), 1);
        // A small nonzero value already means fully on, which is low on an inverted pin.
        channel = 7;
        output.SendData(&channel);
        EXPECT_EQ(bcm2835_gpio_lev(PLAIN_GPIO), 0);
        EXPECT_TRUE(writesTo(Block::PWM, bcm2835rec::PWM_DAT2).empty()) << config;
    }
}

TEST_F(PiPins, GpioOutputRefusesUnknownPinsAndPwmWithoutHardware) {
    // The pin is looked up by header position and the next line confirms that it has no PWM; with
    // a PWM pin the refusal below would prove nothing.
    int noPwm = (int)PinCapabilities::getPinByName("P1-33").kernelGpio;
    ASSERT_FALSE(PinCapabilities::getPinByGPIO(noPwm).supportPWM());
    Json::Value withoutPwm = ParseJson(R"({"pwm": 1})");
    withoutPwm["gpio"] = noPwm;
    for (const Json::Value& config : {ParseJson(R"({"gpio": 200})"), withoutPwm}) {
        GPIOOutput output(0, 1);
        EXPECT_EQ(output.Init(config), 0);
    }
    std::vector<std::pair<int, int>> ranges;
    GPIOOutput output(9, 4);
    output.GetRequiredChannelRanges([&](int a, int b) { ranges.emplace_back(a, b); });
    // Four channels are configured from 9, but one pin uses one channel, so just the first is
    // reported.
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{9, 9}}));
}

TEST_F(PiPins, ShiftRegisterChainShiftsLastChannelFirstBetweenLatchEdges) {
    const std::vector<int> pins = {22, 23, 24}; // clock, data, latch
    auto config = ParseJson(R"({"clockPin": 22, "dataPin": 23, "latchPin": 24})");
    {
        GPIO595Output output(0, 8);
        ASSERT_EQ(output.Init(config), 1);
        for (int pin : pins)
            EXPECT_EQ(bcm2835rec::functionOf((uint8_t)pin), 1);
        // Init leaves clock and data low and the latch high, the idle state from which a frame
        // starts.
        EXPECT_EQ(levelChanges(pins), (std::vector<std::string>{"22-", "23-", "24+"}));

        bcm2835rec::clearWrites();
        unsigned char channels[8] = {255, 0, 0, 0, 0, 0, 0, 1};
        output.RawSendData(channels);
        std::vector<std::string> expected = {"24-"};
        // Channel 7 goes out first and channel 0 last. Each bit is put on the data pin before the
        // clock rises, and 255 counts as a single high bit just like 1.
        for (int bit : {1, 0, 0, 0, 0, 0, 0, 1}) {
            expected.push_back(bit ? "23+" : "23-");
            expected.insert(expected.end(), {"22+", "22-"});
        }
        expected.push_back("24+");
        EXPECT_EQ(levelChanges(pins), expected);
        output.Close();
    }
    GPIO595Output none(0, 0);
    ASSERT_EQ(none.Init(config), 1);
    bcm2835rec::clearWrites();
    // With zero channels the null pointer is not read, yet the latch still falls and rises once.
    none.RawSendData(nullptr);
    EXPECT_EQ(levelChanges(pins), (std::vector<std::string>{"24-", "24+"}));
    none.Close();

    GPIO595Output noLatch(0, 8);
    EXPECT_EQ(noLatch.Init(ParseJson(R"({"clockPin": 22, "dataPin": 23})")), 0);
}
