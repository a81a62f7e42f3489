/*
 * Tests the playback output built on libvlc in two ways. The rate control is checked alone: seeded
 * state and a pair of positions go in, and a recording target shows which rate and time calls come
 * out. The outputs are checked by playing a generated two-second tone into a wav file, whose
 * measured length shows how much sound was really played. Position and state come back through a
 * status object shared with the test, while end reports are counted separately and waited for with
 * a deadline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "MediaFiles.h"
#include "TestSupport.h"
#include "common.h"
#include "log.h"
#include "mediaoutput/VLCOut.h"
#include "settings.h"

namespace {

// Keeps rate and time calls in one list, so a test sees their order as well as their values. Rates
// are stored as text with three decimals, which lets 1.02 to the fifth power, 1.10408, match "rate
// 1.104" without a float comparison.
class RecordingTarget : public VLCRateTarget {
public:
    void setRate(float r) override { calls.push_back("rate " + text(r)); }
    void setTime(int64_t ms) override { calls.push_back("time " + std::to_string(ms)); }
    static std::string text(float r) {
        char buf[32];
        snprintf(buf, sizeof(buf), "%.3f", r);
        return buf;
    }
    std::vector<std::string> calls;
};

// Counts the end reports of its plays.
class CountingOutput : public VLCOutput {
public:
    CountingOutput(const std::string& name, MediaOutputStatus* s) : VLCOutput(name, s, "--HDMI--") {}
    void Stopped() override { ends++; }
    // Atomic because the count may be raised on another thread while waitForEnds reads it.
    std::atomic<int> ends{0};
};

// Drives Process as the owner does until the media reports its end. Without a sound card libvlc plays faster
// than real time, so only the order of the reports is checked, not their pace.
void processUntilEnd(VLCOutput& out, MediaOutputStatus& s, int maxMs = 15000) {
    int64_t start = GetTimeMS();
    float last = 0;
    // Ends when Process returns false or when maxMs has passed. The check after the loop turns the
    // second case into a failure, so a play that never ends cannot pass.
    while (out.Process() && GetTimeMS() - start < maxMs) {
        EXPECT_GE(s.mediaSeconds + 0.001f, last); // never goes back
        EXPECT_EQ(s.secondsElapsed, (int)s.mediaSeconds);
        last = s.mediaSeconds;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LT(GetTimeMS() - start, maxMs);
}

// Gives up after 30 seconds without failing, so callers check the count themselves. That later
// check also catches a report too many, which this wait would let through.
void waitForEnds(CountingOutput& out, int n) {
    int64_t end = GetTimeMS() + 30000;
    while (out.ends < n && GetTimeMS() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class VLCOutputTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one wav path and one song. The song's two
    // seconds are what the expected totals and wav lengths below are based on.
    static void SetUpTestSuite() {
        wav = UseVLCFileOutputs();
        song = MakeMedia("/music", "tone.flac", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2");
    }
    static std::string wav;
    static std::string song;
    // Outputs get a pointer to this. As a fixture member it outlives the outputs declared inside a
    // test body.
    MediaOutputStatus status;
};
std::string VLCOutputTest::wav;
std::string VLCOutputTest::song;

} // namespace

TEST(VLCRateControl, DecisionsFollowTheLeader) {
    // Each row gives the state before, the two positions in seconds, and the calls and state
    // expected after. One step is a factor of 1.02, so five steps give 1.104 and ten give 1.219.
    // Positions such as 20.0625 are exact in a float: the difference of 62.5 ms is cut to 62, and
    // 0.015625 s becomes 15 ms.
    struct Case {
        const char* what;
        float rate;
        // Negative steps stand for a rate above 1.0 and positive ones for a rate below it.
        int steps;
        // Local minus master in milliseconds, so a negative value means this player is behind.
        int lastDiff;
        float local;
        float master;
        // An empty list means that nothing may be sent. In the jump row the time must come before
        // the rate.
        std::vector<std::string> calls;
        const char* rateAfter;
        int stepsAfter;
        int lastDiffAfter;
    } cases[] = {
        {"behind by 500 ms late in the song", 1.0f, 0, -100, 20.0f, 20.5f, {"rate 1.104"}, "1.104", -5, -500},
        {"behind by 500 ms early on", 1.0f, 0, -100, 5.0f, 5.5f, {"rate 1.219"}, "1.219", -10, -500},
        {"12 s ahead jumps", 1.1f, -3, 500, 30.0f, 18.0f, {"time 18000", "rate 1.000"}, "1.000", 0, -1},
        {"62 ms after a recorded 0 waits", 1.0f, 0, 0, 20.0625f, 20.0f, {}, "1.000", 0, 62},
        {"62 ms again slows down", 1.0f, 0, 62, 20.0625f, 20.0f, {"rate 0.980"}, "0.980", 1, 62},
        {"crossing resets a changed rate", 1.03f, -2, 200, 20.0f, 20.2f, {"rate 1.000"}, "1.000", 0, -200},
        {"crossing at normal rate and close", 1.0f, 0, 200, 20.0f, 20.015625f, {}, "1.000", 0, 200},
        {"close at a changed rate", 1.1f, -5, -100, 20.0f, 20.015625f, {"rate 1.000"}, "1.000", 0, -15},
        {"close at normal rate", 1.0f, 0, -100, 20.0f, 20.015625f, {}, "1.000", 0, -100},
        {"above 2.0 is applied as 2.0", 1.9f, 0, -100, 5.0f, 6.0f, {"rate 2.000"}, "2.000", -20, -1000},
        {"same rate to the thousandth is not sent", 0.5f, 19, 100, 5.0f, 4.0f, {}, "0.500", 19, 1000},
        {"new rate across 1.0 resets", 0.98f, 1, -100, 20.0f, 20.25f, {"rate 1.000"}, "1.000", 0, -250},
        {"unchanged steps do nothing", 1.02f, -1, -100, 20.0f, 20.1f, {}, "1.020", -1, -100},
        {"not playing yet", 1.0f, 0, -1, 0.005f, 3.0f, {}, "1.000", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh control with its state set by hand keeps each row independent of the rows before
        // it.
        VLCRateControl control;
        control.rate = c.rate;
        control.rateSteps = c.steps;
        control.lastDiff = c.lastDiff;
        RecordingTarget target;
        control.Adjust(c.local, c.master, target);
        EXPECT_EQ(target.calls, c.calls);
        EXPECT_EQ(RecordingTarget::text(control.rate), c.rateAfter);
        EXPECT_EQ(control.rateSteps, c.stepsAfter);
        EXPECT_EQ(control.lastDiff, c.lastDiffAfter);
    }
}

TEST_F(VLCOutputTest, PlaysTheFileThroughLibvlcAndReportsItsEnd) {
    // Removes an earlier recording, so the length measured below can only come from this play.
    std::remove(wav.c_str());
    CountingOutput out("tone.flac", &status);
    ASSERT_TRUE(out.IsOpen());
    ASSERT_TRUE(out.Start(0));
    EXPECT_EQ(status.status, 1);
    processUntilEnd(out, status);
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.secondsRemaining, 0);
    EXPECT_EQ(status.subSecondsRemaining, 0);
    // Minutes and seconds are stored apart, so they are joined before comparing with the song's
    // length.
    EXPECT_EQ(status.minutesTotal * 60 + status.secondsTotal, 2);
    EXPECT_NEAR(status.mediaSeconds, 2.0f, 0.05f);
    EXPECT_EQ(status.secondsElapsed, 2);
    EXPECT_NEAR(ProbeDuration(wav), 2.0, 0.05);
    // One end report per play, however the play stops.
    waitForEnds(out, 1);
    EXPECT_EQ(out.ends, 1);

    std::remove(wav.c_str());
    ASSERT_TRUE(out.Restart());
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.minutesTotal * 60 + status.secondsTotal, 2);
    // The test does not call Process during this second play, so the end report has to arrive
    // without that polling.
    waitForEnds(out, 2);
    // Stopping a play that has already ended must not add a third report.
    out.Stop();
    EXPECT_EQ(out.ends, 2);
    // The restart's seek to the start meets the audio output as it opens, which loses about a fifth of a second.
    EXPECT_NEAR(ProbeDuration(wav), 2.0, 0.25);
}

TEST_F(VLCOutputTest, StartsAtAnOffsetAndReportsAStopMidPlayOnce) {
    std::remove(wav.c_str());
    CountingOutput out(song, &status); // a full path is used as given
    // Starting 1000 ms into the two-second song leaves about one second for the wav.
    ASSERT_TRUE(out.Start(1000));
    processUntilEnd(out, status);
    EXPECT_NEAR(ProbeDuration(wav), 1.0, 0.1);

    CountingOutput second("tone.flac", &status);
    ASSERT_TRUE(second.Start(0));
    // Waits until the position has left zero, so that the stop falls in the middle of a play. The
    // 500 rounds bound the wait.
    for (int i = 0; i < 500 && status.mediaSeconds == 0.0f; i++) {
        second.Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    second.Stop();
    EXPECT_EQ(status.status, 0);
    EXPECT_FALSE(second.Process());
    // A repeated Stop must be harmless and leave the count at one.
    second.Stop();
    waitForEnds(second, 1);
    EXPECT_EQ(second.ends, 1);
}

TEST_F(VLCOutputTest, FindsFilesInTheVideosFolderAndRefusesMissingOnes) {
    MakeMedia("/videos", "clip.mp4", "-f lavfi -i testsrc=size=32x24:rate=10:duration=1", "-pix_fmt yuv420p");
    VLCOutput video("clip.mp4", &status, "--HDMI--");
    EXPECT_TRUE(video.IsOpen());

    // The capture has to exist before the output does, because the message is logged during
    // construction.
    LogCapture log;
    VLCOutput missing("nowhere.mp3", &status, "--HDMI--");
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.m_mediaFilename, "nowhere.mp3") << "the name its owner's failure line gives";
    EXPECT_NE(log.Text().find("/videos/nowhere.mp3 does not exist!"), std::string::npos) << log.Text();
    // Set to playing beforehand, so the 0 read after the refused Start proves that Start itself
    // cleared it.
    status.status = 1;
    EXPECT_FALSE(missing.Start(0));
    EXPECT_EQ(status.status, 0);
    EXPECT_FALSE(missing.Process());
    EXPECT_FALSE(missing.Restart());
    // With no media open, a speed request still returns true and a volume request leaves the
    // adjustment at 0.
    EXPECT_TRUE(missing.AdjustSpeed(12.0f));
    missing.SetVolumeAdjustment(50);
    EXPECT_EQ(missing.VolumeAdjustmentDb(), 0.0f);
}

// The process's own instance is made once; a manager of the test's own tries the settings afresh.
TEST_F(VLCOutputTest, EverySettingOfHardwareDecodingMakesAnInstanceAndARefusalIsAnError) {
    for (int hardwareDecoding : {0, 1}) {
        SCOPED_TRACE(hardwareDecoding);
        SetSetting("HardwareDecoding", hardwareDecoding);
        VLCManager own;
        EXPECT_TRUE(own.createInstance());
    }
    // Settings outlive the test, so the options are kept here and put back at the end. The checks
    // in between are EXPECTs, which do not leave the test early and so cannot skip the restoring.
    std::string options = getSetting("VLCOptions");
    SetSetting("VLCOptions", options + " --no-such-option");
    {
        QLXLogger::INSTANCE.SetLevel("MediaOut", LOG_ERR); // an error line, not only the warning
        LogCapture log;
        VLCManager own;
        EXPECT_FALSE(own.createInstance());
        EXPECT_NE(log.Text().find("Could not create the libvlc instance with the options \"--no-osd"),
                  std::string::npos)
            << log.Text();
    }
    QLXLogger::INSTANCE.SetLevel("MediaOut", LOG_INFO);
    SetSetting("VLCOptions", options);
    SetSetting("HardwareDecoding", 1);
}

TEST_F(VLCOutputTest, VolumeAdjustmentMovesThePreampAShareOfTheWayToTwentyDecibels) {
    // libvlc's first preset starts the preamp at 12 dB.
    VLCOutput louder("tone.flac", &status, "--HDMI--");
    louder.SetVolumeAdjustment(0);
    EXPECT_EQ(louder.VolumeAdjustmentDb(), 0.0f);
    louder.SetVolumeAdjustment(50);
    // From 12 dB, half of the 8 dB left up to 20 gives 16.
    EXPECT_NEAR(louder.VolumeAdjustmentDb(), 16.0f, 0.01f);
    louder.SetVolumeAdjustment(50);
    // Adjustments build on the current value: half of the remaining 4 dB is added to 16.
    EXPECT_NEAR(louder.VolumeAdjustmentDb(), 18.0f, 0.01f);
    louder.SetVolumeAdjustment(-50);
    // Negative values move towards -20 dB: from 18 the way is 38 dB, and half of it leads to -1.
    EXPECT_NEAR(louder.VolumeAdjustmentDb(), -1.0f, 0.01f);

    VLCOutput quieter("tone.flac", &status, "--HDMI--");
    quieter.SetVolumeAdjustment(-50);
    // From 12 the way down is 32 dB, and half of it ends at -4.
    EXPECT_NEAR(quieter.VolumeAdjustmentDb(), -4.0f, 0.01f);
    quieter.SetVolumeAdjustment(-100);
    EXPECT_NEAR(quieter.VolumeAdjustmentDb(), -20.0f, 0.01f);
}

TEST(VLCRateControl, OutputsDecideOnTheirOwnThreadsAtOnce) {
    // Every decision that changes the rate adds to the rates kept for the log line, which all outputs share.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([] {
            RecordingTarget target;
            VLCRateControl control;
            for (int i = 0; i < 2000; i++) {
                // Alternates between 500 ms ahead and 500 ms behind, both far enough off to call
                // for a new rate.
                control.Adjust(20.0f, i % 2 ? 20.5f : 19.5f, target);
                // Putting the state back makes every round decide afresh. Otherwise steps already
                // taken could leave nothing to change, and the shared rates would see less
                // traffic.
                control.rate = 1.0f;
                control.rateSteps = 0;
                control.lastDiff = -1;
            }
            EXPECT_FALSE(target.calls.empty());
        });
    }
    for (auto& t : threads)
        t.join();
}
