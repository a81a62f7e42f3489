/*
 * Tests how GPIO chips become pins and how a pin's mode becomes a libgpiod line request.
 * MakeGPIODPins turns a list of chip labels and line counts into named, numbered pins, so no
 * hardware is needed for it. What a pin supports and requests depends on the static gpiodVersion,
 * which tests change through VersionScope.
 */
#include <gtest/gtest.h>

#include "common.h"
#include "pins/GPIODCapabilities.h"

namespace {

struct ChipPin {
    std::string name;
    uint32_t gpio;
    int chip;
    uint32_t line;
    bool operator==(const ChipPin&) const = default;
};

// Reduces pins to the four fields that chip enumeration sets, so that a whole list can be compared
// at once.
std::vector<ChipPin> describe(const std::deque<GPIODCapabilities>& pins) {
    std::vector<ChipPin> out;
    for (const GPIODCapabilities& p : pins)
        out.push_back({p.name, p.kernelGpio, p.gpioChip, p.gpioLine});
    return out;
}

// Restores the library version seen by the pins.
class VersionScope {
public:
    explicit VersionScope(int version) : saved(GPIODCapabilities::gpiodVersion) {
        GPIODCapabilities::gpiodVersion = version;
    }
    ~VersionScope() { GPIODCapabilities::gpiodVersion = saved; }

private:
    int saved;
};

} // namespace

// The version is major × 100 + minor with the patch level dropped: "2.10.1" gives 2 × 100 + 10 =
// 210. Empty text gives 0, which is below every real version.
TEST(GPIOD, VersionText) {
    EXPECT_EQ(GPIODCapabilities::parseVersion("1.6.3"), 106);
    EXPECT_EQ(GPIODCapabilities::parseVersion("1.4"), 104);
    EXPECT_EQ(GPIODCapabilities::parseVersion("2.10.1"), 210);
    EXPECT_EQ(GPIODCapabilities::parseVersion(""), 0);
}

TEST(GPIOD, SameLabelsGetLetters) {
    // Kernel numbers run on across chips: the L chips hold 0–1 and 2, the ignored chip takes 3–5,
    // so the third L starts at 6. The second and third chip of one label get the letters b and c.
    auto pins = MakeGPIODPins({{"L", 2}, {"L", 1}, {"pinctrl-bcm2711", 3}, {"L", 1}, {"M", 1}});
    std::vector<ChipPin> expected = {
        {"L-0", 0, 0, 0},
        {"L-1", 1, 0, 1},
        {"Lb-0", 2, 1, 0},
        // the ignored chip's three lines still count, and its position
        {"Lc-0", 6, 3, 0},
        {"M-0", 7, 4, 0},
    };
    EXPECT_EQ(describe(pins), expected);
}

TEST(GPIOD, LineNumbersBeyond255StayDistinct) {
    auto pins = MakeGPIODPins({{"big", 200}, {"next", 100}});
    ASSERT_EQ(pins.size(), 300u);
    EXPECT_EQ(describe({pins[199], pins[200], pins[299]}),
              (std::vector<ChipPin>{{"big-199", 199, 0, 199}, {"next-0", 200, 1, 0}, {"next-99", 299, 1, 99}}));
    EXPECT_EQ(pins[256].kernelGpio, 256u); // not 0: it must not collide with big-0
}

TEST(GPIOD, ChipsBeyondTheHolderGetNoPins) {
    std::vector<GPIOChipInfo> chips;
    for (int i = 0; i < 17; i++)
        chips.push_back({"c" + std::to_string(i), 2});
    auto pins = MakeGPIODPins(chips);
    // Of 17 chips with 2 lines each, only the first 15 get pins: 15 × 2 = 30, ending with chip 14.
    ASSERT_EQ(pins.size(), 30u);
    EXPECT_EQ(pins.back().name, "c14-1");
    EXPECT_EQ(pins.back().gpioChip, 14);
}

TEST(GPIOD, RequestsByModeAndLibraryVersion) {
    struct Case {
        int version;
        const char* mode;
        bool out;
        int type;
        std::bitset<32> flags;
    };
    const auto& PU = gpiod::line_request::FLAG_BIAS_PULL_UP;
    const auto& PD = gpiod::line_request::FLAG_BIAS_PULL_DOWN;
    const auto& OFF = gpiod::line_request::FLAG_BIAS_DISABLE;
    // Bias flags are set only for inputs, and only when the version is new enough: 106 sets them,
    // 104 leaves them 0 for the same mode. Plain "gpio" input asks for the bias to be disabled,
    // not just left alone.
    for (Case c :
         {Case{106, "gpio_pu", false, 2, PU}, Case{106, "gpio_pd", false, 2, PD}, Case{106, "gpio", false, 2, OFF},
          Case{106, "gpio_pu", true, 3, 0}, Case{104, "gpio_pu", false, 2, 0}, Case{104, "gpio_pd", false, 2, 0}}) {
        SCOPED_TRACE(std::string(c.mode) + " v" + std::to_string(c.version));
        VersionScope version(c.version);
        gpiod::line_request r = GPIODCapabilities::makeRequest(c.mode, c.out);
        EXPECT_EQ(r.request_type, c.type);
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.consumer, GPIODCapabilities::PROCESS_NAME);
    }
}

TEST(GPIOD, PullSupportFollowsTheLibraryVersion) {
    GPIODCapabilities pin("chip-1", 1);
    {
        // The inner block ends this scope before the next begins, so the real version is back in
        // between.
        VersionScope version(104);
        EXPECT_FALSE(pin.supportsPullUp());
        EXPECT_FALSE(pin.supportsPullDown());
        EXPECT_FALSE(pin.toJSON()["supportsPullUp"].asBool());
    }
    VersionScope version(106);
    EXPECT_TRUE(pin.supportsPullUp());
    EXPECT_TRUE(pin.isGPIOD());
    EXPECT_TRUE(pin.supportsGpiod());
    EXPECT_FALSE(pin.supportPWM());
}

// Real libgpiod on a machine without GPIO character devices.
TEST(GPIOD, MissingChipLeavesThePinUnrequested) {
    if (FileExists("/dev/gpiochip0") || FileExists("/dev/gpiochip3"))
        GTEST_SKIP() << "this machine has GPIO chips";
    GPIODCapabilities onChip0 = GPIODCapabilities("gpiochip0-3", 3).setGPIO(0, 3);
    // Chip 20 lies past the 15 chips that get pins, so this pin covers an index out of range,
    // while onChip0 covers a chip that is absent.
    GPIODCapabilities beyondHolder = GPIODCapabilities("far-0", 500).setGPIO(20, 0);
    for (const GPIODCapabilities* pin : {&onChip0, &beyondHolder}) {
        EXPECT_EQ(pin->configPin("gpio", true), 0);
        // configPin returns 0 here although nothing was requested; the request type staying 0 is
        // what shows it.
        EXPECT_EQ(pin->requestType(), 0);
        EXPECT_EQ(pin->configPin("gpio_pu", false), 0);
        EXPECT_EQ(pin->requestType(), 0);
        EXPECT_FALSE(pin->getValue());
        pin->setValue(true);
    }
}
