/*
 * Turns buttons, analog inputs and expander lines into named actions for the current page, and
 * lends the display's bus out on request. run() calls setup() once and then repeats one turn:
 * signals, pages waiting for release, hand-over, page iteration, waiting for input, actions,
 * inactivity. The hand-over block carries two shared values, whether the display is active and
 * whether its release is requested, and most steps branch on them. lastAction serves both the gap
 * between actions and the blanking; lastIteration limits page turns and is set to 0 to force one.
 * Times are in microseconds, poll time-outs in milliseconds.
 */
#include "QLXOLEDUtils.h"

#include <fcntl.h>
#include <gpiod.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "GPIOLineRequests.h"
#include "OLEDPage.h"
#include "QLXStatusOLEDPage.h"
#include "SystemRoot.h"
#include "common.h"
#include "jsonutils.h"
#include "pins/DisplayHandOverBlock.h"
#include "pins/GPIODCapabilities.h"
#include "pins/PinCapabilities.h"
#include "settings.h"

namespace {

constexpr int64_t GPIO_REPEAT_US = 100000;
constexpr int64_t ANALOG_REPEAT_US = 250000;
constexpr int64_t ITERATION_US = 1000000;
// Shortest gap between two accepted actions, whichever inputs they come from.
constexpr int64_t ACTION_GAP_US = 70000;
constexpr int64_t BLANK_AFTER_US = 180000000;
constexpr int INITIAL_CHIPS = 10;
constexpr const char* CONSUMER = "QLXOLED";

// The signal handler writes this while the loop reads it, hence the volatile sig_atomic_t.
volatile sig_atomic_t pendingSignal = 0;

// One bit for each key, with "Test/Down" setting both the Test and the Down bit (0x10 | 0x02 =
// 0x12). A name not listed adds nothing to the flags.
int flagOf(const std::string& name) {
    if (name == "Up")
        return 0x01;
    if (name == "Down")
        return 0x02;
    if (name == "Back")
        return 0x04;
    if (name == "Enter")
        return 0x08;
    if (name == "Test")
        return 0x10;
    if (name == "Test/Down")
        return 0x12;
    return 0;
}

// Checks the type first because JsonCpp rejects a lookup by key in a non-object and the conversion
// of an array or object to text. Missing or unsuitable values come back as empty text.
std::string textOf(const Json::Value& object, const char* key) {
    const Json::Value& v = object.isObject() ? object[key] : Json::Value::nullSingleton();
    return v.isString() || v.isNumeric() || v.isBool() ? v.asString() : "";
}

// A number written as text, such as "5", is not converted and gives 0, just like a missing key.
int intOf(const Json::Value& object, const char* key) {
    const Json::Value& v = object.isObject() ? object[key] : Json::Value::nullSingleton();
    return v.isInt() ? v.asInt() : 0;
}

// Returns a reference, so the fallback is a static array that outlives the call.
const Json::Value& arrayOf(const Json::Value& object, const char* key) {
    static const Json::Value EMPTY(Json::arrayValue);
    const Json::Value& v = object.isObject() ? object[key] : EMPTY;
    return v.isArray() ? v : EMPTY;
}

// The first element of args of a trigger whose command is "OLED Navigation", or none.
bool navigationAction(const Json::Value& entry, const char* edge, std::string& name) {
    const Json::Value& trigger = entry.isObject() ? entry[edge] : Json::Value::nullSingleton();
    if (!trigger.isObject() || textOf(trigger, "command") != "OLED Navigation")
        return false;
    const Json::Value& args = arrayOf(trigger, "args");
    // A navigation trigger without a usable argument still counts as one; the empty name it leaves
    // is dropped later by readInputs().
    name = args.empty() ? "" : (args[0].isString() ? args[0].asString() : "");
    return true;
}

// The number at the start of what a sysfs value file holds; false when it could not be read.
bool readAnalog(int fd, int& value) {
    char text[256];
    // The descriptor stays open between turns, so it has to be rewound before each read to get a
    // fresh value.
    if (lseek(fd, 0, SEEK_SET) < 0)
        return false;
    ssize_t got = read(fd, text, sizeof(text) - 1);
    if (got <= 0)
        return false;
    text[got] = '\0';
    value = atoi(text);
    return true;
}

// Signals are let through only while waiting, so one never slips in between the loop's check and its wait; a signal
// ends the wait at once.
int waitFor(std::vector<struct pollfd>& set, int64_t waitMs) {
    // With no new set given, sigprocmask() only reads the current mask. ppoll() applies the
    // reduced copy for the length of the wait and restores the old mask on return, so the
    // guarantee holds as long as both signals are blocked outside the wait.
    sigset_t waitMask;
    sigprocmask(SIG_SETMASK, nullptr, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    // Splits milliseconds into seconds and nanoseconds: 100 becomes 0 s and 100000000 ns, 1000
    // becomes 1 s and 0 ns.
    struct timespec timeout = {(time_t)(waitMs / 1000), (long)(waitMs % 1000) * 1000000};
    return ppoll(set.data(), set.size(), &timeout, &waitMask);
}

} // namespace

QLXOLEDUtils::QLXOLEDUtils(int type) : chips(INITIAL_CHIPS, nullptr), displayType(type) {
    block = std::make_unique<DisplayHandOverBlock>();
    block->setDisplayActive(1);
    block->setBus(OLEDPage::GetI2CBus());
    block->setReleaseRequest(0);
}

// The current page is unset before the members are destroyed, because it may be the status page
// this object owns.
QLXOLEDUtils::~QLXOLEDUtils() {
    cleanup();
    OLEDPage::SetCurrentPage(nullptr);
    OLEDPage::ReleasePendingPages();
}

// Inputs go before chips, since their lines must be released while the chip is still open. The
// list is emptied and the slots are set to null, so a second call, as from the destructor after
// signalStatus(), finds nothing left to free.
void QLXOLEDUtils::cleanup() {
    for (InputAction* input : inputs)
        delete input;
    inputs.clear();
    for (gpiod_chip*& chip : chips) {
        if (chip)
            gpiod_chip_close(chip);
        chip = nullptr;
    }
}

// Runs inside a signal handler, so it only stores the number; signalStatus() does the real work
// from the loop.
void QLXOLEDUtils::RecordSignal(int signal) {
    pendingSignal = signal;
}

// SIGINT gives exit status 1 and any other recorded signal 0, while -1 means carry on. After any
// other answer than -1 the inputs are gone, so the loop must end.
int QLXOLEDUtils::signalStatus() {
    if (!pendingSignal)
        return -1;
    cleanup();
    OLEDPage::displayOff();
    return pendingSignal == SIGINT ? 1 : 0;
}

// Drives the pin named under "I2CEnable" high and remembers its name for handOver(). Without that
// entry controlPin stays empty and setControlPin() does nothing.
bool QLXOLEDUtils::setupControlPin(const std::string& path) {
    Json::Value info;
    if (!FileExists(path) || !LoadJsonFromFile(path, info))
        return false;
    const Json::Value& controls = info.isObject() ? info["controls"] : Json::Value::nullSingleton();
    if (!controls.isObject() || !controls.isMember("I2CEnable"))
        return false;
    controlPin = textOf(controls, "I2CEnable");
    printf("Using control pin %s\n", controlPin.c_str());
    const PinCapabilities& pin = PinCapabilities::getPinByName(controlPin);
    pin.configPin("gpio", true);
    pin.setValue(true);
    return true;
}

void QLXOLEDUtils::setInputFlag(const std::string& name) {
    inputFlags |= flagOf(name);
}

// Accepts a chip's label as well as its name. A newly opened chip joins the list so that cleanup()
// closes it; null means the lookup failed.
gpiod_chip* QLXOLEDUtils::getChip(const std::string& name) {
    for (gpiod_chip* chip : chips) {
        if (chip && (name == gpiod_chip_label(chip) || name == gpiod_chip_name(chip)))
            return chip;
    }
    gpiod_chip* chip = gpiod_chip_open_lookup(name.c_str());
    if (chip)
        chips.push_back(chip);
    return chip;
}

// Opens a chip on first use and keeps it in the slot of its number; number 12, for example, grows
// the list to 13 slots. A failed open leaves the slot null, so the next call tries again.
gpiod_chip* QLXOLEDUtils::chipByNumber(int number) {
    if (number < 0)
        return nullptr;
    // Boards may number their chips past the first ten.
    if (number >= (int)chips.size())
        chips.resize(number + 1, nullptr);
    if (!chips[number])
        chips[number] = gpiod_chip_open_by_number(number);
    return chips[number];
}

// Requests the pin's line for edge events (after checking it can be an input); null when it cannot.
gpiod_line* QLXOLEDUtils::requestInputLine(InputAction* input, const PinCapabilities& pin, bool falling, bool rising) {
    // Filled in before anything can fail, because the messages below and polledWithoutEvents() use
    // these numbers even when no line is obtained.
    input->gpio = pin.kernelGpio;
    input->chip = pin.gpioChip;
    input->line = pin.gpioLine;
    gpiod_chip* chip = chipByNumber(pin.gpioChip);
    gpiod_line* line = chip ? gpiod_chip_get_line(chip, pin.gpioLine) : nullptr;
    if (!line || gpiod_line_request_input(line, CONSUMER) < 0) {
        printf("Could not config line as input.  Line %d    Offset: %d   Value:%d\n", input->chip, input->line,
               (int)pin.getValue());
        if (!line)
            return nullptr;
    }
    // A line holds one request at a time, so the trial request is given back before edge events
    // are asked for.
    gpiod_line_release(line);
    int requested = falling && rising ? gpiod_line_request_both_edges_events(line, CONSUMER)
                    : falling         ? gpiod_line_request_falling_edge_events(line, CONSUMER)
                                      : gpiod_line_request_rising_edge_events(line, CONSUMER);
    if (requested < 0) {
        printf("Could not config line edge for line %d\n", input->line);
        return nullptr;
    }
    // This descriptor belongs to the line, so ownsFd stays false.
    input->fd = gpiod_line_event_get_fd(line);
    return line;
}

// Pins backed by GPIODCapabilities are polled from the start; the others ask for edge events and
// fall back to polling when refused. The result has no actions yet, and an fd below 0 tells the
// caller that it must be polled.
QLXOLEDUtils::InputAction* QLXOLEDUtils::configureGPIOPin(const std::string& pinName, const std::string& mode,
                                                          const std::string& edge) {
    const PinCapabilities& pin = PinCapabilities::getPinByName(pinName);
    pin.configPin(mode, false);
    if (dynamic_cast<const GPIODCapabilities*>(pin.ptr())) {
        auto* input = new GPIOQueryPinAction(pinName, mode, pin);
        input->gpio = pin.kernelGpio;
        return input;
    }
    auto* input = new InputAction(pinName, mode);
    // Each edge is ruled out only by the opposite word, so "both" asks for the two of them.
    input->gpiodLine = requestInputLine(input, pin, edge != "rising", edge != "falling");
    return polledWithoutEvents(input, pin);
}

// Without edge events a pin is read every turn and fires on a change, rather than firing blindly every turn.
QLXOLEDUtils::InputAction* QLXOLEDUtils::polledWithoutEvents(InputAction* input, const PinCapabilities& pin) {
    // Takes over the input it is given: the caller must go on with the returned pointer, as the
    // old object may be deleted.
    if (input->fd >= 0)
        return input;
    auto* polled = new GPIOQueryPinAction(input->pin, input->mode, pin);
    polled->gpio = input->gpio;
    polled->chip = input->chip;
    polled->line = input->line;
    // Swapping moves the actions out, so deleting the old input does not delete them too.
    polled->actions.swap(input->actions);
    delete input;
    return polled;
}

// Returns whether a configured pin has to be polled, not whether the file could be used. Entries
// that are disabled or have no navigation trigger are skipped before their pin is touched.
bool QLXOLEDUtils::parseInputActionFromGPIO(const std::string& path) {
    Json::Value entries;
    if (!FileExists(path) || !LoadJsonFromFile(path, entries) || !entries.isArray())
        return false;
    bool needsPolling = false;
    for (const Json::Value& entry : entries) {
        if (!entry.isObject() || !entry["enabled"].isBool() || !entry["enabled"].asBool())
            continue;
        std::string mode = textOf(entry, "mode");
        if (mode.empty())
            mode = "gpio";
        std::string pin = textOf(entry, "pin");
        std::string fallingName, risingName, edge;
        bool falling = navigationAction(entry, "falling", fallingName);
        bool rising = navigationAction(entry, "rising", risingName);
        if (!falling && !rising)
            continue;
        edge = falling && rising ? "both" : falling ? "falling" : "rising";
        InputAction* input = configureGPIOPin(pin, mode, edge);
        // Minimum and maximum are the same level, the one the pin has after the edge: 1 for
        // rising, 0 for falling.
        auto addAction = [&](const std::string& name, int value) {
            setInputFlag(name);
            input->actions.push_back(new InputAction::Action(name, value, value, GPIO_REPEAT_US));
            printf("Configuring pin %s as input of type %s   (mode: %s, gpio: %d,  file: %d)\n", pin.c_str(),
                   name.c_str(), mode.c_str(), input->gpio, input->fd);
        };
        if (rising)
            addAction(risingName, 1);
        if (falling)
            addAction(fallingName, 0);
        needsPolling |= input->fd < 0;
        inputs.push_back(input);
    }
    return needsPolling;
}

// Builds the file name from the channel, so input 3 reads in_voltage3_raw. Returns false and adds
// nothing when that file does not exist.
bool QLXOLEDUtils::addAnalogInput(const std::string& pin, const Json::Value& element) {
    char path[256];
    snprintf(path, sizeof(path), "/sys/bus/iio/devices/iio:device0/in_voltage%d_raw", intOf(element, "input"));
    std::string file = SystemRootPath(path);
    if (!FileExists(file))
        return false;
    auto* input = new InputAction(pin, "ain");
    // If the open fails, fd is negative and readInputs() passes over this input.
    input->fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    input->ownsFd = true;
    for (const Json::Value& a : arrayOf(element, "actions")) {
        std::string name = textOf(a, "action");
        int minValue = intOf(a, "minValue"), maxValue = intOf(a, "maxValue");
        printf("Configuring AIN input of type %s  with range %d-%d\n", name.c_str(), minValue, maxValue);
        setInputFlag(name);
        input->actions.push_back(new InputAction::Action(name, minValue, maxValue, ANALOG_REPEAT_US));
    }
    inputs.push_back(input);
    return true;
}

// Returns true only when an analog input was added, which setup() uses to choose the shorter wait.
// A pin already in the list keeps its first configuration, whether that came from the other file
// or from an earlier element here.
bool QLXOLEDUtils::parseInputActions(const std::string& path) {
    Json::Value file;
    if (!FileExists(path) || !LoadJsonFromFile(path, file))
        return false;
    bool analog = false;
    for (const Json::Value& element : arrayOf(file, "inputs")) {
        std::string pinName = textOf(element, "pin");
        InputAction* existing = nullptr;
        for (InputAction* input : inputs) {
            if (input->pin == pinName)
                existing = input;
        }
        if (existing) {
            printf("Skipping %s.  Already configured for actions: ", pinName.c_str());
            for (auto* action : existing->actions)
                printf("%s ", action->name.c_str());
            printf("\n");
            continue;
        }
        std::string mode = textOf(element, "mode");
        if (mode == "ain") {
            analog |= addAnalogInput(pinName, element);
            continue;
        }
        if (mode.find("gpio") == std::string::npos)
            continue;
        // Any edge other than "falling", including none, is taken as rising; the action then
        // expects the level that follows the edge.
        bool falling = textOf(element, "edge") == "falling";
        int value = falling ? 0 : 1;
        const PinCapabilities& pin = PinCapabilities::getPinByName(pinName);
        pin.configPin(mode, false);
        auto* input = new InputAction(pinName, mode);
        input->gpiodLine = requestInputLine(input, pin, falling, !falling);
        std::string type = textOf(element, "type");
        // Here the pin only announces a change, and each action reads its own expander line and
        // fires on 0. The input is not exchanged for a polled one: without events readInputs()
        // still asks it every turn, and the actions read their lines then.
        if (type == "gpiod") {
            std::string chipName = textOf(element, "chip");
            gpiod_chip* chip = getChip(chipName);
            if (!chip)
                printf("Could not find gpio chip for %s\n", chipName.c_str());
            for (const Json::Value& a : chip ? arrayOf(element, "actions") : Json::Value(Json::arrayValue)) {
                int lineNumber = intOf(a, "line");
                if (lineNumber < 0 || lineNumber >= (int)gpiod_chip_num_lines(chip))
                    continue;
                std::string name = textOf(a, "action");
                gpiod_line* line = gpiod_chip_get_line(chip, lineNumber);
                if (!line || gpiod_line_request_input(line, CONSUMER) < 0)
                    printf("Could not config line as input\n");
                printf("Configuring pin %s as input of type %s   (chip: %s, gpio: %d)\n", pinName.c_str(), name.c_str(),
                       chipName.c_str(), lineNumber);
                if (line)
                    gpiod_line_get_value(line);
                setInputFlag(name);
                input->actions.push_back(new GPIODExtenderAction(name, 0, 0, GPIO_REPEAT_US, line));
            }
        } else {
            printf("Configuring pin %s as input of type %s   (mode: %s, gpio: %d)\n", pinName.c_str(), type.c_str(),
                   mode.c_str(), input->gpio);
            setInputFlag(type);
            input->actions.push_back(new InputAction::Action(type, value, value, GPIO_REPEAT_US));
            // The swap comes after the action was added, so the action moves along, and input must
            // take the returned pointer before it is stored.
            input = polledWithoutEvents(input, pin);
        }
        inputs.push_back(input);
    }
    fflush(stdout);
    return analog;
}

// The order matters: the control pin enables the bus before a page may draw, the first file's pins
// take precedence over the second's, and the input flags must be complete before the direction
// controls are judged.
bool QLXOLEDUtils::setup() {
    setupControlPin(getQLXMediaDir("/tmp/cape-info.json"));
    bool fromGPIO = parseInputActionFromGPIO(getQLXMediaDir("/config/gpio.json"));
    bool fromCape = parseInputActions(getQLXMediaDir("/tmp/cape-inputs.json"));
    // Polled and analog inputs give no wake-up, so their presence shortens the wait from 1000 to
    // 100 ms.
    pollTimeoutMs = fromGPIO || fromCape ? 100 : 1000;
    if (inputs.empty() && displayType == 0)
        return false;
    // Up, Down, Back and Enter must all be present. "Test/Down" counts as Down: with Up, Back and
    // Enter the flags are 0x1F, and the low four bits are 0x0F.
    OLEDPage::has4DirectionControls = (inputFlags & 0x0F) == 0x0F;
    statusPage = std::make_unique<QLXStatusOLEDPage>();
    checkStatusAbility();
    OLEDPage::SetCurrentPage(statusPage.get());
    lastAction = GetTime();
    lastIteration = 0;
    return true;
}

void QLXOLEDUtils::showStatusPage() {
    OLEDPage::SetCurrentPage(statusPage.get());
}

// The message is used as a printf format and must hold exactly one %s, for the pin's name.
void QLXOLEDUtils::setControlPin(bool high, const char* message) {
    if (controlPin.empty())
        return;
    printf(message, controlPin.c_str());
    const PinCapabilities& pin = PinCapabilities::getPinByName(controlPin);
    pin.configPin("gpio", true);
    pin.setValue(high);
}

// Switches between two states, own and lent, and acts only when the release request no longer
// matches the current one; otherwise it returns at once.
void QLXOLEDUtils::handOver() {
    if (OLEDPage::oledForcedOff) {
        if (block->releaseRequest() != 0)
            return;
        // The bus is enabled and oledForcedOff cleared before the status page is shown, since that
        // page draws nothing while the flag is set.
        setControlPin(true, "Re-enabling I2C Bus via pin: %s\n");
        block->setDisplayActive(1);
        OLEDPage::oledForcedOff = false;
        showStatusPage();
        lastAction = GetTime();
        return;
    }
    if (block->releaseRequest() == 0)
        return;
    // The display is blanked while the bus still works; only then is the bus disabled and
    // displayActive set to 0 in the block.
    if (block->displayActive() && OLEDPage::oledType != OLEDPage::NONE)
        OLEDPage::displayOff();
    setControlPin(false, "Disabling I2C Bus via pin: %s\n");
    block->setDisplayActive(0);
    OLEDPage::oledForcedOff = true;
    showStatusPage();
}

void QLXOLEDUtils::pageIteration(int64_t now) {
    // At most one page turn a second, unless lastIteration was set to 0 to ask for one now.
    if (lastIteration + ITERATION_US >= now)
        return;
    // The page receives the lit state and may change it, for example to light a dark display. A
    // true result counts as activity and puts off blanking.
    bool flag = block->displayActive() != 0;
    if (OLEDPage::currentPage && OLEDPage::currentPage->doIteration(flag))
        lastAction = GetTime();
    block->setDisplayActive(flag ? 1 : 0);
    lastIteration = now;
}

std::vector<std::string> QLXOLEDUtils::waitForActions() {
    std::vector<struct pollfd> set;
    for (InputAction* input : inputs) {
        input->pollIndex = -1;
        // Analog inputs and those without a descriptor are read every turn anyway, so they stay
        // out of the poll set and keep pollIndex -1.
        if (input->mode == "ain" || input->fd < 0)
            continue;
        input->pollIndex = (int)set.size();
        set.push_back({input->fd, POLLIN | POLLPRI, 0});
    }
    int ready = waitFor(set, set.empty() ? 100 : pollTimeoutMs);
    // After a time-out, a signal or an error these stay 0, so only the analog and polled inputs
    // are read.
    std::vector<short> events(set.size(), 0);
    if (ready > 0) {
        for (size_t i = 0; i < set.size(); i++)
            events[i] = set[i].revents;
    }
    return readInputs(events, GetTime());
}

std::vector<std::string> QLXOLEDUtils::readInputs(const std::vector<short>& events, int64_t now) {
    std::vector<std::string> fired;
    for (size_t i = 0; i < inputs.size(); i++) {
        InputAction* input = inputs[i];
        std::string name;
        if (input->mode == "ain") {
            int value;
            if (input->fd >= 0 && readAnalog(input->fd, value))
                name = input->checkAction(value, now);
        } else if (input->fd < 0) {
            // The 0 is a filler: polled pins and expander actions read the level themselves.
            name = input->checkAction(0, now);
        } else if (input->pollIndex >= 0 && events[input->pollIndex]) {
            // The edge event must be taken from the descriptor, or the next poll would report it
            // again. The action is then judged by the line's present level, not by the edge.
            if (input->gpiodLine && GPIOLineRequests::readEdge(input->fd) >= 0)
                name = input->checkAction(gpiod_line_get_value(input->gpiodLine), now);
        }
        if (!name.empty())
            fired.push_back(name);
    }
    return fired;
}

void QLXOLEDUtils::handleAction(const std::string& name, int64_t now) {
    bool lit = block->displayActive() != 0;
    // On a dark display that is not lent out, the first press only wakes it and is not passed to
    // the page.
    if (!lit && block->releaseRequest() == 0) {
        block->setDisplayActive(1);
        showStatusPage();
        lastIteration = 0;
        lastAction = now;
        return;
    }
    // While the bus is lent, only the test actions get through, as they work without a display.
    if (!lit && name != "Test" && name != "Test/Down")
        return;
    // A press 50 ms after the last action is dropped and does not restart the gap; one after 71 ms
    // is accepted.
    if (now - lastAction <= ACTION_GAP_US)
        return;
    printf("Action: %s\n", name.c_str());
    if (OLEDPage::currentPage)
        OLEDPage::currentPage->doAction(name);
    // Makes the next turn redraw the page without waiting out the second.
    lastIteration = 0;
    lastAction = now;
}

// Past the limit this runs on every turn until lastAction moves. Going back to the status page
// first means a later wake-up does not land in some menu.
void QLXOLEDUtils::checkInactivity(int64_t now) {
    if (lastAction + BLANK_AFTER_US >= now)
        return;
    if (OLEDPage::currentPage != statusPage.get())
        showStatusPage();
    // A lent bus belongs to the daemon; the display went dark when it was handed over.
    if (!OLEDPage::oledForcedOff)
        OLEDPage::displayOff();
    block->setDisplayActive(0);
}

int QLXOLEDUtils::run() {
    if (!setup())
        return 0;
    for (;;) {
        int status = signalStatus();
        if (status >= 0)
            return status;
        // No page method is running at this point, so replaced pages can be released.
        OLEDPage::ReleasePendingPages();
        handOver();
        pageIteration(GetTime());
        // Without inputs nothing could wake a blanked display, so the inactivity check is left out
        // and the turn only waits a second.
        if (inputs.empty()) {
            std::vector<struct pollfd> none;
            waitFor(none, 1000);
            continue;
        }
        std::vector<std::string> fired = waitForActions();
        // A signal ends the wait early, so it is looked at again before the actions are handled.
        status = signalStatus();
        if (status >= 0)
            return status;
        for (const std::string& name : fired)
            handleAction(name, GetTime());
        checkInactivity(GetTime());
    }
}
