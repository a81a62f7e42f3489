// Arbitrary JSON as a cape's DPI string layout (port pins, shared lines, latch pins) with the ports' string
// configurations, set up by the DPI pixel output on an in-memory display of one of several geometries, then one frame
// encoded into a page and shown.
// Input: {"display": 0-3, "cape": <the cape's strings file>, "outputs": [<port configuration>, ...]}.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/json.h>

#include "FrameBuffer.h"
#include "FuzzChannelBuffer.h"
#include "FuzzInstall.h"
#include "MemoryFrameBufferDevice.h"
#include "Sequence.h"
#include "Warnings.h"
#include "cape/CapeInfo.h"
#include "jsonutils.h"
#include "non-gpl/DPIPixels/DPIPixelsOutput.h"
#include "overlays/PixelOverlayManager.h"

namespace {

constexpr int DISPLAYS = 4;
const int GEOMETRY[DISPLAYS][2] = {{362, 162}, {1084, 324}, {362, 40}, {1084, 20}};

MemoryFrameBufferDevice* displays() {
    static MemoryFrameBufferDevice devices[DISPLAYS];
    return devices;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    for (int d = 0; d < DISPLAYS; d++) {
        const int w = GEOMETRY[d][0], h = GEOMETRY[d][1];
        displays()[d].addFBDev("/dev/fb1", w, h, 24, (size_t)w * 3 * h * 3);
    }
    // No cape EEPROM to look for: the bus probe answers at once that nothing is there.
    CapeInfo::i2cWait = [] {};
    WriteFuzzFile(FuzzSystemPath("/bin/i2cdetect"), "#!/bin/sh\n");
    mkdir(FuzzSystemPath("/tmp").c_str(), 0755);
    chmod(FuzzSystemPath("/bin/i2cdetect").c_str(), 0755);
    setenv("PATH", (FuzzSystemPath("/bin") + ":" + getenv("PATH")).c_str(), 1);
    PixelOverlayManager::INSTANCE.autoCreate = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json::Value input;
    if (!LoadJsonFromString(std::string(reinterpret_cast<const char*>(data), size), input) || !input.isObject())
        return 0;
    const int display = input["display"].isInt() ? input["display"].asInt() : 0;
    FrameBufferDevice::SetDevice(&displays()[display >= 0 && display < DISPLAYS ? display : 0]);
    WriteFuzzFile(FuzzSystemPath("/opt/qlx/capes/pi/strings/DPIPixels.json"), input["cape"].toStyledString());
    Json::Value config;
    config["type"] = "DPIPixels";
    config["outputs"] = input["outputs"];
    auto output = std::make_unique<DPIPixelsOutput>(0, 0);
    if (output->Init(config)) {
        uint8_t* channels = FuzzChannelBuffer();
        output->OverlayTestData(channels, 0, 0, 0);
        output->PrepData(channels);
        output->SendData(channels);
        output->Close();
    }
    output.reset();
    // Warnings quote fuzzed values; dropped so they do not pile up across inputs.
    for (const std::string& w : WarningHolder::GetWarnings())
        WarningHolder::RemoveWarning(w);
    return 0;
}
