// Arbitrary JSON as the configuration entry of a screen output, the virtual display ("type" "VirtualDisplay") or the
// frame-buffer matrix (any other type): the start channel, the output's Init with the model it names or makes on an
// in-memory display, then one frame, the overlays laid over it and the channel ranges it reports. Each run starts
// with a screen model and a plain channel model to name, and ends with every model removed.
#include <cstdint>
#include <memory>
#include <string>

#include <json/json.h>

#include "FuzzChannelBuffer.h"
#include "FuzzInstall.h"
#include "FuzzJson.h"
#include "MemoryFrameBufferDevice.h"
#include "SafeJson.h"
#include "Sequence.h"
#include "channeloutput/FBMatrixOutput.h"
#include "channeloutput/VirtualDisplayOutput.h"
#include "jsonutils.h"
#include "overlays/PixelOverlayManager.h"

namespace {

MemoryFrameBufferDevice& displays() {
    static MemoryFrameBufferDevice dev;
    return dev;
}

void addModels() {
    Json::Value screen;
    screen["Name"] = "Screen";
    screen["Type"] = "FB";
    screen["Device"] = "fb0";
    screen["Width"] = 32;
    screen["Height"] = 16;
    PixelOverlayManager::INSTANCE.addModel(screen);
    Json::Value block;
    block["Name"] = "Block";
    block["Type"] = "Channel";
    block["StartChannel"] = 8388000;
    block["ChannelCount"] = 600;
    block["StringCount"] = 4;
    PixelOverlayManager::INSTANCE.addModel(block);
    PixelOverlayManager::INSTANCE.getModel("Block")->setChildState("child", PixelOverlayState::Enabled, 1, 0, 3, 2);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    MemoryFrameBufferDevice& dev = displays();
    dev.addFBDev("/dev/fb0", 32, 16, 24);
    dev.addFBDev("/dev/fb1", 64, 48, 32);
    dev.addFBDev("/dev/fb2", 40, 30, 16);
    FrameBufferDevice::SetDevice(&dev);
    // Pixels inside, on the edges of and past a 64x48 layout, and channels near the end of the buffer.
    WriteFuzzFile(FuzzMediaPath("config/virtualdisplaymap"), "64,48\n0,0,0,3,RGB\n63,47,3,4,RGBW\n32,24,1,6,1,Red\n"
                                                             "64,10,9,3,GRB\n5,5,8388600,3,BGR\n7,7,0,0,#FF8000\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* frame = FuzzChannelBuffer();
    Json::Value config;
    uint32_t start, count;
    if (!FuzzJsonObject(data, size, config) || !FuzzOutputChannels(config, start, count))
        return 0;
    addModels();
    std::unique_ptr<ChannelOutput> out;
    if (textOf(memberOf(config, "type")) == "VirtualDisplay")
        out = std::make_unique<VirtualDisplayOutput>(start, 3);
    else
        out = std::make_unique<FBMatrixOutput>(start, 3);
    if (out->Init(config)) {
        out->GetRequiredChannelRanges([](int, int) {});
        out->PrepData(frame);
        out->SendData(frame + start);
        PixelOverlayManager::INSTANCE.doOverlays(frame);
        out->DumpConfig();
    }
    out->Close();
    out.reset();
    PixelOverlayManager::INSTANCE.Shutdown();
    return 0;
}
