#include "OutputMonitor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "GPIOManager.h"
#include "Sensors.h"
#include "Timers.h"
#include "Warnings.h"
#include "channeloutput/PixelStringTester.h"
#include "commands/CommandManager.h"
#include "commands/OutputCommands.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "pins/PinCapabilities.h"
#include "settings.h"

OutputMonitor OutputMonitor::INSTANCE;

namespace {

const char* ALL_PORTS = "--ALL--";
const char* FUSE_WARNING = "eFUSE Triggered for ";
const int PIXEL_CHECK_PERIOD_MS = 1000;

QLXLoggerInstance& outLog() {
    return QLXLogger::INSTANCE.ChannelOut;
}

void warnMissingPin(const std::string& pin, const std::string& what, const std::string& port) {
    std::string text = "Could not find pin " + pin + " to " + what + " " + port;
    LogWarn(outLog(), "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
}

void warnFuseTripped(const std::string& port) {
    LogWarn(outLog(), "%s%s\n", FUSE_WARNING, port.c_str());
    WarningHolder::AddWarning(FUSE_WARNING + port);
}

// The channel tester's current-based pixel count on every output.
void runTester(const std::vector<std::string>& args) {
    CommandManager::INSTANCE.Drop(CommandManager::INSTANCE.run(args.empty() ? "Test Stop" : "Test Start", args));
}

void startPixelCountTest() {
    runTester({"50", "Output Specific", ALL_PORTS, "999"});
}

void stopPixelCountTest() {
    runTester({});
}

std::shared_ptr<httpserver::http_response> reply(const std::string& body, int code, const std::string& type) {
    return std::make_shared<httpserver::string_response>(body, code, type);
}

std::string argOr(const std::vector<std::string>& args, size_t index, const char* fallback) {
    return index < args.size() ? args[index] : fallback;
}

} // namespace

OutputMonitor::OutputMonitor(GPIOManager& g, Sensors& s) : gpio(g), sensors(s) {}

OutputMonitor::OutputMonitor() : OutputMonitor(GPIOManager::INSTANCE, Sensors::INSTANCE) {}

// Leaves the command registry alone: at process exit it may be gone already.
OutputMonitor::~OutputMonitor() = default;

void OutputMonitor::AddPortConfiguration(const std::string& name, const Json::Value& config, bool inUse) {
    // A cape's port entry that is not an object names no pins or sensors to watch.
    if (!config.isObject())
        return;
    auto port = std::make_unique<PortPinInfo>(name, config);
    bool keep = false;
    if (config.isMember("enablePin") && config["enablePin"].isString() && !config["enablePin"].asString().empty()) {
        std::string text = config["enablePin"].asString();
        auto& list = text[0] == '!' ? activeLowEnablePins : activeHighEnablePins;
        size_t before = list.size();
        port->enablePin = AddOutputPin(name, text);
        port->enableActiveHigh = text[0] != '!';
        keep = true;
        if (!inUse) {
            port->inUse = false;
            // Only a pin this port brought stays off; one shared with a port in use still follows the outputs.
            if (list.size() > before)
                list.pop_back();
        }
    }
    if (config.isMember("group")) {
        port->group = config["group"].isInt() ? config["group"].asInt() : 0;
        if (groupCount <= port->group && port->group < INT_MAX)
            groupCount = port->group + 1;
    }
    if (config.isMember("eFusePin")) {
        keep = true;
        addFuse(*port, config);
    }
    const Json::Value& current = config["currentSensor"];
    if (current.isObject() && current.isMember("path")) {
        port->currentMonitor = std::make_unique<FileCurrentMonitor>(current);
        keep = true;
    } else if (current.isObject() && current.isMember("sensor")) {
        port->currentMonitor = std::make_unique<SensorCurrentMonitor>(current, sensors);
        keep = true;
    }
    if (keep)
        ports.push_back(std::move(port));
}

const PinCapabilities* OutputMonitor::fusePin(const std::string& text, const std::string& portName,
                                              const std::string& what, bool& inverted, std::string& mode) {
    std::string name = text;
    inverted = startsWith(name, "!");
    if (inverted)
        name.erase(0, 1);
    mode = "gpio";
    if (startsWith(name, "-") || startsWith(name, "+")) {
        mode = name[0] == '-' ? "gpio_pd" : "gpio_pu";
        name.erase(0, 1);
    }
    const PinCapabilities* pin = PinCapabilities::getPinByName(name).ptr();
    if (!pin)
        warnMissingPin(name, what, portName);
    return pin;
}

void OutputMonitor::addFuse(PortPinInfo& port, const Json::Value& config) {
    bool inverted = false;
    std::string mode;
    if (config.isMember("eFuseInterruptPin")) {
        std::string text = config["eFuseInterruptPin"].isString() ? config["eFuseInterruptPin"].asString() : "";
        const PinCapabilities* pin = fusePin(text, port.name, "handle fuse interrupts for output", inverted, mode);
        port.eFuseInterruptPin = pin;
        if (pin && !interruptPins.count(pin->name)) {
            pin->configPin(mode, false);
            interruptPins[pin->name] = pin;
            gpio.AddGPIOCallback(pin, [this, pin](int) { return interruptTriggered(pin); });
        }
    }
    std::string text = config["eFusePin"].isString() ? config["eFusePin"].asString() : "";
    const PinCapabilities* pin = fusePin(text, port.name, "handle fuse for output", inverted, mode);
    port.eFusePin = pin;
    if (inverted)
        port.eFuseOkValue = 1;
    if (!pin)
        return;
    pin->configPin(mode, false);
    if (!port.eFuseInterruptPin) {
        PortPinInfo* p = &port;
        gpio.AddGPIOCallback(pin, [this, p](int) { return fuseTriggered(*p); });
    }
}

const PinCapabilities* OutputMonitor::AddOutputPin(const std::string& portName, const std::string& pinName) {
    bool activeLow = startsWith(pinName, "!");
    std::string name = activeLow ? pinName.substr(1) : pinName;
    auto& list = activeLow ? activeLowEnablePins : activeHighEnablePins;
    for (const PinCapabilities* pin : list) {
        if (pin->name == name)
            return pin;
    }
    const PinCapabilities* pin = PinCapabilities::getPinByName(name).ptr();
    if (!pin) {
        warnMissingPin(name, "enable output", portName);
        return nullptr;
    }
    list.push_back(pin);
    std::lock_guard<std::mutex> hold(portLock);
    pin->configPin("gpio", true);
    pin->setValue(activeLow);
    return pin;
}

void OutputMonitor::EnableOutputs() {
    if (!activeHighEnablePins.empty() || !activeLowEnablePins.empty())
        LogDebug(outLog(), "Enabling outputs\n");
    {
        std::lock_guard<std::mutex> hold(portLock);
        PinCapabilities::SetMultiPinValue(activeHighEnablePins, 1);
        PinCapabilities::SetMultiPinValue(activeLowEnablePins, 0);
        for (auto& port : ports) {
            if (port->inUse) {
                port->enabled = true;
                port->eFuseTriggered = false;
            }
        }
        for (auto& port : ports) {
            if (port->eFusePin && (port->eFusePin->getValue() ? 1 : 0) == port->eFuseOkValue)
                WarningHolder::RemoveWarning(FUSE_WARNING + port->name);
        }
    }
    // A preset may switch the outputs again, so it runs without the lock.
    CommandManager::INSTANCE.TriggerPreset("OUTPUTS_ENABLED");
}

void OutputMonitor::DisableOutputs() {
    if (!activeHighEnablePins.empty() || !activeLowEnablePins.empty())
        LogDebug(outLog(), "Disabling outputs\n");
    {
        std::lock_guard<std::mutex> hold(portLock);
        for (auto& port : ports)
            port->enabled = false;
        PinCapabilities::SetMultiPinValue(activeHighEnablePins, 0);
        PinCapabilities::SetMultiPinValue(activeLowEnablePins, 1);
    }
    CommandManager::INSTANCE.TriggerPreset("OUTPUTS_DISABLED");
}

void OutputMonitor::AutoEnableOutputs() {
    if (getSettingInt("AutoEnableOutputs", 1) != 0)
        EnableOutputs();
}

void OutputMonitor::AutoDisableOutputs() {
    if (getSettingInt("AutoEnableOutputs", 1) != 0)
        DisableOutputs();
}

void OutputMonitor::switchOff(const PortPinInfo& port) {
    if (port.enablePin)
        port.enablePin->setValue(!port.enableActiveHigh);
}

bool OutputMonitor::interruptTriggered(const PinCapabilities* interruptPin) {
    std::lock_guard<std::mutex> hold(portLock);
    for (auto& port : ports) {
        if (port->eFuseInterruptPin != interruptPin || !port->eFusePin)
            continue;
        if ((port->eFusePin->getValue() ? 1 : 0) == port->eFuseOkValue)
            continue;
        switchOff(*port);
        if (port->enabled && !port->eFuseTriggered) {
            warnFuseTripped(port->name);
            port->eFuseTriggered = true;
        }
    }
    return true;
}

bool OutputMonitor::fuseTriggered(PortPinInfo& port) {
    bool reported = false;
    {
        std::lock_guard<std::mutex> hold(portLock);
        if ((port.eFusePin->getValue() ? 1 : 0) == port.eFuseOkValue)
            return true;
        switchOff(port);
        if (port.enabled) {
            warnFuseTripped(port.name);
            reported = true;
        }
    }
    if (reported)
        CommandManager::INSTANCE.TriggerPreset("EFUSE_TRIGGERED", {{"PORT", port.name}});
    return true;
}

float OutputMonitor::portCurrent(const PortPinInfo& port) {
    if (!port.currentMonitor)
        return 0;
    const CurrentMonitorBase& m = *port.currentMonitor;
    return std::max(port.currentMonitor->getRawValue() - m.offset, 0.0f) * m.scale;
}

std::vector<float> OutputMonitor::GetPortCurrentValues() {
    sensors.updateSensorSources(true);
    int locked = lockedGroup;
    std::vector<float> currents;
    for (auto& port : ports)
        currents.push_back(locked != -1 && locked != port->group ? 0 : portCurrent(*port));
    return currents;
}

void OutputMonitor::lockToGroup(int group) {
    lockedGroup = group;
    sensors.lockToGroup(group);
}

bool OutputMonitor::isPortInGroup(int group, int port) {
    return (size_t)(unsigned)port < ports.size() && ports[port]->group == group;
}

void OutputMonitor::SetPixelCount(int port, int detected, int configured) {
    if ((size_t)(unsigned)port >= ports.size())
        return;
    int locked = lockedGroup;
    if (locked != -1 && locked != ports[port]->group)
        return;
    ports[port]->pixelCount = detected;
    ports[port]->configuredPixelCount = configured;
}

int OutputMonitor::GetPixelCount(int port) {
    return (size_t)(unsigned)port < ports.size() ? ports[port]->pixelCount.load() : 0;
}

void OutputMonitor::Initialize(FdCallbackMap&) {
    commands.push_back(new QLXEnableOutputsCommand(*this));
    commands.push_back(new QLXDisableOutputsCommand(*this));
    if (!ports.empty())
        commands.push_back(new QLXCheckConfiguredPixelsCommand(*this));
    for (Command* command : commands)
        CommandManager::INSTANCE.addCommand(command);
}

// A command the registry no longer lists was deleted by the registry's own clean-up.
void OutputMonitor::unregisterCommands() {
    for (Command* command : commands) {
        bool registered = false;
        for (const char* name : {"Outputs On", "Outputs Off", "Check Pixel Count"})
            registered = registered || CommandManager::INSTANCE.getCommand(name) == command;
        if (registered) {
            CommandManager::INSTANCE.removeCommand(command);
            delete command;
        }
    }
    commands.clear();
}

void OutputMonitor::Cleanup() {
    unregisterCommands();
    ports.clear();
    activeHighEnablePins.clear();
    activeLowEnablePins.clear();
    interruptPins.clear();
}

Json::Value OutputMonitor::portReport(const PortPinInfo& port) {
    Json::Value entry;
    entry["name"] = port.name;
    if (port.enablePin)
        entry["enabled"] = port.enablePin->getValue() == port.enableActiveHigh;
    bool healthy = true;
    if (port.enabled && port.eFusePin)
        healthy = (port.eFusePin->getValue() ? 1 : 0) == port.eFuseOkValue;
    entry["status"] = healthy;
    if (port.currentMonitor)
        entry["ma"] = (Json::Int64)std::llround(portCurrent(port));
    if (port.config.isMember("row"))
        entry["row"] = port.config["row"];
    if (port.config.isMember("col"))
        entry["col"] = port.config["col"];
    if (port.pixelCount >= 0)
        entry["pixelCount"] = port.pixelCount.load();
    return entry;
}

bool OutputMonitor::changes_state(const httpserver::http_request& req) const {
    std::string what = req.get_path_piece(2);
    return http_resource::changes_state(req) || what == "pixelCount" || what == "stop";
}

std::shared_ptr<httpserver::http_response> OutputMonitor::render_GET(const httpserver::http_request& req) {
    std::vector<std::string> pieces = req.get_path_pieces();
    if (pieces.size() < 2 || pieces[1] != "ports")
        return reply("Not Found", 404, "text/plain");
    std::string what = pieces.size() > 2 ? pieces[2] : "";
    if (what == "list") {
        Json::Value names(Json::arrayValue);
        names.append(ALL_PORTS);
        for (auto& port : ports)
            names.append(port->name);
        return reply(SaveJsonToString(names, ""), 200, "application/json");
    }
    if (ports.empty())
        return reply("[]", 200, "application/json");
    if (what == "pixelCount")
        startPixelCountTest();
    else if (what == "stop")
        stopPixelCountTest();
    sensors.updateSensorSources(false);
    Json::Value report(Json::arrayValue);
    for (auto& port : ports)
        report.append(portReport(*port));
    return reply(SaveJsonToString(report, ""), 200, "application/json");
}

void OutputMonitor::StartPixelCountCheck(const std::vector<std::string>& args) {
    startPixelCountTest();
    PixelCountCheck check;
    check.ports = argOr(args, 0, ALL_PORTS);
    long sensitivity = strtol(argOr(args, 1, "2").c_str(), nullptr, 10);
    check.sensitivity = (int)std::clamp(sensitivity, (long)INT_MIN, (long)INT_MAX);
    check.action = argOr(args, 2, "Warn");
    check.startMs = GetTimeMS();
    Timers::INSTANCE.addPeriodicTimer(PIXEL_CHECK_TIMER, PIXEL_CHECK_PERIOD_MS,
                                      [this, check]() { PixelCountCheckTick(check, GetTimeMS()); });
}

void OutputMonitor::PixelCountCheckTick(const PixelCountCheck& check, int64_t nowMs) {
    if (CurrentBasedPixelCountPixelStringTester::INSTANCE.getCurrentStatus() != 2) {
        if (nowMs - check.startMs < PIXEL_CHECK_LIMIT_MS)
            return;
        std::string text = "Pixel count check stopped: the pixel count test did not finish within 10 minutes";
        LogWarn(outLog(), "%s\n", text.c_str());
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
        if (std::llabs((long long)configured - detected) > sensitivity)
            message = port->name + " configured for " + std::to_string(configured) + " pixels but " +
                      std::to_string(detected) + " pixels detected.";
        if (action == "Warn" && message != port->pixelCountWarning) {
            if (!port->pixelCountWarning.empty())
                WarningHolder::RemoveWarning(port->pixelCountWarning);
            port->pixelCountWarning = message;
            if (!message.empty())
                WarningHolder::AddWarning(message);
        } else if (action == "Log") {
            LogInfo(outLog(), "%s\n", message.c_str());
        }
    }
}
