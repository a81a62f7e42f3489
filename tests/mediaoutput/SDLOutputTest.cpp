#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include <unistd.h>

#include "ChannelOutputThread.h"
#include "Sequence.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "log.h"
#include "mediaoutput/MediaModule.h"
#include "mediaoutput/SDLOut.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

namespace {

using namespace std::chrono_literals;

// SDL plays into a file (the disk driver, in real time); fixtures are made by ffmpeg in a temporary folder.
class SDLOutputTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capturePath().c_str(), 1);
        SetSetting("AudioFormat", 0);
        SetSetting("AudioLayout", 0);
        SetSetting("AudioOutput", "0");
        SetSetting("AudioCardType", "");
        SetSetting("AudioCard0Type", "");
        freshAudio();
    }
    // SDL's set-up is process-wide: earlier tests may have left the shared device open with their settings and
    // file, quit SDL under it, or used the first failure to open. Each test starts with SDL initialised here and
    // no device open, as a new process would.
    static void freshAudio() {
        if (sdlManager.state == 2)
            sdlManager.closeAudio();
        if (sdlManager.state == 1) {
            SDL_Quit();
            ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        }
        noDeviceWarning = false;
        noDeviceError.clear();
    }
    // A video output starts the channel-output thread; it must not outlive the test into the process's exit.
    void TearDown() override {
        StopChannelOutputThread();
        mediaOutputStatus = MediaOutputStatus{};
    }

    std::string capturePath() const { return dir.file("capture.raw"); }

    // Runs ffmpeg with the given arguments, writing `name` in the temporary folder.
    std::string make(const std::string& name, const std::string& args) {
        std::string path = dir.file(name);
        int rc = 0;
        RunCapture("ffmpeg -nostdin -v error -y " + args + " '" + path + "' 2>&1", &rc);
        EXPECT_EQ(rc, 0) << "ffmpeg " << args;
        return path;
    }

    // The audio as ffmpeg decodes it into the device's format: 16-bit stereo at 44.1 kHz.
    std::string decode(const std::string& path) {
        std::string raw = make("decoded.raw", "-i '" + path + "' -f s16le -ac 2 -ar 44100");
        return ReadWholeFile(raw);
    }

    // The length ffprobe finds, in seconds.
    static double probeSeconds(const std::string& path) {
        return std::stod(RunCapture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"));
    }

    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Processes the output until the media ends; false when it still plays after the limit.
    static bool playToEnd(SDLOutput& out, std::chrono::milliseconds limit) {
        return waitFor([&] { return !out.Process(); }, limit);
    }

    TempDir dir;
};

bool warned(const std::string& text) {
    auto all = WarningHolder::GetWarnings();
    return std::find(all.begin(), all.end(), text) != all.end();
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

} // namespace

TEST_F(SDLOutputTest, PlayedBytesEqualFFmpegsDecodeAndTheEndStops) {
    std::string file = make("tone.flac", "-f lavfi -i 'aevalsrc=sin(440*2*PI*t)|0.5*sin(660*2*PI*t):s=44100:d=2' "
                                         "-c:a flac -sample_fmt s16");
    std::string expected = decode(file);
    {
        SDLOutput out(file, &mediaOutputStatus, "");
        EXPECT_EQ(mediaOutputStatus.minutesTotal, 0);
        EXPECT_EQ(mediaOutputStatus.secondsTotal, (int)std::lround(probeSeconds(file)));
        ASSERT_TRUE(out.Start(0));
        EXPECT_TRUE(out.IsPlaying());
        EXPECT_TRUE(playToEnd(out, 30s));
        EXPECT_EQ(mediaOutputStatus.status, 0);
        EXPECT_FALSE(out.IsPlaying());
        EXPECT_NEAR(mediaOutputStatus.mediaSeconds, 2.0, 0.1);
    }
    std::string captured = ReadWholeFile(capturePath());
    // The device plays silence until it is unpaused; from the first decoded byte on the two must agree.
    size_t at = captured.find(expected.substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    size_t n = std::min(expected.size(), captured.size() - at);
    EXPECT_GT(n, expected.size() - 2048 * 4) << "the end of the audio was not played";
    auto diff = std::mismatch(expected.begin(), expected.begin() + n, captured.begin() + at);
    EXPECT_EQ(diff.first - expected.begin(), (long)n) << "captured from " << at;
}

TEST_F(SDLOutputTest, StartPositionSkipsDecodedAudio) {
    std::string file = make("noise.flac", "-f lavfi -i 'anoisesrc=d=100:c=pink:r=44100:a=0.5' -ac 2 -c:a flac "
                                          "-sample_fmt s16");
    std::string expected = decode(file);
    {
        SDLOutput out(file, &mediaOutputStatus, "");
        int seconds = (int)std::lround(probeSeconds(file));
        EXPECT_EQ(seconds, 100);
        EXPECT_EQ(mediaOutputStatus.minutesTotal, seconds / 60);
        EXPECT_EQ(mediaOutputStatus.secondsTotal, seconds % 60);
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(out.Start(90000));
        EXPECT_TRUE(out.Process());
        EXPECT_NEAR(mediaOutputStatus.mediaSeconds, 90.0, 0.2);
        EXPECT_EQ(mediaOutputStatus.secondsElapsed, 89 + (mediaOutputStatus.mediaSeconds >= 90));
        EXPECT_NEAR(mediaOutputStatus.secondsRemaining, 10, 1);
        // The device plays on from there, never ahead of the clock.
        EXPECT_TRUE(waitFor(
            [&] {
                out.Process();
                return mediaOutputStatus.mediaSeconds >= 90.5;
            },
            30s));
        EXPECT_LE(mediaOutputStatus.mediaSeconds,
                  90.2 + std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    std::string captured = ReadWholeFile(capturePath());
    size_t from = 90 * 44100 * 4;
    size_t at = captured.find(expected.substr(from, 4096));
    ASSERT_NE(at, std::string::npos) << "the capture does not start at 90 s of the decode";
    EXPECT_EQ(captured.find(expected.substr(from - 4096, 4096)), std::string::npos) << "audio before 90 s was played";

    // 7 ms is 308.7 sample frames: the skip stays on whole frames, so the channels keep their places.
    {
        SDLOutput odd(file, &mediaOutputStatus, "");
        ASSERT_TRUE(odd.Start(7));
        EXPECT_TRUE(waitFor(
            [&] { return ReadWholeFile(capturePath()).find(expected.substr(308 * 4, 4096)) != std::string::npos; },
            30s));
    }

    // A start past the end plays nothing and ends at the first turn.
    SDLOutput late(file, &mediaOutputStatus, "");
    EXPECT_TRUE(late.Start(200000));
    EXPECT_FALSE(late.Process());
    EXPECT_EQ(mediaOutputStatus.status, 0);
}

// A resumed entry starts its new output at the paused time: the device must not run dry before the decoder
// thread's first pass, so every start hands it about two seconds.
TEST_F(SDLOutputTest, EveryStartPositionQueuesAsMuchAsAStartFromZero) {
    std::string file = make("tone.flac", "-f lavfi -i 'sine=f=440:r=44100:d=20' -ac 2 -c:a flac -sample_fmt s16");
    const int oneSecond = 44100 * 4;
    for (int ms : {0, 7, 12340}) {
        SCOPED_TRACE(ms);
        SDLOutput out(file, &mediaOutputStatus, "");
        ASSERT_TRUE(out.Start(ms));
        EXPECT_GT((int)SDL_GetQueuedAudioSize(sdlManager.audioDev), oneSecond);
    }
}

TEST_F(SDLOutputTest, StartFarIntoLongHighRateAudioKeepsItsPosition) {
    // 8 float channels at 96 kHz pass 2^31 bytes after about 11.7 minutes.
    SetSetting("AudioFormat", 9);
    SetSetting("AudioLayout", 15);
    std::string file = make("long.flac", "-f lavfi -i 'anullsrc=r=96000:cl=7.1' -t 725 -c:a flac");
    SDLOutput out(file, &mediaOutputStatus, "");
    ASSERT_TRUE(out.Start(720000));
    out.Process();
    EXPECT_NEAR(mediaOutputStatus.mediaSeconds, 720.0, 0.2);
    EXPECT_NEAR(mediaOutputStatus.secondsRemaining, 5, 1);
}

TEST_F(SDLOutputTest, DeviceThatStopsDrainingIsReportedAfterFiftyTurns) {
    std::string file = make("tone.flac", "-f lavfi -i 'sine=f=440:r=44100:d=5' -ac 2 -c:a flac");
    SDLOutput out(file, &mediaOutputStatus, "");
    ASSERT_TRUE(out.Start(0));
    EXPECT_TRUE(waitFor(
        [&] {
            out.Process();
            return mediaOutputStatus.mediaSeconds > 0;
        },
        30s));
    // Once paused, and past a callback that may be running, the device takes nothing more from its queue. The
    // turns before the pause may already have seen the position stand, so the first report comes within 51 turns;
    // from there on, one every 50.
    SDL_PauseAudioDevice(sdlManager.audioDev, 1);
    SDL_LockAudioDevice(sdlManager.audioDev);
    SDL_UnlockAudioDevice(sdlManager.audioDev);
    LogCapture log;
    SetLogLevel("warn");
    int turns = 0;
    while (countOf(log.Text(), "Audio has stalled   ") == 0 && turns < 60) {
        out.Process();
        turns++;
    }
    EXPECT_LE(turns, 51);
    EXPECT_TRUE(AudioHasStalled);
    for (int i = 0; i < 49; i++)
        out.Process();
    EXPECT_EQ(countOf(log.Text(), "Audio has stalled   "), 1u);
    out.Process();
    EXPECT_TRUE(AudioHasStalled);
    EXPECT_EQ(countOf(log.Text(), "Audio has stalled   "), 2u);

    // Once the device drains again the flag goes.
    SDL_PauseAudioDevice(sdlManager.audioDev, 0);
    EXPECT_TRUE(waitFor(
        [&] {
            out.Process();
            return !AudioHasStalled;
        },
        30s));
}

TEST_F(SDLOutputTest, NoDeviceFailsEveryStartWithTheKeptError) {
    setenv("SDL_DISKAUDIOFILE", dir.file("no-such-folder/capture.raw").c_str(), 1);
    std::string file = make("tone.flac", "-f lavfi -i 'sine=f=440:r=44100:d=1' -c:a flac");
    LogCapture log;
    for (int i = 0; i < 2; i++) {
        SDLOutput out(file, &mediaOutputStatus, "");
        EXPECT_FALSE(out.Start(0));
        EXPECT_EQ(mediaOutputStatus.status, 0);
        ASSERT_TRUE(noDeviceWarning);
        EXPECT_TRUE(warned(noDeviceError));
        WarningHolder::RemoveWarning(noDeviceError);
    }
    EXPECT_EQ(countOf(log.Text(), "Could not open audio device - "), 1u);
}

TEST_F(SDLOutputTest, AudioSamplesAreTheFirstChannelPlayingNow) {
    std::string file = make("left.flac", "-f lavfi -i 'aevalsrc=0.5*sin(1000*2*PI*t)|0:s=44100:d=4' -c:a flac "
                                         "-sample_fmt s16");
    std::string expected = decode(file);
    float samples[1024];
    int rate = -1;
    EXPECT_FALSE(SDLOutput::GetAudioSamples(samples, 1024, rate));
    SDLOutput out(file, &mediaOutputStatus, "");
    EXPECT_FALSE(SDLOutput::GetAudioSamples(samples, 1024, rate)) << "not started";
    ASSERT_TRUE(out.Start(0));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(SDLOutput::GetAudioSamples(samples, 1024, rate));
    EXPECT_EQ(rate, 44100);

    // The samples are a run of the decoded left channel, scaled to ±1.
    std::string left;
    for (float s : samples) {
        int16_t v = (int16_t)std::lround(s * 32767.0f);
        int16_t zero = 0;
        left.append((const char*)&v, 2).append((const char*)&zero, 2);
    }
    EXPECT_NE(expected.find(left), std::string::npos);
    float peak = *std::max_element(samples, samples + 1024);
    EXPECT_NEAR(peak, 0.5, 0.01);
    int rises = 0;
    for (int i = 1; i < 1024; i++)
        rises += samples[i - 1] < 0 && samples[i] >= 0;
    EXPECT_NEAR(rises, 1024 / 44.1, 1) << "a 1 ms period";

    out.Stop();
    EXPECT_FALSE(SDLOutput::GetAudioSamples(samples, 1024, rate));
}

// The history holds what the device queue holds; the read must stay inside it whatever the device reports.
TEST_F(SDLOutputTest, SampleReadsAndHandOversStayInsideTheHistory) {
    ASSERT_TRUE(sdlManager.initSDL());
    sdlManager.openAudio();
    ASSERT_NE(sdlManager.audioDev, 0u);
    SDLInternalData rec(1000, 2, 2, false); // small buffers: 16000 bytes, history 32000
    rec.audioDev = sdlManager.audioDev;     // paused: the queue stays as filled here
    for (int i = 0; i < 1000; i++) {
        int16_t frame[2] = {(int16_t)(i + 1), -1};
        memcpy(rec.sampleHistory.data() + i * 4, frame, 4);
    }
    rec.sampleHistoryLen = 4000;
    struct Case {
        int queued;     // bytes the device holds
        int firstFrame; // history frame the read starts at (negative: that many silent frames first)
    } cases[] = {{1000, 750}, {4000, 0}, {5000, -250}, {40000, -9000}, {0, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        SDL_ClearQueuedAudio(rec.audioDev);
        std::vector<uint8_t> silence(c.queued);
        SDL_QueueAudio(rec.audioDev, silence.data(), c.queued);
        float samples[600];
        rec.firstChannelSamples(samples, 600);
        for (int i = 0; i < 600; i++) {
            int f = c.firstFrame + i;
            float want = f >= 0 && f < 1000 ? (f + 1) / 32767.0f : 0.0f;
            ASSERT_FLOAT_EQ(samples[i], want) << i;
        }
    }

    // Hand-overs while the device keeps everything: the history keeps the newest bytes and its size.
    SDL_ClearQueuedAudio(rec.audioDev);
    rec.sampleHistoryLen = 0;
    for (int round = 1; round <= 3; round++) {
        std::fill(rec.audioBuffer.begin(), rec.audioBuffer.end(), (uint8_t)round);
        rec.decodedLen = rec.bufferSize;
        rec.handOver();
    }
    EXPECT_EQ(rec.queuedTotal, 3 * 16000);
    ASSERT_EQ(rec.sampleHistoryLen, 32000);
    EXPECT_EQ(rec.sampleHistory[0], 2);
    EXPECT_EQ(rec.sampleHistory[31999], 3);
    SDL_ClearQueuedAudio(rec.audioDev);
}

TEST_F(SDLOutputTest, BrokenFilesFailWithoutHarm) {
    std::string good = make("tone.flac", "-f lavfi -i 'sine=f=440:r=44100:d=3' -ac 2 -c:a flac");
    std::string whole = ReadWholeFile(good);
    std::string truncated = dir.file("truncated.flac");
    WriteWholeFile(truncated, whole.substr(0, whole.size() / 2));
    std::string random = dir.file("random.mp3");
    std::string bytes(64 * 1024, '\0');
    srand(7);
    for (char& c : bytes)
        c = (char)(rand() & 0xff);
    WriteWholeFile(random, bytes);

    LogCapture log;
    SetLogLevel("warn");
    {
        SDLOutput missing(dir.file("missing.mp3"), &mediaOutputStatus, "");
        EXPECT_FALSE(missing.Start(0));
        EXPECT_FALSE(missing.Process());
    }
    EXPECT_NE(log.Text().find("missing.mp3 does not exist!"), std::string::npos);
    {
        // Whatever the demuxer makes of noise, nothing plays for long and nothing breaks.
        SDLOutput noise(random, &mediaOutputStatus, "");
        if (noise.Start(0)) {
            EXPECT_TRUE(playToEnd(noise, 30s));
        }
    }
    {
        SDLOutput cut(truncated, &mediaOutputStatus, "");
        ASSERT_TRUE(cut.Start(0));
        EXPECT_TRUE(playToEnd(cut, 30s));
        EXPECT_GT(mediaOutputStatus.mediaSeconds, 1.0);
    }
}

namespace {

class SDLVideoTest : public SDLOutputTest {
protected:
    void SetUp() override {
        SDLOutputTest::SetUp();
        // The frame pipeline asks the media module about video once the daemon has loaded it to play media.
        ASSERT_NE(MediaModule::Get(), nullptr);
        // Model data lives in shared memory named after the model, so names are private to this process.
        small = "Small-" + std::to_string(getpid());
        large = "Large-" + std::to_string(getpid());
        addModel(small, 8, 4);
        addModel(large, 96, 64); // larger than the clip: frames are scaled up, never copied short
        // Red for a second, then blue for a second; Matroska gives no frame count.
        clip = make("clip.mkv", "-f lavfi -i 'color=red:s=64x48:r=25:d=1' -f lavfi -i 'color=blue:s=64x48:r=25:d=1' "
                                "-filter_complex concat=n=2:v=1:a=0 -c:v mpeg4 -q:v 2");
    }
    void TearDown() override {
        PixelOverlayManager::INSTANCE.removeModel(small);
        PixelOverlayManager::INSTANCE.removeModel(large);
        SDLOutputTest::TearDown();
    }
    static void addModel(const std::string& name, int w, int h) {
        Json::Value config;
        config["Name"] = name;
        config["Type"] = "Rectangle";
        config["Width"] = w;
        config["Height"] = h;
        ASSERT_TRUE(PixelOverlayManager::INSTANCE.addModel(config));
    }
    static bool showsColour(PixelOverlayModel* m, int r, int g, int b) {
        for (int y = 0; y < m->getHeight(); y++) {
            for (int x = 0; x < m->getWidth(); x++) {
                int pr, pg, pb;
                m->getPixelValue(x, y, pr, pg, pb);
                if (std::abs(pr - r) > 24 || std::abs(pg - g) > 24 || std::abs(pb - b) > 24)
                    return false;
            }
        }
        return true;
    }
    std::string clip;
    std::string small;
    std::string large;
};

} // namespace

TEST_F(SDLVideoTest, ClipIsDrawnIntoTheModelByFrameTime) {
    for (const std::string& name : {small, large}) {
        SCOPED_TRACE(name);
        PixelOverlayModel* m = PixelOverlayManager::INSTANCE.getModel(name);
        SDLOutput out(clip, &mediaOutputStatus, name);
        EXPECT_FALSE(SDLOutput::IsOverlayingVideo());
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(out.Start(0));
        EXPECT_TRUE(SDLOutput::IsOverlayingVideo());
        EXPECT_EQ(m->getState(), PixelOverlayState(PixelOverlayState::Disabled));
        SDLOutput::ProcessVideoOverlay(500);
        EXPECT_TRUE(showsColour(m, 255, 0, 0));
        EXPECT_EQ(m->getState(), PixelOverlayState(PixelOverlayState::Enabled));
        // Frames past the first ones buffered arrive from the decoder thread.
        EXPECT_TRUE(waitFor(
            [&] {
                SDLOutput::ProcessVideoOverlay(1500);
                return showsColour(m, 0, 0, 255);
            },
            30s));
        m->clearData();
        SDLOutput::ProcessVideoOverlay(2500);
        EXPECT_TRUE(showsColour(m, 0, 0, 0)) << "nothing is drawn past the end";

        // Without audio the position follows the clock, and the media ends after its length (a loaded machine may
        // have spent the whole length already, so the position is only checked against the time since the start).
        out.Process();
        EXPECT_GT(mediaOutputStatus.mediaSeconds, 0.0);
        EXPECT_LE(mediaOutputStatus.mediaSeconds,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() + 0.01);
        EXPECT_TRUE(playToEnd(out, 30s));
        EXPECT_GE(mediaOutputStatus.mediaSeconds, 2.0);

        out.Stop();
        EXPECT_FALSE(SDLOutput::IsOverlayingVideo());
        EXPECT_EQ(m->getState(), PixelOverlayState(PixelOverlayState::Disabled));
        m->fillData(1, 2, 3);
        out.Close();
        EXPECT_TRUE(showsColour(m, 0, 0, 0)) << "Close clears the model";
    }
}

// The channel-output thread lays the video over the frame; once the video stops, the model's channels must go
// dark in the frame too, not keep the last video frame while nothing else writes them.
TEST_F(SDLVideoTest, StopLeavesTheModelDarkOnTheLights) {
    auto own = std::make_unique<Sequence>();
    sequence = own.get();
    PixelOverlayModel* m = PixelOverlayManager::INSTANCE.getModel(small);
    auto lit = [&] {
        const char* frame = sequence->getChannelBuffer() + m->getStartChannel();
        return std::any_of(frame, frame + m->getChannelCount(), [](char c) { return c != 0; });
    };
    SDLOutput out(clip, &mediaOutputStatus, small);
    ASSERT_TRUE(out.Start(0));
    // Processed as its owner does on every turn: the position it reports is the frame time the video is drawn at
    // (until then the last media's position stands).
    EXPECT_TRUE(waitFor(
        [&] {
            out.Process();
            return lit();
        },
        30s))
        << "the output thread draws the video";
    out.Stop();
    EXPECT_TRUE(waitFor([&] { return !lit(); }, 30s)) << "the last video frame stays on the lights";
    StopChannelOutputThread();
    sequence = nullptr;
}

TEST_F(SDLVideoTest, StartPositionSkipsVideoFrames) {
    PixelOverlayModel* m = PixelOverlayManager::INSTANCE.getModel(small);
    SDLOutput out(clip, &mediaOutputStatus, small);
    ASSERT_TRUE(out.Start(1200));
    SDLOutput::ProcessVideoOverlay(0);
    EXPECT_TRUE(showsColour(m, 0, 0, 255)) << "the first frame left is blue";
    out.Process();
    EXPECT_NEAR(mediaOutputStatus.mediaSeconds, 1.2, 0.2);
}

TEST_F(SDLVideoTest, OtherVideoOutputsGiveNoVideo) {
    for (const char* videoOut : {"--Disabled--", "--HDMI--", "HDMI", "", "NoSuchModel"}) {
        SCOPED_TRACE(videoOut);
        SDLOutput out(clip, &mediaOutputStatus, videoOut);
        EXPECT_FALSE(out.Start(0)) << "a clip without sound has nothing else to play";
        EXPECT_FALSE(SDLOutput::IsOverlayingVideo());
    }
}

// Outputs come and go while the frame pipeline and the sound effects ask for what plays.
TEST_F(SDLVideoTest, StartStopAndDeleteWhileOthersRead) {
    std::string both = make("both.mkv", "-f lavfi -i 'color=green:s=64x48:r=25:d=2' -f lavfi "
                                        "-i 'sine=f=440:r=44100:d=2' -c:v mpeg4 -c:a flac -shortest");
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    auto reader = [&](bool video) {
        float samples[1024];
        int rate = 0;
        for (unsigned int ms = 0; !done; ms = (ms + 40) % 2000) {
            if (video) {
                if (SDLOutput::IsOverlayingVideo())
                    SDLOutput::ProcessVideoOverlay(ms);
            } else {
                SDLOutput::GetAudioSamples(samples, 1024, rate);
            }
            reads++;
        }
    };
    std::thread a(reader, true), b(reader, false);
    for (int i = 0; i < 15; i++) {
        auto out = std::make_unique<SDLOutput>(both, &mediaOutputStatus, small);
        ASSERT_TRUE(out->Start(i % 3 * 500));
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 7 % 60));
        out->Process();
        if (i % 2)
            out->Stop();
        if (i % 3 == 0)
            out->Close();
    }
    done = true;
    a.join();
    b.join();
    EXPECT_GT(reads, 100);
}
