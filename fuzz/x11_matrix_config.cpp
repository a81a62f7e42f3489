// Arbitrary JSON as the configuration entry of a desktop-window matrix: the set-up's start channel and channel count,
// the output's Init on an Xvfb server of the target's own, then one frame handed over and one drawn, and the channel
// range it reports.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <json/json.h>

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
    return w > 0 && h > 0 && w * h > MAX_FUZZ_WINDOW_AREA;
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
    static std::vector<uint8_t> frame(QLXD_MAX_CHANNELS + 8, 0x5a);
    Json::Value config;
    if (!FuzzJsonObject(data, size, config))
        return 0;
    // The set-up hands outputs a count of -1 or more.
    int start = FuzzStartChannel(config);
    int count = intOf(memberOf(config, "channelCount"), 0);
    if (start < 0 || count < -1 || windowTooBig(config))
        return 0;
    X11MatrixOutput out(start, (unsigned int)count);
    if (out.Init(config)) {
        out.GetRequiredChannelRanges([](int, int) {});
        out.SendData(frame.data() + start);
        out.RawSendData(frame.data() + start);
    }
    out.Close();
    return 0;
}
