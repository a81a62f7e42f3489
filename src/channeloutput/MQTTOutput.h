#pragma once

#include <string>

#include "channeloutput/ThreadedChannelOutput.h"

// Fills a payload template with the values of one pixel (or one channel) and publishes it through the daemon's
// MQTT client whenever the values change.
class MQTTOutput : public ThreadedChannelOutput {
public:
    MQTTOutput(unsigned int startChannel, unsigned int channelCount);
    ~MQTTOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;
    void RawSendData(unsigned char* channelData) override;

    // The template with every placeholder replaced by the values (red, green, blue, white).
    static std::string FillTemplate(const std::string& payloadTemplate, const unsigned char values[4]);

private:
    void readValues(const unsigned char* channelData, unsigned char values[4]) const;

    std::string topic;
    std::string payload = "%R%,%G%,%B%";
    int channelType = 3;
    unsigned char lastValues[4] = {0, 0, 0, 0};
};
