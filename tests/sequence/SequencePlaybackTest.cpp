#include <algorithm>
#include <cstring>
#include <future>
#include <limits>

#include "QLXDStatus.h"
#include "SequenceFixture.h"
#include "SequenceFrameHeaders.h"
#include "Warnings.h"

namespace {

void put32(std::vector<uint8_t>& out, int32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

void putText(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// An "FC"/"FE" payload: format 1, the entries with their (start, end) frame ranges.
std::vector<uint8_t>
framesPayload(const std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>>& entries) {
    std::vector<uint8_t> out{1};
    put32(out, (int32_t)entries.size());
    putText(out, "unused");
    for (const auto& [name, ranges] : entries) {
        putText(out, name);
        put32(out, (int32_t)ranges.size());
        for (const auto& [s, e] : ranges) {
            put32(out, s);
            put32(out, e);
        }
    }
    return out;
}

int frameNumberOf(const SampleSpec& spec, const std::string& hex) {
    for (uint32_t f = 0; f < spec.frames; f++) {
        if (frameHex(spec, f) == hex)
            return (int)f;
    }
    return -1;
}

using Playback = SequenceFixture;

TEST_F(Playback, PlaysAZstdFileFrameByFrameAtItsPeriodThenBlanks) {
    SampleSpec spec;
    spec.compression = VSEQFile::zstd;
    spec.level = 1;
    spec.channels = OUTPUT_CHANNELS;
    spec.frames = 40;
    spec.stepTime = 25;
    spec.headers = {VSEQFile::VariableHeader('F', 'C', framesPayload({{"X", {{5, 10}}}, {"Nothing", {}}}))};
    writeSequence(spec, "show.vseq");

    ASSERT_EQ(sequence->OpenSequenceFile("show.vseq", 0, -1), 1);
    sequence->StartSequence();
    ASSERT_TRUE(waitFor([] { return !sequence->IsSequenceRunning(); }, 60000));
    ASSERT_TRUE(waitFor([] { return !sent().empty() && sent().back().hex == "0000000000000000"; }));

    // Repeats of a frame (the first one waits for the start) collapse; a late reader may skip frames (a loaded or
    // emulated machine many), so only the order and the ends are checked, and that no frame comes early. How
    // closely the period is kept is the output-jitter benchmark's business.
    std::vector<int> frames;
    std::vector<long long> firstSeen;
    std::vector<SentFrame> all = sent();
    // A reader that is late for the very first frame leaves the periods before it blank.
    size_t first = 0;
    while (first + 1 < all.size() && all[first].hex == all.back().hex)
        first++;
    for (size_t i = first; i + 1 < all.size(); i++) {
        int f = frameNumberOf(spec, all[i].hex);
        ASSERT_GE(f, 0) << all[i].hex;
        if (frames.empty() || frames.back() != f) {
            frames.push_back(f);
            firstSeen.push_back(all[i].micros);
        }
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), 0);
    EXPECT_EQ(frames.back(), 39);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    ASSERT_GE(frames.size(), 3u);

    double periodMs = (firstSeen.back() - firstSeen[1]) / 1000.0 / (frames.back() - frames[1]);
    EXPECT_GT(periodMs, 25 * 0.7);

    EXPECT_EQ(sequence->getSeqMSDuration(), 1000);
    EXPECT_EQ(sequence->getSeqMSElapsed(), 1000);
    EXPECT_EQ(sequence->getSeqMSRemaining(), 0);
    EXPECT_EQ(note->Notes(), (std::vector<std::string>{"SEQUENCE_STARTED show.vseq", "X show.vseq", "X_END show.vseq",
                                                       "SEQUENCE_STOPPED show.vseq"}));
}

// The stop preset of a file that ends on the channel-output thread runs with the sequence's locks released: its
// commands may call into the player, which holds its own lock while calling into the sequence.
TEST_F(Playback, StopPresetAtTheEndOfAFileRunsWithTheSequenceFree) {
    SampleSpec spec;
    spec.channels = OUTPUT_CHANNELS;
    spec.frames = 5;
    spec.stepTime = 25;
    writeSequence(spec, "short.vseq");
    std::atomic<int> otherThreadGotIn{-1};
    note->onRun = [&](const std::vector<std::string>& args) {
        if (args.empty() || args[0] != "SEQUENCE_STOPPED")
            return;
        auto other = std::async(std::launch::async, [] { return sequence->IsSequenceRunning("short.vseq"); });
        otherThreadGotIn = other.wait_for(std::chrono::seconds(2)) == std::future_status::ready ? 1 : 0;
    };
    ASSERT_EQ(sequence->OpenSequenceFile("short.vseq", 0, -1), 1);
    sequence->StartSequence();
    ASSERT_TRUE(waitFor([&] { return otherThreadGotIn >= 0; }, 10000));
    EXPECT_EQ(otherThreadGotIn, 1);
    note->onRun = nullptr;
}

TEST_F(Playback, PauseStepsSeeksAndFollowsTheMedia) {
    SampleSpec spec;
    spec.channels = 64;
    spec.frames = 400;
    spec.stepTime = 50;
    writeSequence(spec, "long.vseq");
    ASSERT_EQ(sequence->StartSequence("long.vseq", 0), 0);
    ASSERT_TRUE(sequence->IsSequenceRunning("long.vseq"));
    ASSERT_TRUE(waitFor([] { return channelOutputFrame >= 12; }));

    sequence->ToggleSequencePause();
    EXPECT_EQ(sequence->SequenceIsPaused(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    int paused = channelOutputFrame;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(channelOutputFrame, paused);
    EXPECT_TRUE(bufferHolds(spec, paused));

    sequence->SingleStepSequence();
    EXPECT_TRUE(waitFor([&] { return channelOutputFrame == paused + 1; }));
    sequence->SingleStepSequenceBack();
    EXPECT_TRUE(waitFor([&] { return channelOutputFrame == paused; }));
    EXPECT_TRUE(bufferHolds(spec, paused));

    // Media two frames ahead shortens the period by 2 %; within twenty frames nothing is corrected again; a jump
    // back of three seconds corrects at once (the period was shortened, so it returns to the base).
    float at = (paused + 2.5f) / 20;
    CalculateNewChannelOutputDelay(at);
    EXPECT_EQ(LightDelay, 49000);
    CalculateNewChannelOutputDelay(at + 0.1f);
    EXPECT_EQ(LightDelay, 49000);
    CalculateNewChannelOutputDelay(at - 3.0f);
    EXPECT_EQ(LightDelay, 50000);
    EXPECT_TRUE(waitFor([] { return FrameSkip == 0; })); // the repeat it asked for is taken

    for (int target : {300, 301, 40}) {
        EXPECT_EQ(sequence->SeekSequenceFile(target), 1);
        sequence->SingleStepSequence();
        EXPECT_TRUE(waitFor([&] { return channelOutputFrame == target; })) << target;
        EXPECT_TRUE(bufferHolds(spec, target)) << target;
    }

    sequence->ToggleSequencePause();
    EXPECT_TRUE(waitFor([] { return channelOutputFrame > 42; }));
    sequence->CloseSequenceFile();
    EXPECT_FALSE(sequence->IsSequenceRunning());
    EXPECT_EQ(sequence->SeekSequenceFile(5), 0);
}

TEST_F(Playback, OpeningRefusesBadNamesAndStartsAtTheAskedSecond) {
    for (const char* name : {"", "../settings", "/etc/passwd", "a/../../x.vseq", ".."})
        EXPECT_EQ(sequence->OpenSequenceFile(name, 0, -1), 0) << name;

    EXPECT_EQ(sequence->OpenSequenceFile("missing.vseq", 0, -1), 0);
    EXPECT_TRUE(hasWarning("Sequence file " + getQLXMediaDir("/sequences") + "/missing.vseq does not exist\n"));

    SampleSpec spec;
    spec.channels = 32;
    spec.frames = 800;
    spec.stepTime = 40;
    writeSequence(spec, "forty.vseq");
    ASSERT_EQ(sequence->OpenSequenceFile("forty.vseq", 0, 30), 1);
    EXPECT_EQ(channelOutputFrame, 750);
    EXPECT_TRUE(bufferHolds(spec, 750));
    // Opened again before it starts: kept as it is; not started: no frame is taken.
    EXPECT_EQ(sequence->OpenSequenceFile("forty.vseq", 0, -1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(channelOutputFrame, 750);
    EXPECT_FALSE(sequence->IsSequenceRunning());
    sequence->StartSequence();
    EXPECT_EQ(LightDelay, 40000);
    EXPECT_EQ(SequenceLightDelay, 40000);
    EXPECT_TRUE(waitFor([] { return channelOutputFrame > 751; }));
}

// A header may announce far more frames than the file holds; times past what an int holds stay at its largest.
TEST_F(Playback, HugeFrameCountsKeepTheirTimesInRange) {
    std::string file(28, '\0');
    file.replace(0, 4, "PSEQ");
    file[4] = 28;
    file[7] = 1;
    file[8] = 28;
    file[10] = 8;                      // channels
    const uint32_t frames = 100000000; // 25,000,000 seconds at 250 ms
    memcpy(&file[14], &frames, 4);
    file[18] = (char)250;
    file += std::string(8 * 4, '\x11');
    WriteTestFile(getQLXMediaDir("/sequences/huge.vseq"), file);
    // The file holds every frame it announces; a sparse file keeps that from taking disk space.
    std::filesystem::resize_file(getQLXMediaDir("/sequences/huge.vseq"), 28 + 8ull * frames);

    ASSERT_EQ(sequence->OpenSequenceFile("huge.vseq", 0, 5000000), 1);
    EXPECT_EQ(channelOutputFrame, 20000000);
    EXPECT_EQ(sequence->getSeqMSDuration(), std::numeric_limits<int>::max());
    sequence->StartSequence();
    EXPECT_TRUE(waitFor([] { return channelOutputFrame > 20000000; }));
    EXPECT_EQ(sequence->getSeqMSElapsed(), std::numeric_limits<int>::max());
}

// A file cut short (a copy that replaces it while it plays, a failing card, an upload that stopped) shows the frames
// it still holds, then ends as a file that cannot be read does: one error line and a warning, not a line for every
// frame after the cut. The stop preset runs before the outputs are blanked, so the last frame sent then is the last
// one the file held whole, never the zeros of a frame it lost.
TEST_F(Playback, AFileCutShortEndsAfterItsLastWholeFrameWithOneErrorLine) {
    struct Stop {
        std::mutex mutex;
        std::string name; // the file whose stop counts
        std::string lastSent;
        bool seen = false;
    };
    auto stop = std::make_shared<Stop>();
    note->onRun = [stop](const std::vector<std::string>& args) {
        std::vector<SentFrame> all = sent();
        std::lock_guard<std::mutex> lock(stop->mutex);
        if (args.size() != 2 || args[0] != "SEQUENCE_STOPPED" || args[1] != stop->name)
            return;
        stop->lastSent = all.empty() ? "" : all.back().hex;
        stop->seen = true;
    };
    auto stopped = [stop] {
        std::lock_guard<std::mutex> lock(stop->mutex);
        return stop->seen;
    };
    const uint32_t held = 150;
    struct Case {
        const char* name;
        int version;
        VSEQFile::CompressionType compression;
        bool beforeOpen;
        size_t errorLines;
    };
    // A compressed file cut before it is opened also reports, at the open, the block index reaching past its end.
    for (const Case& c : {Case{"v1", 1, VSEQFile::none, false, 1}, Case{"v2", 2, VSEQFile::none, false, 1},
                          Case{"zstd", 2, VSEQFile::zstd, false, 1}, Case{"zlib", 2, VSEQFile::zlib, false, 1},
                          Case{"zstd-copy", 2, VSEQFile::zstd, true, 2}}) {
        SCOPED_TRACE(c.name);
        // Before it starts, the reader holds 40 frames and the block reader a few blocks of about 64 frames past them:
        // a compressed file is long enough that its cut lies well beyond what was read by then.
        const uint32_t frames = c.compression == VSEQFile::none ? 400 : 1200;
        SampleSpec spec;
        spec.version = c.version;
        spec.compression = c.compression;
        spec.level = c.compression == VSEQFile::none ? -99 : 1;
        spec.channels = OUTPUT_CHANNELS;
        spec.frames = frames;
        spec.stepTime = 10;
        std::string name = std::string("cut-") + c.name + ".vseq";
        writeSequence(spec, name);
        std::string path = getQLXMediaDir("/sequences/" + name);
        uint64_t size = std::filesystem::file_size(path);
        // Uncompressed: the header, `held` whole frames and part of the next; compressed: half the file.
        uint64_t cut = c.compression == VSEQFile::none ? size - (frames - held) * OUTPUT_CHANNELS + 100 : size / 2;
        {
            std::lock_guard<std::mutex> lock(stop->mutex);
            stop->name = name;
            stop->seen = false;
        }

        ErrorLog errors;
        if (c.beforeOpen)
            std::filesystem::resize_file(path, cut);
        ASSERT_EQ(sequence->OpenSequenceFile(name, 0, -1), 1);
        // Until it starts, the reader holds at most 40 frames of it, far from the cut.
        std::filesystem::resize_file(path, cut);
        sequence->StartSequence();
        ASSERT_TRUE(waitFor(stopped, 60000));
        std::string last;
        {
            std::lock_guard<std::mutex> lock(stop->mutex);
            last = stop->lastSent;
        }
        int lastFrame = frameNumberOf(spec, last);
        EXPECT_GE(lastFrame, 0) << last;
        EXPECT_LT(lastFrame, (int)(c.compression == VSEQFile::none ? held : frames * 3 / 4));
        EXPECT_EQ(errors.Lines(), c.errorLines) << errors.Text();
        EXPECT_TRUE(hasWarning("Sequence file " + name + " could not be read to its end\n"));
        EXPECT_FALSE(sequence->IsSequenceRunning());
    }
    note->onRun = nullptr;
}

TEST(FrameHeaders, RangesBecomeFrameNamesAndShortPayloadsAreSkipped) {
    FrameNameMap starts, ends;
    EXPECT_TRUE(
        ParseFrameNamesHeader(framesPayload({{"X", {{10, 20}, {30, 31}}}, {"Y", {{10, 11}}}}), true, starts, ends));
    EXPECT_EQ(starts[10], (std::list<std::string>{"X", "Y"}));
    EXPECT_EQ(ends[20], std::list<std::string>{"X_END"});
    EXPECT_EQ(ends[11], std::list<std::string>{"Y_END"});
    EXPECT_EQ(starts.size(), 2u);

    FrameNameMap effectStarts, effectStops;
    EXPECT_TRUE(ParseFrameNamesHeader(framesPayload({{"E", {{1, 5}}}}), false, effectStarts, effectStops));
    EXPECT_EQ(effectStops[5], std::list<std::string>{"E"});

    std::vector<uint8_t> good = framesPayload({{"X", {{10, 20}}}});
    for (size_t cut = 1; cut < good.size(); cut++) {
        FrameNameMap s, e;
        EXPECT_FALSE(ParseFrameNamesHeader(std::vector<uint8_t>(good.begin(), good.begin() + cut), true, s, e));
        EXPECT_TRUE(s.empty() && e.empty()) << cut;
    }
    std::vector<uint8_t> huge{1};
    put32(huge, 1000000);
    putText(huge, "");
    FrameNameMap s, e;
    EXPECT_FALSE(ParseFrameNamesHeader(huge, true, s, e));
    std::vector<uint8_t> otherFormat = good;
    otherFormat[0] = 2;
    EXPECT_TRUE(ParseFrameNamesHeader(otherFormat, true, s, e));
    EXPECT_TRUE(s.empty());
}

} // namespace

TEST(ChannelBuffer, EndsInAConstantZeroAndAConstant255ForPixelMaps) {
    Sequence own;
    const auto* spare = reinterpret_cast<const uint8_t*>(own.getChannelBuffer()) + QLXD_MAX_CHANNELS;
    EXPECT_EQ(std::vector<uint8_t>(spare, spare + QLXD_SPARE_CHANNELS),
              (std::vector<uint8_t>{0, 0, 0, 0, 255, 0, 0, 0}));
}

TEST_F(Playback, RemoteStatusReportsTheRunningSequence) {
    SampleSpec spec;
    spec.channels = OUTPUT_CHANNELS;
    spec.frames = 200;
    spec.stepTime = 50;
    writeSequence(spec, "remote.vseq");
    SetSetting("qlxMode", "remote");
    Json::Value idle;
    GetCurrentQLXDStatus(idle);
    EXPECT_EQ(idle["current_sequence"].asString(), "");
    EXPECT_EQ(idle["seconds_remaining"].asString(), "0");

    // A remote's sequence follows its leader's sync packets; here the sequence runs on its own clock.
    SetSetting("qlxMode", "player");
    ASSERT_EQ(sequence->OpenSequenceFile("remote.vseq", 0, -1), 1);
    sequence->StartSequence();
    ASSERT_TRUE(waitFor([] { return sequence->getSeqMSElapsed() >= 1000; }));
    SetSetting("qlxMode", "remote");
    Json::Value playing;
    GetCurrentQLXDStatus(playing);
    sequence->CloseSequenceFile();
    SetSetting("qlxMode", "player");

    EXPECT_EQ(playing["status"].asInt(), 1);
    EXPECT_EQ(playing["status_name"].asString(), "playing");
    for (const char* name : {"playlist", "sequence_filename", "current_sequence"})
        EXPECT_EQ(playing[name].asString(), "remote.vseq") << name;
    EXPECT_EQ(playing["current_song"].asString(), "");
    int elapsed = std::stoi(playing["seconds_elapsed"].asString());
    int remaining = std::stoi(playing["seconds_remaining"].asString());
    EXPECT_GE(elapsed, 1);
    EXPECT_NEAR(elapsed + remaining, 10, 1);
    EXPECT_EQ(playing["time_elapsed"].asString(), secondsToTime(elapsed));
}

// The reader holds a frame of the old file while, in the few instructions between its two locks, the file is closed
// and another opened at the same frame: that frame is dropped, and the new file's own frame is taken.
TEST_F(Playback, AFrameReadFromAClosedFileNeverReachesTheNextOne) {
    SampleSpec oldSpec, newSpec;
    oldSpec.channels = newSpec.channels = 64;
    oldSpec.frames = newSpec.frames = 100;
    oldSpec.constant = 0xAA;
    newSpec.constant = 0xBB;
    writeSequence(oldSpec, "old.vseq");
    writeSequence(newSpec, "new.vseq");

    // The reader goes on after the test's last line, until the fixture deletes the sequence: what the hook uses
    // lives as long as the hook.
    struct Hold {
        std::promise<void> reached, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> first{true};
        std::atomic<int> reads{0};
    };
    auto hold = std::make_shared<Hold>();
    sequence->setAfterFrameRead([hold](int) {
        if (hold->first.exchange(false)) {
            hold->reached.set_value();
            hold->released.wait();
        }
        hold->reads++;
    });
    // Opening waits less than a period for the first frame, then goes on without it.
    int opened = sequence->OpenSequenceFile("old.vseq", 0, -1);
    bool held = hold->reached.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (held) {
        sequence->CloseSequenceFile();
        opened += sequence->OpenSequenceFile("new.vseq", 0, -1);
    }
    hold->release.set_value();
    ASSERT_TRUE(held);
    ASSERT_EQ(opened, 2);

    // Once the reader has read on past the held frame, that frame has been queued or dropped.
    ASSERT_TRUE(waitFor([&] { return hold->reads >= 2; }));
    sequence->ReadSequenceData(true);
    EXPECT_EQ(channelOutputFrame, 0);
    EXPECT_TRUE(bufferHolds(newSpec, 0));
    EXPECT_FALSE(bufferHolds(oldSpec, 0));
}
