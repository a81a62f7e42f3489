#pragma once

#include <array>
#include <cstdint>

#include "channeloutput/GPIORegisterBlock.h"
#include "channeloutput/ThreadedChannelOutput.h"

// A 320 x 480 ILI9488 panel on the GPIO header as an 8-bit write-only parallel bus, driven straight through the
// GPIO registers from the output's own thread. Pixel p takes channels 3p to 3p + 2 as red, green and blue.
class ILI9488Output : public ThreadedChannelOutput {
public:
    ILI9488Output(unsigned int startChannel, unsigned int channelCount);
    ~ILI9488Output() override;

    int Init(Json::Value config) override;
    int Close() override;
    void RawSendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

    // Maps the registers, makes the bus pins outputs and sets the controller up; false when the registers cannot
    // be mapped.
    bool ILI9488_Init();
    void ILI9488_Command(uint8_t command);
    void ILI9488_Data(uint8_t data);
    void ILI9488_Cleanup();

    static constexpr int COLUMNS = 320;
    static constexpr int ROWS = 480;
    static constexpr int PIXELS = COLUMNS * ROWS;
    static constexpr int CHANNELS = 3 * PIXELS;

    // GPIO numbers of D0 to D7, the write strobe and the data/command line.
    static constexpr std::array<int, 8> DATA_PINS = {22, 23, 24, 10, 25, 9, 11, 8};
    static constexpr int WR_PIN = 17;
    static constexpr int DC_PIN = 18;

private:
    template <class Stores> void Command(const Stores& stores, uint8_t command) const;
    template <class Stores> void Data(const Stores& stores, uint8_t data) const;
    template <class Stores> void StreamByte(const Stores& stores, uint8_t data) const;
    template <class Stores> void DrawFrame(const Stores& stores, const uint8_t* channels, int available) const;
    void SendSetUp();
    void SendAddressWindow();

    int initialised = 0;
    int bpp = 24;
    GPIORegisterBlock registers;
    std::array<uint32_t, 256> byteTable{};
    uint32_t clearMask = 0;
    uint32_t dcBit = 0;
    uint32_t wrBit = 0;
};
