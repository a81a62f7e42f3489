/*
 * Limits how often the usage report goes out and sends it from a detached thread, so the HTTP
 * request does not hold up the caller.
 */
#include "UsageStats.h"

#include <chrono>
#include <thread>

#include "common.h"
#include "log.h"
#include "settings.h"
#include "urlutils.h"

namespace {

// The local web interface, on this machine.
const char* const USAGE_URL = "http://127.0.0.1/api/statistics/usage?reason=";
// 10 days of 86400 seconds.
constexpr std::chrono::seconds PUBLISH_INTERVAL(864000);

} // namespace

void PublishStatsBackground(std::string reason) {
    // Only the main loop calls this.
    static std::chrono::system_clock::time_point lastPublish = std::chrono::system_clock::now() - PUBLISH_INTERVAL;
    // lastPublish starts one interval in the past, so the first call after a start gets through.
    auto now = std::chrono::system_clock::now();
    if (now - lastPublish < PUBLISH_INTERVAL) {
        LogDebug(QLXLogger::INSTANCE.General, "PublishStats called, but not been 10 days yet.\n");
        return;
    }
    // The interval starts here whatever the mode, so a call that publishes nothing counts too.
    lastPublish = now;
    std::string mode = getSetting("statsPublish");
    if (mode == "Enabled")
        std::thread(PublishStatsForce, reason).detach();
    else
        LogInfo(QLXLogger::INSTANCE.General, "Not Publishing statistics as mode is '%s'\n", mode.c_str());
}

// Taking the reason by value gives the detached thread its own copy.
void PublishStatsForce(std::string reason) {
    SetThreadName("qlx-stats");
    std::string response;
    urlPost(USAGE_URL + reason, "", response);
    LogInfo(QLXLogger::INSTANCE.General, "Publishing statistics because of \"%s\" = %s\n", reason.c_str(),
            response.c_str());
}
