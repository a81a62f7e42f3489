#include <bcm2835_recorder.h>
#include <gtest/gtest.h>

#include "GPIOManager.h"
#include "PiBoard.h"

using bcm2835rec::Block;

// The command socket's pin access on header pins: GPIO 18 (P1-12) has a PWM channel, GPIO 4 (P1-7) has none.
TEST(ExtGPIO, ModesOnHeaderPins) {
    piBoard();
    struct Case {
        int gpio;
        const char* mode;
        int setup;
    };
    for (Case c : {Case{18, "SoftPWM", 0}, Case{4, "SoftPWM", 1}, Case{4, "Output", 0}, Case{4, "Input", 0},
                   Case{4, "output", 1}, Case{4, "pwm", 1}}) {
        EXPECT_EQ(SetupExtGPIO(c.gpio, c.mode), c.setup) << c.gpio << " " << c.mode;
    }
    EXPECT_EQ(bcm2835rec::readRegister(Block::PWM, bcm2835rec::PWM_RNG1), 10000u);
    EXPECT_EQ(ExtGPIO(18, "SoftPWM", 37), 0);
    EXPECT_EQ(bcm2835rec::readRegister(Block::PWM, bcm2835rec::PWM_DAT1), 3700u);
    EXPECT_EQ(ExtGPIO(4, "output", 1), -1);

    SetupExtGPIO(4, "Output");
    EXPECT_EQ(ExtGPIO(4, "Output", 5), 0);
}
