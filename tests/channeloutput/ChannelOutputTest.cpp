/*
 * Checks what the base class of channel outputs does for its subclasses: taking over the
 * configuration, turning an entry into a CSV line and setting up the GPIO pins listed under
 * "base". A probe subclass makes the state left by Init readable, and a fake pin provider records
 * the calls Init makes on pins. The provider and the log file are process-wide, so the GPIO test
 * installs both and detaches them again before its local objects end.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "jsonutils.h"
#include "log.h"
#include "pins/PinCapabilities.h"

// Named outside any anonymous namespace: its run-time type name is part of a test.
class ProbeOutput : public ChannelOutput {
public:
    using ChannelOutput::ChannelOutput;
    // The two overrides do nothing; they are there so that the class can be instantiated.
    int SendData(unsigned char*) override { return 0; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>&) override {}
    unsigned int count() const { return channelCount; }
    const std::string& type() const { return configuredType; }
};

namespace {

// A count of -1 arrives as 4294967295 in the unsigned parameter, and Init turns it into 0
// channels; other counts stay as they are.
TEST(ChannelOutput, InitTakesTheTypeAndACountOfMinusOneMeansNone) {
    ProbeOutput all(0, (unsigned int)-1);
    EXPECT_EQ(all.Init(LoadJsonFromString(R"({"type":"Probe"})")), 1);
    EXPECT_EQ(all.count(), 0u);
    EXPECT_EQ(all.type(), "Probe");
    ProbeOutput some(4, 12);
    // A numeric type is kept as its text "7", and a "gpios" value that is no list is passed over
    // without failing Init. GetOutputType answers with the class name, not the configured type.
    EXPECT_EQ(some.Init(LoadJsonFromString(R"({"type":7,"base":{"gpios":"not a list"}})")), 1);
    EXPECT_EQ(some.count(), 12u);
    EXPECT_EQ(some.type(), "7");
    EXPECT_EQ(some.GetOutputType(), "ProbeOutput");
    EXPECT_EQ(some.Close(), 1);
}

// The line holds enabled, type, start channel and count, then the keys and values in alphabetical
// order. Missing start and count become 1, and a missing "enabled" becomes 0. An entry without a
// type, or one that is no object, gives an empty string.
TEST(ChannelOutput, CSVLine) {
    struct Case {
        const char* entry;
        const char* csv;
    } cases[] = {
        {R"({"type":"X","enabled":1})", "1,X,1,1,enabled=1;type=X"},
        {R"({"enabled":1})", ""},
        {R"({"type":"UDP","startChannel":5,"channelCount":10,"flag":true,"base":{"gpios":[]}})",
         "0,UDP,5,10,base={\"gpios\":[]};channelCount=10;flag=true;startChannel=5;type=UDP"},
        {"[1,2]", ""},
    };
    ProbeOutput o(0, 1);
    for (const auto& c : cases) {
        Json::Value entry = LoadJsonFromString(c.entry);
        // The member and the free function have to agree on every entry.
        EXPECT_EQ(o.ConvertToCSV(entry), c.csv) << c.entry;
        EXPECT_EQ(ChannelOutputJSON2CSV(entry), c.csv) << c.entry;
    }
}

// Every pin name but "-none-" is one pin that records how it is configured and driven.
class RecordingPins : public PinCapabilitiesProvider {
public:
    class Pin : public PinCapabilitiesFluent<Pin> {
    public:
        explicit Pin(std::vector<std::string>& calls) : PinCapabilitiesFluent<Pin>("P9-12", 60), m_calls(calls) {}
        // The pin interface is const, so calls are recorded through a reference to a list the
        // provider owns.
        int configPin(const std::string& mode, bool out) const override {
            m_calls.push_back("config " + mode + (out ? " out" : " in"));
            return 0;
        }
        void setValue(bool v) const override { m_calls.push_back(v ? "high" : "low"); }
        bool getValue() const override { return false; }
        bool setupPWM(int) const override { return false; }
        void setPWMValue(int) const override {}
        bool supportPWM() const override { return false; }

    private:
        std::vector<std::string>& m_calls;
    };

    void Init() override {}
    const PinCapabilities& getPinByName(const std::string& name) override {
        // The cast gives both branches the same base type, so the expression yields a reference to
        // the existing pin and not a copy.
        return name == "-none-" ? static_cast<const PinCapabilities&>(NULL_PIN_INSTANCE) : pin;
    }
    const PinCapabilities& getPinByGPIO(int) override { return NULL_PIN_INSTANCE; }
    const PinCapabilities& getPinByUART(const std::string&) override { return NULL_PIN_INSTANCE; }
    std::vector<std::string> getPinNames() override { return {}; }

    // Declared before the pin, which holds a reference to it: members are constructed in this
    // order and destroyed in reverse.
    std::vector<std::string> calls;
    Pin pin{calls};
};

// A value is written only to output pins, and a value other than 0 or 1, such as 2, is logged
// after the pin was configured. An unknown direction is logged before anything touches the pin. A
// pwm pin without a direction is configured as an output, while a missing mode or an unknown pin
// leads to no calls.
TEST(ChannelOutput, BaseGpiosAreConfigured) {
    struct Case {
        const char* gpio;
        std::vector<std::string> calls;
        const char* logged;
    } cases[] = {
        {R"({"pin":"P9-12","mode":"gpio","direction":"out","value":1})", {"config gpio out", "high"}, ""},
        {R"({"pin":"P9-12","mode":"gpio_pu","direction":"in"})", {"config gpio_pu in"}, ""},
        {R"({"pin":"P9-12","mode":"gpio","direction":"out","value":2})",
         {"config gpio out"},
         "Invalid pin value of '2' on GPIO pin P9-12"},
        {R"({"pin":"P9-12","mode":"gpio_pd","direction":"up","value":1})",
         {},
         "Invalid pin direction of 'up' on GPIO pin P9-12"},
        {R"({"pin":"P9-12","mode":"pwm"})", {"config pwm out"}, ""},
        {R"({"pin":"P9-12","direction":"out"})", {}, ""},
        {R"({"pin":"-none-","mode":"gpio","direction":"out","value":1})", {}, ""},
    };
    RecordingPins pins;
    PinCapabilities::InitGPIO("QLXTEST", &pins);
    TempDir logs;
    SetLogFile(logs.file("log").c_str(), false);
    for (const auto& c : cases) {
        pins.calls.clear();
        // Emptied for each row so that a message from an earlier row cannot satisfy this one.
        WriteWholeFile(logs.file("log"), "");
        ProbeOutput o(0, 1);
        Json::Value config = LoadJsonFromString(R"({"type":"Probe","base":{"gpios":[]}})");
        config["base"]["gpios"].append(LoadJsonFromString(c.gpio));
        EXPECT_EQ(o.Init(config), 1) << c.gpio;
        EXPECT_EQ(pins.calls, c.calls) << c.gpio;
        // An empty expected text is found in any log, so those rows are decided by the pin calls
        // alone.
        EXPECT_NE(ReadWholeFile(logs.file("log")).find(c.logged), std::string::npos) << c.gpio;
    }
    // Logging leaves the file while its temporary directory still exists.
    SetLogFile("", true);
    PinCapabilities::InitGPIO("QLXTEST", nullptr); // the recording pins end with this test
}

} // namespace
