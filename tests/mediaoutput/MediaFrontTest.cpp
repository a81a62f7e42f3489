/*
 * Exercises the front of the media code: which output class a name gets, how audio and video files
 * are looked up, how the volume reaches the mixer tool, and how outputs open, start and close. The
 * tests share process-wide state, namely the settings, the volume, mediaOutputStatus and the one
 * current output, so the fixture closes the output and resets settings after each test. Lookup
 * tests need only files that exist, while those that open an output have a real clip made first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "MediaFiles.h"
#include "TestSupport.h"
#include "commands/CommandManager.h"
#include "log.h"
#include "mediaoutput/SDLOut.h"
#include "mediaoutput/VLCOut.h"
#include "mediaoutput/mediaoutput.h"
#include "settings.h"

namespace {

// One byte is enough for lookups that only ask whether a file exists; such a file cannot be
// played.
void touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteWholeFile(path, "x");
}

// Restores the operating mode and the settings a test changed.
class MediaFront : public ::testing::Test {
protected:
    void SetUp() override {
        UseVLCFileOutputs();
        QLXLogger::INSTANCE.SetLevel("MediaOut", LOG_DEBUG);
    }
    // Closing here also covers a test that left early on a failed ASSERT with its output still
    // open. The settings go back to "player" and to empty strings, not to the values they had
    // before the test. The volume is left as the test set it.
    void TearDown() override {
        QLXLogger::INSTANCE.SetLevel("MediaOut", LOG_INFO);
        CloseMediaOutput();
        SetSetting("qlxMode", "player");
        for (const char* key : {"HostName", "VideoOutput", "AudioOutput", "AudioCard0Type", "AudioMixerDevice"})
            SetSetting(key, "");
    }
};

// Returns a name rather than a flag, so that a failed comparison prints the class that was
// actually made.
const char* kindOf(MediaOutputBase* out) {
    if (!out)
        return "none";
    if (dynamic_cast<VLCOutput*>(out))
        return "VLC";
    return dynamic_cast<SDLOutput*>(out) ? "SDL" : "other";
}

} // namespace

TEST_F(MediaFront, OutputClassFollowsTheExtensionTheVideoOutputAndTheMode) {
    // The mode changes the result for audio: song.MP3 gets SDL on a player but VLC on a remote,
    // and song.flac gets VLC there even with "Matrix" as video output. For video on a player the
    // output decides: clip.mp4 gets VLC on "--HDMI--" and SDL on "Matrix".
    struct Case {
        const char* mode;
        const char* name;
        const char* videoOut;
        const char* kind;
    } cases[] = {
        {"player", "clip.mp4", "--HDMI--", "VLC"},     {"player", "clip.MKV", "HDMI", "VLC"},
        {"remote", "clip.mov", "--HDMI--", "VLC"},     {"player", "notes.txt", "--HDMI--", "none"},
        {"remote", "song.MP3", "--HDMI--", "VLC"},     {"remote", "song.flac", "Matrix", "VLC"},
        {"player", "noextension", "--HDMI--", "none"}, {"player", "song.MP3", "--HDMI--", "SDL"},
        {"player", "clip.mp4", "Matrix", "SDL"},       {"player", "clip.avi", "--Disabled--", "SDL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.name + " " + c.videoOut);
        SetSetting("qlxMode", c.mode);
        LogCapture log;
        std::unique_ptr<MediaOutputBase> out(CreateMediaOutput(c.name, c.videoOut));
        EXPECT_STREQ(kindOf(out.get()), c.kind);
        // Only a name with no extension at all is worth the warning. notes.txt gives no output
        // either, but quietly.
        bool warned =
            log.Text().find("Unable to determine extension of media file " + std::string(c.name)) != std::string::npos;
        EXPECT_EQ(warned, std::string(c.name) == "noextension");
    }
    // Extensions match in all capitals or all lower case, not in a mixture such as "Mp3".
    EXPECT_TRUE(IsExtensionAudio("MP3"));
    EXPECT_FALSE(IsExtensionAudio("Mp3"));
    EXPECT_TRUE(IsExtensionVideo("MPEG"));
    EXPECT_FALSE(IsExtensionVideo("webm"));
}

TEST_F(MediaFront, HostSpecificAudioIsTriedBeforeThePlainName) {
    TempDir dir;
    std::string music = getQLXMediaDir("/music");
    std::string asNamed = dir.file("song-stage1.mp3");
    touch(music + "/song.mp3");

    std::string name = "song.mp3";
    // The argument works both ways: on success it is replaced by the full path found, on failure
    // it stays as it was. That is why the name is set again before each call.
    ASSERT_TRUE(HasAudioForMedia(name));
    EXPECT_EQ(name, music + "/song.mp3");

    SetSetting("HostName", "stage1");
    touch(music + "/song-stage1.mp3");
    name = "song.mp3";
    ASSERT_TRUE(HasAudioForMedia(name));
    EXPECT_EQ(name, music + "/song-stage1.mp3");

    touch(asNamed);
    // The plain song.mp3 is never created in this folder. Only the variant with the host name lies
    // there, and it is found beside the path asked for, ahead of both files in the music folder.
    name = dir.file("song.mp3");
    ASSERT_TRUE(HasAudioForMedia(name));
    EXPECT_EQ(name, asNamed);

    name = "missing.mp3";
    EXPECT_FALSE(HasAudioForMedia(name));
    EXPECT_EQ(name, "missing.mp3");
    name = "noext";
    EXPECT_FALSE(HasAudioForMedia(name));
    std::filesystem::remove_all(music);
}

TEST_F(MediaFront, VideoForAMediaNameWalksCapitalExtensionsFirst) {
    std::string videos = getQLXMediaDir("/videos");
    touch(videos + "/song.mp4");
    touch(videos + "/song.AVI");
    touch(videos + "/show.MP4");
    std::string ext;
    // Both song.mp4 and song.AVI exist, and the capital extension wins. The returned name keeps
    // the spelling on disk, while ext comes back in lower case.
    EXPECT_EQ(GetVideoFilenameForMedia("song.mp3", ext), "song.AVI");
    EXPECT_EQ(ext, "avi");

    SetSetting("HostName", "stage1");
    touch(videos + "/song-stage1.mkv");
    // The extension ranks above the host name: song-stage1.mkv loses to song.AVI. The host name
    // decides only once both files carry the same extension.
    EXPECT_EQ(GetVideoFilenameForMedia("song.mp3", ext), "song.AVI");
    touch(videos + "/song-stage1.AVI");
    EXPECT_EQ(GetVideoFilenameForMedia("song.mp3", ext), "song-stage1.AVI");

    // A video name keeps its own extension as written, then lower-cased.
    EXPECT_EQ(GetVideoFilenameForMedia("show.MP4", ext), "show.MP4");
    EXPECT_EQ(ext, "mp4");
    // No song.MP4 exists, so the lower-cased form is the one found.
    EXPECT_EQ(GetVideoFilenameForMedia("song.MP4", ext), "song.mp4");
    // Only the last extension counts, and txt is neither audio nor video. ext is emptied rather
    // than left at the "mp4" of the call before.
    EXPECT_EQ(GetVideoFilenameForMedia("song.wav.txt", ext), "");
    EXPECT_EQ(ext, "");
    EXPECT_EQ(GetVideoFilenameForMedia("nothing.mp3", ext), "");
    std::filesystem::remove_all(videos);
}

TEST_F(MediaFront, MixerGetsTheVolumeAsAPercentageOfTheCard) {
    TempDir bin;
    std::string record = bin.file("argv");
    // This script takes the place of amixer and appends each argument in brackets, so "PCM
    // Playback" is seen to arrive as a single argument. The noise on both streams gives the caller
    // output it has to cope with.
    WriteWholeFile(bin.file("amixer"), "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " + record +
                                           "; done\necho >> " + record + "\necho noise; echo noise >&2\n");
    chmod(bin.file("amixer").c_str(), 0755);
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::string oldPath = getenv("PATH");
    setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
    SetSetting("AudioMixerDevice", "PCM Playback");
    struct Case {
        const char* cardType;
        int output;
        int volume;
        int stored;
        const char* line;
    } cases[] = {
        {"bcm2", 0, 40, 40, "[set][-c][0][PCM Playback][--][70.00%]"},
        {"bcm2835", 0, 40, 40, "[set][-c][0][PCM Playback][--][40.00%]"},
        {"bcm2", 1, 40, 40, "[set][-c][1][PCM Playback][--][40.00%]"},
        {"", 0, 150, 100, "[set][-c][0][PCM Playback][--][100.00%]"},
        {"", 0, -5, 0, "[set][-c][0][PCM Playback][--][0.00%]"},
    };
    // A volume of 40 is sent as 70.00% only for card 0 with type "bcm2"; "bcm2835" and card 1 get
    // it unchanged. The stored volume stays 40 in each of these. Out-of-range values are clamped
    // before both storing and sending: 150 becomes 100 and -5 becomes 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The script appends, so the line of the previous case has to go. The comparison of the
        // whole file then also proves that the tool ran exactly once.
        std::remove(record.c_str());
        SetSetting("AudioCard0Type", c.cardType);
        SetSetting("AudioOutput", c.output);
        setVolume(c.volume);
        EXPECT_EQ(getVolume(), c.stored);
        EXPECT_EQ(ReadWholeFile(record), std::string(c.line) + "\n");
    }
    setenv("PATH", oldPath.c_str(), 1);
    // Without the tool the volume is still kept.
    setVolume(55);
    EXPECT_EQ(getVolume(), 55);
}

TEST_F(MediaFront, PresetsRunOutsideTheLockAndMayChangeTheVolume) {
    MakeMedia("/videos", "front.mp4", "-f lavfi -i testsrc=size=32x24:rate=10:duration=1", "-pix_fmt yuv420p");
    std::filesystem::create_directories(getQLXMediaDir("/config"));
    WriteWholeFile(getQLXMediaDir("/config/commandPresets.json"), R"({"commands": [
        {"name": "MEDIA_STARTED", "command": "Volume Set", "args": ["33"]},
        {"name": "MEDIA_STOPPED", "command": "Volume Adjust", "args": ["-3"]}]})");
    // Init has to come after the presets file is written, so that there is something to load.
    CommandManager::INSTANCE.Init();
    setVolume(70);

    ASSERT_TRUE(OpenMediaOutput("front.mp4"));
    EXPECT_EQ(GetMediaOutputFilename(), "front.mp4");
    ASSERT_TRUE(StartMediaOutput("front.mp4"));
    // The preset has replaced 70 by the time StartMediaOutput returns. A non-recursive lock held
    // around it and also taken by setVolume would hang the test here.
    EXPECT_EQ(getVolume(), 33);
    EXPECT_TRUE(MatchesRunningMediaFilename("front.mp4"));
    EXPECT_FALSE(MatchesRunningMediaFilename("other.mp4"));
    CloseMediaOutput();
    // The stop preset takes 3 from the 33 set at the start.
    EXPECT_EQ(getVolume(), 30);
    EXPECT_EQ(GetMediaOutputFilename(), "");
    EXPECT_EQ(mediaOutputStatus.status, 0);
    CloseMediaOutput(); // nothing open: nothing runs
    EXPECT_EQ(getVolume(), 30);

    // A start that fails runs neither preset: MEDIA_STARTED would give 33, MEDIA_STOPPED 27.
    EXPECT_FALSE(StartMediaOutput("absent.txt"));
    EXPECT_EQ(getVolume(), 30);
    // The loaded presets and their file both go, or later starts and stops in this process would
    // change the volume again.
    CommandManager::INSTANCE.Cleanup();
    std::filesystem::remove(getQLXMediaDir("/config/commandPresets.json"));
}

TEST_F(MediaFront, RemoteFollowsItsLeaderOnlyForSafeNames) {
    MakeMedia("/videos", "lead.mp4", "-f lavfi -i testsrc=size=32x24:rate=10:duration=3", "-pix_fmt yuv420p");
    UpdateMasterMediaPosition("lead.mp4", 0.5f);
    EXPECT_EQ(GetMediaOutputFilename(), "") << "a player ignores its leader";

    SetSetting("qlxMode", "remote");
    // The first name leads to the real clip, so a missing file cannot be the reason that nothing
    // opens. The log check confirms that the name itself was refused.
    for (const char* name : {"../videos/lead.mp4", "/etc/lead.mp4", "..", "sub/lead.mp4"}) {
        LogCapture log;
        UpdateMasterMediaPosition(name, 0.5f);
        EXPECT_EQ(GetMediaOutputFilename(), "") << name;
        EXPECT_NE(log.Text().find("unsafe media name"), std::string::npos) << name;
    }
    // An audio name finds the video of the same stem.
    UpdateMasterMediaPosition("lead.mp3", 0.5f);
    EXPECT_EQ(GetMediaOutputFilename(), "lead.mp4");
    EXPECT_EQ(mediaOutputStatus.status, 1);
    EXPECT_FLOAT_EQ(masterMediaPosition, 0.5f);
    UpdateMasterMediaPosition("lead.mp3", 0.7f);
    EXPECT_FLOAT_EQ(masterMediaPosition, 0.7f);

    {
        // A missing name is reported once per process, so each run of the test uses a name of its own.
        static int runs = 0;
        std::string gone = "gone-" + std::to_string(++runs) + ".mp3";
        LogCapture log;
        UpdateMasterMediaPosition(gone.c_str(), 1.0f);
        UpdateMasterMediaPosition(gone.c_str(), 1.0f);
        std::string text = log.Text();
        std::string line = "No video found for remote playing of " + gone;
        size_t first = text.find(line);
        ASSERT_NE(first, std::string::npos) << text;
        // The search resumes one character after the first hit, so a second report of the same
        // name would be found.
        EXPECT_EQ(text.find(line, first + 1), std::string::npos);
        // The clip opened for lead.mp3 is gone as well: when the leader moves on to media without
        // a video here, nothing stays open.
        EXPECT_EQ(GetMediaOutputFilename(), "");
    }
}

TEST_F(MediaFront, TheOutputNameIsReadWhileOutputsComeAndGo) {
    MakeMedia("/videos", "swap.mp4", "-f lavfi -i testsrc=size=32x24:rate=10:duration=1", "-pix_fmt yuv420p");
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            std::string name = GetMediaOutputFilename();
            // A reader may see no name or the whole name, but nothing in between.
            EXPECT_TRUE(name.empty() || name == "swap.mp4") << name;
        }
    });
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(OpenMediaOutput("swap.mp4"));
        CloseMediaOutput();
    }
    // The reader loops until this is set, so it must come before the join.
    done = true;
    reader.join();
}
