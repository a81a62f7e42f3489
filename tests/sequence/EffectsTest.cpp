/*
 * Writes small effect files whose bytes depend on the frame number, starts them by direct calls,
 * commands or event topics, and checks what reaches the outputs. A test reads one of three
 * results: the channel buffer for placement, the recorded sent frames for order, or the list of
 * running effects for ids and names. Output runs on its own thread, so channel values and sent
 * frames are waited for, while ids and names can be checked right after a call. The running
 * effects, the command table and the event callbacks outlive a single test, so the fixture and
 * some tests clear up after themselves.
 */
#include <algorithm>
#include <filesystem>

#include "Events.h"
#include "SequenceFixture.h"
#include "effects.h"
#include "overlays/PixelOverlayManager.h"

namespace {

// An ".eseq" effect of 8 channels from a 1-based start channel: frame f holds f + 1 in every channel.
void writeEffect(const std::string& name, uint32_t startChannel, uint32_t frames) {
    std::vector<uint8_t> bytes = {'E', 'S', 'E', 'Q', 0, 0, 0, 0};
    // Each value goes out as four bytes, lowest first: start channel 101 becomes 65 00 00 00 in
    // hex.
    for (uint32_t v : {8u, startChannel, 8u})
        for (int i = 0; i < 4; i++)
            bytes.push_back((uint8_t)(v >> (8 * i)));
    // Counting from 1 keeps an effect's frames distinct from a blanked output. The byte wraps, so
    // frame 255 would hold 0 again; keep effects shorter than that.
    for (uint32_t f = 0; f < frames; f++)
        bytes.insert(bytes.end(), 8, (uint8_t)(f + 1));
    std::filesystem::create_directories(getQLXMediaDir("/effects"));
    writeBytes(getQLXMediaDir("/effects/" + name + ".eseq"), bytes);
}

// The hex text a sent frame has when its eight channels all hold value: frameOf(1) is
// "0101010101010101". The value must lie in 0 to 255, as the buffer has room for two digits and
// the terminator.
std::string frameOf(int value) {
    char b[3];
    snprintf(b, sizeof(b), "%02x", value);
    std::string hex;
    for (int i = 0; i < 8; i++)
        hex += b;
    return hex;
}

class Effects : public SequenceFixture {
protected:
    void SetUp() override {
        SequenceFixture::SetUp();
        std::filesystem::remove_all(getQLXMediaDir("/effects"));
        // The command manager is one instance for the whole process, so only the first test to run
        // registers the commands.
        static bool commandsRegistered = false;
        if (!commandsRegistered)
            CommandManager::INSTANCE.Init();
        commandsRegistered = true;
    }
    void TearDown() override {
        // Some tests end with effects still running, looping ones among them, and these would take
        // ids and write channels in the next test.
        StopAllEffects();
        SequenceFixture::TearDown();
    }

    // The sent frames from the first one showing value first on, with repeats of a frame merged.
    static std::vector<std::string> shownFrom(int first) {
        // The output can send the same frame several times, so tests compare the order of distinct
        // frames, not their number. Sent values 0, 0, 1, 1, 2, 0 with first = 1 give 1, 2, 0. The
        // result is empty while first has not been sent.
        std::vector<std::string> shown;
        for (const auto& f : sent()) {
            if (shown.empty() && f.hex != frameOf(first))
                continue;
            if (shown.empty() || shown.back() != f.hex)
                shown.push_back(f.hex);
        }
        return shown;
    }
    // The buffer holds plain char, which may be signed; the cast keeps values above 127 positive.
    // The index counts from 0, while start channels count from 1.
    static int channel(int index) { return (uint8_t)sequence->getChannelBuffer()[index]; }
    // Opens the file anew at each call, for the StartEffect overload that takes an open file and a
    // free name. One file can so run under many names.
    static std::unique_ptr<VSEQFile> effectFile(const std::string& name) {
        return VSEQFile::openVSEQFile(getQLXMediaDir("/effects/" + name + ".eseq"));
    }
    static std::vector<std::string> running() {
        std::vector<std::string> names;
        for (const auto& e : GetRunningEffectsJson())
            names.push_back(e["id"].asString() + ":" + e["name"].asString());
        return names;
    }
};

TEST_F(Effects, AnEffectShowsEachFrameOnceThenItsChannelsAreZeroed) {
    writeEffect("three", 1, 3);
    EXPECT_EQ(StartEffect("three", 0, 0, false), 0);
    ASSERT_TRUE(waitFor([] { return !IsEffectRunning(); }));
    // The effect may be gone from the list before its last frames are recorded, hence a second
    // wait for the three frames and the zeroed one.
    ASSERT_TRUE(waitFor([] { return shownFrom(1).size() >= 4; }));
    EXPECT_EQ(shownFrom(1), (std::vector<std::string>{frameOf(1), frameOf(2), frameOf(3), frameOf(0)}));
}

TEST_F(Effects, ALoopingEffectShowsItsFirstFrameAfterItsLast) {
    writeEffect("loop", 1, 3);
    StartEffect("loop", 0, 1, false);
    ASSERT_TRUE(waitFor([] { return shownFrom(1).size() >= 5; }));
    // A blank frame between the rounds would appear here as an entry of its own and fail the
    // comparison.
    auto shown = shownFrom(1);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 5),
              (std::vector<std::string>{frameOf(1), frameOf(2), frameOf(3), frameOf(1), frameOf(2)}));
}

TEST_F(Effects, StartChannelsPlaceTheFirstRange) {
    writeEffect("at101", 101, 1);
    struct Case {
        int startChannel;
        int firstIndex;
    } cases[] = {{0, 100}, {500, 499}, {1, 0}};
    // Start channel 0 keeps the file's own 101, which is index 100; any other value replaces it,
    // so 500 lands on index 499. The first and the last of the eight channels are checked.
    for (const auto& c : cases) {
        ASSERT_GE(StartEffect("at101", c.startChannel, 1, false), 0) << c.startChannel;
        EXPECT_TRUE(waitFor([&] { return channel(c.firstIndex) == 1 && channel(c.firstIndex + 7) == 1; }))
            << c.startChannel;
        StopAllEffects();
        // Waiting for the zeros proves that the stop clears the channels before the next case
        // starts.
        EXPECT_TRUE(waitFor([&] { return channel(c.firstIndex) == 0; })) << c.startChannel;
    }
}

TEST_F(Effects, StartsThatCannotPlayAreRefused) {
    writeEffect("ok", 1, 2);
    SampleSpec plain;
    plain.channels = 16;
    plain.frames = 2;
    ASSERT_TRUE(writeSample(plain, getQLXMediaDir("/effects/plain.eseq")));
    plain.version = 1;
    ASSERT_TRUE(writeSample(plain, getQLXMediaDir("/effects/old.eseq")));
    writeSequence(plain, "seq.vseq");
    // "../effects/ok" leads to a file that exists, so it is the path in the name that is refused,
    // not a missing file.
    struct Case {
        const char* name;
        int startChannel;
    } cases[] = {
        {"missing", 0},
        {"old", 0},
        {"plain", 0},
        {"../effects/ok", 0},
        {"/ok", 0},
        {"ok", -1},
        {"ok", QLXD_MAX_CHANNELS - 6}, // 8 channels from there pass the buffer's end
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartEffect(c.name, c.startChannel, 0, false), -1) << c.name << " " << c.startChannel;
    EXPECT_EQ(StartVSEQAsEffect("../sequences/seq", 0, false), -1);
    // The last start that fits: eight channels from QLXD_MAX_CHANNELS - 7 end exactly on the last
    // one. It gets id 0, which shows that the refused starts took no id.
    EXPECT_EQ(StartEffect("ok", QLXD_MAX_CHANNELS - 7, 1, false), 0);
    EXPECT_EQ(StartVSEQAsEffect("seq", 1, false), 1);
    EXPECT_EQ(running(), (std::vector<std::string>{"0:ok", "1:seq"}));
}

TEST_F(Effects, AHundredRunAtOnceAndIdsAreReusedLowestFirst) {
    writeEffect("e", 1, 2);
    for (int i = 0; i < MAX_EFFECTS; i++)
        ASSERT_EQ(StartEffect(effectFile("e"), "e" + std::to_string(i), 1, false), i);
    EXPECT_EQ(StartEffect(effectFile("e"), "one too many", 1, false), -1);
    // StopEffect returns 1 when it ended an effect, and 0 for a free id or one out of range.
    EXPECT_EQ(StopEffect(1), 1);
    EXPECT_EQ(StopEffect(1), 0);
    EXPECT_EQ(StopEffect(MAX_EFFECTS), 0);
    EXPECT_EQ(StopEffect(-1), 0);
    EXPECT_EQ(StartEffect(effectFile("e"), "again", 1, false), 1);
    char* text = nullptr;
    // Ends all the numbered names but leaves "again", which took over the freed id 1.
    StopEffect("e*");
    int length = GetRunningEffects("running", &text);
    EXPECT_EQ(std::string(text), "running;1,again\n");
    EXPECT_EQ(length, (int)strlen(text));
    // GetRunningEffects hands over the text it allocated, and the caller frees it.
    free(text);
}

std::string runCommand(const std::string& name, const std::vector<std::string>& args) {
    auto result = CommandManager::INSTANCE.run(name, args);
    return (result->isError() ? "error: " : "") + result->get();
}

TEST_F(Effects, StopByNamesAndShellWildcards) {
    writeEffect("e", 1, 2);
    const std::vector<std::string> all = {"fire1", "fire2", "snow", "snowman", "xmas/snow", "a\\b"};
    // A pattern has to match the whole name, so "snow" and "*snow" both leave "snowman". In the
    // last case the pattern is a\? and the name a\b: the backslash matches itself and the question
    // mark matches b.
    struct Case {
        const char* names;
        std::vector<std::string> left;
    } cases[] = {
        {"fire*,snow", {"snowman", "xmas/snow", "a\\b"}},
        {"*", {}}, // a wildcard also crosses a slash
        {"xmas/*", {"fire1", "fire2", "snow", "snowman", "a\\b"}},
        {"*snow", {"fire1", "fire2", "snowman", "a\\b"}},
        {"a\\?", {"fire1", "fire2", "snow", "snowman", "xmas/snow"}}, // a backslash stands for itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        // The effects loop so that none ends by itself before the stop. They start in the order of
        // the list, which is also the order the remaining names are compared in.
        for (const std::string& name : all)
            StartEffect(effectFile("e"), name, 1, false);
        EXPECT_EQ(runCommand("Effect Stop", {c.names}), "Effect Stopped");
        std::vector<std::string> left;
        for (const auto& e : GetRunningEffectsJson())
            left.push_back(e["name"].asString());
        EXPECT_EQ(left, c.left);
        StopAllEffects();
    }
}

TEST_F(Effects, EffectTopicsStartAndStop) {
    writeEffect("snow", 1, 50);
    InitEffects();
    // Calls the callback directly, with the pattern it is bound to and the topic that arrived, so
    // no message broker is needed.
    Events::InvokeCallback("/set/effect/#", "/set/effect/start", "snow");
    Events::InvokeCallback("/set/effect/#", "/set/effect/startbg", "snow");
    EXPECT_EQ(running(), (std::vector<std::string>{"0:snow", "1:snow"}));
    // Stopping by name ends both copies, the background one included.
    Events::InvokeCallback("/set/effect/#", "/set/effect/stop", "snow");
    EXPECT_TRUE(running().empty());
    Events::InvokeCallback("/set/effect/#", "/set/effect/start", "snow");
    Events::InvokeCallback("/set/effect/#", "/set/effect/start", "snow");
    Events::InvokeCallback("/set/effect/#", "/stop", "");
    EXPECT_TRUE(running().empty());
    // The binding would otherwise stay in place for later tests.
    Events::RemoveCallback("/set/effect/#");
}

TEST_F(Effects, EffectStartCommandPlacesEffectsOnModels) {
    writeEffect("fx", 7, 1);
    Json::Value model;
    model["Name"] = "Star";
    model["Type"] = "Channel";
    model["StartChannel"] = 101;
    model["ChannelCount"] = 50;
    PixelOverlayManager::INSTANCE.addModel(model);
    // With a model, the channel counts from the model's start: 101 + 5 - 1 is channel 105, index
    // 104, and 0 gives index 99. Without a model, 0 means the file's own channel 7, index 6. An
    // unknown model name leaves the number as it is, so 20 gives index 19.
    struct Case {
        std::vector<std::string> args;
        int firstIndex; // -1: nothing starts
    } cases[] = {
        {{"fx", "0", "true"}, 6},
        {{"fx", "0", "true", "0", "false", "Star"}, 99},
        {{"fx", "1", "1", "", "", "Star"}, 100},
        {{"fx", "5", "true", "", "", "Star"}, 104},
        {{"fx", "20", "yes", "", "", "Nowhere"}, 19},
        {{"fx", "2147483647", "true", "", "", "Star"}, -1},
        {{"fx", "-3", "true"}, -1},
    };
    for (const auto& c : cases) {
        // The reply is the same when nothing starts, so only the checks below tell the cases
        // apart.
        EXPECT_EQ(runCommand("Effect Start", c.args), "Effect Started")
            << c.args.size() << " " << c.args[1 % c.args.size()];
        if (c.firstIndex >= 0)
            EXPECT_TRUE(waitFor([&] { return channel(c.firstIndex) == 1 && channel(c.firstIndex + 7) == 1; }))
                << c.firstIndex;
        else
            EXPECT_EQ(IsEffectRunning(), 0);
        EXPECT_EQ(runCommand("Effects Stop", {}), "Effects Stopped");
        // A case that expects nothing to run checks at once, so the effect before it has to be
        // gone.
        waitFor([] { return !IsEffectRunning(); });
    }
}

TEST_F(Effects, EffectCommandsFlagsAndStops) {
    writeEffect("fx", 1, 2);
    SampleSpec spec;
    spec.channels = 16;
    spec.frames = 2;
    writeSequence(spec, "show.vseq");
    EXPECT_EQ(runCommand("Effect Start", {}), "error: Not found");
    EXPECT_EQ(runCommand("Effect Start", {"fx", "0", "true", "false", "true"}), "Effect Started");
    // The fifth argument, "true" or "1", refuses a start while an effect of that name runs;
    // "false" on the next start allows a second copy.
    EXPECT_EQ(runCommand("Effect Start", {"fx", "0", "true", "false", "1"}), "Effect NOT Started");
    EXPECT_EQ(runCommand("Effect Start", {"fx", "0", "True", "false", "false"}), "Effect Started");
    EXPECT_EQ(runCommand("VSEQ Effect Start", {"show", "1", "0"}), "Effect Started");
    EXPECT_EQ(running(), (std::vector<std::string>{"0:fx", "1:fx", "2:show"}));
    // The second copy does not loop ("True" is not a flag) and ends by itself.
    EXPECT_TRUE(waitFor([] { return running().size() == 2; }));
    EXPECT_EQ(runCommand("VSEQ Effect Stop", {"show"}), "Effect Stopped");
    // A name in the list that matches nothing does not keep the others from being stopped.
    EXPECT_EQ(runCommand("Effect Stop", {"nothing,f*"}), "Effect Stopped");
    EXPECT_TRUE(running().empty());
    for (const char* c : {"VSEQ Effect Start", "VSEQ Effect Stop", "Effect Stop"})
        EXPECT_EQ(runCommand(c, {}), "error: Not found") << c;
    EXPECT_EQ(runCommand("Effects Stop", {}), "Effects Stopped");
}

TEST_F(Effects, AllLightsOffSendsOneBlankFrameDuringASequence) {
    SampleSpec spec;
    spec.channels = OUTPUT_CHANNELS;
    spec.frames = 400;
    spec.stepTime = 25;
    // Every frame of the sequence is the same and not zero, so a zero frame can only come from the
    // command. 400 frames of 25 ms last 10 s, long enough for the checks.
    spec.constant = 0x44;
    writeSequence(spec, "bright.vseq");
    ASSERT_EQ(sequence->OpenSequenceFile("bright.vseq", 0, -1), 1);
    sequence->StartSequence();
    ASSERT_TRUE(waitFor([] { return !sent().empty() && sent().back().hex == frameOf(0x44); }));
    EXPECT_EQ(runCommand("All Lights Off", {}), "All Lights Off");
    // The blank frame may already be the last one recorded, so the search starts one before this
    // count. With 50 frames recorded, it waits for at least 54 and searches from index 49, which
    // leaves room for a frame after the blank.
    size_t blankAt = sent().size();
    ASSERT_TRUE(waitFor([&] { return sent().size() > blankAt + 3; }));
    auto frames = sent();
    auto blank = std::find_if(frames.begin() + (long)blankAt - 1, frames.end(),
                              [](const SentFrame& f) { return f.hex == frameOf(0); });
    ASSERT_NE(blank, frames.end());
    ASSERT_NE(blank + 1, frames.end());
    EXPECT_EQ((blank + 1)->hex, frameOf(0x44));
    sequence->CloseSequenceFile();
}

} // namespace
