#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

struct gpiod_chip;
struct gpiod_line;
class DisplayHandOverBlock;
class PinCapabilities;
class QLXStatusOLEDPage;

// The display program's inputs and its single run loop: buttons, analog inputs and expander buttons become named
// actions for the current page; the display blanks after three minutes alone and lends its bus to the daemon on
// request through the hand-over block.
class QLXOLEDUtils {
public:
    // One input pin and the actions it can fire.
    class InputAction {
    public:
        // One named action of an input: fires for values in [minValue, maxValue], at most once per repeat interval.
        class Action {
        public:
            Action(const std::string& name, int minValue, int maxValue, int64_t repeatMicros);
            virtual ~Action() = default;
            virtual bool checkAction(int value, int64_t nowMicros);

            std::string name;
            int minValue;
            int maxValue;
            int64_t repeatInterval;
            int64_t nextAction = 0;
        };

        InputAction(const std::string& pin, const std::string& mode);
        // The name of the first action that fires, or the empty text.
        virtual const std::string& checkAction(int value, int64_t nowMicros);
        virtual ~InputAction();

        std::string pin;
        std::string mode;
        int fd = -1;
        int pollIndex = -1;
        std::vector<Action*> actions;
        gpiod_line* gpiodLine = nullptr;
        int chip = -1;
        int line = -1;
        int gpio = -1;
        // An analog input owns its value file.
        bool ownsFd = false;
    };

    explicit QLXOLEDUtils(int displayType);
    ~QLXOLEDUtils();

    // Sets everything up and runs the loop; returns only with the status to exit with.
    int run();
    void cleanup();
    bool checkStatusAbility() { return true; }

    bool setupControlPin(const std::string& path);
    void setInputFlag(const std::string& name);
    gpiod_chip* getChip(const std::string& name);
    InputAction* configureGPIOPin(const std::string& pin, const std::string& mode, const std::string& edge);
    bool parseInputActionFromGPIO(const std::string& path);
    bool parseInputActions(const std::string& path);

    // The loop's steps, on explicit times so they can be driven one by one.
    // Control pin and inputs, then the status page; false when there is neither input nor display.
    bool setup();
    void handOver();
    void pageIteration(int64_t now);
    // Waits for input (or the time-out) and answers the actions that fired, in input order.
    std::vector<std::string> waitForActions();
    void handleAction(const std::string& name, int64_t now);
    void checkInactivity(int64_t now);

    // Recorded by the signal handler; the loop ends with the matching status.
    static void RecordSignal(int signal);

    const std::vector<InputAction*>& getInputs() const { return inputs; }
    int getInputFlags() const { return inputFlags; }
    QLXStatusOLEDPage* getStatusPage() const { return statusPage.get(); }
    DisplayHandOverBlock& getBlock() { return *block; }

private:
    // When a signal came: releases everything, blanks the display and answers the exit status, else -1.
    int signalStatus();
    gpiod_chip* chipByNumber(int number);
    InputAction* polledWithoutEvents(InputAction* input, const PinCapabilities& pin);
    gpiod_line* requestInputLine(InputAction* input, const PinCapabilities& pin, bool falling, bool rising);
    bool addAnalogInput(const std::string& pin, const Json::Value& element);
    void showStatusPage();
    void setControlPin(bool high, const char* message);
    std::vector<std::string> readInputs(const std::vector<short>& events, int64_t now);

    std::vector<gpiod_chip*> chips;
    int displayType;
    std::unique_ptr<QLXStatusOLEDPage> statusPage;
    std::vector<InputAction*> inputs;
    int inputFlags = 0;
    std::unique_ptr<DisplayHandOverBlock> block;
    std::string controlPin;
    int pollTimeoutMs = 1000;
    int64_t lastAction = 0;
    int64_t lastIteration = 0;
};

// Expander buttons: reads its own line whatever the value it is given.
class GPIODExtenderAction : public QLXOLEDUtils::InputAction::Action {
public:
    GPIODExtenderAction(const std::string& name, int minValue, int maxValue, int64_t repeatMicros, gpiod_line* line);
    ~GPIODExtenderAction() override;
    bool checkAction(int value, int64_t nowMicros) override;

private:
    gpiod_line* line;
};

// An input without edge events: reads its pin each turn and fires while the level differs from the one it last
// settled on.
class GPIOQueryPinAction : public QLXOLEDUtils::InputAction {
public:
    GPIOQueryPinAction(const std::string& pin, const std::string& mode, const PinCapabilities& pinCaps);
    const std::string& checkAction(int value, int64_t nowMicros) override;

    int lastValue;

private:
    const PinCapabilities& pinCaps;
};
