/*
 * Keeps the list of output ports and switches their enable pins together. AddPortConfiguration
 * builds the ports and sorts their pins into active-high and active-low lists, which EnableOutputs
 * and DisableOutputs then drive to opposite levels. portLock covers the pin writes and the port
 * flags changed by switching, and is released before a preset is triggered. Ports are to be added
 * before Initialize, which offers the pixel-count command only if some exist. Cleanup withdraws
 * the commands and then empties the lists.
 */
#include "OutputMonitor.h"

#include <climits>

#include "GPIOManager.h"
#include "Sensors.h"
#include "Warnings.h"
#include "commands/CommandManager.h"
#include "commands/OutputCommands.h"
#include "common.h"
#include "log.h"
#include "pins/PinCapabilities.h"
#include "settings.h"

// Port registration and switching, and the monitor's commands. The other jobs of the monitor live beside this file:
// the fuse handlers (OutputMonitorFuses.cpp), the currents (OutputMonitorCurrents.cpp), the HTTP report
// (OutputMonitorReport.cpp) and the pixel-count check (OutputMonitorPixelCount.cpp).

OutputMonitor OutputMonitor::INSTANCE;

void OutputMonitor::warnMissingPin(const std::string& pin, const std::string& what, const std::string& port) {
    std::string text = "Could not find pin " + pin + " to " + what + " " + port;
    LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
}

OutputMonitor::OutputMonitor(GPIOManager& g, Sensors& s) : gpio(g), sensors(s) {}

OutputMonitor::OutputMonitor() : OutputMonitor(GPIOManager::INSTANCE, Sensors::INSTANCE) {}

// Leaves the command registry alone: at process exit it may be gone already.
OutputMonitor::~OutputMonitor() = default;

void OutputMonitor::AddPortConfiguration(const std::string& name, const Json::Value& config, bool inUse) {
    // A cape's port entry that is not an object names no pins or sensors to watch.
    if (!config.isObject())
        return;
    auto port = std::make_unique<PortPinInfo>(name, config);
    // Set once the entry names something to watch or switch; a port with nothing of the kind is
    // dropped at the end.
    bool keep = false;
    if (config.isMember("enablePin") && config["enablePin"].isString() && !config["enablePin"].asString().empty()) {
        std::string text = config["enablePin"].asString();
        auto& list = text[0] == '!' ? activeLowEnablePins : activeHighEnablePins;
        // AddOutputPin appends only a pin that is new to the list, so comparing sizes tells
        // whether this port brought it.
        size_t before = list.size();
        // This is null when the pin is not found, but the port is kept all the same.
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
        // A group that is not an integer counts as group 0.
        port->group = config["group"].isInt() ? config["group"].asInt() : 0;
        // The count is one more than the highest group seen, so group 3 alone gives 4. The INT_MAX
        // test keeps the addition from overflowing.
        if (groupCount <= port->group && port->group < INT_MAX)
            groupCount = port->group + 1;
    }
    if (config.isMember("eFusePin")) {
        keep = true;
        addFuse(*port, config);
    }
    const Json::Value& current = config["currentSensor"];
    // With both members present, "path" wins over "sensor".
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

const PinCapabilities* OutputMonitor::AddOutputPin(const std::string& portName, const std::string& pinName) {
    bool activeLow = startsWith(pinName, "!");
    std::string name = activeLow ? pinName.substr(1) : pinName;
    auto& list = activeLow ? activeLowEnablePins : activeHighEnablePins;
    // Ports may share an enable pin. It is listed once, and a repeated request returns it without
    // configuring or driving it again.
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
    // Drives the pin to its off level, high for active-low and low for active-high, so the output
    // stays off until EnableOutputs runs.
    pin->setValue(activeLow);
    return pin;
}

void OutputMonitor::EnableOutputs() {
    if (!activeHighEnablePins.empty() || !activeLowEnablePins.empty())
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Enabling outputs\n");
    {
        std::lock_guard<std::mutex> hold(portLock);
        PinCapabilities::SetMultiPinValue(activeHighEnablePins, 1);
        PinCapabilities::SetMultiPinValue(activeLowEnablePins, 0);
        for (auto& port : ports) {
            // Ports not in use keep their flags, matching the pins that were left out of the
            // lists.
            if (port->inUse) {
                port->enabled = true;
                port->eFuseTriggered = false;
            }
        }
        for (auto& port : ports) {
            // Only a fuse whose pin reads its good value loses its warning; one that still reads
            // as tripped keeps it.
            if (port->eFusePin && (port->eFusePin->getValue() ? 1 : 0) == port->eFuseOkValue)
                WarningHolder::RemoveWarning(FUSE_WARNING + port->name);
        }
    }
    // A preset may switch the outputs again, so it runs without the lock.
    CommandManager::INSTANCE.TriggerPreset("OUTPUTS_ENABLED");
}

void OutputMonitor::DisableOutputs() {
    if (!activeHighEnablePins.empty() || !activeLowEnablePins.empty())
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Disabling outputs\n");
    {
        std::lock_guard<std::mutex> hold(portLock);
        // Here the flags are cleared before the pins are switched, the reverse of EnableOutputs,
        // with both steps under one hold of the lock.
        for (auto& port : ports)
            port->enabled = false;
        PinCapabilities::SetMultiPinValue(activeHighEnablePins, 0);
        PinCapabilities::SetMultiPinValue(activeLowEnablePins, 1);
    }
    // Triggered after the lock is released, since a preset that switches outputs would need the
    // same mutex.
    CommandManager::INSTANCE.TriggerPreset("OUTPUTS_DISABLED");
}

void OutputMonitor::AutoEnableOutputs() {
    // Automatic switching is on unless the setting is 0, and the same setting governs disabling.
    if (getSettingInt("AutoEnableOutputs", 1) != 0)
        EnableOutputs();
}

void OutputMonitor::AutoDisableOutputs() {
    if (getSettingInt("AutoEnableOutputs", 1) != 0)
        DisableOutputs();
}

void OutputMonitor::Initialize(FdCallbackMap&) {
    // The pointers are also kept in this list so that unregisterCommands can later find and delete
    // them.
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
        // Only pointers are compared, because the command may already be deleted and must not be
        // dereferenced. A different command registered under one of these names does not match and
        // is left alone. A command added in Initialize needs its name in this list, or it will not
        // be removed.
        for (const char* name : {"Outputs On", "Outputs Off", "Check Pixel Count"})
            registered = registered || CommandManager::INSTANCE.getCommand(name) == command;
        if (registered) {
            // Taken out of the registry before it is deleted, so the registry is not left holding
            // a dead pointer.
            CommandManager::INSTANCE.removeCommand(command);
            delete command;
        }
    }
    commands.clear();
}

void OutputMonitor::Cleanup() {
    // Commands go first because they refer to this monitor and could otherwise be run on emptied
    // lists.
    unregisterCommands();
    ports.clear();
    // The lists only borrow their pins, so clearing them deletes no pin and changes no level.
    activeHighEnablePins.clear();
    activeLowEnablePins.clear();
    interruptPins.clear();
}
