#pragma once

#include <array>
#include <cstdint>

#include "channeloutput/I2CChannelOutput.h"

// The eight pins of a PCF8574 port expander on I2C bus 1: each channel becomes on/off by its port's rule, and the
// byte goes to the chip only when it changes.
class PCF8574Output : public I2CChannelOutput {
public:
    PCF8574Output(unsigned int startChannel, unsigned int channelCount);

    int Init(Json::Value config) override;
    int SendData(unsigned char* channelData) override;

    enum PinMode : uint8_t { NON_ZERO = 0, THRESHOLD = 1, HYSTERESIS = 2 };

    struct Port {
        uint8_t invert = 0;
        uint8_t pinMode = NON_ZERO;
        uint8_t threshold = 128;
        uint8_t hysteresisUpper = 192;
        uint8_t hysteresisLower = 64;
        uint8_t state = 0;

        // The pin's level for a channel value; a hysteresis port remembers its result.
        bool Level(uint8_t value);
    };

private:
    std::array<Port, 8> ports;
    uint8_t pinOrderingInvert = 0;
    // The chip's power-on state: all pins high.
    uint8_t lastByte = 0xFF;
};
