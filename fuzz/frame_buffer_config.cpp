// Arbitrary JSON as a frame buffer's configuration (device names, sizes, pixel size, pages, depth, transition text,
// auto-sync) on in-memory displays of several depths and a DRM card, then an image converted both ways, every page
// presented and cleared, and one image drawn.
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "FrameBuffer.h"
#include "FuzzInstall.h"
#include "FuzzJson.h"
#include "MemoryFrameBufferDevice.h"
#include "jsonutils.h"

namespace {

MemoryFrameBufferDevice& displays() {
    static MemoryFrameBufferDevice dev;
    return dev;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    MemoryFrameBufferDevice& dev = displays();
    dev.addFBDev("/dev/fb0", 64, 48, 32);
    dev.addFBDev("/dev/fb1", 40, 30, 24, 0, 8);
    dev.addFBDev("/dev/fb2", 33, 17, 16, 33 * 2 * 17 * 3);
    dev.addFBDev("/dev/fb3", 16, 16, 8);
    dev.addDRMConnector(0, 11, 1, {{64, 48, 60, true}, {32, 16}, {17, 9}});
    dev.addDRMConnector(1, 16, 1, {{16, 16}}, false);
    FrameBufferDevice::SetDevice(&dev);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json::Value config;
    if (!FuzzJsonObject(data, size, config))
        return 0;
    displays().clearCalls();
    FrameBuffer fb;
    if (!fb.FBInit(config))
        return 0;
    std::vector<uint8_t> image((size_t)fb.pixelsWide * fb.pixelsHigh * 3);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (uint8_t)(i * 13 + 1);
    fb.FBCopyData(image.data(), 1);
    for (int p = 0; p <= fb.pages; p++) {
        fb.NextPage(p % 2);
        fb.SyncDisplay(true);
        fb.Clear();
    }
    fb.ClearAllPages();
    fb.FBCopyData(image.data(), 0);
    fb.FBStartDraw(IMAGE_TRANSITION_NORMAL);
    return 0;
}
