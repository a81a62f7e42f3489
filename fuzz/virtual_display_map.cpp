// Arbitrary bytes as the virtual display map, loaded onto a fixed canvas and onto one that takes the layout's size,
// then one frame drawn from a channel buffer.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzChannelBuffer.h"
#include "FuzzInstall.h"
#include "Sequence.h"
#include "channeloutput/VirtualDisplayBaseOutput.h"

namespace {

class FuzzDisplay : public VirtualDisplayBaseOutput {
public:
    FuzzDisplay(int w, int h) : VirtualDisplayBaseOutput(0, 0) {
        Init(Json::Value(Json::objectValue));
        width = w;
        height = h;
        if (w > 0 && h > 0)
            virtualDisplay = (unsigned char*)calloc((size_t)w * h * bytesPerPixel, 1);
    }
    int SendData(unsigned char*) override { return 0; }
};

// A layout-sized canvas is as big as the size line asks; keep those runs to small sizes.
bool smallNumbers(const std::string& text) {
    int run = 0;
    for (char c : text) {
        run = isdigit((unsigned char)c) ? run + 1 : 0;
        if (run > 3)
            return false;
    }
    return true;
}

void loadAndDraw(int w, int h, uint8_t* channels) {
    FuzzDisplay d(w, h);
    if (d.InitializePixelMap() && d.GetCanvas())
        d.DrawPixels(channels);
    d.GetRequiredChannelRanges([](int, int) {});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* channels = FuzzChannelBuffer();
    std::string text(reinterpret_cast<const char*>(data), size);
    WriteFuzzFile(FuzzMediaPath("config/virtualdisplaymap"), text);
    loadAndDraw(64, 48, channels);
    if (smallNumbers(text))
        loadAndDraw(-1, -1, channels);
    return 0;
}
