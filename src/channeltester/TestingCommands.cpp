/*
 * Turns the positional text arguments of a test command into the JSON configuration that
 * ChannelTester takes. A start checks the argument count, reads the interval, lets addTestKeys add
 * what the named test needs and only then calls SetupTest, so a refused command leaves the tester
 * untouched. A stop needs no arguments and goes straight to the tester.
 */
#include "channeltester/TestingCommands.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include "Sequence.h"
#include "channeltester/ChannelTester.h"

namespace {

// A whole decimal or hexadecimal number that fits an int; anything else fails the command before it changes
// anything.
bool readNumber(const std::string& text, int base, int& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on a range error but does not clear it on success, so an old value would
    // make a good number fail.
    errno = 0;
    long v = strtol(text.c_str(), &end, base);
    // The end pointer catches text without digits and text with a tail, such as 12x; the range
    // test matters where long is wider than int.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = (int)v;
    return true;
}

// The colour pattern and type code of the "RGB Chase" and "RGB Cycle" variants.
std::pair<std::string, std::string> chaseColors(const std::string& variant) {
    if (variant == "R-G-B-All")
        return {"RGBA", "FF000000FF000000FFFFFFFF"};
    if (variant == "R-G-B-None")
        return {"RGBN", "FF000000FF000000FF000000"};
    if (variant == "R-G-B-All-None")
        return {"RGBAN", "FF000000FF000000FFFFFFFF000000"};
    // Plain R-G-B and any variant not named above end up here.
    return {"RGB", "FF000000FF000000FF"};
}

// Arguments each test reads; a name not in the catalogue reads the interval, its name and the channel range.
size_t argumentsNeeded(const std::string& test) {
    // The counts cover the whole argument list, so 4 means interval, name, range and one more.
    static const std::map<std::string, size_t> counts = {
        {"RGB Chase", 4},           {"RGB Cycle", 4},        {"Custom Chase", 4},
        {"Custom Cycle", 4},        {"RGB Single Color", 4}, {"Single Channel Chase", 5},
        {"Single Channel Fill", 4}, {"Output Specific", 4},
    };
    auto it = counts.find(test);
    return it == counts.end() ? 3 : it->second;
}

void setFill(Json::Value& config, int c1, int c2, int c3) {
    config["mode"] = "RGBFill";
    config["color1"] = c1;
    config["color2"] = c2;
    config["color3"] = c3;
}

// Fills the keys of the named test; false when a number does not read.
bool addTestKeys(const std::vector<std::string>& args, Json::Value& config) {
    const std::string& test = args[1];
    int a = 0, b = 0;
    if (test == "RGB Chase" || test == "RGB Cycle") {
        std::string mode = test == "RGB Chase" ? "RGBChase" : "RGBCycle";
        auto [code, colors] = chaseColors(args[3]);
        config["mode"] = mode;
        config["subMode"] = mode + "-" + code;
        config["colorPattern"] = colors;
    } else if (test == "Custom Chase" || test == "Custom Cycle") {
        std::string mode = test == "Custom Chase" ? "RGBChase" : "RGBCycle";
        config["mode"] = mode;
        config["subMode"] = mode + "-RGBCustom";
        config["colorPattern"] = args[3];
    } else if (test == "RGB Single Color") {
        // The first character is skipped, so #FF8000 reads as hexadecimal FF8000. Empty text is
        // passed on whole, because substr(1) would throw on it, and readNumber then refuses it.
        if (!readNumber(args[3].substr(args[3].empty() ? 0 : 1), 16, a))
            return false;
        // FF8000 splits into 255, 128 and 0.
        setFill(config, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    } else if (test == "Single Channel Chase") {
        if (!readNumber(args[3], 10, a) || !readNumber(args[4], 10, b))
            return false;
        config["mode"] = "SingleChase";
        config["chaseValue"] = a;
        config["chaseSize"] = b;
    } else if (test == "Single Channel Fill") {
        if (!readNumber(args[3], 10, a))
            return false;
        setFill(config, a, a, a);
    } else if (test == "Output Specific") {
        if (!readNumber(args[3], 10, a))
            return false;
        config["mode"] = "Outputs";
        config["outputs"] = args[2];
        config["type"] = a;
    }
    return true;
}

} // namespace

StartTestingCommand::StartTestingCommand() : Command("Test Start") {
    CommandArg interval("UpdateInterval", "int", "Update Interval (ms)");
    interval.min = 100;
    interval.max = 10000;
    interval.defaultValue = "1000";
    args.push_back(interval);
    CommandArg pattern("TestPattern", "subcommand", "Test Pattern");
    pattern.contentListUrl = "api/qlxd/testing/tests/";
    args.push_back(pattern);
}

// The parameter hides the member args, which only describes the arguments to user interfaces.
std::unique_ptr<Command::Result> StartTestingCommand::run(const std::vector<std::string>& args) {
    // The size test for 2 has to come first, since args[1] is read to find the test's own count.
    if (args.size() < 2 || args.size() < argumentsNeeded(args[1]))
        return std::make_unique<ErrorResult>("Test Start needs more arguments");
    Json::Value config;
    int interval = 0;
    if (!readNumber(args[0], 10, interval))
        return std::make_unique<ErrorResult>("Invalid number in the Test Start arguments");
    config["enabled"] = 1;
    config["cycleMS"] = interval;
    config["colorPattern"] = "";
    if (!addTestKeys(args, config))
        return std::make_unique<ErrorResult>("Invalid number in the Test Start arguments");
    // Output Specific has already stored args[2] under outputs, so it gets no channel set; for the
    // rest, empty text or * stands for the whole channel range.
    if (args[1] != "Output Specific")
        config["channelSet"] = args[2].empty() || args[2] == "*" ? "1-" + std::to_string(QLXD_MAX_CHANNELS) : args[2];
    config["channelSetType"] = "channelRange";
    ChannelTester::INSTANCE.SetupTest(config);
    return std::make_unique<Result>("Started");
}

StopTestingCommand::StopTestingCommand() : Command("Test Stop") {}

std::unique_ptr<Command::Result> StopTestingCommand::run(const std::vector<std::string>&) {
    ChannelTester::INSTANCE.StopTest();
    return std::make_unique<Result>("Stopped");
}
