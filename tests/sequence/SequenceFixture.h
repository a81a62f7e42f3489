#pragma once

// A Sequence playing real sequence files from the media directory to a recording test output (tests/support/plugins)
// configured in "/co-other.json", with the command presets the sequence triggers noted by a command of the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../vseq/SequenceSamples.h"
#include "ChannelOutputThread.h"
#include "PluginTestSupport.h"
#include "Sequence.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "channeloutput/ChannelOutputSetup.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "log.h"
#include "settings.h"

// The output covers channels 0 .. OUTPUT_CHANNELS - 1.
constexpr uint32_t OUTPUT_CHANNELS = 1024;

// Notes "<preset argument> <sequence name>" for each run; runs on the channel-output thread.
class NoteCommand : public Command {
public:
    NoteCommand() : Command("Note") {}
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override {
        if (onRun)
            onRun(args);
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(args.size() == 2 ? args[0] + " " + args[1] : "?");
        return std::make_unique<Result>("noted");
    }
    // Called first on every run, on the running thread; set before the sequence plays.
    std::function<void(const std::vector<std::string>&)> onRun;
    std::vector<std::string> Notes() {
        std::lock_guard<std::mutex> lock(mutex);
        return notes;
    }

private:
    std::mutex mutex;
    std::vector<std::string> notes;
};

// One "send" line of the recording output: the first 8 channels as hex and the monotonic time in µs.
struct SentFrame {
    std::string hex;
    long long micros;
};

inline std::string frameHex(const SampleSpec& spec, uint32_t frame) {
    std::string out;
    char b[3];
    for (uint32_t c = 0; c < 8; c++) {
        snprintf(b, sizeof(b), "%02x", spec.valueAt(frame, c));
        out += b;
    }
    return out;
}

inline bool hasWarning(const std::string& text) {
    auto w = WarningHolder::GetWarnings();
    return std::find(w.begin(), w.end(), text) != w.end();
}

// Only error lines are logged, into a private file, while it lives.
class ErrorLog {
public:
    ErrorLog() { QLXLogger::INSTANCE.SetAllLevel(LOG_ERR); }
    ~ErrorLog() { SetLogLevelComplex(levels); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;
    std::string Text() const { return capture.Text(); }
    // Every log line ends its own line.
    size_t Lines() const {
        std::string text = Text();
        return (size_t)std::count(text.begin(), text.end(), '\n');
    }

private:
    std::string levels = QLXLogger::INSTANCE.GetLogLevelString();
    LogCapture capture;
};

// Polls until condition holds or the (generous) time runs out; returns the condition.
inline bool waitFor(const std::function<bool()>& condition, int ms = 30000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return condition();
}

class SequenceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        for (const char* d : {"/config", "/tmp", "/sequences"}) {
            fs::remove_all(getQLXMediaDir(d));
            fs::create_directories(getQLXMediaDir(d));
        }
        InstallTestOutputPlugins();
        WriteTestFile(
            getQLXMediaDir("/config/co-other.json"),
            R"({"channelOutputs": [{"type": "TestOutput", "enabled": 1, "startChannel": 1, "channelCount": )" +
                std::to_string(OUTPUT_CHANNELS) + R"(, "name": "T", "stamp": 1, "record": ")" + log() + R"("}]})");
        std::string presets;
        for (const char* p : {"SEQUENCE_STARTED", "SEQUENCE_STOPPED", "X", "X_END"})
            presets += std::string(presets.empty() ? "" : ",") + R"({"name": ")" + p +
                       R"(", "command": "Note", "args": [")" + p + R"(", "%SEQUENCE_NAME%"]})";
        WriteTestFile(getQLXMediaDir("/config/commandPresets.json"), R"({"commands": [)" + presets + "]}");
        CommandManager::INSTANCE.addCommand(note.get());
        CommandManager::INSTANCE.LoadPresets();
        InitializeChannelOutputs();
        own = std::make_unique<Sequence>();
        sequence = own.get();
    }
    void TearDown() override {
        StopChannelOutputThread();
        sequence = nullptr;
        own.reset();
        CloseChannelOutputs();
        CommandManager::INSTANCE.removeCommand(note.get());
    }

    static std::string log() { return getQLXMediaDir("/tmp/outputs.log"); }

    // Writes the sample to the media directory's sequences folder.
    static void writeSequence(const SampleSpec& spec, const std::string& name) {
        ASSERT_TRUE(writeSample(spec, getQLXMediaDir("/sequences/" + name)));
    }

    static std::vector<SentFrame> sent() {
        std::vector<SentFrame> frames;
        for (const auto& line : split(ReadWholeFile(log()), '\n')) {
            auto parts = split(line, ' ');
            if (parts.size() == 4 && parts[1] == "send")
                frames.push_back({parts[2], std::stoll(parts[3])});
        }
        return frames;
    }

    // Whether the buffer's output channels hold the sample's frame.
    static bool bufferHolds(const SampleSpec& spec, uint32_t frame) {
        const char* buffer = sequence->getChannelBuffer();
        for (uint32_t c = 0; c < spec.channels; c++) {
            if ((uint8_t)buffer[c] != spec.valueAt(frame, c))
                return false;
        }
        return true;
    }

    std::unique_ptr<NoteCommand> note = std::make_unique<NoteCommand>();
    std::unique_ptr<Sequence> own;
};
