#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "channeloutput/I2CChannelOutput.h"

// The 16 PWM outputs of a PCA9685, for servos and dimmers: each port maps an 8- or 16-bit value onto its
// min/centre/max counts and the chip hears of a port only when its count changes.
class PCA9685Output : public I2CChannelOutput {
public:
    PCA9685Output(unsigned int startChannel, unsigned int channelCount);

    int Init(Json::Value config) override;
    int SendData(unsigned char* channelData) override;
    void DumpConfig() override;

    // The PRE_SCALE value for a frequency, within what the register takes.
    static int Prescale(int frequency);
    // A port's microseconds as counts of the 4096-step period at the frequency.
    static int MicrosToCounts(int micros, int frequency);

    struct Port {
        int min = 0;
        int max = 0;
        int center = 0;
        int dataType = 0;
        int zeroBehavior = 0;
        uint16_t last = 0xFFFF;

        int Channels() const;
        // The 16-bit value of the port's channels, before any reversal.
        uint32_t Value(const unsigned char* channels) const;
        // The count for a value; false when the port is left alone this frame.
        bool Count(uint32_t value, uint16_t& count) const;

    private:
        bool ZeroCount(uint16_t& count) const;
        uint16_t Clamp(int64_t count) const;
    };

private:
    std::string device = "i2c-1";
    int frequency = 0;
    int asUsec = 0;
    std::array<Port, 16> ports;
};
