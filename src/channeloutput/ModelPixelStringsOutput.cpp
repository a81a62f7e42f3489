/*
 * Renders configured pixel strings into rows of an overlay model. Init finds the model by name,
 * accepts the strings that fit and sizes a frame buffer for the whole model. For each frame
 * PrepData fills that buffer from the channel data and RawSendData passes it to the model, with
 * bufferLock keeping the two from overlapping.
 */
#include "channeloutput/ModelPixelStringsOutput.h"

#include <algorithm>

#include "SafeJson.h"
#include "Sequence.h"
#include "Warnings.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/PixelOverlayModel.h"

namespace {

// Map entries above this read the spare bytes after the channel buffer, not channels the sequence holds.
constexpr int LAST_READ_CHANNEL = QLXD_MAX_CHANNELS - 4;

} // namespace

ModelPixelStringsOutput::ModelPixelStringsOutput(unsigned int startChannel, unsigned int channelCount)
    : ThreadedChannelOutput(startChannel, channelCount) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ModelPixelStringsOutput::ModelPixelStringsOutput(%u, %u)\n", startChannel,
             channelCount);
}

ModelPixelStringsOutput::~ModelPixelStringsOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ModelPixelStringsOutput::~ModelPixelStringsOutput()\n");
    // The thread reads this object's rows: it ends before they go.
    StopOutputThread();
}

int ModelPixelStringsOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ModelPixelStringsOutput::Init(JSON)\n");
    modelName = textOf(memberOf(config, "modelName"));
    if (modelName.empty()) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Empty Pixel Overlay Model name\n");
        WarningHolder::AddWarning("ModelPixelStringsOutput: Empty Pixel Overlay Model name");
        return 0;
    }
    model = PixelOverlayManager::INSTANCE.getModelShared(modelName);
    if (!model) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid Pixel Overlay Model: '%s'\n", modelName.c_str());
        WarningHolder::AddWarning("ModelPixelStringsOutput: Invalid Pixel Overlay Model: " + modelName);
        return 0;
    }
    model->setState(PixelOverlayState(PixelOverlayState::Enabled));

    const int width = model->getWidth();
    const int height = model->getHeight();
    const Json::Value& outputs = memberOf(config, "outputs");
    // An outputs value that is not an array yields no strings. A string whose own Init fails ends
    // the whole Init, unlike one that merely does not fit.
    for (Json::ArrayIndex i = 0; outputs.isArray() && i < outputs.size(); i++)
        if (!addString(outputs[i], width, height))
            return 0;
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "   Found %d strings of pixels\n", static_cast<int>(strings.size()));
    // Sized for every model row, not just those with strings; rows without a string stay zero. The
    // checks in addString keep what PrepData writes within this size.
    buffer.assign(static_cast<size_t>(width) * height * 3, 0);
    return ThreadedChannelOutput::Init(config);
}

// A string that does not fit the model (wider than a row, or past the last row) is dropped; the rest go on.
bool ModelPixelStringsOutput::addString(const Json::Value& config, int width, int height) {
    auto ps = std::make_unique<PixelString>(false);
    if (!ps->Init(config))
        return false;
    // The row holds width × 3 bytes, whatever the string's bytes per pixel.
    if (ps->channelCount > width * 3) {
        // Pixels are reported rounded up: for a width of 100 the limit is 300 channels, and 301
        // are logged as 101 pixels.
        LogErr(QLXLogger::INSTANCE.ChannelOut, "ERROR, string length of %d is too long for model width of %d\n",
               (ps->channelCount + 2) / 3, width);
        return true;
    }
    // The count of accepted strings is the row this one would get. A dropped string takes no row,
    // so the next accepted string moves up into it.
    if (static_cast<int>(strings.size()) >= height) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "ERROR, string %d is past the last row of model '%s' (height %d)\n",
               static_cast<int>(strings.size()) + 1, modelName.c_str(), height);
        return true;
    }
    strings.push_back(std::move(ps));
    return true;
}

void ModelPixelStringsOutput::PrepData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "ModelPixelStringsOutput::RawSendData(%p)\n", channelData);
    const size_t rowBytes = static_cast<size_t>(model->getWidth()) * 3;
    // Held for the whole frame, so RawSendData cannot pass on a mix of old and new rows.
    std::lock_guard<std::mutex> lock(bufferLock);
    // The string's index picks its row: with a width of 100, string 2 starts at byte 600. A short
    // string leaves the rest of its row to the zeros from Init.
    for (size_t i = 0; i < strings.size(); i++)
        strings[i]->prepareOutput(channelData, buffer.data() + i * rowBytes);
}

// The channel data is not used here, because PrepData has already turned it into rows.
void ModelPixelStringsOutput::RawSendData(unsigned char*) {
    std::lock_guard<std::mutex> lock(bufferLock);
    model->setData(buffer.data());
}

void ModelPixelStringsOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // Both bounds start outside the valid channels, so without usable entries lo stays above hi
    // and no range is added. Entries of 30, 10 and 20 give one range from 10 to 30, gaps included.
    int lo = LAST_READ_CHANNEL + 1, hi = -1;
    for (const auto& ps : strings) {
        for (int entry : ps->outputMap) {
            if (entry > LAST_READ_CHANNEL)
                continue;
            lo = std::min(lo, entry);
            hi = std::max(hi, entry);
        }
    }
    if (lo < hi)
        addRange(lo, hi);
}

int ModelPixelStringsOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ModelPixelStringsOutput::Close()\n");
    return ThreadedChannelOutput::Close();
}

void ModelPixelStringsOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ModelPixelStringsOutput::DumpConfig()\n");
    for (size_t i = 0; i < strings.size(); i++) {
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "    String #%d\n", static_cast<int>(i));
        strings[i]->DumpConfig();
    }
    ThreadedChannelOutput::DumpConfig();
}
