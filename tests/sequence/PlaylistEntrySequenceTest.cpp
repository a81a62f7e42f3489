// The sequence playlist entry playing real files through the sequence to the recording output, alone and in a
// playlist of the player.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "Player.h"
#include "RecordingEventHandler.h"
#include "SequenceFixture.h"
#include "jsonutils.h"
#include "playlist/PlaylistEntrySequence.h"

namespace {

Json::Value entryJson(const std::string& name) {
    Json::Value config;
    config["type"] = "sequence";
    config["sequenceName"] = name;
    return config;
}

SampleSpec sample(uint32_t frames, uint32_t stepTime, uint32_t seed = 0, uint32_t channels = OUTPUT_CHANNELS) {
    SampleSpec spec;
    spec.channels = channels;
    spec.frames = frames;
    spec.stepTime = stepTime;
    spec.seed = seed;
    return spec;
}

class SequenceEntry : public SequenceFixture {
protected:
    void SetUp() override {
        SequenceFixture::SetUp();
        Events::AddEventHandler(&handler);
        // A handler joining the bus is told every topic bound so far (commands of other tests among them): only
        // what the entries publish counts here.
        events.clear();
    }
    void TearDown() override {
        Events::RemoveEventHandler(&handler);
        SequenceFixture::TearDown();
    }
    // The samples' frame numbers that the recorded send lines show, repeats collapsed; -1 for a line of neither.
    static std::vector<int> framesSent(const std::vector<const SampleSpec*>& specs, size_t fromLine = 0) {
        std::vector<int> frames;
        std::vector<SentFrame> all = sent();
        for (size_t i = fromLine; i < all.size(); i++) {
            int found = -1;
            for (size_t s = 0; s < specs.size() && found < 0; s++) {
                for (uint32_t f = 0; f < specs[s]->frames && found < 0; f++) {
                    if (frameHex(*specs[s], f) == all[i].hex)
                        found = (int)(s * 100000 + f);
                }
            }
            if (all[i].hex == "0000000000000000")
                found = -2;
            if (frames.empty() || frames.back() != found)
                frames.push_back(found);
        }
        return frames;
    }
    // Drives the entry as the engine does until it has finished.
    static bool playToEnd(PlaylistEntrySequence& entry, int ms = 10000) {
        return waitFor(
            [&] {
                if (entry.IsPlaying())
                    entry.Process();
                return entry.IsFinished() != 0;
            },
            ms);
    }

    // Writes a playlist of the player whose main section plays the files in order.
    static void writePlaylist(const std::string& name, const std::vector<std::string>& files) {
        std::filesystem::create_directories(getQLXMediaDir("/playlists"));
        Json::Value p;
        p["name"] = name;
        p["leadIn"] = Json::Value(Json::arrayValue);
        p["leadOut"] = Json::Value(Json::arrayValue);
        for (const auto& file : files)
            p["mainPlaylist"].append(entryJson(file));
        WriteWholeFile(getQLXMediaDir("/playlists/" + name + ".json"), SaveJsonToString(p, "  "));
    }

    // Plays a playlist of the player holding the two files one after the other to its end, the engine turning
    // every turnMs.
    static void playTwo(const SampleSpec& first, const SampleSpec& second, int turnMs) {
        if (!playlist)
            Player::INSTANCE.Init();
        writeSequence(first, "first.vseq");
        writeSequence(second, "second.vseq");
        writePlaylist("two", {"first.vseq", "second.vseq"});

        ASSERT_EQ(Player::INSTANCE.StartPlaylist("two", 0), 1);
        ASSERT_TRUE(waitFor(
            [turnMs] {
                usleep(turnMs * 1000);
                Player::INSTANCE.Process();
                return !Player::INSTANCE.IsPlaying();
            },
            10000));
        Player::INSTANCE.Cleanup();
        std::filesystem::remove_all(getQLXMediaDir("/playlists"));
    }

    // Entries publish on the thread that drives them: here the test's own.
    std::vector<std::string> events;
    RecordingHandler handler{events};
};

TEST_F(SequenceEntry, NeedsASequenceName) {
    PlaylistEntrySequence entry(nullptr);
    Json::Value config = Json::Value(Json::objectValue);
    EXPECT_EQ(entry.Init(config), 0);
    config = entryJson("a.vseq");
    ASSERT_EQ(entry.Init(config), 1);
    Json::Value out = entry.GetConfig();
    EXPECT_EQ(out["type"].asString(), "sequence");
    EXPECT_EQ(out["sequenceName"].asString(), "a.vseq");
}

TEST_F(SequenceEntry, PlaysEveryFrameInOrderAndReportsItsTopics) {
    SampleSpec spec = sample(30, 25);
    writeSequence(spec, "one.vseq");
    PlaylistEntrySequence entry(nullptr);
    Json::Value config = entryJson("one.vseq");
    ASSERT_TRUE(entry.Init(config));
    EXPECT_EQ(entry.GetElapsedMS(), 0u);
    EXPECT_EQ(entry.GetLengthInMS(), 750u);

    ASSERT_EQ(entry.StartPlaying(), 1);
    EXPECT_TRUE(entry.IsPlaying());
    ASSERT_TRUE(playToEnd(entry));
    EXPECT_EQ(entry.GetElapsedMS(), 0u);

    std::vector<int> frames = framesSent({&spec});
    frames.erase(std::remove(frames.begin(), frames.end(), -2), frames.end());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), 0);
    EXPECT_EQ(frames.back(), 29);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    EXPECT_EQ(std::count(frames.begin(), frames.end(), -1), 0);
    // 750 ms is 0 whole seconds, but not a length of 0.
    EXPECT_EQ(events,
              (std::vector<std::string>{"playlist/sequence/status=one.vseq", "playlist/sequence/secondsTotal=#0",
                                        "playlist/sequence/status=", "playlist/sequence/secondsTotal="}));
}

TEST_F(SequenceEntry, LengthComesFromTheHeaderAndStopClosesTheFile) {
    SampleSpec spec = sample(3620, 25, 0, 8); // 90.5 s
    writeSequence(spec, "long.vseq");
    PlaylistEntrySequence entry(nullptr);
    Json::Value config = entryJson("long.vseq");
    entry.Init(config);
    EXPECT_EQ(entry.GetLengthInMS(), 90500u);
    ASSERT_EQ(entry.StartPlaying(), 1);
    Json::Value mqtt = entry.GetMqttStatus();
    EXPECT_EQ(mqtt["secondsTotal"].asInt(), 90);
    EXPECT_EQ(mqtt["sequenceName"].asString(), "long.vseq");
    EXPECT_GE(mqtt["secondsRemaining"].asInt(), 89);
    entry.Stop();
    EXPECT_TRUE(entry.IsFinished());
    EXPECT_FALSE(sequence->IsSequenceRunning());
    EXPECT_EQ(entry.GetElapsedMS(), 0u);
    EXPECT_EQ(events,
              (std::vector<std::string>{"playlist/sequence/status=long.vseq", "playlist/sequence/secondsTotal=#90",
                                        "playlist/sequence/status=", "playlist/sequence/secondsTotal="}));
}

// A file that cannot be opened never shows as playing: the entry ends at its start, with one error line and a
// warning, and publishes nothing.
TEST_F(SequenceEntry, FilesThatCannotBeOpenedEndTheEntryAtItsStart) {
    writeSequence(sample(10, 25), "../outside.vseq");
    WriteTestFile(getQLXMediaDir("/sequences/bad.vseq"), "not a sequence file at all");
    std::string folder = getQLXMediaDir("/sequences");
    struct Case {
        const char* name;
        std::string warning;
    };
    for (const Case& c : {Case{"missing.vseq", "Sequence file " + folder + "/missing.vseq does not exist\n"},
                          Case{"bad.vseq", "Sequence file " + folder + "/bad.vseq could not be opened\n"},
                          Case{"../outside.vseq", "Sequence file ../outside.vseq is outside the sequences folder\n"},
                          Case{"", "Empty sequence file name\n"}}) {
        SCOPED_TRACE(c.name);
        PlaylistEntrySequence entry(nullptr);
        Json::Value config = entryJson(c.name);
        ASSERT_TRUE(entry.Init(config));
        ErrorLog errors;
        EXPECT_EQ(entry.StartPlaying(), 0);
        EXPECT_FALSE(entry.IsPlaying());
        EXPECT_TRUE(entry.IsFinished());
        EXPECT_EQ(errors.Lines(), 1u) << errors.Text();
        EXPECT_TRUE(hasWarning(c.warning));
        EXPECT_EQ(entry.GetLengthInMS(), 0u);
    }
    EXPECT_TRUE(events.empty());
}

// A repeating playlist whose files cannot be opened ends instead of starting over at once, for ever.
TEST_F(SequenceEntry, ARepeatingPlaylistOfFilesThatCannotBeOpenedEnds) {
    if (!playlist)
        Player::INSTANCE.Init();
    writePlaylist("broken", {"missing.vseq"});

    ErrorLog errors;
    Player::INSTANCE.StartPlaylist("broken", 1);
    EXPECT_TRUE(waitFor(
        [] {
            Player::INSTANCE.Process();
            return !Player::INSTANCE.IsPlaying();
        },
        10000));
    Player::INSTANCE.StopNow(1);
    Player::INSTANCE.Cleanup();
    std::filesystem::remove_all(getQLXMediaDir("/playlists"));
    EXPECT_EQ(errors.Lines(), 1u) << errors.Text();
}

TEST_F(SequenceEntry, PauseBlanksAndResumeReopensAtThePausedFrame) {
    SampleSpec spec = sample(160, 25);
    writeSequence(spec, "pause.vseq");
    PlaylistEntrySequence entry(nullptr);
    Json::Value config = entryJson("pause.vseq");
    entry.Init(config);
    ASSERT_EQ(entry.StartPlaying(), 1);
    ASSERT_TRUE(waitFor([&] {
        entry.Process();
        return sequence->getSeqMSElapsed() >= 1100;
    }));
    entry.Pause();
    EXPECT_TRUE(entry.IsPaused());
    EXPECT_FALSE(sequence->IsSequenceRunning());
    EXPECT_EQ(entry.GetElapsedMS(), 0u);
    Json::Value paused = entry.GetConfig();
    // Paused between 1100 and 1400 ms of 4000.
    EXPECT_EQ(paused["secondsElapsed"].asInt(), 1);
    EXPECT_EQ(paused["secondsRemaining"].asInt(), 2);
    EXPECT_EQ(entry.GetMqttStatus()["secondsTotal"].asInt(), 4);
    ASSERT_TRUE(waitFor([] { return !sent().empty() && sent().back().hex == "0000000000000000"; }));
    std::vector<int> before = framesSent({&spec});
    int lastBefore = *std::max_element(before.begin(), before.end());
    size_t lines = sent().size();

    entry.Resume();
    EXPECT_FALSE(entry.IsPaused());
    ASSERT_TRUE(playToEnd(entry));
    std::vector<int> after = framesSent({&spec}, lines);
    after.erase(std::remove(after.begin(), after.end(), -2), after.end());
    ASSERT_FALSE(after.empty());
    // Resuming picks up at the paused frame, never from the start. The paused position counts the frames the
    // output thread had taken; on a loaded machine the last one or two of those may not have reached the wire.
    EXPECT_GE(after.front(), lastBefore - 1);
    EXPECT_LE(after.front(), lastBefore + 3);
    EXPECT_EQ(after.back(), 159);
    EXPECT_EQ(events.back(), "playlist/sequence/secondsTotal=");
    EXPECT_EQ(std::count(events.begin(), events.end(), "playlist/sequence/status=pause.vseq"), 2);
}

TEST_F(SequenceEntry, APlayerPlaylistPlaysTwoSequencesBackToBack) {
    SampleSpec first = sample(20, 25, 0);
    SampleSpec second = sample(20, 25, 100);
    playTwo(first, second, 0);

    std::vector<int> frames = framesSent({&first, &second});
    while (!frames.empty() && frames.back() == -2)
        frames.pop_back();
    // No blank frame between the two: the second follows the first at once.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(std::count(frames.begin(), frames.end(), -2), 0);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), -1), 0);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    EXPECT_EQ(frames.front(), 0);
    EXPECT_EQ(frames.back(), 100019);
    EXPECT_NE(std::find(frames.begin(), frames.end(), 19), frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(), 100000), frames.end());
}

// An engine turning far slower than the frame period (a busy main loop) still loses no period where one file
// follows the other: the second file was prepared while the first played. Once the player is idle the outputs go
// blank.
TEST_F(SequenceEntry, TheNextFileFollowsInTheVeryNextPeriodAndTheEndBlanks) {
    SetSetting("qlxMode", "player");
    SampleSpec first = sample(20, 25, 0);
    SampleSpec second = sample(20, 25, 100);
    playTwo(first, second, 150);
    ASSERT_TRUE(waitFor([] { return !sent().empty() && sent().back().hex == "0000000000000000"; }, 5000));

    std::vector<SentFrame> lines = sent();
    auto at = [&](const SampleSpec& spec, uint32_t frame) {
        std::vector<size_t> found;
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].hex == frameHex(spec, frame))
                found.push_back(i);
        return found;
    };
    std::vector<size_t> lastOfFirst = at(first, 19), firstOfSecond = at(second, 0);
    ASSERT_EQ(lastOfFirst.size(), 1u);
    ASSERT_EQ(firstOfSecond.size(), 1u);
    EXPECT_EQ(firstOfSecond[0], lastOfFirst[0] + 1);
}

// Preparing the file to follow the running one leaves the caller (the main loop) at once: the read-ahead thread opens
// and reads it. A file that gives nothing yet (a pipe with no writer) then holds that thread alone.
TEST_F(SequenceEntry, PreparingTheNextFileNeverOpensItOnTheCallingThread) {
    writeSequence(sample(400, 25), "running.vseq");
    std::string pipe = getQLXMediaDir("/sequences/pipe.vseq");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(sequence->OpenSequenceFile("running.vseq", 0, -1), 1);
    sequence->StartSequence();
    auto prepared = std::async(std::launch::async, [] { return sequence->PrepareNextSequence("pipe.vseq"); });
    bool returned = prepared.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Whichever thread waits in the pipe's open is let go: an open for writing succeeds once a reader waits.
    int writer = -1;
    EXPECT_TRUE(waitFor(
        [&] {
            if (writer < 0)
                writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        },
        30000));
    if (writer >= 0)
        close(writer);
    EXPECT_TRUE(returned);
    EXPECT_NE(prepared.get(), 0u);
    sequence->CloseSequenceFile();
}

} // namespace
