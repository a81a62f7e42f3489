/*
 * Turns GPIO input changes into commands or callbacks, and lets pins be listed and set from
 * outside. Each input watches for edge events where its chip allows it, in eventStates, and is
 * polled otherwise, in pollStates. Edges arrive in HandleEdgeEvent, while CheckGPIOInputs polls
 * and settles changes that came within the debounce window. Both end in doAction, which runs the
 * action and opens a new window. Initialize comes first, and CheckGPIOInputs must then be called
 * repeatedly.
 */
#include "GPIOManager.h"

#include <algorithm>
#include <climits>

#include "commands/CommandManager.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "pins/PinCapabilities.h"
#include "settings.h"

GPIOManager GPIOManager::INSTANCE;

namespace {

// SoftPWM values of 0 to 100 span this range.
const int PWM_RANGE = 10000;
// One step per unit: a value of 50 becomes 5000, half of the range.
const int PWM_STEP = 100;
const char* CONSUMER = "QLXD";
// The display program handles these buttons itself.
const char* OLED_NAVIGATION = "OLED Navigation";

// An empty command counts as none. The object test comes first because JsonCpp does not allow
// looking up a key in a string or number.
bool hasCommand(const Json::Value& action) {
    return action.isObject() && action["command"].isString() && !action["command"].asString().empty();
}

Json::Value inputAction(const Json::Value& entry, const char* key) {
    if (!entry.isMember(key))
        return Json::Value();
    Json::Value action = entry[key];
    // The command is blanked rather than the action dropped, so hasCommand turns false while the
    // action stays an object. An input with nothing but such actions is skipped in SetupGPIOInput.
    if (action.isObject() && action["command"].isString() && action["command"].asString() == OLED_NAVIGATION)
        action["command"] = "";
    return action;
}

std::shared_ptr<httpserver::http_response> reply(const std::string& body, int code, const std::string& type) {
    return std::make_shared<httpserver::string_response>(body, code, type);
}

// The registry keeps "GPIO" at shutdown without deleting it and may still read it while static objects go away,
// so it lives as long as the process.
Command* gpioCommand() {
    static Command* command = new QLXGPIOCommand();
    return command;
}

} // namespace

GPIOManager::GPIOManager() : lines(std::make_unique<GPIODLineRequests>()) {}

GPIOManager::~GPIOManager() = default;

// Replacing the object destroys the old one, from which the descriptors in eventStates come, so
// this belongs before any input is set up.
void GPIOManager::setLineRequests(std::unique_ptr<GPIOLineRequests> requests) {
    lines = std::move(requests);
}

void GPIOManager::Initialize(FdCallbackMap& callbacks) {
    SetupGPIOInput();
    // Only inputs present by now are entered in the map, so AddGPIOCallback must be called earlier
    // for its pin to get edge events this way.
    for (GPIOState& state : eventStates)
        callbacks[state.fd] = [this](int fd) { return HandleEdgeEvent(fd, GetTime()); };
    if (!PinCapabilities::getPinNames().empty())
        CommandManager::INSTANCE.addCommand(gpioCommand());
}

// Returns how many inputs were set up. An entry is skipped when it is not enabled, names no known
// pin or has no command to run; a missing or malformed configuration gives 0.
int GPIOManager::SetupGPIOInput() {
    LogDebug(QLXLogger::INSTANCE.GPIO, "SetupGPIOInput()\n");
    std::string file = getQLXMediaDir("/config/gpio.json");
    Json::Value root;
    int count = 0;
    if (FileExists(file) && LoadJsonFromFile(file, root) && root.isArray()) {
        // Each entry is a copy, because looking up a missing key in a changeable JSON value adds
        // it as null.
        for (Json::Value entry : root) {
            if (!entry.isObject() || !entry["enabled"].isBool() || !entry["enabled"].asBool())
                continue;
            int gpio = entry["gpio"].isInt() ? entry["gpio"].asInt() : -1;
            std::string pinName = entry["pin"].isString() ? entry["pin"].asString() : "";
            std::string mode = entry["mode"].isString() ? entry["mode"].asString() : "gpio";
            // The pin's name takes precedence; the GPIO number is tried only when the name finds
            // nothing.
            const PinCapabilities* pin = PinCapabilities::getPinByName(pinName).ptr();
            if (!pin && gpio != -1)
                pin = PinCapabilities::getPinByGPIO(gpio).ptr();
            if (!pin)
                continue;
            GPIOState state;
            state.pin = pin;
            state.rising = inputAction(entry, "rising");
            state.falling = inputAction(entry, "falling");
            if (!hasCommand(state.rising) && !hasCommand(state.falling))
                continue;
            // The pin becomes an input before addState reads its level as the starting value.
            pin->configPin(mode, false);
            addState(std::move(state));
            count++;
        }
    }
    LogDebug(QLXLogger::INSTANCE.GPIO, "%d GPIO Input(s) enabled\n", count);
    return count;
}

void GPIOManager::AddGPIOCallback(const PinCapabilities* pin, const std::function<bool(int)>& callback) {
    GPIOState state;
    state.pin = pin;
    state.callback = callback;
    state.hasCallback = true;
    addState(std::move(state));
}

void GPIOManager::addState(GPIOState state) {
    // The current level is the starting point, so a button already held down at startup triggers
    // nothing. The debounce window also starts now, so early changes wait until it has passed.
    state.lastTriggerTime = GetTime();
    state.lastValue = state.pendingValue = state.pin->getValue() ? 1 : 0;
    state.fd = -1;
    if (watchEdges(state)) {
        eventStates.push_back(std::move(state));
        return;
    }
    pollStates.push_back(std::move(state));
}

// Asks for edge events on the pin's line; false leaves the input to polling. Chips past the manager's handles and
// chips that will not open are polled too.
bool GPIOManager::watchEdges(GPIOState& state) {
    const PinCapabilities& pin = *state.pin;
    if (!pin.supportsGpiod() || pin.gpioChip >= GPIOLineRequests::MAX_CHIPS)
        return false;
    int lineCount = lines->openChip(pin.gpioChip);
    if (lineCount < 0 || pin.gpioLine >= (uint32_t)lineCount)
        return false;
    // A failure here is only logged; the edge request that follows decides whether the input is
    // watched or polled.
    if (!lines->requestInput(pin.gpioChip, pin.gpioLine, CONSUMER))
        LogDebug(QLXLogger::INSTANCE.GPIO, "Could not config line as input\n");
    // Only an empty JSON string rules an edge out. A null action counts as wanted, so an input
    // with a callback, whose actions are both null, asks for both edges.
    Json::Value empty("");
    bool rising = state.rising != empty;
    bool falling = state.falling != empty;
    GPIOLineRequests::Edges edges = rising && falling ? GPIOLineRequests::Edges::BOTH
                                    : rising          ? GPIOLineRequests::Edges::RISING
                                                      : GPIOLineRequests::Edges::FALLING;
    state.fd = lines->requestEdgeEvents(pin.gpioChip, pin.gpioLine, edges, CONSUMER);
    if (state.fd < 0) {
        LogDebug(QLXLogger::INSTANCE.GPIO, "Could not config line edge for %s, will poll\n", pin.name.c_str());
        state.fd = -1;
    }
    // False sends the input to pollStates, where no descriptor is needed.
    return state.fd > 0;
}

// A callback takes the place of the configured commands. A change without a command still updates
// the stored value, so the opposite change is noticed later.
void GPIOManager::doAction(GPIOState& state, int value, int64_t now) {
    LogDebug(QLXLogger::INSTANCE.GPIO, "GPIO %s triggered.  Value:  %d\n", state.pin->name.c_str(), value);
    if (state.hasCallback) {
        state.callback(value);
    } else {
        const Json::Value& action = value ? state.rising : state.falling;
        if (hasCommand(action))
            CommandManager::INSTANCE.Drop(CommandManager::INSTANCE.run(action));
    }
    // Setting both values also settles any change still pending for this input.
    state.lastValue = state.pendingValue = value;
    // The window starts when the action is over; now is that moment unless the action took longer.
    state.lastTriggerTime = std::max(now, GetTime());
}

// Handles one edge and returns false on every path. An edge inside the debounce window is not
// acted on here but noted for CheckGPIOInputs.
bool GPIOManager::HandleEdgeEvent(int fd, int64_t now) {
    auto it = std::find_if(eventStates.begin(), eventStates.end(), [fd](const GPIOState& s) { return s.fd == fd; });
    if (it == eventStates.end())
        return false;
    // The edge is read before any test that could ignore it, because an unread event would keep
    // the descriptor ready.
    int value = GPIOLineRequests::readEdge(fd);
    if (value < 0)
        return false;
    if (value == it->lastValue)
        return false;
    // An edge exactly DEBOUNCE_US after the last action still falls inside the window;
    // CheckGPIOInputs draws the line at the same point.
    if (it->lastTriggerTime < now - DEBOUNCE_US) {
        doAction(*it, value, now);
    } else {
        it->pendingValue = value;
        checkDebounces = true;
    }
    return false;
}

void GPIOManager::CheckGPIOInputs() {
    // Spares reading the clock when no input is polled and no change is pending.
    if (pollStates.empty() && !checkDebounces)
        return;
    CheckGPIOInputs(GetTime());
}

void GPIOManager::CheckGPIOInputs(int64_t now) {
    if (pollStates.empty() && !checkDebounces)
        return;
    int64_t threshold = now - DEBOUNCE_US;
    for (GPIOState& state : pollStates) {
        int value = state.pin->getValue() ? 1 : 0;
        // A change inside the window is not lost: the level still differs from lastValue, so a
        // later check acts on it if it lasts.
        if (value != state.lastValue && state.lastTriggerTime < threshold)
            doAction(state, value, now);
    }
    if (!checkDebounces)
        return;
    // Cleared first, then set again below if an input is still inside its window, so the checks go
    // on until all pending changes are settled.
    checkDebounces = false;
    for (GPIOState& state : eventStates) {
        if (state.pendingValue == state.lastValue)
            continue;
        if (state.lastTriggerTime >= threshold) {
            checkDebounces = true;
            continue;
        }
        // The level is read afresh, since the pin may have bounced back after the edge was noted;
        // then nothing is triggered.
        int value = state.pin->getValue() ? 1 : 0;
        if (value != state.lastValue)
            doAction(state, value, now);
    }
}

// This closes the event descriptors, so the numbers kept in eventStates must not be watched
// afterwards.
void GPIOManager::Cleanup() {
    lines->releaseAll();
}

// Answers the path "gpio" alone, with anything else giving 404. With list=true the array holds
// just the pin names, otherwise each pin's full description; without pins it is empty.
std::shared_ptr<httpserver::http_response> GPIOManager::render_GET(const httpserver::http_request& req) {
    std::vector<std::string> pieces = req.get_path_pieces();
    if (pieces.size() != 1 || pieces[0] != "gpio")
        return reply("Not Found", 404, "text/plain");
    bool list = req.get_arg("list") == "true";
    std::vector<std::string> names = PinCapabilities::getPinNames();
    if (names.empty())
        return reply("[]", 200, "application/json");
    Json::Value result(Json::arrayValue);
    for (const std::string& name : names)
        result.append(list ? Json::Value(name) : PinCapabilities::getPinByName(name).toJSON());
    return reply(SaveJsonToString(result, ""), 200, "application/json");
}

QLXGPIOCommand::QLXGPIOCommand() : Command("GPIO") {
    args.emplace_back("pin", "string", "Pin");
    // The choices for this argument come from render_GET, in its names-only form.
    args.back().contentListUrl = "api/gpio?list=true";
    args.emplace_back("on", "bool", "On");
}

std::unique_ptr<Command::Result> QLXGPIOCommand::run(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return std::make_unique<ErrorResult>("Invalid number of arguments. GPIO needs two arguments.");
    const PinCapabilities* pin = PinCapabilities::getPinByName(args[0]).ptr();
    if (!pin)
        return std::make_unique<ErrorResult>("No Pin Named " + args[0]);
    // The pin is made an output on each run, so the command needs no earlier setup. Only "true"
    // and "1" switch it on; any other text switches it off.
    pin->configPin("gpio", true);
    pin->setValue(args[1] == "true" || args[1] == "1");
    return std::make_unique<Result>("OK");
}

// Prepares a pin for ExtGPIO, which does not configure it itself. Returns 0 on success and 1 for
// an unknown mode or a pin without PWM.
int SetupExtGPIO(int gpio, const std::string& mode) {
    const PinCapabilities& pin = PinCapabilities::getPinByGPIO(gpio);
    if (mode == "Output" || mode == "Input") {
        bool output = mode == "Output";
        LogDebug(QLXLogger::INSTANCE.GPIO, "GPIO %d set to %s mode\n", gpio, mode.c_str());
        pin.configPin("gpio", output);
        return 0;
    }
    if (mode == "SoftPWM") {
        LogDebug(QLXLogger::INSTANCE.GPIO, "GPIO %d set to SoftPWM mode\n", gpio);
        if (pin.supportPWM()) {
            pin.setupPWM(PWM_RANGE);
            return 0;
        }
        LogDebug(QLXLogger::INSTANCE.GPIO, "GPIO %d does not support PWM\n", gpio);
        return 1;
    }
    LogDebug(QLXLogger::INSTANCE.GPIO, "GPIO %d invalid mode %s\n", gpio, mode.c_str());
    return 1;
}

// In Input mode the result is the level, 0 or 1, and value is ignored. The other modes return 0,
// and an unknown mode returns -1, which cannot be mistaken for a level.
int ExtGPIO(int gpio, const std::string& mode, int value) {
    const PinCapabilities& pin = PinCapabilities::getPinByGPIO(gpio);
    if (mode == "Output") {
        pin.setValue(value != 0);
        return 0;
    }
    if (mode == "Input")
        return pin.getValue() ? 1 : 0;
    if (mode == "SoftPWM") {
        // The value comes from outside; its product must not overflow.
        long long scaled = std::clamp((long long)value * PWM_STEP, (long long)INT_MIN, (long long)INT_MAX);
        // 75 becomes 7500, while 30000000 would become 3000000000 and is cut to 2147483647. Values
        // above 100 are not limited to PWM_RANGE here.
        pin.setPWMValue((int)scaled);
        return 0;
    }
    LogDebug(QLXLogger::INSTANCE.GPIO, "GPIO %d invalid mode %s\n", gpio, mode.c_str());
    return -1;
}
