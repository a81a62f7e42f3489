/*
 * Checks the pin data model without touching hardware: the defaults after construction, the JSON
 * built from the fields that are set, and the null pin that lookups return when nothing matches.
 * Callers tell that pin from a real one by ptr(), which is null for it.
 */
#include <gtest/gtest.h>

#include "pins/GPIODCapabilities.h"

namespace {

// JsonCpp returns member names in sorted order, so the expected names are sorted too and can be
// listed in any order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(PinModel, ConstructorDefaults) {
    GPIODCapabilities p("P9-12", 60);
    EXPECT_EQ(p.gpioChip, 0);
    EXPECT_EQ(p.gpioLine, 60u);
    // -1 marks a field as unset, since 0 is a valid number, as in setPRU(0, 16).
    for (int8_t field : {p.pru, p.pruPin, p.pwm, p.subPwm, p.i2cBus})
        EXPECT_EQ(field, -1);
    EXPECT_TRUE(p.uart.empty());
    EXPECT_EQ(p.ptr(), &p);
    EXPECT_EQ(p.getPWMRegisterAddress(), 0u);
}

TEST(PinModel, ToJsonKeysFollowTheFieldsSet) {
    GPIODCapabilities full =
        GPIODCapabilities("P9-24", 15).setGPIO(0, 15).setPRU(0, 16).setPwm(2, 1).setI2C(1).setUART("ttyS1-tx");
    Json::Value j = full.toJSON();
    EXPECT_EQ(j.getMemberNames(), sorted({"pin", "gpio", "gpioChip", "gpioLine", "pru", "pruPin", "pwm", "subPwm",
                                          "i2c", "uart", "supportsPullUp", "supportsPullDown"}));
    EXPECT_EQ(j["pruPin"].asInt(), 16);
    EXPECT_EQ(j["subPwm"].asInt(), 1);
    EXPECT_EQ(j["uart"].asString(), "ttyS1-tx");
    for (const char* key : {"gpio", "gpioChip", "gpioLine", "pru", "i2c"})
        EXPECT_TRUE(j[key].isIntegral()) << key;

    GPIODCapabilities bare("P8-7", 66);
    EXPECT_EQ(bare.toJSON().getMemberNames(),
              sorted({"pin", "gpio", "gpioChip", "gpioLine", "supportsPullUp", "supportsPullDown"}));
    // A pin without a name gives null, not an object with an empty name.
    EXPECT_TRUE(GPIODCapabilities("", 3).toJSON().isNull());
}

TEST(PinModel, NullPin) {
    const PinCapabilities& none = NULL_PIN_INSTANCE;
    EXPECT_EQ(none.name, "-none-");
    EXPECT_EQ(none.ptr(), nullptr);
    EXPECT_TRUE(none.toJSON().isNull());
    EXPECT_EQ(none.configPin("gpio", true), 0);
    EXPECT_FALSE(none.getValue());
    EXPECT_FALSE(none.setupPWM(100));
    EXPECT_FALSE(none.supportPWM());
    EXPECT_FALSE(none.isGPIOD());

    NoPinCapabilitiesProvider provider;
    // Lookups return references, so comparing addresses proves that it is the shared null pin and
    // not a copy.
    EXPECT_EQ(&provider.getPinByName("x"), &NULL_PIN_INSTANCE);
    EXPECT_EQ(&provider.getPinByUART("ttyS0-rx"), &NULL_PIN_INSTANCE);
    EXPECT_TRUE(provider.getPinNames().empty());
}
