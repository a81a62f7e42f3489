#pragma once

#include <memory>
#include <string>

#include "SPIUtils.h"
#include "channeloutput/ThreadedChannelOutput.h"

// A threaded output that writes each frame to a spidev port from its send thread, reading the shared channel
// buffer directly. The port opens in Init and closes with the object.
class SPIChannelOutput : public ThreadedChannelOutput {
public:
    ~SPIChannelOutput() override;

    int Close() override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

    // Exactly "spidev0.0" is port 0 and "spidev0.1" port 1; anything else is no port (-1).
    static int PortOf(const Json::Value& device);

protected:
    // className prefixes the log lines of the output's life.
    SPIChannelOutput(const char* className, unsigned int startChannel, unsigned int channelCount);

    // Opens the port taken from "device" at speedHz; logs invalidPort when there is none.
    bool OpenPort(const Json::Value& config, const char* invalidPort, int speedHz);
    // Transmit only; a failed transfer is left for the next frame to retry.
    void Transfer(const uint8_t* data, int length);
    bool hasPort() const { return spi != nullptr; }

    const char* className;

private:
    int port = -1;
    std::unique_ptr<SPIUtils> spi;
};
