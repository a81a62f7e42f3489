/*
 * Reads the fuse pin settings of a port, hooks GPIO callbacks to the pins, and cuts the power of a
 * port whose fuse pin leaves its ok level. Ports with an interrupt pin are scanned together by one
 * handler per pin; a port without one gets a callback on its own fuse pin. Both handlers hold
 * portLock while they check and switch.
 */
#include "OutputMonitor.h"

#include "GPIOManager.h"
#include "Warnings.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "log.h"
#include "pins/PinCapabilities.h"

// The eFuse pins: set-up and the handlers that switch a tripped port off.

void OutputMonitor::warnFuseTripped(const std::string& port) {
    LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s%s\n", FUSE_WARNING, port.c_str());
    WarningHolder::AddWarning(FUSE_WARNING + port);
}

const PinCapabilities* OutputMonitor::fusePin(const std::string& text, const std::string& portName,
                                              const std::string& what, bool& inverted, std::string& mode) {
    std::string name = text;
    // The "!" has to come before the pull sign: "!-X" gives inverted, mode "gpio_pd" and the name
    // "X".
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
        // Several ports may share an interrupt pin, so it is configured and hooked once; its
        // callback scans the ports that use it.
        if (pin && !interruptPins.count(pin->name)) {
            pin->configPin(mode, false);
            interruptPins[pin->name] = pin;
            gpio.AddGPIOCallback(pin, [this, pin](int) { return interruptTriggered(pin); });
        }
    }
    std::string text = config["eFusePin"].isString() ? config["eFusePin"].asString() : "";
    // This call sets inverted and mode anew, so a prefix on the interrupt pin has no say in the ok
    // value below.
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
        // The power is cut in any case, but the warning is given just for an enabled port and not
        // again while eFuseTriggered is set.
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
    // Triggered after the block has released portLock, so the preset does not start under it.
    if (reported)
        CommandManager::INSTANCE.TriggerPreset("EFUSE_TRIGGERED", {{"PORT", port.name}});
    return true;
}
