/*
 * Shows a block of channels as the pixels of an overlay model. Init finds or creates the model,
 * takes the picture size from it and sizes the buffer to match. For a frame, PrepData copies the
 * rows into that buffer and SendData hands the buffer to the model. Both rely on the model and
 * sizes that Init set up, so they may run only after it has succeeded.
 */
#include "channeloutput/FBMatrixOutput.h"

#include <cstring>

#include "SafeJson.h"
#include "Sequence.h"
#include "Warnings.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

namespace {

// Logs the error and raises it as a warning under the output's older name.
void InitError(const std::string& text) {
    LogErr(QLXLogger::INSTANCE.ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning("VirtualMatrix: " + text);
}

} // namespace

FBMatrixOutput::FBMatrixOutput(unsigned int start, unsigned int count) : ChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "FBMatrixOutput::FBMatrixOutput(%u, %u)\n", start, count);
}

FBMatrixOutput::~FBMatrixOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "FBMatrixOutput::~FBMatrixOutput()\n");
}

// A configured model name wins. Without one, a model is requested from the manager, but only when
// width, height, scaling and device are all present. An empty name or one the manager does not
// know ends in false, which makes Init return 0.
bool FBMatrixOutput::FindModel(const Json::Value& config) {
    modelName = textOf(memberOf(config, "modelName"));
    if (modelName.empty()) {
        if (config.isMember("width") && config.isMember("height") && config.isMember("scaling") &&
            config.isMember("device")) {
            const Json::Value& scaling = memberOf(config, "scaling");
            // A scaling that is not a number counts as 1, and a numeric 0 is also turned into 1 in
            // the call below.
            int pixelSize = scaling.isNumeric() ? intOf(scaling, 1) : 1;
            modelName = PixelOverlayManager::INSTANCE.addAutoFBModel(
                textOf(memberOf(config, "device")), intOf(memberOf(config, "width"), 0),
                intOf(memberOf(config, "height"), 0), pixelSize == 0 ? 1 : pixelSize);
        }
        if (modelName.empty()) {
            InitError("Empty Pixel Overlay Model name");
            return false;
        }
    }
    model = PixelOverlayManager::INSTANCE.getModelShared(modelName);
    if (!model) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid Pixel Overlay Model: '%s'\n", modelName.c_str());
        WarningHolder::AddWarning("VirtualMatrix: Invalid Pixel Overlay Model: " + modelName);
        return false;
    }
    return true;
}

int FBMatrixOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "FBMatrixOutput::Init()\n");
    if (!FindModel(config))
        return 0;
    width = model->getWidth();
    height = model->getHeight();
    // Widened before multiplying so that large dimensions cannot overflow an int. A 64x32 model
    // needs 64 * 32 * 3 = 6144 channels.
    long long channels = (long long)width * height * 3;
    // The whole block is read from the channel buffer every frame.
    if (channels < 1 || startChannel + channels > QLXD_MAX_CHANNELS) {
        InitError("Pixel Overlay Model '" + modelName + "' of " + std::to_string(width) + "x" + std::to_string(height) +
                  " pixels does not fit the channels from " + std::to_string(startChannel + 1));
        return 0;
    }
    // The model's size replaces the channel count given to the constructor, so the ranges and the
    // return value of SendData follow the model.
    channelCount = (unsigned int)channels;
    inverted = intOf(memberOf(config, "invert"), 0);
    buffer.assign((size_t)channels, 0);
    PixelOverlayManager& manager = PixelOverlayManager::INSTANCE;
    if (manager.autoCreate) {
        // An empty description names nothing: the usual name stays.
        std::string base = textOf(memberOf(config, "description"));
        if (base.empty())
            base = "VirtualMatrix";
        // The published model covers exactly the channels this output reads, which is why it is
        // added only after channelCount has been set from the model.
        manager.addAutoOverlayModel(manager.unusedModelName(base), (int)startChannel, (int)channelCount, 3, "H", "TL",
                                    height, 1);
    }
    return ChannelOutput::Init(config);
}

int FBMatrixOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "FBMatrixOutput::Close()\n");
    return ChannelOutput::Close();
}

void FBMatrixOutput::PrepData(unsigned char* channelData) {
    size_t row = (size_t)width * 3;
    // Here channelData is the start of the whole channel buffer, unlike in SendData, so the
    // output's offset has to be added.
    const unsigned char* src = channelData + startChannel;
    for (int r = 0; r < height; r++) {
        // Inverting flips the picture top to bottom: with a height of 4, source row 0 lands in row
        // 3 and row 3 in row 0. The pixels within a row keep their order.
        int dst = inverted ? height - 1 - r : r;
        memcpy(buffer.data() + dst * row, src + r * row, row);
    }
}

int FBMatrixOutput::SendData(unsigned char* channelData) {
    // The pixels come from the buffer PrepData filled, not from channelData.
    model->setData(buffer.data());
    // A model that is not laid over the frame is drawn here; doOverlay wants the whole channel buffer, while
    // channelData starts at this output's first channel.
    if (model->getState() == PixelOverlayState(PixelOverlayState::Disabled))
        model->doOverlay(channelData - startChannel);
    return (int)channelCount;
}

void FBMatrixOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // The end of the range is inclusive: 6144 channels from 0 are reported as 0 to 6143.
    addRange((int)startChannel, (int)(startChannel + channelCount) - 1);
}

void FBMatrixOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "VirtualMatrixOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    model  : %s\n", modelName.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    width  : %d\n", width);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    height : %d\n", height);
}
