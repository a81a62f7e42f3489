/*
 * Checks the header pins against recorded peripheral registers: lookup, JSON description, pin
 * modes, levels and PWM. The fixture makes the shared board and then empties the write log, so a
 * test sees only the writes it causes. Tests compare either the resulting register state or the
 * exact sequence of writes. The last test stands apart and checks where the board model is read
 * from.
 */
#include <bcm2835_recorder.h>
#include <gtest/gtest.h>

#include "PiBoard.h"
#include "SystemRoot.h"
#include "common.h"
#include "pins/PiGPIOPinCapabilities.h"

using bcm2835rec::Block;
using bcm2835rec::RegisterWrite;

namespace {

class HeaderPin : public ::testing::Test {
protected:
    void SetUp() override {
        piBoard();
        // The log is emptied after the board exists, so writes made while it is built in the first
        // test do not count.
        bcm2835rec::clearWrites();
    }
    static const PinCapabilities& pin(const char* name) { return PinCapabilities::getPinByName(name); }
};

// Takes its own copy to sort, so that two key lists compare equal whatever their order.
std::vector<std::string> sortedKeys(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

TEST_F(HeaderPin, RegisterLayerMappedOnceOnAPi) {
    // The count covers the whole program so far: however many tests have asked for the board, the
    // registers are mapped once.
    EXPECT_EQ(bcm2835rec::initCalls(), 1);
}

TEST_F(HeaderPin, LookupByNameAndNumber) {
    const PinCapabilities& p13 = pin("P1-13");
    ASSERT_NE(p13.ptr(), nullptr);
    EXPECT_EQ(p13.kernelGpio, 27u);
    EXPECT_EQ(p13.gpioLine, 27u);
    EXPECT_EQ(p13.gpioChip, 0);
    EXPECT_EQ(p13.pwm, 1);
    EXPECT_TRUE(p13.supportPWM());
    // Comparing addresses shows that both lookups reach the same pin object, not an equal copy.
    EXPECT_EQ(&PinCapabilities::getPinByGPIO(27), &p13);
    EXPECT_EQ(PinCapabilities::getPinByGPIO(0).name, "P1-27");
    EXPECT_FALSE(pin("P1-33").supportPWM());
    EXPECT_EQ(pin("P1-35").pwm, 1);
}

TEST_F(HeaderPin, PowerPinAndUartFallThroughToTheExpandersNullPin) {
    // A failed lookup still returns a usable reference; callers must test ptr() for null to tell
    // that there is no such pin.
    for (const PinCapabilities* p : {&pin("P1-1"), &PinCapabilities::getPinByUART("ttyAMA0-tx"),
                                     &PinCapabilities::getPinByGPIO(-1), &PinCapabilities::getPinByGPIO(300)}) {
        EXPECT_EQ(p->ptr(), nullptr);
        EXPECT_EQ(p->name, "-none-");
    }
}

TEST_F(HeaderPin, ToJsonOfPwmAndI2cPins) {
    Json::Value p13 = pin("P1-13").toJSON();
    EXPECT_EQ(sortedKeys(p13.getMemberNames()), sortedKeys({"pin", "gpio", "gpioChip", "gpioLine", "pwm", "subPwm",
                                                            "supportsPullUp", "supportsPullDown"}));
    EXPECT_EQ(p13["pin"].asString(), "P1-13");
    EXPECT_TRUE(p13["gpio"].isIntegral());
    EXPECT_EQ(p13["gpio"].asInt(), 27);
    EXPECT_EQ(p13["pwm"].asInt(), 1);
    EXPECT_EQ(p13["subPwm"].asInt(), 0);
    EXPECT_TRUE(p13["supportsPullUp"].asBool());

    Json::Value p12 = pin("P1-12").toJSON();
    // Channel 0 is a real PWM channel, so it must appear as 0; a pin without PWM has no such key
    // at all, as P1-3 shows below.
    EXPECT_EQ(p12["pwm"].asInt(), 0);
    EXPECT_EQ(p12["subPwm"].asInt(), 0);
    EXPECT_FALSE(p12.isMember("i2c"));

    Json::Value p3 = pin("P1-3").toJSON();
    EXPECT_EQ(p3["i2c"].asInt(), 1);
    EXPECT_FALSE(p3.isMember("pwm"));
    EXPECT_FALSE(p3.isMember("uart"));
    EXPECT_FALSE(p3.isMember("pru"));
}

TEST_F(HeaderPin, ConfigPinModesReachFunctionAndPullRegisters) {
    struct Case {
        const char* mode;
        bool out;
        int function;
        int pull;
    };
    const PinCapabilities& p11 = pin("P1-11"); // GPIO 17
    // Function 0 is input and 1 output; pull 1 is down and 2 up. The pull differs between
    // neighbouring cases, so a mode that left the old one in place would fail.
    for (Case c : {Case{"gpio_pu", false, 0, 2}, Case{"gpio", true, 1, 0}, Case{"gpio_pd", false, 0, 1},
                   Case{"gpio", false, 0, 0}, Case{"gpio_pd", true, 1, 1}}) {
        SCOPED_TRACE(std::string(c.mode) + (c.out ? " out" : " in"));
        EXPECT_EQ(p11.configPin(c.mode, c.out), 0);
        EXPECT_EQ(bcm2835rec::functionOf(17), c.function);
        EXPECT_EQ(bcm2835rec::pullOf(17), c.pull);
    }
    // Function select register 1 holds GPIO 17 in bits 21..23.
    EXPECT_EQ((bcm2835rec::readRegister(Block::GPIO, bcm2835rec::GPFSEL0 + 4) >> 21) & 7, 1u);

    // Codes 2 and 6 are the chip's encodings of alternate functions 5 and 2, which carry PWM on
    // GPIO 18 and DPI on GPIO 8.
    pin("P1-12").configPin("pwm", true);
    EXPECT_EQ(bcm2835rec::functionOf(18), 2);
    pin("P1-24").configPin("dpi", true);
    EXPECT_EQ(bcm2835rec::functionOf(8), 6);
}

TEST_F(HeaderPin, ModesThatLeaveTheRegistersAlone) {
    pin("P1-7").configPin("pwm", true); // no PWM channel
    pin("P1-8").configPin("uart", true);
    pin("P1-7").setupPWM(100);
    pin("P1-7").setPWMValue(50);
    EXPECT_TRUE(bcm2835rec::writes().empty());
}

TEST_F(HeaderPin, DrivesAndReadsLevels) {
    const PinCapabilities& p16 = pin("P1-16"); // GPIO 23
    p16.configPin("gpio", true);
    // configPin() writes registers too, so the log is emptied to leave only the level changes.
    bcm2835rec::clearWrites();
    p16.setValue(true);
    EXPECT_TRUE(p16.getValue());
    p16.setValue(false);
    EXPECT_FALSE(p16.getValue());
    // Set and clear have registers of their own where only the 1 bits act, so one write with bit
    // 23 changes GPIO 23 and no other pin.
    std::vector<RegisterWrite> expected = {{Block::GPIO, bcm2835rec::GPSET0, 1u << 23},
                                           {Block::GPIO, bcm2835rec::GPCLR0, 1u << 23}};
    EXPECT_EQ(bcm2835rec::writes(), expected);

    p16.configPin("gpio", false);
    bcm2835rec::driveInput(23, true);
    EXPECT_TRUE(p16.getValue());
    bcm2835rec::driveInput(23, false);
    EXPECT_FALSE(p16.getValue());
}

TEST_F(HeaderPin, PwmSetupOnEachChannel) {
    struct Case {
        const char* name;
        uint32_t enable, markSpace, range, data;
    };
    // The second channel's control bits lie eight above the first's: enable moves from bit 0 to 8,
    // mark-space from 7 to 15.
    for (Case c : {Case{"P1-12", 1u << 0, 1u << 7, bcm2835rec::PWM_RNG1, bcm2835rec::PWM_DAT1},
                   Case{"P1-35", 1u << 8, 1u << 15, bcm2835rec::PWM_RNG2, bcm2835rec::PWM_DAT2}}) {
        SCOPED_TRACE(c.name);
        bcm2835rec::clearWrites();
        const PinCapabilities& p = pin(c.name);
        EXPECT_TRUE(p.setupPWM(1024));
        uint32_t ctl = bcm2835rec::readRegister(Block::PWM, bcm2835rec::PWM_CTL);
        EXPECT_TRUE(ctl & c.enable);
        EXPECT_FALSE(ctl & c.markSpace);
        EXPECT_EQ(bcm2835rec::readRegister(Block::CLOCK, bcm2835rec::CM_PWMDIV), bcm2835rec::CM_PASSWORD | (8u << 12));
        EXPECT_EQ(bcm2835rec::readRegister(Block::PWM, c.range), 1024u);
        EXPECT_EQ(bcm2835rec::readRegister(Block::PWM, c.data), 0u);
        // The data register is written last and with zero, so a newly set up channel starts with
        // no pulse.
        EXPECT_EQ(bcm2835rec::writes().back(), (RegisterWrite{Block::PWM, c.data, 0}));
        p.setPWMValue(300);
        EXPECT_EQ(bcm2835rec::writes().back(), (RegisterWrite{Block::PWM, c.data, 300}));
    }
}

// The peripheral library maps physical memory: whether this is a Pi is the machine's own answer, never the test
// root's, which claims one here.
TEST(PiGPIOPinProvider, BoardModelReadsTheRealDeviceTree) {
    piBoard();
    // The test root must claim to be a Pi, or the comparison below could not tell the two sources
    // apart.
    ASSERT_TRUE(contains(GetFileContents(SystemRootPath("/proc/device-tree/model")), "Raspberry Pi"));
    std::string real = GetFileContents("/proc/device-tree/model");
    // Device tree strings end in a zero byte, which is cut off here; when none is found, find()
    // gives npos and substr() keeps the whole text.
    EXPECT_EQ(RaspberryPiModel::ReadOwn(), real.substr(0, real.find('\0')));
}
