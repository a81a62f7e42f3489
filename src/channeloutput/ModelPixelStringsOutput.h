#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channeloutput/PixelString.h"
#include "channeloutput/ThreadedChannelOutput.h"

class PixelOverlayModel;

// Pixel strings drawn into an existing overlay model instead of to hardware: each string fills one row of the
// model, so a layout can be watched or passed on through whatever shows or sends that model.
class ModelPixelStringsOutput : public ThreadedChannelOutput {
public:
    ModelPixelStringsOutput(unsigned int startChannel, unsigned int channelCount);
    ~ModelPixelStringsOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;
    void RawSendData(unsigned char* channelData) override;

    const std::vector<std::unique_ptr<PixelString>>& getStrings() const { return strings; }

private:
    bool addString(const Json::Value& config, int width, int height);

    std::string modelName;
    // Shared with the overlay manager, so a model deleted while the output runs is not freed under it.
    std::shared_ptr<PixelOverlayModel> model;
    // The rows, built on the channel-output thread and handed to the model on the output's own thread.
    std::mutex bufferLock;
    std::vector<uint8_t> buffer;
    std::vector<std::unique_ptr<PixelString>> strings;
};
