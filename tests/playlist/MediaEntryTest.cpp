/*
 * Checks how a media entry chooses its file, picks an output for it and carries it through start,
 * pause, resume and stop. The selection tests need nothing but file names, so they use dummy
 * files; the playback tests open a real 20 s clip made once for the suite. Entries are driven
 * directly, without a playlist, by calling Process in a loop. Playback state is read from the
 * global mediaOutputStatus, which is reset before each test, and the global settings a test
 * changes are put back after it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "Events.h"
#include "MediaFiles.h"
#include "RecordingEventHandler.h"
#include "TestSupport.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "mediaoutput/mediaoutput.h"
#include "playlist/PlaylistEntryMedia.h"
#include "settings.h"

namespace {

// The content is no real audio. That is enough for tests which choose a file but never open it.
void touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteWholeFile(path, "x");
}

Json::Value entryConfig(const std::string& json) {
    return LoadJsonFromString(json);
}

// Drives the entry as the engine does until it has finished.
bool processUntilFinished(PlaylistEntryBase& entry, int maxMs = 20000) {
    // The limit is measured by the clock, not in rounds. The default of 20 s covers the clip
    // resumed at 12.34 s, which has under 8 s left.
    int64_t end = GetTimeMS() + maxMs;
    while (!entry.IsFinished() && GetTimeMS() < end) {
        entry.Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Asks the entry again instead of returning true, so running out of time comes back as false.
    return entry.IsFinished();
}

class MediaEntryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        UseVLCFileOutputs();
        // The title and artist tags are what the topic test later expects to be published, and the
        // 20 s are the length it checks.
        MakeMedia("/videos", "clip.mp4",
                  "-f lavfi -i testsrc=size=32x24:rate=10:duration=20 -f lavfi -i sine=duration=20",
                  "-pix_fmt yuv420p -shortest -metadata title='Red Sky' -metadata artist='The Pixels'");
    }
    void SetUp() override { mediaOutputStatus = {}; }
    void TearDown() override {
        // Settings are global, so a "Matrix" output or enabled MultiSync would carry over into the
        // next test. The music folder goes too, because the random modes would pick up files left
        // in it.
        SetSetting("VideoOutput", "");
        SetSetting("MultiSyncEnabled", 0);
        std::filesystem::remove_all(getQLXMediaDir("/music"));
    }
};

} // namespace

TEST_F(MediaEntryTest, RandomPicksUseEveryFileOnceBeforeWalkingTheFolderAgain) {
    std::string music = getQLXMediaDir("/music");
    for (const char* f : {"a.mp3", "b.mp3", "sub/c.mp3"})
        touch(music + "/" + f);
    std::filesystem::create_directories(music + "/empty-folder");
    PlaylistEntryMedia entry(nullptr);
    Json::Value config = entryConfig(R"({"type":"media","fileMode":"randomAudio"})");
    ASSERT_TRUE(entry.Init(config));
    std::set<std::string> all = {music + "/a.mp3", music + "/b.mp3", music + "/sub/c.mp3"};
    // Init has already made the first pick, so two more calls complete the three files. The set
    // equals all three only if no pick was repeated.
    std::set<std::string> seen = {entry.m_mediaFilename};
    seen.insert(entry.GetNextRandomFile());
    seen.insert(entry.GetNextRandomFile());
    EXPECT_EQ(seen, all) << "folders are never candidates";
    // The fourth pick comes from a fresh walk of the folder, so any of the three files is right.
    std::string again = entry.GetNextRandomFile();
    EXPECT_EQ(all.count(again), 1u) << again;

    PlaylistEntryMedia video(nullptr);
    // No video's name begins with this prefix, so there is nothing to pick and Init itself fails,
    // with a message naming the mode.
    Json::Value noVideos = entryConfig(R"({"type":"media","fileMode":"randomVideo","mediaPrefix":"nothing"})");
    LogCapture log;
    EXPECT_FALSE(video.Init(noVideos));
    EXPECT_NE(log.Text().find("no files found when trying to play random file in randomVideo mode"), std::string::npos);
}

// Two names match. "Intro2" differs in case, "my-intro" has the word in the wrong place,
// "intro/inside.mp3" matches by its folder only, and the name ".intro" begins with a dot.
TEST_F(MediaEntryTest, APrefixMatchesTheStemOfFilesOnly) {
    std::string music = getQLXMediaDir("/music");
    for (const char* f : {"intro1.mp3", "intro.x.mp3", "Intro2.mp3", "my-intro.mp3", "intro/inside.mp3", ".intro"})
        touch(music + "/" + f);
    PlaylistEntryMedia entry(nullptr);
    Json::Value config = entryConfig(R"({"type":"media","fileMode":"randomAudio","mediaPrefix":"intro"})");
    ASSERT_TRUE(entry.Init(config));
    // One pick from Init and one more use up both candidates, so the two must differ.
    std::set<std::string> picked = {entry.m_mediaFilename, entry.GetNextRandomFile()};
    EXPECT_EQ(picked, (std::set<std::string>{music + "/intro1.mp3", music + "/intro.x.mp3"}));
    EXPECT_EQ(entry.GetFileList(), 2);
}

// "--Default--" stands for the VideoOutput setting, so with "Matrix" set it does not go to VLC. An
// empty videoOut is not the same: it means the display and ignores the setting, as "HDMI" does.
TEST_F(MediaEntryTest, InitNeedsANameAndTheDefaultVideoOutputIsTheDisplay) {
    PlaylistEntryMedia missing(nullptr);
    Json::Value none = entryConfig(R"({"type":"media"})");
    EXPECT_FALSE(missing.Init(none));

    struct Case {
        const char* config;
        const char* videoOutput;
        bool viaVLC;
    } cases[] = {
        {R"({"mediaName":"clip.mp4"})", "", true},
        {R"({"mediaName":"clip.mp4","videoOut":"--Default--"})", "", true},
        {R"({"mediaName":"clip.mp4","videoOut":""})", "Matrix", true},
        {R"({"mediaName":"clip.mp4","videoOut":"--Default--"})", "Matrix", false},
        {R"({"mediaName":"clip.mp4","videoOut":"HDMI"})", "Matrix", true},
    };
    // The check below looks for a trace line of the VLC output's constructor, so the log level has
    // to be raised for it to appear.
    QLXLogger::INSTANCE.SetLevel("MediaOut", LOG_EXCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " " + c.videoOutput);
        SetSetting("VideoOutput", c.videoOutput);
        PlaylistEntryMedia entry(nullptr);
        Json::Value config = entryConfig(c.config);
        ASSERT_TRUE(entry.Init(config));
        LogCapture log;
        ASSERT_TRUE(entry.OpenMediaOutput());
        EXPECT_EQ(log.Text().find("VLCOutput::VLCOutput(clip.mp4)") != std::string::npos, c.viaVLC) << log.Text();
        EXPECT_TRUE(entry.CloseMediaOutput());
        // The first call closed the output, so a second one finds nothing to close and says so.
        EXPECT_FALSE(entry.CloseMediaOutput());
    }
    QLXLogger::INSTANCE.SetLevel("MediaOut", LOG_INFO);

    PlaylistEntryMedia noDot(nullptr);
    Json::Value bare = entryConfig(R"({"mediaName":"clip"})");
    ASSERT_TRUE(noDot.Init(bare));
    // A name without an extension passes Init and fails at the start, leaving the entry finished.
    EXPECT_FALSE(noDot.StartPlaying());
    EXPECT_TRUE(noDot.IsFinished());
}

TEST_F(MediaEntryTest, PublishesTheMediaTopicsAndResumesAtThePausedTime) {
    std::vector<std::string> events;
    RecordingHandler handler(events);
    Events::AddEventHandler(&handler);
    // Takes the handler off the bus on every way out, a failed assertion included. It is declared
    // after the handler and the event list, so it is destroyed before either of them.
    struct OffTheBusAtTheEnd {
        EventHandler* handler;
        ~OffTheBusAtTheEnd() { Events::RemoveEventHandler(handler); }
    } offTheBus{&handler};
    // A handler joining the bus is told every topic bound so far (commands of other tests among them): only what
    // the entry publishes counts here.
    events.clear();
    PlaylistEntryMedia entry(nullptr);
    Json::Value config = entryConfig(R"({"type":"media","mediaName":"clip.mp4"})");
    ASSERT_TRUE(entry.Init(config));
    ASSERT_TRUE(entry.StartPlaying());
    EXPECT_EQ(events, (std::vector<std::string>{"playlist/media/status=clip.mp4", "playlist/media/title=Red Sky",
                                                "playlist/media/artist=The Pixels"}));
    EXPECT_NEAR((double)entry.GetLengthInMS(), 20000.0, 100.0);
    EXPECT_EQ(entry.GetMqttStatus()["mediaTitle"].asString(), "Red Sky");

    // Where the output had got to when the pause came.
    entry.Process();
    // Sets the position by hand to 12.34 s: whole seconds, then hundredths. Pause takes the place
    // to resume from out of this status, so the test need not play that far.
    mediaOutputStatus.secondsElapsed = 12;
    mediaOutputStatus.subSecondsElapsed = 34;
    events.clear();
    entry.Pause();
    EXPECT_TRUE(entry.IsPaused());
    EXPECT_EQ(events,
              (std::vector<std::string>{"playlist/media/status=", "playlist/media/title=", "playlist/media/artist="}));
    // While paused the entry reports no elapsed time; the saved position is found in its config
    // instead.
    EXPECT_EQ(entry.GetElapsedMS(), 0u);
    Json::Value paused = entry.GetConfig();
    EXPECT_EQ(paused["secondsElapsed"].asInt(), 12);
    EXPECT_EQ(paused["subSecondsElapsed"].asInt(), 34);
    EXPECT_EQ(mediaOutputStatus.status, 0);

    entry.Resume();
    EXPECT_FALSE(entry.IsPaused());
    // 12 * 1000 + 34 * 10 = 12340 ms.
    EXPECT_EQ(entry.GetElapsedMS(), 12340u) << "the saved status shows until the output reports";
    float first = 0;
    // Waits for the output's first own report, for at least 4 s in all. A first value near 12.3
    // shows that playback went on from the saved place; a restart would report a value near 0.
    for (int i = 0; i < 2000 && first == 0.0f; i++) {
        entry.Process();
        first = mediaOutputStatus.mediaSeconds;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(first, 12.3f);
    ASSERT_TRUE(processUntilFinished(entry));
    EXPECT_EQ(mediaOutputStatus.status, 0);
    // Drops what was published up to the end of the clip, so the blank topics checked next come
    // from Stop.
    events.clear();
    entry.Stop();
    EXPECT_EQ(events,
              (std::vector<std::string>{"playlist/media/status=", "playlist/media/title=", "playlist/media/artist="}));
}

// With MultiSync on, StartPlaying holds back until the delay has passed since the output was
// opened. PreparePlay opens it beforehand, and time already spent since then counts towards the
// 400 ms.
TEST_F(MediaEntryTest, SyncedStartWaitsTheOpenStartDelay) {
    SetSetting("MultiSyncEnabled", 1);
    // The delay is a static member shared by all entries, so the old value is put back at the end.
    int saved = PlaylistEntryMedia::m_openStartDelay;
    PlaylistEntryMedia::m_openStartDelay = 400;
    PlaylistEntryMedia entry(nullptr);
    Json::Value config = entryConfig(R"({"type":"media","mediaName":"clip.mp4"})");
    ASSERT_TRUE(entry.Init(config));
    ASSERT_TRUE(entry.PreparePlay());
    ASSERT_TRUE(entry.StartPlaying());
    EXPECT_GE(GetTimeMS() - entry.m_openTime, 400);
    entry.Stop();
    PlaylistEntryMedia::m_openStartDelay = saved;
}

// No Stop is called: the destructor alone has to shut the output down, seen as the global status
// going from 1 to 0.
TEST_F(MediaEntryTest, DroppingAPlayingEntryStopsItsOutput) {
    auto entry = std::make_unique<PlaylistEntryMedia>(nullptr);
    Json::Value config = entryConfig(R"({"type":"media","mediaName":"clip.mp4"})");
    ASSERT_TRUE(entry->Init(config));
    ASSERT_TRUE(entry->StartPlaying());
    EXPECT_EQ(mediaOutputStatus.status, 1);
    entry.reset();
    EXPECT_EQ(mediaOutputStatus.status, 0);
}
