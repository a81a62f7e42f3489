// Arbitrary JSON as the configuration entry of a desktop-window matrix: the set-up's start channel and channel count,
// the output's Init on an Xvfb server of the target's own, the channel range it reports, then one frame of the
// guarded channel buffer handed over and one drawn.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <json/json.h>

#include "FuzzChannelBuffer.h"
#include "FuzzInstall.h"
#include "FuzzJson.h"
#include "OwnXServer.h"
#include "SafeJson.h"
#include "Sequence.h"
#include "channeloutput/X11MatrixOutput.h"
#include "jsonutils.h"

namespace {

// Bigger windows take the same paths; skipping them keeps each run short.
constexpr int64_t MAX_FUZZ_WINDOW_AREA = 1 << 18;

bool windowTooBig(const Json::Value& config) {
    int64_t scale = intOf(memberOf(config, "scale"), 10);
    int64_t w = intOf(memberOf(config, "width"), 0) * (scale ? scale : 10);
    int64_t h = intOf(memberOf(config, "height"), 0) * (scale ? scale : 10);
    // Each side is below 2^62, so the area is taken only once both are known to be small.
    return w > 0 && h > 0 && (w > MAX_FUZZ_WINDOW_AREA || h > MAX_FUZZ_WINDOW_AREA || w * h > MAX_FUZZ_WINDOW_AREA);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    static OwnXServer server;
    if (!server.running())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json::Value config;
    if (!FuzzJsonObject(data, size, config))
        return 0;
    uint32_t start, count;
    if (!FuzzOutputChannels(config, start, count) || windowTooBig(config))
        return 0;
    X11MatrixOutput out(start, count);
    if (out.Init(config)) {
        out.GetRequiredChannelRanges([](int, int) {});
        out.SendData(FuzzChannelBuffer() + start);
        out.RawSendData(FuzzChannelBuffer() + start);
    }
    out.Close();
    return 0;
}
