/*
 * Runs the pixel count test and compares its results with the configuration. StartPixelCountCheck
 * starts the test and a periodic timer; each PixelCountCheckTick looks whether the tester is done,
 * and the last one compares the counts, stops the test and removes the timer. The counts
 * themselves arrive through SetPixelCount and wait in the ports' atomics until checkPixelCounts
 * reads them.
 */
#include "OutputMonitor.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Timers.h"
#include "Warnings.h"
#include "channeloutput/PixelStringTester.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "log.h"

// The pixel counts the current-based tester measures, and the "Check Pixel Count" run that waits for it on a timer.

namespace {

const int PIXEL_CHECK_PERIOD_MS = 1000;

// The channel tester's current-based pixel count on every output.
void runTester(const std::vector<std::string>& args) {
    CommandManager::INSTANCE.Drop(CommandManager::INSTANCE.run(args.empty() ? "Test Stop" : "Test Start", args));
}

std::string argOr(const std::vector<std::string>& args, size_t index, const char* fallback) {
    return index < args.size() ? args[index] : fallback;
}

} // namespace

void OutputMonitor::startPixelCountTest() {
    runTester({"50", "Output Specific", ALL_PORTS, "999"});
}

void OutputMonitor::stopPixelCountTest() {
    runTester({});
}

void OutputMonitor::SetPixelCount(int port, int detected, int configured) {
    // A negative port becomes a huge index through the cast and is refused as well.
    if ((size_t)(unsigned)port >= ports.size())
        return;
    // While a group is locked, results for ports of other groups are dropped and their earlier
    // counts stay.
    int locked = lockedGroup;
    if (locked != -1 && locked != ports[port]->group)
        return;
    ports[port]->pixelCount = detected;
    ports[port]->configuredPixelCount = configured;
}

int OutputMonitor::GetPixelCount(int port) {
    return (size_t)(unsigned)port < ports.size() ? ports[port]->pixelCount.load() : 0;
}

void OutputMonitor::StartPixelCountCheck(const std::vector<std::string>& args) {
    startPixelCountTest();
    PixelCountCheck check;
    check.ports = argOr(args, 0, ALL_PORTS);
    // Clamped as a long before narrowing, so an oversized number gives INT_MAX instead of
    // wrapping; text without a leading number gives 0.
    long sensitivity = strtol(argOr(args, 1, "2").c_str(), nullptr, 10);
    check.sensitivity = (int)std::clamp(sensitivity, (long)INT_MIN, (long)INT_MAX);
    check.action = argOr(args, 2, "Warn");
    check.startMs = GetTimeMS();
    // The lambda holds its own copy of check, because the local one is gone by the first tick.
    Timers::INSTANCE.addPeriodicTimer(PIXEL_CHECK_TIMER, PIXEL_CHECK_PERIOD_MS,
                                      [this, check]() { PixelCountCheckTick(check, GetTimeMS()); });
}

void OutputMonitor::PixelCountCheckTick(const PixelCountCheck& check, int64_t nowMs) {
    if (CurrentBasedPixelCountPixelStringTester::INSTANCE.getCurrentStatus() != 2) {
        // Idle and running both mean waiting: 599999 ms after the start the check goes on, at
        // 600000 ms it gives up.
        if (nowMs - check.startMs < PIXEL_CHECK_LIMIT_MS)
            return;
        std::string text = "Pixel count check stopped: the pixel count test did not finish within 10 minutes";
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s\n", text.c_str());
        WarningHolder::AddWarning(text);
    } else {
        checkPixelCounts(check.ports, check.action, check.sensitivity);
    }
    stopPixelCountTest();
    // Last: stopping the timer may free the callback that holds check.
    Timers::INSTANCE.stopPeriodicTimer(PIXEL_CHECK_TIMER);
}

void OutputMonitor::checkPixelCounts(const std::string& portNames, const std::string& action, int sensitivity) {
    std::vector<std::string> names = split(portNames, ',');
    bool all = std::find(names.begin(), names.end(), ALL_PORTS) != names.end();
    for (auto& port : ports) {
        if (!all && std::find(names.begin(), names.end(), port->name) == names.end())
            continue;
        int configured = port->configuredPixelCount;
        int detected = port->pixelCount;
        std::string message;
        // Widened so that the difference cannot overflow. With sensitivity 2, configured 100 and
        // detected 98 passes while 97 gives a message; a port still at -1 for both differs by 0.
        if (std::llabs((long long)configured - detected) > sensitivity)
            message = port->name + " configured for " + std::to_string(configured) + " pixels but " +
                      std::to_string(detected) + " pixels detected.";
        // An unchanged message leaves its warning standing. A changed one replaces it, and an
        // empty one only removes it.
        if (action == "Warn" && message != port->pixelCountWarning) {
            if (!port->pixelCountWarning.empty())
                WarningHolder::RemoveWarning(port->pixelCountWarning);
            port->pixelCountWarning = message;
            if (!message.empty())
                WarningHolder::AddWarning(message);
        } else if (action == "Log") {
            LogInfo(QLXLogger::INSTANCE.ChannelOut, "%s\n", message.c_str());
        }
    }
}
