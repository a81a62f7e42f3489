#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "CurrentMonitor.h"
#include "FdCallbackMap.h"
#include "httpserver.hpp"

class Command;
class GPIOManager;
class PinCapabilities;
class Sensors;

// One output port whose power the monitor manages.
struct PortPinInfo {
    PortPinInfo(const std::string& n, const Json::Value& c) : name(n), config(c) {}

    std::string name;
    Json::Value config;
    // Switched by the commands' threads and the channel-output thread, read by the fuse handlers and HTTP.
    std::atomic<bool> enabled{false};
    std::atomic<bool> eFuseTriggered{false};
    bool inUse = true;
    int group = 0;
    const PinCapabilities* enablePin = nullptr;
    bool enableActiveHigh = true;
    const PinCapabilities* eFusePin = nullptr;
    int eFuseOkValue = 0;
    const PinCapabilities* eFuseInterruptPin = nullptr;
    std::unique_ptr<CurrentMonitorBase> currentMonitor;
    // Written by the pixel-count tester on the channel-output thread, read by the check and HTTP.
    std::atomic<int> pixelCount{-1};
    std::atomic<int> configuredPixelCount{-1};
    // Only the pixel-count check on the main loop touches this.
    std::string pixelCountWarning;
};

// The arguments of one "Check Pixel Count" run and when it started.
struct PixelCountCheck {
    std::string ports;
    std::string action;
    int sensitivity = 0;
    int64_t startMs = 0;
};

// Output-port power on capes: switches enable pins with the outputs, turns a port off when its fuse trips, reads
// port currents, keeps the pixel counts the current-based tester measures, and serves "/qlxd/ports".
class OutputMonitor : public httpserver::http_resource {
public:
    // A pixel-count check that has not seen the tester finish by then is given up.
    static constexpr int64_t PIXEL_CHECK_LIMIT_MS = 10 * 60 * 1000;
    static constexpr const char* PIXEL_CHECK_TIMER = "CheckPixelCount";

    static OutputMonitor INSTANCE;

    explicit OutputMonitor(GPIOManager& gpio, Sensors& sensors);
    OutputMonitor();
    ~OutputMonitor() override;
    OutputMonitor(const OutputMonitor&) = delete;
    OutputMonitor& operator=(const OutputMonitor&) = delete;

    void AddPortConfiguration(const std::string& name, const Json::Value& config, bool inUse);
    const PinCapabilities* AddOutputPin(const std::string& portName, const std::string& pinName);

    void EnableOutputs();
    void DisableOutputs();
    void AutoEnableOutputs();
    void AutoDisableOutputs();

    // One current per port in milliamperes; 0 for ports without a sensor or outside the locked group.
    std::vector<float> GetPortCurrentValues();
    void lockToGroup(int group);
    bool isPortInGroup(int group, int port);
    void SetPixelCount(int port, int detected, int configured);
    int GetPixelCount(int port);

    void Initialize(FdCallbackMap& callbacks);
    void Cleanup();

    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;
    // A GET of "ports/pixelCount" or "ports/stop" starts or stops a test.
    bool changes_state(const httpserver::http_request& req) const override;

    // Starts the channel tester's current-based pixel count and waits, on a timer, for it to finish.
    void StartPixelCountCheck(const std::vector<std::string>& args);
    // One poll of the waiting check; the timer calls it every second.
    void PixelCountCheckTick(const PixelCountCheck& check, int64_t nowMs);
    void checkPixelCounts(const std::string& portNames, const std::string& action, int sensitivity);

    // Read directly by the current-based pixel-count tester.
    int groupCount = 1;

    size_t portCount() const { return ports.size(); }
    const PortPinInfo& port(size_t index) const { return *ports[index]; }

private:
    static constexpr const char* ALL_PORTS = "--ALL--";
    static constexpr const char* FUSE_WARNING = "eFUSE Triggered for ";

    static void warnMissingPin(const std::string& pin, const std::string& what, const std::string& port);
    void unregisterCommands();

    void addFuse(PortPinInfo& port, const Json::Value& config);
    const PinCapabilities* fusePin(const std::string& text, const std::string& portName, const std::string& what,
                                   bool& inverted, std::string& mode);
    bool interruptTriggered(const PinCapabilities* interruptPin);
    bool fuseTriggered(PortPinInfo& port);
    static void switchOff(const PortPinInfo& port);
    static void warnFuseTripped(const std::string& port);

    float portCurrent(const PortPinInfo& port);
    Json::Value portReport(const PortPinInfo& port);

    // The channel tester's current-based pixel count on every output, and its end.
    static void startPixelCountTest();
    static void stopPixelCountTest();

    GPIOManager& gpio;
    Sensors& sensors;
    std::vector<const PinCapabilities*> activeHighEnablePins;
    std::vector<const PinCapabilities*> activeLowEnablePins;
    std::map<std::string, const PinCapabilities*> interruptPins;
    std::vector<std::unique_ptr<PortPinInfo>> ports;
    std::mutex portLock;
    std::atomic<int> lockedGroup{-1};
    // Owned by the command registry once registered; Cleanup takes back and deletes those still registered.
    std::vector<Command*> commands;
};
