// Arbitrary bytes as a media file for the SDL output's decoder: the file opened, its audio converted for a device
// (16-bit, 32-bit or float; two or three channels), its video scaled into a small model, a start position skipped
// to, decoder passes with the shown frames freed, and the samples that would play read back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "log.h"
#include "mediaoutput/SDLInternalData.h"
#include "overlays/PixelOverlayModel.h"

namespace {

int memoryFile() {
    static int fd = [] {
        SetLogFile("/dev/null", false);
        QLXLogger::INSTANCE.SetAllLevel(LOG_DEBUG);
        av_log_set_level(AV_LOG_QUIET);
        return memfd_create("media", 0);
    }();
    return fd;
}

// A private model: its pixels stay in this process.
std::shared_ptr<PixelOverlayModel> videoModel() {
    Json::Value config;
    config["Name"] = "FuzzVideo";
    config["Type"] = "Rectangle";
    config["Width"] = 7;
    config["Height"] = 5;
    static auto model = std::make_shared<PixelOverlayModel>(config, false);
    return model;
}

struct DeviceFormat {
    int bytesPerSample;
    bool isFloat;
    int channels;
    uint64_t layout;
};

const DeviceFormat FORMATS[] = {{2, false, 2, 0x3}, {4, false, 2, 0x3}, {4, true, 3, 0x7}, {2, false, 3, 0x3}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memoryFile();
    if (size < 1 || fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data + 1, size - 1, 0) != (ssize_t)(size - 1))
        return 0;
    const DeviceFormat& f = FORMATS[data[0] & 3];
    // A low rate keeps the buffers, and so each run, small.
    SDLInternalData rec(8000, f.bytesPerSample, f.channels, f.isFloat);
    if (!rec.openFile("/proc/self/fd/" + std::to_string(fd)))
        return 0;
    rec.openAudio(f.layout);
    if (data[0] & 4)
        rec.openVideo(videoModel());
    int seconds = 0;
    rec.setLength(rec.formatContext->duration, seconds);
    rec.preFill();
    if (data[0] & 8)
        rec.skipTo((data[0] >> 4) * 100);
    rec.startDevice(0);
    for (int pass = 0; pass < 3; pass++) {
        rec.curVideoFrame = rec.lastVideoFrame;
        rec.decodePass();
    }
    float samples[256];
    rec.firstChannelSamples(samples, 256);
    return 0;
}
