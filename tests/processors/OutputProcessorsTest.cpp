// The processor list: loading, order, activity, ranges, ownership and refusal of processors that reach outside
// the channel buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <utility>

#include "ProcessorTestSupport.h"
#include "channeloutput/processors/BrightnessOutputProcessor.h"
#include "channeloutput/processors/OutputProcessors.h"
#include "channeloutput/processors/RemapOutputProcessor.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// Collects the ranges in the order the list reports them. Both ends are inclusive and count from
// 0, so start 3 with count 2 gives {2, 3}.
Ranges RangesOf(OutputProcessors& list) {
    Ranges r;
    list.GetRequiredChannelRanges([&](int first, int last) { r.emplace_back(first, last); });
    return r;
}

// A failed ASSERT_TRUE leaves only this helper, so the calling test goes on with the list as it
// was.
void Load(OutputProcessors& list, const std::string& json, bool clear = true) {
    Json::Value root;
    ASSERT_TRUE(LoadJsonFromString(json, root)) << json;
    list.loadFromJSON(root, clear);
}

// The channels are taken by value, so the caller's bytes stay as they are. ProcessData receives a
// bare pointer without a length, so the vector must cover the channels that the active processors
// touch.
Bytes RunList(const OutputProcessors& list, Bytes channels) {
    list.ProcessData(channels.data());
    return channels;
}

// The two blocks overlap on channel 2, which makes the order visible. Set first and dimmed second,
// it ends at 100; the other way round it ends at 200.
const std::string SET_THEN_BRIGHTNESS = R"({"outputProcessors":[
    {"type":"Set Value","active":1,"start":1,"count":2,"value":200},
    {"type":"Brightness","active":1,"start":2,"count":2,"brightness":50,"gamma":1}]})";

} // namespace

TEST(OutputProcessors, RunsActiveProcessorsInFileOrderThenAddedOnes) {
    OutputProcessors list;
    Load(list, SET_THEN_BRIGHTNESS);
    // Channel 2 is set and then dimmed; channel 3 only dimmed.
    EXPECT_EQ(RunList(list, {0, 0, 100, 7}), (Bytes{200, 100, 50, 7}));
    // The constructor takes indices from 0, so this copies channel 2 to channel 4. The result of
    // 100 proves that it runs last: before the set it would copy 0, and between the two it would
    // copy 200.
    list.addProcessor(new RemapOutputProcessor(1, 3, 1, 1, 0));
    EXPECT_EQ(RunList(list, {0, 0, 100, 7}), (Bytes{200, 100, 50, 100}));

    Load(list, R"({"outputProcessors":[
        {"type":"Brightness","active":1,"start":2,"count":2,"brightness":50,"gamma":1},
        {"type":"Set Value","active":1,"start":1,"count":2,"value":200}]})");
    EXPECT_EQ(RunList(list, {0, 0, 100, 7}), (Bytes{200, 200, 50, 7})) << "a reload replaces the added processor too";
}

// A missing "active" counts as off, just like 0. The ranges are still reported for both entries.
TEST(OutputProcessors, ProcessorWithoutActiveNeverRunsButReportsItsRange) {
    OutputProcessors list;
    Load(list, R"({"outputProcessors":[{"type":"Set Value","start":3,"count":2,"value":9},
                                       {"type":"Set Value","active":0,"start":1,"count":1,"value":9}]})");
    EXPECT_EQ(RunList(list, {1, 2, 3, 4}), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(RangesOf(list), (Ranges{{2, 3}, {0, 0}}));
}

TEST(OutputProcessors, UnknownTypesAreLoggedAndSkipped) {
    OutputProcessors list;
    LogCapture log;
    // Type names are case sensitive, so "set value" is unknown. The one valid entry still loads
    // although bad ones stand before and after it.
    Load(list, R"({"outputProcessors":[{"type":"Dimmer","active":1},
                                       {"type":"Set Value","active":1,"start":1,"count":1,"value":5},
                                       {"active":1}, 7, {"type":"set value","active":1}]})");
    EXPECT_EQ(RunList(list, {0, 0}), (Bytes{5, 0}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("Unknown OutputProcessor type: Dimmer\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Unknown OutputProcessor type: set value\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Unknown OutputProcessor type: \n"), std::string::npos) << text;
}

TEST(OutputProcessors, SingleObjectIsOneProcessorAndClearFlagDecides) {
    OutputProcessors list;
    Load(list, R"({"outputProcessors":{"type":"Set Value","active":1,"start":1,"count":1,"value":5}})");
    // With clear off the new processor joins the first one, so both values show up in the output.
    Load(list, R"({"outputProcessors":{"type":"Set Value","active":1,"start":2,"count":1,"value":6}})", false);
    EXPECT_EQ(RunList(list, {0, 0, 0}), (Bytes{5, 6, 0}));
    // Clearing does not depend on the document having processors: one without an
    // "outputProcessors" member still empties the list.
    Load(list, R"({"other":1})");
    EXPECT_EQ(RunList(list, {0, 0, 0}), (Bytes{0, 0, 0}));
    EXPECT_TRUE(RangesOf(list).empty());
}

TEST(OutputProcessors, RequiredRangesPerType) {
    OutputProcessors list;
    // Remap reports one span from the lower of its two starts to the higher start plus count times
    // loops: 10 + 3 * 2 - 1 = 15, although the source block itself ends at index 12. Reorder
    // Colors counts pixels of 3 channels, so start 4 with count 2 gives 3 to 8. Three to Four
    // counts pixels too but needs 4 output channels for each, which gives 3 to 10.
    Load(list, R"({"outputProcessors":[
        {"type":"Remap","source":11,"destination":1,"count":3,"loops":2},
        {"type":"Set Value","start":5,"count":2},
        {"type":"Brightness","start":5,"count":2},
        {"type":"Reorder Colors","start":4,"count":2},
        {"type":"Hold Value","start":5,"count":2},
        {"type":"Three to Four","start":4,"count":2},
        {"type":"Override Zero","start":5,"count":2}]})");
    EXPECT_EQ(RangesOf(list), (Ranges{{0, 15}, {4, 5}, {4, 5}, {3, 8}, {4, 5}, {3, 10}, {4, 5}}));
}

TEST(OutputProcessors, AddRemoveAndFind) {
    OutputProcessors list;
    EXPECT_FALSE(list.addProcessor(nullptr));
    auto* a = new RemapOutputProcessor(0, 1, 1, 1, 0);
    auto* b = new RemapOutputProcessor(0, 2, 1, 1, 0);
    ASSERT_TRUE(list.addProcessor(a));
    ASSERT_TRUE(list.addProcessor(b));
    EXPECT_TRUE(list.addProcessor(a)) << "adding it again keeps one entry";
    EXPECT_EQ(RangesOf(list), (Ranges{{0, 1}, {0, 2}}));

    // Builds a predicate for find. The type is tested before the cast pointer is used, so a
    // processor of another type ends the && chain before a null pointer could be read.
    auto isToChannel = [](int destination) {
        return [destination](OutputProcessor* p) {
            auto* r = dynamic_cast<RemapOutputProcessor*>(p);
            return p->getType() == 1 && r->getSource() == 0 && r->getDestination() == destination &&
                   r->getCount() == 1 && r->getLoops() == 1 && r->getReverse() == 0;
        };
    };
    EXPECT_EQ(list.find(isToChannel(2)), b);
    EXPECT_EQ(list.find(isToChannel(5)), nullptr);

    // This one lives on the stack and was never added. Removing it must leave the list alone and
    // must not delete it; the next run shows both remaps still at work.
    RemapOutputProcessor stranger(0, 3, 1, 1, 0);
    list.removeProcessor(&stranger);
    EXPECT_EQ(RunList(list, {9, 0, 0, 0}), (Bytes{9, 9, 9, 0}));

    // Removal takes b out of the list without destroying it, so the caller has to delete it.
    // Processor a still belongs to the list.
    list.removeProcessor(b);
    delete b; // handed back
    EXPECT_EQ(RunList(list, {9, 0, 0, 0}), (Bytes{9, 9, 0, 0}));
    list.removeAll();
    EXPECT_EQ(RunList(list, {9, 0, 0, 0}), (Bytes{9, 0, 0, 0}));
}

TEST(OutputProcessors, RefusesProcessorsReachingOutsideTheChannelBuffer) {
    const std::string max = std::to_string(QLXD_MAX_CHANNELS);
    const std::string pastEnd = std::to_string(QLXD_MAX_CHANNELS + 1);
    // Several entries miss the end by a single channel. Reorder Colors at start max - 4 covers 2 *
    // 3 channels and so ends one past the last, as does Three to Four at max - 6 with 2 * 4.
    // Others aim at 32-bit overflow: 65536 * 65536 wraps to 0, and taking 1 from -2147483648
    // leaves the int range. A Remap count of 0 is treated as 1, so two loops from the last channel
    // also reach too far.
    const std::vector<std::string> refused = {
        R"({"type":"Set Value","active":1,"start":0,"count":2})",
        R"({"type":"Set Value","active":1,"start":)" + pastEnd + R"(,"count":1})",
        R"({"type":"Brightness","active":1,"start":)" + max + R"(,"count":2})",
        R"({"type":"Hold Value","active":1,"start":1,"count":)" + pastEnd + "}",
        R"({"type":"Override Zero","active":1,"start":-5,"count":10})",
        R"({"type":"Reorder Colors","active":1,"start":)" + std::to_string(QLXD_MAX_CHANNELS - 4) + R"(,"count":2})",
        R"({"type":"Three to Four","active":1,"start":)" + std::to_string(QLXD_MAX_CHANNELS - 6) + R"(,"count":2})",
        R"({"type":"Three to Four","active":1,"start":1,"count":2147483647})",
        R"({"type":"Remap","active":1,"source":1,"destination":)" + max + R"(,"count":2,"loops":1})",
        R"({"type":"Remap","active":1,"source":1,"destination":1,"count":65536,"loops":65536})",
        R"({"type":"Remap","active":1,"source":)" + pastEnd + R"(,"destination":1,"count":1,"loops":1})",
        R"({"type":"Remap","active":1,"source":1,"destination":)" + max + R"(,"count":0,"loops":2})",
        R"({"type":"Set Value","active":1,"start":-2147483648,"count":2147483647})",
    };
    // A new list and log for each entry keep an earlier message from satisfying the check for a
    // later one.
    for (const auto& config : refused) {
        OutputProcessors list;
        LogCapture log;
        Load(list, R"({"outputProcessors":[)" + config + "]}");
        EXPECT_TRUE(RangesOf(list).empty()) << config;
        // The channel total is spelled out in the expected text, so this string has to change
        // together with QLXD_MAX_CHANNELS.
        EXPECT_NE(log.Text().find("reaches outside the 8388608 channels of the channel buffer; not added\n"),
                  std::string::npos)
            << config;
    }

    OutputProcessors list;
    // Processors made in code go through the same check as loaded ones. The first loop writes the
    // last channel and the second would write one past it.
    EXPECT_FALSE(list.addProcessor(new RemapOutputProcessor(0, QLXD_MAX_CHANNELS - 1, 1, 2, 0)));
    EXPECT_TRUE(RangesOf(list).empty());
}

// A remap without loops would still read one channel wherever its source lies; a brightness curve that is not a
// number has no table.
TEST(OutputProcessors, RefusesSettingsTheyCannotUse) {
    const std::string pastEnd = std::to_string(QLXD_MAX_CHANNELS + 1);
    // The last entry has no "loops" at all, which is refused in the same way as 0 or a negative
    // number.
    const std::vector<std::string> refused = {
        R"({"type":"Remap","active":1,"source":)" + pastEnd + R"(,"destination":1,"count":1,"loops":0})",
        R"({"type":"Remap","active":1,"source":-2147483648,"destination":1,"count":0,"loops":-1})",
        R"({"type":"Remap","active":1,"source":1,"destination":4,"count":3})",
    };
    for (const auto& config : refused) {
        OutputProcessors list;
        LogCapture log;
        Load(list, R"({"outputProcessors":[)" + config + "]}");
        EXPECT_TRUE(RangesOf(list).empty()) << config;
        EXPECT_NE(log.Text().find("loops must be 1 or more"), std::string::npos) << config;
    }

    Json::Value brightness = LoadJsonFromString(R"({"type":"Brightness","active":1,"start":1,"count":2})");
    // JSON text has no way to write NaN, so it is put into the parsed value and the processor is
    // built by hand.
    brightness["gamma"] = std::nan("");
    OutputProcessors list;
    LogCapture log;
    EXPECT_FALSE(list.addProcessor(new BrightnessOutputProcessor(brightness)));
    EXPECT_NE(log.Text().find("gamma is not a number; not added"), std::string::npos);
}

TEST(OutputProcessors, AcceptsProcessorsUpToTheLastChannel) {
    // Start max - 7 is index max - 8, so a block of 8 channels ends exactly on the last one. Two
    // pixels of 4 channels and 4 channels in 2 loops come to the same 8.
    const std::string lastEight = std::to_string(QLXD_MAX_CHANNELS - 7);
    OutputProcessors list;
    Load(list, R"({"outputProcessors":[
        {"type":"Set Value","active":1,"start":)" +
                   lastEight + R"(,"count":8,"value":1},
        {"type":"Three to Four","active":1,"start":)" +
                   lastEight + R"(,"count":2},
        {"type":"Remap","active":1,"source":1,"destination":)" +
                   lastEight + R"(,"count":4,"loops":2,"reverse":2},
        {"type":"Set Value","active":1,"start":0,"count":0}]})");
    // The entry with start 0 and count 0 is accepted too: it touches no channel, so its start does
    // not matter.
    EXPECT_EQ(RangesOf(list).size(), 4u);
    EXPECT_TRUE(list.addProcessor(new RemapOutputProcessor(0, QLXD_MAX_CHANNELS - 2, 1, 2, 0)));

    // The buffer has to be full size because these processors write up to the last channel.
    Bytes buffer(QLXD_MAX_CHANNELS, 3);
    list.ProcessData(buffer.data());
    // This is the channel just before the block, so a write that starts one too early would show
    // here.
    EXPECT_EQ(buffer[QLXD_MAX_CHANNELS - 9], 3);
    EXPECT_EQ(buffer[QLXD_MAX_CHANNELS - 1], 3); // the last remap copies channel 1 over the set values
}

TEST(OutputProcessors, LoadsTheMediaConfigFile) {
    std::filesystem::create_directories(getQLXMediaDir("/config"));
    const std::string path = getQLXMediaDir("/config/outputprocessors.json");
    // The list is the program's global one, so it is emptied here and again at the end to keep
    // other tests apart. The first load also relies on no configuration file being left at this
    // path.
    outputProcessors.removeAll();
    EXPECT_TRUE(outputProcessors.loadFromConfigFile()) << "no file is no error";

    WriteWholeFile(path, SET_THEN_BRIGHTNESS);
    ASSERT_TRUE(outputProcessors.loadFromConfigFile());
    EXPECT_EQ(RunList(outputProcessors, {0, 0, 100, 7}), (Bytes{200, 100, 50, 7}));
    EXPECT_EQ(RangesOf(outputProcessors), (Ranges{{0, 1}, {1, 2}}));

    LogCapture log;
    // The text breaks off inside the array. Parsing has to fail before the list is cleared, so
    // that the two processors from the previous load remain.
    WriteWholeFile(path, "{\"outputProcessors\": [");
    EXPECT_FALSE(outputProcessors.loadFromConfigFile());
    EXPECT_NE(log.Text().find("Error parsing " + path + "\n"), std::string::npos) << log.Text();
    EXPECT_EQ(RangesOf(outputProcessors).size(), 2u) << "a file that does not parse leaves the list alone";
    outputProcessors.removeAll();
}

TEST(OutputProcessors, PlaylistThreadAddsAndRemovesWhileFramesRun) {
    OutputProcessors list;
    Load(list, SET_THEN_BRIGHTNESS);
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        // 64 channels are enough for the longest reach here: the remap writes 6 * 3 channels from
        // index 8, which ends at index 25.
        Bytes buffer(64);
        while (!stop)
            list.ProcessData(buffer.data());
    });
    auto sameRemap = [](OutputProcessor* p) { return p->getType() == 1; };
    for (int i = 0; i < 2000; i++) {
        // The last argument goes through the reverse modes 0 to 3.
        list.addProcessor(new RemapOutputProcessor(0, 8, 6, 3, i % 4));
        RangesOf(list);
        // The pointer owns the processor while the list still holds it. It has to be removed
        // before the end of the pass, where it is deleted; otherwise the frame thread could run a
        // freed processor.
        std::unique_ptr<OutputProcessor> found(list.find(sameRemap));
        list.removeProcessor(found.get());
    }
    stop = true;
    // The thread uses the list and the flag by reference, so it must have ended before either goes
    // out of scope.
    frames.join();
    EXPECT_EQ(RangesOf(list).size(), 2u);
}
