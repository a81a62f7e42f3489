/*
 * Tests how PlaylistEntryBoth runs a sequence and a media file as one entry. TestBoth replaces the
 * sequence part with a RecordingSequence, which logs its calls and ends on request, while the
 * media part is the real one playing a generated two-second clip. Tests call Init, StartPlaying
 * and then Process repeatedly, and compare the shared call list, the global mediaOutputStatus and
 * the state of both parts. Because the clip has a known length and the sequence ends on command,
 * either side can be made to finish first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MediaFiles.h"
#include "TestSupport.h"
#include "common.h"
#include "log.h"
#include "mediaoutput/mediaoutput.h"
#include "playlist/PlaylistEntryBoth.h"
#include "settings.h"

namespace {

using Calls = std::vector<std::string>;

// Records what the both entry asks of its sequence part; it ends when told to.
class RecordingSequence : public PlaylistEntrySequence {
public:
    RecordingSequence(Calls& c, uint64_t lengthMs) : PlaylistEntrySequence(nullptr), calls(c), length(lengthMs) {}
    bool PreparePlay(int startFrame) override {
        calls.push_back("sequence prepare " + std::to_string(startFrame));
        return true;
    }
    int StartPlaying() override {
        calls.push_back("sequence start");
        // Taken at the moment of the call, so tests can compare it with the time the media was
        // opened.
        startedAt = GetTimeMS();
        // Goes straight to the common base class, so the sequence entry's own start does not run
        // and show.vseq need not exist.
        return PlaylistEntryBase::StartPlaying();
    }
    int Process() override {
        // The end shows up at the next Process() after a test sets endNow, not at once.
        if (endNow)
            FinishPlay();
        return 1;
    }
    int Stop() override {
        calls.push_back("sequence stop");
        return PlaylistEntryBase::Stop();
    }
    uint64_t GetLengthInMS() override { return length; }
    Json::Value GetConfig() override {
        Json::Value c = PlaylistEntryBase::GetConfig();
        c["sequenceName"] = m_sequenceName;
        return c;
    }
    uint64_t GetElapsedMS() override { return 0; }
    Json::Value GetMqttStatus() override {
        Json::Value s = PlaylistEntryBase::GetMqttStatus();
        s["sequenceName"] = m_sequenceName;
        // Fixed figures that the two-second clip could not produce: a secondsTotal of 3 in the
        // combined status must have come from the sequence part.
        s["secondsElapsed"] = 1;
        s["secondsRemaining"] = 2;
        s["secondsTotal"] = 3;
        return s;
    }
    // A reference to the fixture's list, so entries made one after another in a test add to the
    // same list unless it is cleared.
    Calls& calls;
    uint64_t length;
    bool endNow = false;
    int64_t startedAt = 0;
};

// Gives the tests access to both parts. The length handed to the constructor is passed on when the
// entry asks for its sequence part.
class TestBoth : public PlaylistEntryBoth {
public:
    TestBoth(Calls& c, uint64_t sequenceMs) : PlaylistEntryBoth(nullptr), calls(c), sequenceLength(sequenceMs) {}
    std::unique_ptr<PlaylistEntrySequence> newSequencePart() override {
        auto s = std::make_unique<RecordingSequence>(calls, sequenceLength);
        // Ownership goes to the entry; this raw pointer is valid just as long as the entry keeps
        // the part, and it is null until newSequencePart() has run.
        sequence = s.get();
        return s;
    }
    // Null once the entry has dropped its media part, or when the config named no media.
    PlaylistEntryMedia* media() { return m_mediaEntry.get(); }
    Calls& calls;
    uint64_t sequenceLength;
    RecordingSequence* sequence = nullptr;
};

Json::Value both(const std::string& media) {
    Json::Value v;
    v["type"] = "both";
    v["sequenceName"] = "show.vseq";
    v["mediaName"] = media;
    return v;
}

// Calls Process() about every 2 ms in place of the player's loop. Gives up after maxMs, so a
// hanging entry fails the test instead of blocking it; false means the time ran out.
bool processUntilFinished(PlaylistEntryBase& entry, int maxMs = 20000) {
    int64_t end = GetTimeMS() + maxMs;
    while (!entry.IsFinished() && GetTimeMS() < end) {
        entry.Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return entry.IsFinished();
}

class BothEntryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once for the suite, as encoding the clip is slow. Its two seconds are what the
        // expected lengths below rest on.
        UseVLCFileOutputs();
        MakeMedia("/videos", "song.mp4",
                  "-f lavfi -i testsrc=size=32x24:rate=10:duration=2 -f lavfi -i sine=duration=2",
                  "-pix_fmt yuv420p -shortest");
    }
    // mediaOutputStatus is global and would otherwise carry the state of the previous test.
    void SetUp() override { mediaOutputStatus = {}; }
    // Done here so the setting is also reset when an ASSERT leaves a test early.
    void TearDown() override { SetSetting("MultiSyncEnabled", 0); }
    Calls calls;
};

} // namespace

TEST_F(BothEntryTest, LengthIsTheShorterOfTheTwoThatAreKnown) {
    struct Case {
        const char* media;
        // With a 2000 ms clip the results are min(2000, 3000) = 2000 and min(2000, 1000) = 1000.
        // unknown.mp4 has no known length, so the sequence's 2500 stands alone instead of a
        // minimum with 0.
        uint64_t sequenceMs;
        uint64_t expectedMs;
    } cases[] = {{"song.mp4", 3000, 2000}, {"song.mp4", 1000, 1000}, {"unknown.mp4", 2500, 2500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media + std::to_string(c.sequenceMs));
        TestBoth entry(calls, c.sequenceMs);
        Json::Value config = both(c.media);
        ASSERT_TRUE(entry.Init(config));
        EXPECT_FALSE(entry.sequence->m_adjustTiming) << "the media paces the frames";
        // The tolerance covers an encoded clip that is not exactly two seconds long.
        EXPECT_NEAR((double)entry.GetLengthInMS(), (double)c.expectedMs, 60.0);
    }
    TestBoth noSequence(calls, 1000);
    Json::Value config = both("song.mp4");
    config.removeMember("sequenceName");
    // The media is optional, but an entry without a sequence name is refused.
    EXPECT_FALSE(noSequence.Init(config));
}

TEST_F(BothEntryTest, SequenceStartsFirstAndTheMediaEndStopsIt) {
    // A sequence of 60 s leaves the clip to end first.
    TestBoth entry(calls, 60000);
    Json::Value config = both("song.mp4");
    ASSERT_TRUE(entry.Init(config));
    ASSERT_TRUE(entry.StartPlaying());
    EXPECT_EQ(calls, (Calls{"sequence prepare 0", "sequence start"}));
    EXPECT_EQ(mediaOutputStatus.status, 1) << "the media starts right after the sequence";
    // Start order and open order differ: the media is opened before the sequence starts, so the
    // slow part of its start is over by then.
    EXPECT_LE(entry.media()->m_openTime, entry.sequence->startedAt);
    Json::Value status = entry.GetMqttStatus();
    EXPECT_EQ(status["mediaName"].asString(), "song.mp4");
    EXPECT_EQ(status["sequenceName"].asString(), "show.vseq");
    EXPECT_EQ(status["secondsTotal"].asInt(), 3);

    ASSERT_TRUE(processUntilFinished(entry));
    EXPECT_EQ(calls.back(), "sequence stop");
    EXPECT_TRUE(entry.media()->IsFinished());
}

TEST_F(BothEntryTest, TheSequenceEndStopsTheMedia) {
    TestBoth entry(calls, 60000);
    Json::Value config = both("song.mp4");
    ASSERT_TRUE(entry.Init(config));
    ASSERT_TRUE(entry.StartPlaying());
    // One round with both parts running; the next one sees the sequence's end and must stop the
    // media within the same call.
    entry.Process();
    entry.sequence->endNow = true;
    entry.Process();
    EXPECT_TRUE(entry.IsFinished());
    EXPECT_TRUE(entry.media()->IsFinished());
    EXPECT_EQ(mediaOutputStatus.status, 0);
    EXPECT_EQ(entry.media()->GetElapsedMS(), 0u) << "the media output is closed";
}

TEST_F(BothEntryTest, AMissingMediaFileIsNamedInAnErrorLineAndEndsTheEntry) {
    QLXLogger::INSTANCE.SetLevel("MediaOut", LOG_ERR);
    for (const char* name : {"missing.mp3", "missing.mp4"}) { // the SDL and the VLC output
        SCOPED_TRACE(name);
        LogCapture log;
        // The list is shared by both passes and would still hold the calls of the first name.
        calls.clear();
        TestBoth entry(calls, 60000);
        Json::Value config = both(name);
        // Init accepts a file that does not exist; the failure appears at the start.
        ASSERT_TRUE(entry.Init(config));
        EXPECT_FALSE(entry.StartPlaying());
        EXPECT_NE(log.Text().find(std::string("Could not start media ") + name + "\n"), std::string::npos)
            << log.Text();
        // The sequence is already running when the media fails, so it has to be stopped again.
        EXPECT_EQ(calls, (Calls{"sequence prepare 0", "sequence start", "sequence stop"}));
        EXPECT_TRUE(entry.IsFinished());
    }
    QLXLogger::INSTANCE.SetLevel("MediaOut", LOG_INFO);
}

TEST_F(BothEntryTest, SyncedStartSleepsSoTheMediaStartsTheDelayAfterItsOpen) {
    SetSetting("MultiSyncEnabled", 1);
    // The delay is static and shared by all media entries, so it is put back at the end.
    int saved = PlaylistEntryMedia::m_openStartDelay;
    PlaylistEntryMedia::m_openStartDelay = 400;
    TestBoth entry(calls, 60000);
    Json::Value config = both("song.mp4");
    ASSERT_TRUE(entry.Init(config));
    ASSERT_TRUE(entry.StartPlaying());
    int64_t opened = entry.media()->m_openTime;
    // The sequence starts up to 2 ms before the delay has passed, which leaves the media to start
    // on time after it.
    EXPECT_GE(entry.sequence->startedAt - opened, 400 - 2);
    EXPECT_GE(GetTimeMS() - opened, 400);
    entry.Stop();
    PlaylistEntryMedia::m_openStartDelay = saved;
}

TEST_F(BothEntryTest, AMediaPartThatFailsIsDroppedForGood) {
    QLXLogger::INSTANCE.SetLevel("Playlist", LOG_DEBUG);
    TestBoth entry(calls, 60000);
    Json::Value config = both("lyrics.txt");
    ASSERT_TRUE(entry.Init(config));
    // The second play must go like the first: the sequence runs alone and the start still
    // succeeds.
    for (int play = 0; play < 2; play++) {
        SCOPED_TRACE(play);
        LogCapture log;
        calls.clear();
        ASSERT_TRUE(entry.StartPlaying());
        EXPECT_EQ(entry.media(), nullptr);
        EXPECT_NE(log.Text().find("Skipping media playlist entry, likely blacklisted audio: lyrics.txt"),
                  std::string::npos);
        EXPECT_EQ(calls, (Calls{"sequence prepare 0", "sequence start"}));
        // With the media part gone, the config's media member shows the sequence's type.
        EXPECT_EQ(entry.GetConfig()["media"]["type"].asString(), "sequence");
        entry.Stop();
    }
    QLXLogger::INSTANCE.SetLevel("Playlist", LOG_INFO);

    // Without a media name the sequence plays alone from the start.
    TestBoth alone(calls, 60000);
    Json::Value noMedia = both("x");
    noMedia.removeMember("mediaName");
    ASSERT_TRUE(alone.Init(noMedia));
    EXPECT_EQ(alone.media(), nullptr);
    EXPECT_EQ(alone.m_mediaName, "");
}
