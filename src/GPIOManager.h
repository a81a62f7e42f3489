#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "FdCallbackMap.h"
#include "GPIOLineRequests.h"
#include "commands/Command.h"
#include "httpserver.hpp"

class PinCapabilities;

// Turns level changes on GPIO input pins into actions: the commands of "gpio.json", or functions other parts of the
// daemon register for a pin. A pin is watched through edge events when its line allows it, otherwise polled every
// main-loop turn. Each input ignores changes for 100 ms after an action; an edge inside that window is re-checked
// once it has passed. Also serves "/gpio" (the board's pins).
class GPIOManager : public httpserver::http_resource {
public:
    // Actions on one input are at least this far apart, in microseconds.
    static constexpr int64_t DEBOUNCE_US = 100000;

    struct GPIOState {
        const PinCapabilities* pin = nullptr;
        int lastValue = 0;
        int64_t lastTriggerTime = 0;
        int pendingValue = 0;
        int fd = -1;
        Json::Value falling;
        Json::Value rising;
        std::function<bool(int)> callback;
        bool hasCallback = false;
    };

    static GPIOManager INSTANCE;

    GPIOManager();
    ~GPIOManager() override;
    GPIOManager(const GPIOManager&) = delete;
    GPIOManager& operator=(const GPIOManager&) = delete;

    // Sets up the inputs of "gpio.json", enters the edge-event descriptors into the map and registers "GPIO" when
    // the board has pins. Every AddGPIOCallback must come before.
    void Initialize(FdCallbackMap& callbacks);
    // Watches the pin like a configured input but calls the function with the new level. The caller configures it.
    void AddGPIOCallback(const PinCapabilities* pin, const std::function<bool(int)>& callback);
    void CheckGPIOInputs();
    void CheckGPIOInputs(int64_t now);
    // What the main loop's handler does when the descriptor of an event-driven input is readable.
    bool HandleEdgeEvent(int fd, int64_t now);
    void Cleanup();

    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;

    // Edge requests go here instead of libgpiod; for tests, before any input is added.
    void setLineRequests(std::unique_ptr<GPIOLineRequests> requests);

    size_t polledInputCount() const { return pollStates.size(); }
    // Polled inputs and edges still settling need the main loop to turn often.
    bool NeedsPolling() const { return !pollStates.empty() || checkDebounces; }
    size_t eventInputCount() const { return eventStates.size(); }

private:
    int SetupGPIOInput();
    void addState(GPIOState state);
    bool watchEdges(GPIOState& state);
    void doAction(GPIOState& state, int value, int64_t now);

    std::unique_ptr<GPIOLineRequests> lines;
    // Deques keep every record in place while later ones are added, so nothing that refers to one goes stale.
    std::deque<GPIOState> pollStates;
    std::deque<GPIOState> eventStates;
    bool checkDebounces = false;
};

// "GPIO": drives an output pin high ("true" or "1") or low.
class QLXGPIOCommand : public Command {
public:
    QLXGPIOCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};

// Pin access by kernel GPIO number for the local command socket. Modes are "Output", "Input" and "SoftPWM",
// matched exactly.

// Configures the pin; 0 on success, 1 for an unknown mode or a pin without PWM in "SoftPWM".
int SetupExtGPIO(int gpio, const std::string& mode);
// Drives or reads the pin: the level in "Input", 0 after setting it otherwise, -1 for an unknown mode.
int ExtGPIO(int gpio, const std::string& mode, int value);
