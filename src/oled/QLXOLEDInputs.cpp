// The display program's input kinds: plain and analog inputs, expander buttons and polled pins.
#include <gpiod.h>
#include <unistd.h>

#include <cstdio>

#include "QLXOLEDUtils.h"
#include "pins/PinCapabilities.h"

namespace {

const std::string EMPTY_STRING;

} // namespace

QLXOLEDUtils::InputAction::Action::Action(const std::string& n, int minV, int maxV, int64_t repeatMicros)
    : name(n), minValue(minV), maxValue(maxV), repeatInterval(repeatMicros) {}

// Both bounds are inclusive, so an action for one exact level has minValue equal to maxValue.
bool QLXOLEDUtils::InputAction::Action::checkAction(int value, int64_t nowMicros) {
    if (value > maxValue || value < minValue)
        return false;
    // The limit itself still blocks: fired at 5000000 with an interval of 100000, the action can
    // fire again from 5100001 on.
    if (nextAction >= nowMicros)
        return false;
    nextAction = nowMicros + repeatInterval;
    return true;
}

QLXOLEDUtils::InputAction::InputAction(const std::string& p, const std::string& m) : pin(p), mode(m) {}

const std::string& QLXOLEDUtils::InputAction::checkAction(int value, int64_t nowMicros) {
    for (Action* action : actions) {
        if (action->checkAction(value, nowMicros))
            return action->name;
    }
    return EMPTY_STRING;
}

// Only a descriptor the input opened itself is closed here; the one of an event line belongs to
// that line and goes with its release.
QLXOLEDUtils::InputAction::~InputAction() {
    for (Action* action : actions)
        delete action;
    if (gpiodLine)
        gpiod_line_release(gpiodLine);
    if (ownsFd && fd >= 0)
        close(fd);
}

GPIODExtenderAction::GPIODExtenderAction(const std::string& n, int minV, int maxV, int64_t repeatMicros, gpiod_line* l)
    : Action(n, minV, maxV, repeatMicros), line(l) {}

GPIODExtenderAction::~GPIODExtenderAction() {
    if (line) {
        printf("Release %s\n", name.c_str());
        gpiod_line_release(line);
    }
}

// The value passed in is ignored. A failed read is negative and fires nothing.
bool GPIODExtenderAction::checkAction(int, int64_t nowMicros) {
    int value = gpiod_line_get_value(line);
    return value >= 0 && Action::checkAction(value, nowMicros);
}

GPIOQueryPinAction::GPIOQueryPinAction(const std::string& p, const std::string& m, const PinCapabilities& caps)
    : InputAction(p, m), lastValue(caps.getValue()), pinCaps(caps) {}

// The new level is settled only on a turn in which no action fires. With an action for 0 and
// lastValue 1, a drop to 0 fires and leaves lastValue at 1; a read within the repeat interval then
// fires nothing and settles on 0, while a later one fires again.
const std::string& GPIOQueryPinAction::checkAction(int, int64_t nowMicros) {
    int value = pinCaps.getValue();
    if (value == lastValue)
        return EMPTY_STRING;
    printf("Val %d     LastVal: %d\n", value, lastValue);
    for (Action* action : actions) {
        if (action->checkAction(value, nowMicros))
            return action->name;
    }
    lastValue = value;
    return EMPTY_STRING;
}
