/*
 * Shows the light layout on a pixel overlay model. Init finds or creates the model, forces the
 * canvas to its size, allocates the canvas, loads the map into it and hands the canvas with its
 * background to the model. Each frame is then written straight into the model, not into the
 * canvas. The map's channels count from the output's first channel, which is why Init filters the
 * pixels and the reported range is shifted.
 */
#include "channeloutput/VirtualDisplayOutput.h"

#include <algorithm>
#include <cstdlib>

#include "SafeJson.h"
#include "Sequence.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

VirtualDisplayOutput::VirtualDisplayOutput(unsigned int start, unsigned int count)
    : VirtualDisplayBaseOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "VirtualDisplayOutput::VirtualDisplayOutput(%u, %u)\n", start, count);
}

VirtualDisplayOutput::~VirtualDisplayOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "VirtualDisplayOutput::~VirtualDisplayOutput()\n");
    // Close also clears the canvas pointer, so the base destructor's free that follows has nothing
    // left to release.
    Close();
}

// Sets modelName and model. "modelName" replaces "ModelName" when both are present. With an empty
// name a model is created for the device, but only if width, height and device are all configured.
bool VirtualDisplayOutput::FindModel(const Json::Value& config) {
    modelName = textOf(memberOf(config, "ModelName"));
    if (config.isMember("modelName"))
        modelName = textOf(memberOf(config, "modelName"));
    if (modelName.empty()) {
        if (config.isMember("width") && config.isMember("height") && config.isMember("device"))
            modelName = PixelOverlayManager::INSTANCE.addAutoFBModel(textOf(memberOf(config, "device")),
                                                                     intOf(memberOf(config, "width"), 0),
                                                                     intOf(memberOf(config, "height"), 0), 1);
        if (modelName.empty()) {
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Empty Pixel Overlay Model name\n");
            return false;
        }
    }
    model = PixelOverlayManager::INSTANCE.getModelShared(modelName);
    if (!model) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid Pixel Overlay Model: '%s'\n", modelName.c_str());
        return false;
    }
    // The canvas takes the model's size and pixels are written into the model unchecked: it must have pixels.
    if (model->getWidth() < 1 || model->getHeight() < 1) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Pixel Overlay Model '%s' has no pixels\n", modelName.c_str());
        // Dropping the reference leaves no unusable model behind after a failure.
        model.reset();
        return false;
    }
    return true;
}

int VirtualDisplayOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "VirtualDisplayOutput::Init()\n");
    if (!FindModel(config))
        return 0;
    model->setState(PixelOverlayState(PixelOverlayState::Enabled));
    // Overwrites any configured size in this method's own copy of the configuration, so that the
    // base class adopts the model's size and canvas points match model points.
    config["width"] = model->getWidth();
    config["height"] = model->getHeight();
    if (!VirtualDisplayBaseOutput::Init(config))
        return 0;
    // Releases the canvas of an earlier Init; on the first call the pointer is null and free does
    // nothing.
    free(virtualDisplay);
    virtualDisplay = (unsigned char*)calloc((size_t)width * height * 3, 1);
    if (!virtualDisplay) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Unable to malloc buffer\n");
        return 0;
    }
    // The canvas must exist by now, as loading the map also draws the background into it.
    if (!InitializePixelMap())
        return 0;
    // SendData reads the map's channels from the output's first channel on: pixels that would reach past the
    // channel buffer are not drawn.
    std::erase_if(pixels, [this](const virtualDisplayPixel& p) {
        // The sum is formed as long long so that it cannot overflow an int. For a four-channel
        // pixel the last channel read is startChannel + channel + 3, and that must stay below
        // QLXD_MAX_CHANNELS.
        return (long long)startChannel + p.channel + (p.channelCount == 4 ? 3 : 2) >= QLXD_MAX_CHANNELS;
    });
    // Comes after the map is loaded, so that the canvas already holds the background.
    model->setData(virtualDisplay);
    return 1;
}

int VirtualDisplayOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "VirtualDisplayOutput::Close()\n");
    free(virtualDisplay);
    // With the pointer cleared, a second Close, such as the one from the destructor, does not free
    // the canvas again.
    virtualDisplay = nullptr;
    return ChannelOutput::Close();
}

int VirtualDisplayOutput::SendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "VirtualDisplayOutput::SendData(%p)\n", channelData);
    // Later pixels overwrite earlier ones where their neighbour points overlap, so the order of
    // the map decides what stays visible.
    for (const virtualDisplayPixel& p : pixels) {
        uint8_t r, g, b;
        GetPixelRGB(p, channelData, r, g, b);
        ForEachPlusPoint(p, [&](int x, int y, bool dim) {
            if (dim)
                model->setPixelValue(x, y, Dimmed(r), Dimmed(g), Dimmed(b));
            else
                model->setPixelValue(x, y, r, g, b);
        });
    }
    // Set only once all pixels are written, so the model is marked as changed once per frame.
    model->setBufferIsDirty(true);
    return (int)channelCount;
}

void VirtualDisplayOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // Without pixels the base class reports its reversed start values; they are passed on
    // unshifted, since they name no real channels.
    if (pixels.empty()) {
        VirtualDisplayBaseOutput::GetRequiredChannelRanges(addRange);
        return;
    }
    // Pixel channels are relative to the output: channels 0 to 299 with a startChannel of 1000 are
    // reported as 1000 to 1299.
    VirtualDisplayBaseOutput::GetRequiredChannelRanges(
        [&](int first, int last) { addRange(first + (int)startChannel, last + (int)startChannel); });
}
