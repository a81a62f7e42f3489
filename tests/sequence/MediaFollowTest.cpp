#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "SequenceFixture.h"
#include "mediaoutput/SDLOut.h"

namespace {

using MediaFollow = SequenceFixture;

// The disk driver plays 2048 sample frames (46 ms at 44.1 kHz) per buffer; 51 ms makes the sound about 10 % slow,
// so a frame clock that kept to the wall clock would run ahead of it by four frames a second.
TEST_F(MediaFollow, FrameCounterFollowsTheMediaPositionNotTheClock) {
    TempDir dir;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir.file("capture.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "51", 1);
    SetSetting("AudioFormat", 0);
    SetSetting("AudioLayout", 0);
    std::string audio = dir.file("tone.flac");
    int rc = 0;
    RunCapture("ffmpeg -nostdin -v error -f lavfi -i 'sine=f=440:r=44100:d=10' -ac 2 -c:a flac '" + audio + "'", &rc);
    ASSERT_EQ(rc, 0);
    SampleSpec spec;
    spec.channels = 64;
    spec.frames = 400;
    spec.stepTime = 25;
    writeSequence(spec, "show.vseq");

    SDLOutput out(audio, &mediaOutputStatus, "");
    ASSERT_EQ(sequence->OpenSequenceFile("show.vseq", 0, -1), 1);
    ASSERT_TRUE(out.Start(0));
    sequence->StartSequence();
    auto start = std::chrono::steady_clock::now();
    std::vector<int> diffs;
    double wallAhead = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(7)) {
        ASSERT_TRUE(out.Process());
        double media = mediaOutputStatus.mediaSeconds;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (wall > 3.0) {
            diffs.push_back(channelOutputFrame - (int)std::lround(media * 40));
            wallAhead = (wall - media) * 40;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The position moves in steps of one device buffer (two frames) and the clock is corrected twice a second, so
    // single samples scatter by a few frames; on average the counter stays with the sound, and does not drift.
    // By the end the clock is more than 15 frames ahead of the sound.
    EXPECT_GT(wallAhead, 15) << "the sound did not play slower than the clock";
    ASSERT_GT(diffs.size(), 100u);
    auto mean = [](auto from, auto to) { return std::accumulate(from, to, 0.0) / double(to - from); };
    EXPECT_LE(std::abs(mean(diffs.begin(), diffs.end())), 3.0);
    EXPECT_LE(std::abs(mean(diffs.end() - 50, diffs.end())), 5.0);
    out.Close();
    mediaOutputStatus = MediaOutputStatus{};
}

} // namespace
