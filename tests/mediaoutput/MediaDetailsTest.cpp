/*
 * Makes small tagged audio files with ffmpeg under the media folders and checks what MediaDetails
 * reads back from them. The first test takes ffprobe's reading of the same file as its reference.
 * The second sends one record through a chain of lookups in which a case can depend on what the
 * one before it left behind, so the order of its table matters. The last copies the shared
 * INSTANCE while another thread keeps rewriting it, and expects title and length to come from the
 * same file in each copy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "mediaoutput/MediaDetails.h"
#include "settings.h"

namespace {

// The command goes through a shell with lavfi and the path in single quotes, so neither may
// contain one. The tags are pasted in unquoted because they hold several options with quotes of
// their own. The name may include a subfolder, which is created first, and -y overwrites a file
// left by an earlier run.
std::string makeMedia(const std::string& folder, const std::string& name, const std::string& lavfi,
                      const std::string& tags) {
    std::string dir = getQLXMediaDir(folder);
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    std::string path = dir + "/" + name;
    int rc = -1;
    RunCapture("ffmpeg -nostdin -v error -y -f lavfi -i '" + lavfi + "' " + tags + " '" + path + "'", &rc);
    EXPECT_EQ(rc, 0) << path;
    return path;
}

// ffprobe's view of a file: "duration" and the tag keys, lower-cased.
std::map<std::string, std::string> probe(const std::string& path) {
    std::string out =
        RunCapture("ffprobe -v error -show_entries format=duration:format_tags -of default=nw=1 '" + path + "'");
    std::map<std::string, std::string> result;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Splitting at the first '=' keeps any later one in the value. "TAG:ARTIST=The Pixels"
        // ends up as key "artist" with value "The Pixels": only the key is lower-cased.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        if (key.rfind("TAG:", 0) == 0)
            key = key.substr(4);
        for (char& c : key)
            c = tolower(c);
        result[key] = line.substr(eq + 1);
    }
    return result;
}

const char* TAGS = "-metadata title='Carol of Lights' -metadata artist='The Pixels' -metadata album='Winter' "
                   "-metadata date=2021 -metadata comment='for the porch' -metadata track=7 -metadata genre=Holiday";

} // namespace

TEST(MediaDetails, TagsAndLengthAgreeWithFfprobe) {
    // ffmpeg stores an mp3 comment as a user text frame, not as the comment TagLib reads, so only FLAC carries one.
    struct Format {
        const char* name;
        bool hasComment;
    };
    for (auto [name, hasComment] : {Format{"carol.mp3", false}, Format{"carol.flac", true}}) {
        SCOPED_TRACE(name);
        std::string path = makeMedia("/music", name, "sine=frequency=440:sample_rate=22050:duration=205", TAGS);
        auto expected = probe(path);

        MediaDetails d;
        d.ParseMedia(name);
        EXPECT_EQ(d.title, expected["title"]);
        EXPECT_EQ(d.artist, expected["artist"]);
        EXPECT_EQ(d.album, expected["album"]);
        EXPECT_EQ(d.comment, hasComment ? expected["comment"] : "");
        EXPECT_EQ(d.genre, expected["genre"]);
        // A tag ffprobe did not report reads as an empty string from the map and would match an
        // equally empty record. The literal title rules out that kind of agreement.
        EXPECT_EQ(d.title, "Carol of Lights");
        EXPECT_EQ(d.year, 2021);
        EXPECT_EQ(d.track, 7);
        EXPECT_EQ(d.length, 205);
        // 205 s is 3 * 60 + 25. The three fields describe the same length, not parts to be added
        // up.
        EXPECT_EQ(d.minutes, 3);
        EXPECT_EQ(d.seconds, 25);
        // ffprobe gives seconds with a fraction. The margin of 100 ms allows for an mp3 being made
        // of whole frames, which can run past the requested length.
        EXPECT_NEAR(d.lengthMS, std::stod(expected["duration"]) * 1000, 100);
        EXPECT_EQ(d.sampleRate, 22050);
        EXPECT_EQ(d.channels, 1);
        EXPECT_GT(d.bitrate, 0);
    }
}

TEST(MediaDetails, LookupOrderMissingKeepsUnreadableClears) {
    makeMedia("/music", "both.flac", "sine=duration=2", "-metadata title=FromMusic");
    makeMedia("/videos", "both.flac", "sine=duration=2", "-metadata title=FromVideos");
    makeMedia("/videos", "clip.flac", "sine=duration=2", "-metadata title=VideoOnly");
    // An absolute path that does not exist is still tried as a name under the media folders.
    makeMedia("/music", "qlx-no-such-dir/abs.flac", "sine=duration=2", "-metadata title=AbsoluteAsName");
    makeMedia("/music", "untagged.flac", "sine=duration=3", "");
    std::string absolute = makeMedia("/videos", "absolute.flac", "sine=duration=2", "-metadata title=Absolute");
    // The file exists, so the lookup succeeds and it is the reading that yields nothing. That
    // separates this case from missing.mp3.
    WriteWholeFile(getQLXMediaDir("/music") + "/noise.mp3", std::string(4000, '\x5a'));

    struct Case {
        std::string name;
        std::string title; // what the record holds afterwards
        int length;
    } cases[] = {
        {"both.flac", "FromMusic", 2},
        {"clip.flac", "VideoOnly", 2},
        {"/qlx-no-such-dir/abs.flac", "AbsoluteAsName", 2},
        {absolute, "Absolute", 2},
        {"missing.mp3", "Absolute", 2}, // not found: the previous details stay
        {"untagged.flac", "", 3},       // tags empty, properties still read
        {"clip.flac", "VideoOnly", 2},
        {"noise.mp3", "", 0}, // not media at all: cleared
        {std::string(2100, 'x'), "", 0},
    };
    MediaDetails d;
    // One record serves all cases. missing.mp3 must still show "Absolute" from the case before it,
    // and clip.flac comes again so that noise.mp3 has something to clear. The name of 2100
    // characters gives an empty record too, unlike the short missing one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        d.ParseMedia(c.name.c_str());
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.length, c.length);
    }
    EXPECT_EQ(d.sampleRate, 0);
    // A null name must be accepted without a crash; the record is not checked afterwards.
    d.ParseMedia(nullptr);
}

TEST(MediaDetails, CopiesAreWholeWhileTheSharedRecordIsRewritten) {
    // The title is too long for the in-place buffer of common string implementations, so it lives
    // on the heap, where a copy taken during a rewrite would do visible damage.
    makeMedia("/music", "a.flac", "sine=duration=1", "-metadata title=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    makeMedia("/music", "b.flac", "sine=duration=2", "-metadata title=B");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            MediaDetails::INSTANCE.ParseMedia(i % 2 ? "a.flac" : "b.flac");
        done = true;
    });
    while (!done) {
        MediaDetails copy = MediaDetails::INSTANCE;
        // The title tells which length belongs to it: "B" goes with 2 s, the long one with 1 s. An
        // empty title is skipped, since the first copy may be taken before the writer has parsed
        // anything.
        if (copy.title == "B") {
            EXPECT_EQ(copy.length, 2);
        } else if (!copy.title.empty()) {
            EXPECT_EQ(copy.length, 1);
        }
    }
    // The writer has to be finished before Clear, or a late parse could fill the record again.
    writer.join();
    MediaDetails::INSTANCE.Clear();
    EXPECT_EQ(MediaDetails(MediaDetails::INSTANCE).title, "");
}
