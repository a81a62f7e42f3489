/*
 * Checks how the audio settings become an SDL device: sample rate, format, channel layout, the
 * choice of device by card id, and what happens when the card is a dummy or no device opens. SDL's
 * disk driver writes the sound to a file, so no hardware is needed. A global test environment
 * supplies a temporary root in which the tests write the card id files they want to be read. The
 * fixture resets the driver variables and settings before each test, and a new SDL object then
 * goes through initSDL and openAudio in that order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "TestSupport.h"
#include "Warnings.h"
#include "mediaoutput/SDLOut.h"
#include "settings.h"

namespace {

// Fixed paths are read once per process, so the temporary tree that holds sysfs becomes their root before any test of
// the program runs.
class FixedPathsRoot : public testing::Environment {
public:
    void SetUp() override {
        dir = std::make_unique<TempDir>();
        setenv("QLX_ROOT", dir->path().c_str(), 1);
    }
    void TearDown() override { dir.reset(); }
    std::unique_ptr<TempDir> dir;
};

// Registered while globals are initialised, so it is in place before the tests start. The
// framework owns the object and deletes it; this pointer only gives access to it.
FixedPathsRoot* const ROOT = static_cast<FixedPathsRoot*>(testing::AddGlobalTestEnvironment(new FixedPathsRoot));

// SDL plays into a file; sysfs lives in the temporary tree.
class SDLDevice : public testing::Test {
protected:
    // Valid only from inside a test, since the environment creates the folder in its SetUp and
    // drops it in its TearDown.
    static TempDir& root() { return *ROOT->dir; }
    void SetUp() override {
        // SDL reads the driver name when its audio is initialised, so it has to be set before
        // initSDL.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", root().file("capture.raw").c_str(), 1);
        SetSetting("AudioFormat", 0);
        SetSetting("AudioLayout", 0);
        SetSetting("AudioOutput", "0");
        SetSetting("AudioCard0Type", "");
        SetSetting("AudioCardType", "");
    }
    void writeCardId(const std::string& card, const std::string& id) {
        std::string dir = root().file("sys/class/sound/card" + card);
        std::filesystem::create_directories(dir);
        WriteWholeFile(dir + "/id", id);
    }
};

} // namespace

TEST_F(SDLDevice, SettingsGiveRateFormatAndChannels) {
    // AudioFormat 0 gives 44100, but 48000 when card 0 is a bcm2835. The layout is an index and
    // not a channel count: 6 gives 4 channels, 1 gives 3, 11 gives 6 and 16 gives 2.
    struct Case {
        int format;
        int layout;
        const char* card0Type;
        int rate;
        SDL_AudioFormat sdlFormat;
        int channels;
        int bytesPerSample;
        bool isFloat;
    } cases[] = {
        {0, 0, "", 44100, AUDIO_S16LSB, 2, 2, false},
        {0, 0, "bcm2835 Headphones", 48000, AUDIO_S16LSB, 2, 2, false},
        {2, 6, "", 44100, AUDIO_S32LSB, 4, 4, false},
        {3, 1, "", 44100, AUDIO_F32LSB, 3, 4, true},
        {5, 15, "", 48000, AUDIO_S32LSB, 8, 4, false},
        {9, 16, "", 96000, AUDIO_F32LSB, 2, 4, true},
        {12, 11, "", 0, 0, 6, -1, false}, // unknown format: the request leaves rate and format to SDL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "AudioFormat " << c.format << ", AudioLayout " << c.layout);
        SetSetting("AudioFormat", c.format);
        SetSetting("AudioLayout", c.layout);
        SetSetting("AudioCard0Type", c.card0Type);
        SDL sdl;
        ASSERT_TRUE(sdl.initSDL());
        EXPECT_EQ(sdl.state, 1);
        ASSERT_TRUE(sdl.openAudio());
        EXPECT_EQ(sdl.state, 2);
        EXPECT_EQ(sdl.wantedSpec.freq, c.rate);
        EXPECT_EQ(sdl.wantedSpec.format, c.sdlFormat);
        EXPECT_EQ(sdl.wantedSpec.channels, c.channels);
        EXPECT_EQ(sdl.wantedSpec.samples, 2048);
        // SDL numbers opened devices from 1 up and uses 0 for failure.
        EXPECT_NE(sdl.audioDev, 0u);
        EXPECT_EQ(sdl.channels, c.channels);
        // With a rate of 0 SDL picks rate and format itself, so the last two columns of that row
        // are not compared.
        if (c.rate) {
            EXPECT_EQ(sdl.sampleRate, c.rate);
            EXPECT_EQ(sdl.bytesPerSample, c.bytesPerSample);
            EXPECT_EQ(sdl.isFloat, c.isFloat);
        }
        EXPECT_TRUE(sdl.openAudio()); // only once per initialisation
        EXPECT_EQ(sdl.state, 2);
    }
}

TEST_F(SDLDevice, LayoutMasks) {
    EXPECT_EQ(AudioLayoutFromSetting(0).mask, 0x3u);
    // Each bit of the mask is one speaker. 0x603 is the stereo pair 0x3 plus the two bits of
    // 0x600, which makes 4 channels; 0x63F has six low bits and the same two, which makes 8.
    EXPECT_EQ(AudioLayoutFromSetting(6).mask, 0x603u);
    EXPECT_EQ(AudioLayoutFromSetting(6).channels, 4);
    EXPECT_EQ(AudioLayoutFromSetting(15).mask, 0x63Fu);
    // Numbers on either side of the known layouts fall back to two channels.
    EXPECT_EQ(AudioLayoutFromSetting(16).channels, 2);
    EXPECT_EQ(AudioLayoutFromSetting(-1).channels, 2);
}

TEST_F(SDLDevice, CardIdPicksTheLastDeviceItBegins) {
    // The blanks and the line break around the id must be trimmed, as it is compared with the
    // start of device names.
    writeCardId("3", "  Headphones \n");
    writeCardId("4", "\n");
    struct Case {
        const char* audioOutput;
        std::string id;
    } ids[] = {{"3", "Headphones"}, {"4", ""}, {"5", ""}, {"../../../sound/card3", ""}, {"", ""}};
    // A blank id file, a card without a folder, a path in place of a number and an empty setting
    // all give an empty id.
    for (const Case& c : ids) {
        SetSetting("AudioOutput", c.audioOutput);
        EXPECT_EQ(AudioCardId(), c.id) << c.audioOutput;
    }

    std::vector<std::string> names = {"vc4hdmi, MAI", "Headphones, bcm2835", "USB Audio", "Headphones, second"};
    EXPECT_EQ(ChooseAudioDevice("Headphones", names), "Headphones, second");
    EXPECT_EQ(ChooseAudioDevice("USB", names), "USB Audio");
    EXPECT_EQ(ChooseAudioDevice("Missing", names), "");
    // An empty id is the beginning of every name and would pick the last device, so it has to be
    // handled as no choice.
    EXPECT_EQ(ChooseAudioDevice("", names), "");

    // The disk driver's one device is found by its id and opened.
    writeCardId("6", "System");
    SetSetting("AudioOutput", "6");
    SDL sdl;
    ASSERT_TRUE(sdl.initSDL());
    sdl.openAudio();
    EXPECT_NE(sdl.audioDev, 0u);
}

TEST_F(SDLDevice, DummyCardWarnsEachTimeTheDeviceOpens) {
    const std::string warning = "Outputting Audio to Dummy device.";
    auto warned = [&] {
        auto all = WarningHolder::GetWarnings();
        return std::find(all.begin(), all.end(), warning) != all.end();
    };
    {
        // The round without a dummy card comes first, to show that the warning is not already
        // there.
        SDL sdl;
        sdl.initSDL();
        sdl.openAudio();
        EXPECT_FALSE(warned());
    }
    SetSetting("AudioCardType", "Dummy");
    for (int i = 0; i < 2; ++i) {
        SDL sdl;
        sdl.initSDL();
        sdl.openAudio();
        EXPECT_TRUE(warned());
        // Removed so that the second round can pass only if opening the device raises the warning
        // again.
        WarningHolder::RemoveWarning(warning);
    }
}

TEST_F(SDLDevice, NoDeviceIsRememberedOnceAndStillCountsAsOpened) {
    // The driver cannot create its file in a folder that does not exist, which makes the opening
    // fail.
    setenv("SDL_DISKAUDIOFILE", root().file("no-such-folder/capture.raw").c_str(), 1);
    for (int i = 0; i < 2; ++i) {
        SDL sdl;
        ASSERT_TRUE(sdl.initSDL());
        // The return value and the state do not reveal the failure; only audioDev being 0 does.
        // Both rounds must look alike, though noDeviceWarning and noDeviceError still hold the
        // first failure when the second begins.
        EXPECT_TRUE(sdl.openAudio());
        EXPECT_EQ(sdl.state, 2);
        EXPECT_EQ(sdl.audioDev, 0u);
        EXPECT_TRUE(noDeviceWarning);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The size check after it makes sure that a reason follows the prefix.
        EXPECT_EQ(noDeviceError.rfind("Could not open audio device - ", 0), 0u) << noDeviceError;
        EXPECT_GT(noDeviceError.size(), strlen("Could not open audio device - "));
    }
}
