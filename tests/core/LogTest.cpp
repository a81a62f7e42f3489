#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "TestSupport.h"
#include "log.h"

namespace {

const char* DEFAULT_LEVELS = "info:General,ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,"
                             "Schedule,Sequence,Settings,Control,Sync,Plugin,GPIO,HTTP";

// Sends every line to a fresh file and puts the loggers back to info afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLXLogger::INSTANCE.SetAllLevel(LOG_INFO);
        SetLogFile(logPath().c_str(), false);
    }
    void TearDown() override {
        QLXLogger::INSTANCE.SetAllLevel(LOG_INFO);
        SetLogFile("", true);
    }
    std::string logPath() const { return dir.file("qlx.log"); }
    std::string logged() const { return ReadWholeFile(logPath()); }

    TempDir dir;
};

} // namespace

TEST_F(LogTest, LineFormatAndLevelGate) {
    auto& log = QLXLogger::INSTANCE.Playlist;
    LogErr(log, "e %d\n", 1);
    LogWarn(log, "w\n");
    LogInfo(log, "i %s\n", "x");
    LogDebug(log, "dropped\n");
    LogExcess(log, "dropped too\n");
    std::string out = logged();
    std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \(\d+\) \[Playlist\] .*LogTest\.cpp:\d+: )");
    std::vector<std::string> bodies;
    std::smatch m;
    std::string rest = out;
    while (std::regex_search(rest, m, line)) {
        EXPECT_EQ(m.position(0), 0) << out;
        rest = m.suffix();
        size_t nl = rest.find('\n');
        bodies.push_back(rest.substr(0, nl));
        rest = rest.substr(nl + 1);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"e 1", "w", "i x"}));
    EXPECT_TRUE(rest.empty()) << out;
}

TEST_F(LogTest, TextFormIsWrittenUnchangedAndLongFormatsAreCut) {
    auto& log = QLXLogger::INSTANCE.General;
    LogInfo(log, std::string("100% %s %d\n"));
    EXPECT_NE(logged().find(": 100% %s %d\n"), std::string::npos);

    unlink(logPath().c_str());
    std::string longFormat(600, 'x');
    longFormat += "\n";
    _LogWrite("f.cpp", 1, LOG_INFO, log, longFormat.c_str(), 0);
    std::string cut = logged();
    EXPECT_EQ(cut.size(), 511u);
    EXPECT_EQ(cut.back(), 'x');

    unlink(logPath().c_str());
    std::string longArg(3000, 'y');
    LogInfo(log, "%s\n", longArg.c_str());
    EXPECT_NE(logged().find(longArg + "\n"), std::string::npos);
}

TEST_F(LogTest, LongMessagesAreCutAndMarked) {
    // A whole request body quoted in a message must not reach the log whole, in either form.
    std::string body(1 << 20, 'b');
    auto& log = QLXLogger::INSTANCE.HTTP;
    LogWarn(log, "body: %s\n", body.c_str());
    LogWarn(log, "text: " + body + "\n");
    std::string out = logged();
    EXPECT_LE(out.size(), 2u * 4096) << "each line is cut to 4 KiB";
    const std::string mark = "bbb [message cut]\n";
    size_t first = out.find(mark);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find(mark, first + 1), std::string::npos);
    EXPECT_EQ(out.compare(out.size() - mark.size(), mark.size(), mark), 0);
}

TEST_F(LogTest, OutsideTextCannotForgeLinesOrControlTheTerminal) {
    auto& log = QLXLogger::INSTANCE.Control;
    std::string forged = "on\n2026-01-01 00:00:00.000 (1) [General] qlxd.cpp:1: Stopping\r\x1b[2J\tx\x7f";
    LogInfo(log, "MQTT payload '%s'\n", forged.c_str());
    LogInfo(log, "body " + forged + "\n");
    std::string out = logged();
    const std::string escaped = "on\\n2026-01-01 00:00:00.000 (1) [General] qlxd.cpp:1: Stopping\\r\\x1b[2J\\tx\\x7f";
    EXPECT_NE(out.find("MQTT payload '" + escaped + "'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("body " + escaped + "\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;

    // Escapes make a text longer; the line is still cut to the cap and marked.
    unlink(logPath().c_str());
    LogInfo(log, "%s\n", std::string(3000, '\x01').c_str());
    out = logged();
    EXPECT_LE(out.size(), 4096u);
    EXPECT_GT(out.size(), 4090u);
    EXPECT_EQ(out.compare(out.size() - 18, 18, "x01 [message cut]\n"), 0) << out.substr(out.size() - 40);
}

TEST_F(LogTest, NewLogFileIsNotWritableByOthers) {
    // The daemon clears its file-creation mask, so the mode asked for is the mode the file gets.
    mode_t saved = umask(0);
    LogInfo(QLXLogger::INSTANCE.General, "first line\n");
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat(logPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
}

TEST_F(LogTest, StdoutDestinationWritesEachLineOnce) {
    TempDir out;
    std::string captured = out.file("stdout");
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    SetLogFile("stdout", true);
    LogInfo(QLXLogger::INSTANCE.General, "only once\n");
    dup2(saved, STDOUT_FILENO);
    close(fd);
    close(saved);
    std::string text = ReadWholeFile(captured);
    EXPECT_EQ(text.find("only once"), text.rfind("only once"));
    EXPECT_NE(text.find("only once"), std::string::npos);
}

TEST_F(LogTest, UnwritableLogFileFallsBackToStderr) {
    SetLogFile((dir.path() + "/missing/dir/qlx.log").c_str(), false);
    testing::internal::CaptureStderr();
    LogInfo(QLXLogger::INSTANCE.General, "still here\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Error: Unable to open log file for writing!\n"), 0u);
    EXPECT_NE(err.find("still here\n"), std::string::npos);
}

TEST_F(LogTest, LevelTextsSetLoggers) {
    struct Case {
        const char* text;
        bool result;
        const char* levels;
    } cases[] = {
        {"debug:Sync,HTTP;warn:General", true,
         "warn:General;info:ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule,Sequence,"
         "Settings,Control;debug:Sync;info:Plugin,GPIO;debug:HTTP"},
        {"debug", true,
         "debug:General,ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule,Sequence,"
         "Settings,Control,Sync,Plugin,GPIO,HTTP"},
        {"excess", true, DEFAULT_LEVELS},
        {"loud:Sync", false, DEFAULT_LEVELS},
        {"debug:Nobody", false, DEFAULT_LEVELS},
        {"", false, DEFAULT_LEVELS},
        {"shout", false, DEFAULT_LEVELS},
    };
    for (const auto& c : cases) {
        QLXLogger::INSTANCE.SetAllLevel(LOG_INFO);
        EXPECT_EQ(SetLogLevelComplex(c.text), c.result) << c.text;
        EXPECT_EQ(QLXLogger::INSTANCE.GetLogLevelString(), c.levels) << c.text;
    }
    std::string out = logged();
    EXPECT_NE(out.find("Invalid name for LogLevel: loud\n"), std::string::npos);
    EXPECT_NE(out.find("Invalid name for LoggerInstance: Nobody\n"), std::string::npos);
    EXPECT_NE(out.find("Unknown Log Level: shout\n"), std::string::npos);
}

TEST_F(LogTest, EmptyGroupIsReportedAndSkipped) {
    EXPECT_TRUE(SetLogLevelComplex("debug:Sync;;"));
    EXPECT_EQ(QLXLogger::INSTANCE.Sync.level, LOG_DEBUG);
    std::string out = logged();
    size_t first = out.find("Invalid Log Level Token: \n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("Invalid Log Level Token", first + 1), std::string::npos);
}

TEST_F(LogTest, LevelStringRoundTrips) {
    QLXLogger::INSTANCE.Sequence.level = LOG_EXCESS;
    QLXLogger::INSTANCE.General.level = LOG_ERR;
    QLXLogger::INSTANCE.HTTP.level = LOG_DEBUG;
    std::string saved = QLXLogger::INSTANCE.GetLogLevelString();
    EXPECT_EQ(QLXLogger::INSTANCE.MinimumLogLevel(), LOG_EXCESS);
    QLXLogger::INSTANCE.SetAllLevel(LOG_WARN);
    EXPECT_TRUE(SetLogLevelComplex(saved));
    EXPECT_EQ(QLXLogger::INSTANCE.GetLogLevelString(), saved);
}

TEST_F(LogTest, SettingsKeyNamesItsLogger) {
    EXPECT_TRUE(QLXLogger::INSTANCE.SetLevel(std::string("LogLevel_Playlist"), LOG_DEBUG));
    EXPECT_EQ(QLXLogger::INSTANCE.Playlist.level, LOG_DEBUG);
    EXPECT_FALSE(QLXLogger::INSTANCE.SetLevel(std::string("playlist"), LOG_DEBUG));
}

TEST_F(LogTest, HexDumpPadsTheLastLine) {
    unsigned char data[20];
    for (int i = 0; i < 20; i++)
        data[i] = (unsigned char)("AB%\\ \x01"
                                  "cdefghijklmnopq"[i]);
    HexDump("frame", data, 20, QLXLogger::INSTANCE.General, 16);
    std::string out = logged();
    EXPECT_NE(out.find(": frame: (20 bytes)\n"), std::string::npos);
    EXPECT_NE(out.find(": 000000: 41 42 25 5c 20 01 63 64 65 66 67 68 69 6a 6b 6c    AB.. .cdefghijkl\n"),
              std::string::npos)
        << out;
    std::string pad(12 * 3, ' ');
    EXPECT_NE(out.find(": 000010: 6d 6e 6f 70 " + pad + "   mnop\n"), std::string::npos) << out;
}

TEST(LogLevelNames, Table) {
    EXPECT_EQ(LogLevelToString(1), "error");
    EXPECT_EQ(LogLevelToString(5), "excess");
    EXPECT_EQ(LogLevelToString(0), "unknown");
    EXPECT_EQ(LogLevelToString(6), "unknown");
}
