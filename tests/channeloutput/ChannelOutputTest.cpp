#include <gtest/gtest.h>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "jsonutils.h"

// Named outside any anonymous namespace: its run-time type name is part of a test.
class ProbeOutput : public ChannelOutput {
public:
    using ChannelOutput::ChannelOutput;
    int SendData(unsigned char*) override { return 0; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>&) override {}
    unsigned int count() const { return channelCount; }
    const std::string& type() const { return configuredType; }
};

namespace {

TEST(ChannelOutput, InitTakesTheTypeAndACountOfMinusOneMeansNone) {
    ProbeOutput all(0, (unsigned int)-1);
    EXPECT_EQ(all.Init(LoadJsonFromString(R"({"type":"Probe"})")), 1);
    EXPECT_EQ(all.count(), 0u);
    EXPECT_EQ(all.type(), "Probe");
    ProbeOutput some(4, 12);
    EXPECT_EQ(some.Init(LoadJsonFromString(R"({"type":7,"base":{"gpios":"not a list"}})")), 1);
    EXPECT_EQ(some.count(), 12u);
    EXPECT_EQ(some.type(), "7");
    EXPECT_EQ(some.GetOutputType(), "ProbeOutput");
    EXPECT_EQ(some.Close(), 1);
}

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
        EXPECT_EQ(o.ConvertToCSV(entry), c.csv) << c.entry;
        EXPECT_EQ(ChannelOutputJSON2CSV(entry), c.csv) << c.entry;
    }
}

} // namespace
