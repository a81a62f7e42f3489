// The effect, remap, sub-playlist and plugin entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ChannelOutputThread.h"
#include "PlaylistFixture.h"
#include "Sequence.h"
#include "TestSupport.h"
#include "channeloutput/processors/OutputProcessors.h"
#include "channeloutput/processors/RemapOutputProcessor.h"
#include "effects.h"
#include "jsonutils.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistEntryEffect.h"
#include "playlist/PlaylistEntryRemap.h"
#include "settings.h"

namespace {

// A parse failure is recorded with its text but does not end the test, so the caller goes on with
// whatever the value holds.
Json::Value parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(LoadJsonFromString(text, v)) << text;
    return v;
}

// A one-frame ".eseq" effect of 8 channels from channel 1.
void writeEffect(const std::string& name) {
    // The file comes to 28 bytes: these 8, three 32-bit numbers and 8 channel bytes of value 1.
    std::vector<uint8_t> bytes = {'E', 'S', 'E', 'Q', 0, 0, 0, 0};
    // Each number is written low byte first whatever the byte order of the host, so 8 becomes 8,
    // 0, 0, 0.
    for (uint32_t v : {8u, 1u, 8u})
        for (int i = 0; i < 4; i++)
            bytes.push_back((uint8_t)(v >> (8 * i)));
    bytes.insert(bytes.end(), 8, 1);
    std::filesystem::create_directories(getQLXMediaDir("/effects"));
    WriteWholeFile(getQLXMediaDir("/effects/" + name + ".eseq"), std::string(bytes.begin(), bytes.end()));
}

// Lists the active remaps as text, in the order of the processor list, so that one comparison
// covers all five values. Three channels copied twice from 0 to 100 without reversal read
// "0>100x3*2r0". The numbers are the processor's own, which count from 0 where the JSON counts
// from 1.
std::vector<std::string> remaps() {
    std::vector<std::string> found;
    outputProcessors.find([&](OutputProcessor* p) {
        // The cast below is unchecked, so this type test is what keeps other kinds of processor
        // out of it.
        if (p->getType() == 1) {
            auto* r = static_cast<RemapOutputProcessor*>(p);
            found.push_back(std::to_string(r->getSource()) + ">" + std::to_string(r->getDestination()) + "x" +
                            std::to_string(r->getCount()) + "*" + std::to_string(r->getLoops()) + "r" +
                            std::to_string(r->getReverse()));
        }
        // Returning false for every processor keeps the walk going to the end; returning true
        // would claim a match and could hide later remaps.
        return false;
    });
    return found;
}

// Cleans up what these entries leave in process-wide state. An effect or a remap outlives the
// entry that started it, so dropping the entry is not enough.
class SimpleEntries : public PlaylistFixture {
protected:
    void TearDown() override {
        StopAllEffects();
        // Effects start the channel-output thread; it must not outlive the test.
        StopChannelOutputThread();
        // The list is global. A remap left here would appear in remaps() of the next test, and one
        // of them expects an empty list.
        outputProcessors.removeAll();
        PlaylistFixture::TearDown();
    }
};

// An effect entry only launches its effect: it plays after StartPlaying and is finished by the
// first Process, with or without "blocking" and "repeat". An unknown effect is found out at the
// start, not by Init.
TEST_F(SimpleEntries, EffectsStartAndFinishOnTheFirstProcessBlockingOrNot) {
    writeEffect("blink");
    for (const char* json : {R"({"type":"effect","effectName":"blink","blocking":1,"repeat":1})",
                             R"({"type":"effect","effectName":"blink"})"}) {
        Json::Value config = parse(json);
        auto entry = Playlist::CreateEntry(nullptr, config);
        ASSERT_TRUE(entry) << json;
        EXPECT_EQ(entry->StartPlaying(), 1) << json;
        EXPECT_TRUE(entry->IsPlaying()) << json;
        entry->Process();
        EXPECT_TRUE(entry->IsFinished()) << json;
        // The effect goes on running in the background.
        EXPECT_TRUE(IsEffectRunning()) << json;
        // Without this the effect of the first round would still be running and would satisfy the
        // IsEffectRunning check of the second.
        StopAllEffects();
    }
    Json::Value config = parse(R"({"type":"effect","effectName":"none-such","startChannel":5})");
    PlaylistEntryEffect missing(nullptr);
    ASSERT_TRUE(missing.Init(config));
    // A failed start returns 0 and leaves the entry finished, so a playlist would not wait for it.
    // The configured start channel is still reported as given.
    EXPECT_EQ(missing.StartPlaying(), 0);
    EXPECT_TRUE(missing.IsFinished());
    EXPECT_EQ(missing.GetConfig()["startChannel"].asInt(), 5);
}

// The cases build on each other: "after" is the whole list once this case and those before it have
// run, so their order matters. Source 1 and destination 101 are stored as 0 and 100 but reported
// as 1 and 101. A 0 in the JSON is taken as channel 1, hence stored as 0 and reported as 1.
TEST_F(SimpleEntries, RemapsAreAddedAndRemovedByTheirFiveValues) {
    struct Case {
        const char* json;
        std::vector<std::string> after;
        int reportedSource;
        int reportedDestination;
    } cases[] = {
        {R"({"type":"remap","action":"add","source":1,"destination":101,"count":3,"loops":2})",
         {"0>100x3*2r0"},
         1,
         101},
        {R"({"type":"remap","action":"add","source":0,"destination":0,"count":1,"loops":1,"reverse":1})",
         {"0>100x3*2r0", "0>0x1*1r1"},
         1,
         1},
        // Differs in the reverse flag only: nothing matches, nothing changes.
        {R"({"type":"remap","action":"remove","source":1,"destination":101,"count":3,"loops":2,"reverse":1})",
         {"0>100x3*2r0", "0>0x1*1r1"},
         1,
         101},
        {R"({"type":"remap","action":"remove","source":1,"destination":101,"count":3,"loops":2})",
         {"0>0x1*1r1"},
         1,
         101},
        {R"({"type":"remap","action":"other","source":7,"destination":8,"count":1,"loops":1})", {"0>0x1*1r1"}, 7, 8},
        // Past the end of the channel buffer: refused by the processor list.
        {R"({"type":"remap","action":"add","source":1,"destination":8388608,"count":2,"loops":1})",
         {"0>0x1*1r1"},
         1,
         8388608},
    };
    for (const auto& c : cases) {
        Json::Value config = parse(c.json);
        auto entry = Playlist::CreateEntry(nullptr, config);
        ASSERT_TRUE(entry) << c.json;
        // The start reports 1 even when a removal matches nothing, the action is unknown or the
        // add is refused. What really happened shows in the list alone.
        EXPECT_EQ(entry->StartPlaying(), 1) << c.json;
        // A remap does its work in StartPlaying, so it is finished without a single Process.
        EXPECT_TRUE(entry->IsFinished()) << c.json;
        EXPECT_EQ(remaps(), c.after) << c.json;
        Json::Value reported = entry->GetConfig();
        EXPECT_EQ(reported["source"].asInt(), c.reportedSource) << c.json;
        EXPECT_EQ(reported["destination"].asInt(), c.reportedDestination) << c.json;
    }
}

// Here the source is too far: 8388608 is stored as 8388607, and four channels from there would run
// up to 8388610. The refusal must leave the list empty and say so in the log.
TEST_F(SimpleEntries, ARemapOutsideTheBufferIsLogged) {
    LogCapture log;
    Json::Value config =
        parse(R"({"type":"remap","action":"add","source":8388608,"destination":1,"count":4,"loops":1})");
    auto entry = Playlist::CreateEntry(nullptr, config);
    ASSERT_TRUE(entry);
    entry->StartPlaying();
    EXPECT_TRUE(remaps().empty());
    EXPECT_NE(log.Text().find("not added"), std::string::npos) << log.Text();
}

// Required keys are checked by Init, so CreateEntry hands back nothing for these configs. A value
// of the wrong type counts as missing, as with the numeric effect name.
TEST_F(SimpleEntries, MissingOrWronglyTypedKeysFailInitWithoutThrowing) {
    LogCapture log;
    for (const char* json : {
             R"({"type":"effect"})",
             R"({"type":"effect","effectName":7})",
             R"({"type":"remap","source":1,"destination":1,"count":1,"loops":1})",
             R"({"type":"remap","action":"add","destination":1,"count":1,"loops":1})",
             R"({"type":"remap","action":"add","source":1,"count":1,"loops":1})",
             R"({"type":"remap","action":"add","source":1,"destination":1,"loops":1})",
             R"({"type":"remap","action":"add","source":1,"destination":1,"count":1})",
         }) {
        Json::Value config = parse(json);
        EXPECT_FALSE(Playlist::CreateEntry(nullptr, config)) << json;
    }
    // Each of the five remap configs above lacks one of these keys. The capture spans all of them,
    // so this shows that every message was written, not which config caused it.
    for (const char* key : {"action", "source", "destination", "count", "loops"})
        EXPECT_NE(log.Text().find(std::string("Missing ") + key + " entry"), std::string::npos) << key;
    // Values of the wrong kind read as nothing rather than throwing.
    for (const char* json : {
             R"({"type":"remap","action":["add"],"source":"x","destination":{},"count":[],"loops":null})",
             R"({"type":"effect","effectName":"e","startChannel":"a","repeat":{},"blocking":[1]})",
             R"({"type":"playlist","name":5,"playlist":"text"})",
             R"({"type":"branch","branchTest":{},"startTime":5,"compInfo":[],"trueNextItem":{},"iterationCount":"x"})",
             R"({"type":"url","url":5,"method":[],"data":{}})",
             R"({"type":"dynamic","subType":["file"],"drainQueue":"x","dataFile":{},"pluginHost":5})",
         }) {
        Json::Value config = parse(json);
        // Only the absence of an exception is checked; whether an entry comes back is left open.
        EXPECT_NO_THROW(Playlist::CreateEntry(nullptr, config)) << json;
    }
}

TEST_F(SimpleEntries, ANamedSubPlaylistBeatsTheInlineOneAndAnEmptyNameUsesIt) {
    WritePlaylist("inner", MakePlaylist("inner", Entries({}), Entries({Mark("stored")}), Entries({})));
    Json::Value inlinePlaylist = MakePlaylist("inline", Entries({}), Entries({Mark("inline")}), Entries({}));
    for (const char* name : {"inner", ""}) {
        // The recorded calls belong to the fixture, so the first round's marks would otherwise be
        // compared again in the second.
        calls.clear();
        Json::Value sub;
        sub["type"] = "playlist";
        sub["name"] = name;
        sub["playlist"] = inlinePlaylist;
        // The outer playlist is written again in each round because the sub-playlist's name is
        // part of it.
        WritePlaylist("outer",
                      MakePlaylist("outer", Entries({}), Entries({Mark("before"), sub, Mark("after")}), Entries({})));
        ASSERT_TRUE(Player::INSTANCE.StartPlaylist("outer", 0));
        ASSERT_TRUE(RunUntilIdle());
        std::string inner = *name ? "Mark(stored)" : "Mark(inline)";
        EXPECT_EQ(calls, (Calls{"Mark(before)", inner, "Mark(after)"})) << name;
    }
}

// The inner playlist is held in its pause when the stop comes, so neither "inner end" nor "after"
// may be marked.
TEST_F(SimpleEntries, StoppingTheOuterPlaylistStopsTheInnerOneAtOnce) {
    WritePlaylist("inner", MakePlaylist("inner", Entries({}), Entries({Pause(30), Mark("inner end")}), Entries({})));
    Json::Value sub;
    sub["type"] = "playlist";
    sub["name"] = "inner";
    WritePlaylist("outer", MakePlaylist("outer", Entries({}), Entries({sub, Mark("after")}), Entries({})));
    ASSERT_TRUE(Player::INSTANCE.StartPlaylist("outer", 0));
    RunFor(50);
    ASSERT_TRUE(Player::INSTANCE.IsPlaying());
    EXPECT_EQ(Player::INSTANCE.GetConfig()["mainPlaylist"][0]["name"].asString(), "inner");
    Player::INSTANCE.StopNow(0);
    EXPECT_FALSE(Player::INSTANCE.IsPlaying());
    // Runs the engine a little longer, so that an entry wrongly started after the stop would get
    // the chance to leave a mark.
    RunFor(20);
    EXPECT_TRUE(calls.empty());
}

// The playlist contains itself, so only a limit on the depth can end it. Two levels give in, in,
// out, out. The level that is refused marks nothing, and the levels above it must still play their
// lead-out.
TEST_F(SimpleEntries, APlaylistThatPlaysItselfIsRefusedAfterAFewLevels) {
    for (bool pauseFirst : {false, true}) {
        LogCapture log;
        calls.clear();
        Json::Value self;
        self["type"] = "playlist";
        self["name"] = "self";
        // Both shapes are tried: the nested entry reached straight after a mark, and reached after
        // a pause of zero length.
        Json::Value main = pauseFirst ? Entries({Pause(0), Mark("in"), self}) : Entries({Mark("in"), self});
        WritePlaylist("self", MakePlaylist("self", Entries({}), main, Entries({Mark("out")})));
        ASSERT_TRUE(Player::INSTANCE.StartPlaylist("self", 0));
        ASSERT_TRUE(RunUntilIdle());
        // Every level marks once on the way in and once on the way out.
        ASSERT_GE(calls.size(), 4u);
        // Two marks a level make this a limit of ten levels, while the lower bound of 4 asks for
        // at least one real nesting.
        EXPECT_LE(calls.size(), 20u);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Mark(in)"),
                  std::count(calls.begin(), calls.end(), "Mark(out)"));
        EXPECT_NE(log.Text().find("nested"), std::string::npos);
    }
}

// Unlike the effect entry, this one is not finished by Process; it takes Stop to end it. The
// config names no plugin, and the entry is created all the same.
TEST_F(SimpleEntries, APluginEntryPlaysUntilStopped) {
    Json::Value config = parse(R"({"type":"plugin"})");
    auto entry = Playlist::CreateEntry(nullptr, config);
    ASSERT_TRUE(entry);
    entry->StartPlaying();
    entry->Process();
    EXPECT_TRUE(entry->IsPlaying());
    entry->Stop();
    EXPECT_TRUE(entry->IsFinished());
    EXPECT_EQ(entry->GetConfig()["type"].asString(), "plugin");
}

} // namespace
