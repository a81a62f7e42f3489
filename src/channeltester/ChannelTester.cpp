/*
 * Holds the one running test pattern and lets HTTP requests, commands and the output thread share
 * it. A configuration that parses ends up in trySetupTest, which takes testLock and either stops
 * the pattern or starts or updates one. OverlayTestData takes the same lock to draw the pattern
 * over a frame, so a configuration and a frame never touch it at once. setTest is the single place
 * where the pattern is swapped, which keeps the testing flag in step for readers without the lock.
 * The GET side also describes the available tests and their arguments.
 */
#include "channeltester/ChannelTester.h"

#include <chrono>
#include <thread>

#include "MainLoopWake.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "channeltester/OutputTester.h"
#include "channeltester/TestPatternRGBChase.h"
#include "channeltester/TestPatternRGBCycle.h"
#include "channeltester/TestPatternRGBFill.h"
#include "channeltester/TestPatternSingleChase.h"
#include "channeltester/TestingCommands.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"

ChannelTester ChannelTester::INSTANCE;

namespace {

// The time a stopped test draws zeros over its channels before it goes.
constexpr auto BLANKING_WAIT = std::chrono::milliseconds(150);

// A mode without a pattern gives null, which startLocked turns into the result 0. These are the
// configuration's "mode" values, not the display names in TEST_NAMES.
std::unique_ptr<TestPatternBase> createPattern(const std::string& mode) {
    if (mode == "RGBCycle")
        return std::make_unique<TestPatternRGBCycle>();
    if (mode == "RGBChase")
        return std::make_unique<TestPatternRGBChase>();
    if (mode == "RGBFill")
        return std::make_unique<TestPatternRGBFill>();
    if (mode == "SingleChase")
        return std::make_unique<TestPatternSingleChase>();
    if (mode == "Outputs")
        return std::make_unique<OutputTester>();
    return nullptr;
}

// Each name here needs a branch in testArgs, or asking for its arguments answers 400.
const char* const TEST_NAMES[] = {"RGB Chase",           "RGB Cycle",        "Custom Chase",
                                  "Custom Cycle",        "RGB Single Color", "Single Channel Chase",
                                  "Single Channel Fill", "Output Specific"};

Json::Value testArg(const std::string& name, const std::string& description, const std::string& type) {
    Json::Value arg;
    arg["name"] = name;
    arg["description"] = description;
    arg["type"] = type;
    arg["optional"] = false;
    return arg;
}

Json::Value withDefault(Json::Value arg, const std::string& value) {
    arg["default"] = value;
    return arg;
}

Json::Value valueArg() {
    Json::Value arg = withDefault(testArg("Value", "Value", "range"), "255");
    arg["min"] = 0;
    arg["max"] = 255;
    return arg;
}

Json::Value chaseTypeArg(const std::string& name, const std::string& description) {
    Json::Value arg = testArg(name, description, "string");
    for (const char* c : {"R-G-B", "R-G-B-All", "R-G-B-None", "R-G-B-All-None"})
        arg["contents"].append(c);
    return arg;
}

// "--ALL--" comes first and is the default; OutputTester::Init turns it into an empty set, which
// selects every output.
Json::Value outputSpecificArgs() {
    Json::Value args(Json::arrayValue);
    Json::Value types = withDefault(testArg("OutputTypes", "Output Types", "string"), "--ALL--");
    types["allowBlanks"] = false;
    types["contents"].append("--ALL--");
    for (const auto& t : GetOutputTypes())
        types["contents"].append(t);
    args.append(types);
    Json::Value testType = withDefault(testArg("TestType", "Test Type", "range"), "1");
    testType["min"] = 1;
    testType["max"] = 2;
    args.append(testType);
    return args;
}

// The argument descriptions of a test; false for a name not in the catalogue.
bool testArgs(const std::string& test, Json::Value& args) {
    if (test == "Output Specific") {
        args = outputSpecificArgs();
        return true;
    }
    args = Json::Value(Json::arrayValue);
    Json::Value range = testArg("ChannelRange", "Channel Range/Model", "datalist");
    range["allowBlanks"] = false;
    range["contentListUrl"] = "api/models?simple=true";
    range["contents"].append(GetOutputRangesAsString(false, true));
    args.append(range);
    if (test == "RGB Chase") {
        args.append(chaseTypeArg("ChaseType", "Chase Type"));
    } else if (test == "RGB Cycle") {
        args.append(chaseTypeArg("CycleType", "Cycle Type"));
    } else if (test == "Custom Chase" || test == "Custom Cycle") {
        args.append(withDefault(testArg("Pattern", "Pattern", "string"), "FF000000FF000000FF"));
    } else if (test == "RGB Single Color") {
        args.append(withDefault(testArg("Color", "Color", "color"), "#FFFFFF"));
    } else if (test == "Single Channel Chase") {
        args.append(valueArg());
        Json::Value size = withDefault(testArg("ChaseSize", "Chase Size", "int"), "2");
        size["min"] = 2;
        size["max"] = 10;
        args.append(size);
    } else if (test == "Single Channel Fill") {
        args.append(valueArg());
    } else {
        return false;
    }
    return true;
}

std::shared_ptr<httpserver::http_response> jsonReply(const Json::Value& value, int code = 200) {
    return std::make_shared<httpserver::string_response>(SaveJsonToString(value, ""), code, "application/json");
}

Json::Value envelope(const std::string& status, int code, const std::string& message) {
    Json::Value result;
    result["Status"] = status;
    result["respCode"] = code;
    result["Message"] = message;
    return result;
}

} // namespace

ChannelTester::ChannelTester() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "ChannelTester::ChannelTester()\n");
}

// Taking the lock lets a frame or a configuration in progress finish before the pattern is
// destroyed.
ChannelTester::~ChannelTester() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "ChannelTester::~ChannelTester()\n");
    std::lock_guard<std::mutex> lock(testLock);
    setTest(nullptr);
}

// Call with testLock held. The previous pattern is destroyed here, and the flag is set before the
// wake so that the loop already sees a test when it looks.
void ChannelTester::setTest(std::unique_ptr<TestPatternBase> test) {
    testPattern = std::move(test);
    testing = testPattern != nullptr;
    if (testing)
        MainLoopWake::INSTANCE.Wake(); // the loop starts the output thread for it
}

// The stopped test blanks its channels for a while with the lock released, so the output thread can draw it. A
// test set up in that time may have replaced or re-enabled it: only the same, still disabled test is removed.
int ChannelTester::stopLocked(std::unique_lock<std::mutex>& lock) {
    if (!testPattern)
        return 0;
    // The disabled pattern stays installed, and the base class then writes zeros over its channel
    // ranges instead of test data.
    testPattern->enabled = 0;
    uint64_t serial = testSerial;
    lock.unlock();
    std::this_thread::sleep_for(BLANKING_WAIT);
    lock.lock();
    // If test 4 is being stopped and another mode starts meanwhile, testSerial is 5 and the new
    // test stays. The same test configured again keeps serial 4 but has enabled set to 1 by Init,
    // so both checks are needed.
    if (testPattern && testSerial == serial && !testPattern->enabled)
        setTest(nullptr);
    return 0;
}

// Call with testLock held. A pattern whose name matches the mode is updated in place, so sending
// an RGBChase its unchanged configuration again does not restart the chase. Any other pattern is
// removed before the new mode is looked up, so an unknown mode also ends the running test.
int ChannelTester::startLocked(const Json::Value& config) {
    std::string mode = config["mode"].asString();
    if (testPattern && testPattern->patternName != mode)
        setTest(nullptr);
    if (testPattern) {
        int result = testPattern->Init(config);
        if (!result)
            setTest(nullptr);
        return result;
    }
    std::unique_ptr<TestPatternBase> test = createPattern(mode);
    if (!test)
        return 0;
    // The new pattern is installed only once Init has succeeded. If Init throws, the local pointer
    // frees it and no test is left running.
    int result = test->Init(config);
    if (result) {
        testSerial++;
        setTest(std::move(test));
    }
    return result;
}

bool ChannelTester::trySetupTest(const Json::Value& config, int& result, std::string& error) {
    std::unique_lock<std::mutex> lock(testLock);
    try {
        // A missing "enabled" reads as null, which converts to 0 and stops the test. A value such
        // as "yes" cannot be converted, so asInt throws and the handler reports it. The lock is a
        // unique_lock because stopLocked releases it while it waits.
        result = config["enabled"].asInt() == 0 ? stopLocked(lock) : startLocked(config);
    } catch (const Json::Exception& e) {
        error = e.what();
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Invalid test configuration: %s\n", error.c_str());
        return false;
    }
    configText = SaveJsonToString(config, "");
    return true;
}

int ChannelTester::SetupTest(const Json::Value& config) {
    int result = 0;
    std::string error;
    return trySetupTest(config, result, error) ? result : 0;
}

int ChannelTester::SetupTest(std::string text) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ChannelTester::SetupTest()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "     %s\n", text.c_str());
    Json::Value config;
    if (!LoadJsonFromString(text, config)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error parsing Test Pattern config string: '%s'\n", text.c_str());
        return 0;
    }
    return SetupTest(config);
}

// Takes the same path as a configuration that disables the test, so the caller waits out the
// blanking time when a pattern is installed.
void ChannelTester::StopTest() {
    Json::Value config;
    config["enabled"] = 0;
    SetupTest(config);
}

void ChannelTester::OverlayTestData(char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "ChannelTester::OverlayTestData()\n");
    std::lock_guard<std::mutex> lock(testLock);
    if (testPattern)
        testPattern->OverlayTestData(channelData);
}

std::string ChannelTester::GetConfig() {
    std::lock_guard<std::mutex> lock(testLock);
    // configText can hold a configuration that led to no pattern, such as one with an unknown
    // mode, so the pattern itself decides first.
    if (!testPattern)
        return "{ \"enabled\": 0 }";
    return configText;
}

void ChannelTester::RegisterCommands() {
    CommandManager::INSTANCE.addCommand(new StartTestingCommand());
    CommandManager::INSTANCE.addCommand(new StopTestingCommand());
}

std::shared_ptr<httpserver::http_response> ChannelTester::render_GET(const httpserver::http_request& req) {
    std::vector<std::string> pieces = req.get_path_pieces();
    // The path is told apart by its number of pieces: "/qlxd/testing" has two and answers the
    // current configuration, a third piece lists the tests, and a fourth names the test whose
    // arguments are wanted. Other lengths answer JSON null.
    if (pieces.size() == 2) {
        Json::Value result = envelope("OK", 200, "");
        result["config"] = LoadJsonFromString(GetConfig());
        return jsonReply(result);
    }
    if (pieces.size() == 3) {
        Json::Value names(Json::arrayValue);
        for (const char* name : TEST_NAMES)
            names.append(name);
        return jsonReply(names);
    }
    if (pieces.size() == 4) {
        Json::Value result;
        if (!testArgs(pieces[3], result["args"]))
            return std::make_shared<httpserver::string_response>("Test Pattern " + pieces[3] + " not found", 400,
                                                                 "text/plain");
        return jsonReply(result);
    }
    return jsonReply(Json::Value());
}

std::shared_ptr<httpserver::http_response> ChannelTester::render_POST(const httpserver::http_request& req) {
    const std::string& text = req.get_content();
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ChannelTester::SetupTest()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "     %s\n", text.c_str());
    Json::Value config;
    int result = 0;
    std::string error;
    if (!LoadJsonFromString(text, config)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error parsing Test Pattern config string: '%s'\n", text.c_str());
    } else if (!trySetupTest(config, result, error)) {
        // The 400 is passed twice: envelope puts it in the body, jsonReply sets the HTTP status.
        // trySetupTest is called directly because SetupTest would drop the error text.
        return jsonReply(envelope("ERROR", 400, "Invalid test configuration: " + error), 400);
    }
    return jsonReply(envelope("OK", 200, result ? "Test Mode Activated" : "Test Mode Deactivated"));
}
