#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "ReplacementFile.h"
#include "TestSupport.h"
#include "common.h"

TEST(Dates, DateStrToInt) {
    EXPECT_EQ(DateStrToInt("2024-02-29"), 20240229);
    EXPECT_EQ(DateStrToInt("2024-2-29"), 0);
    EXPECT_EQ(DateStrToInt("2024/02/29"), 0);
    EXPECT_EQ(DateStrToInt(nullptr), 0);
}

TEST(Dates, DateInRange) {
    struct Case {
        int date, start, end;
        bool expected;
    } cases[] = {
        {20241215, 1201, 115, true},
        {20250110, 1201, 115, true},
        {20240601, 1201, 115, false},
        {20240615, 20240101, 20241231, true},
        {20250615, 20240101, 20241231, false},
        {20240603, 25, 5, true},
        {20240615, 25, 5, false},
        {20240626, 25, 5, true},
        {20240615, 0, 0, true},
        {19991231, 0, 0, true},
        {20240310, 20240301, 315, true},
        {20240320, 301, 315, false},
        {20240310, 10, 20, true},
        {20240321, 10, 20, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateInRange(c.date, c.start, c.end), c.expected) << c.date << " in " << c.start << ".." << c.end;
}

TEST(Time, SecondsToTime) {
    std::pair<int, const char*> cases[] = {{59, "00:59"},
                                           {3600, "60:00"},
                                           {3661, "01:01:01"},
                                           {86400, "24:00:00"},
                                           {90061, "1 day, 01:01:01"},
                                           {172800, "2 days, 00:00"},
                                           {86401, "1 day, 00:01"}};
    for (auto& [s, text] : cases)
        EXPECT_EQ(secondsToTime(s), text) << s;
}

TEST(Time, ClocksAgree) {
    int64_t us = GetTime();
    int64_t ms = GetTimeMS();
    EXPECT_NEAR((double)ms, (double)(us / 1000), 50.0);
    EXPECT_LE(us, GetTimeMicros());
}

TEST(Strings, SplitAndTail) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split("a,,b", ','), (V{"a", "", "b"}));
    EXPECT_EQ(split("a,b,", ','), (V{"a", "b"}));
    EXPECT_EQ(split(",a", ','), (V{"", "a"}));
    EXPECT_EQ(split("", ','), V{});
    EXPECT_EQ(splitWithQuotes("a,\"b,c\",'d'", ','), (V{"a", "b,c", "d"}));
    EXPECT_EQ(splitWithQuotes("a,", ','), (V{"a", ""}));
    EXPECT_EQ(splitWithQuotes("", ','), (V{""}));
    EXPECT_EQ(splitWithQuotes("\"\",x", ','), (V{"\"\"", "x"}));
    EXPECT_EQ(tail("abc", 5), "abc");
    EXPECT_EQ(tail("abc", 2), "bc");
}

TEST(Strings, CaseTrimAndTests) {
    std::string s = " \t\r\nMixed Case\v\f ";
    TrimWhiteSpace(s);
    EXPECT_EQ(s, "Mixed Case");
    EXPECT_EQ(toUpperCopy(s), "MIXED CASE");
    EXPECT_EQ(toLowerCopy(s), "mixed case");
    EXPECT_TRUE(startsWith(s, "") && startsWith(s, "Mix") && !startsWith("a", "ab"));
    EXPECT_TRUE(endsWith(s, "") && endsWith(s, "Case") && !endsWith("b", "ab"));
    EXPECT_TRUE(contains(s, "") && contains(s, "d C") && !contains(s, "z"));
    std::string blank = " \n ";
    TrimWhiteSpace(blank);
    EXPECT_EQ(blank, "");
    EXPECT_EQ(GetFileExtension("archive.tar.gz"), "gz");
    EXPECT_EQ(GetFileExtension("noext"), "");
}

TEST(Strings, ReverseBits) {
    for (int b = 0; b < 256; b++) {
        int expected = 0;
        for (int i = 0; i < 8; i++)
            expected |= ((b >> i) & 1) << (7 - i);
        ASSERT_EQ(ReverseBitsInByte((uint8_t)b), expected) << b;
    }
}

TEST(Base64, MatchesCoreutilsOnRandomBuffers) {
    TempDir dir;
    std::mt19937 rng(1234);
    for (size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 1000u, 4099u}) {
        std::string data(len, '\0');
        for (auto& c : data)
            c = (char)(rng() & 0xFF);
        WriteWholeFile(dir.file("in"), data);
        std::string expected = RunCapture("base64 -w0 " + dir.file("in"));
        std::string encoded = base64Encode((const uint8_t*)data.data(), data.size());
        EXPECT_EQ(encoded, expected) << len;
        auto decoded = base64Decode(encoded);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), data) << len;
    }
}

TEST(Base64, DecodeStopsAtTheFirstForeignCharacter) {
    auto text = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    EXPECT_EQ(text(base64Decode("YWJj\nZGVm")), "abc");
    EXPECT_EQ(text(base64Decode("YWJj ZGVm")), "abc");
    EXPECT_EQ(text(base64Decode("YWJjZ")), "abc");
    EXPECT_EQ(text(base64Decode("YWI=")), "ab");
    EXPECT_EQ(text(base64Decode("YQ")), "a");
}

TEST(Files, ContentsDropTrailingNuls) {
    TempDir dir;
    WriteWholeFile(dir.file("a"), std::string("abc\0\0", 5));
    EXPECT_EQ(GetFileContents(dir.file("a")), "abc");
    WriteWholeFile(dir.file("b"), std::string("\0\0\0", 3));
    EXPECT_EQ(GetFileContents(dir.file("b")), std::string("\0", 1));
    EXPECT_EQ(GetFileContents(dir.file("missing")), "");
}

TEST(Files, ExistenceTouchAndCopy) {
    TempDir dir;
    EXPECT_TRUE(FileExists(dir.path()) && DirectoryExists(dir.path()));
    EXPECT_FALSE(FileExists(dir.file("x")));
    EXPECT_TRUE(Touch(dir.file("x")));
    EXPECT_TRUE(FileExists(dir.file("x")) && !DirectoryExists(dir.file("x")));
    EXPECT_FALSE(Touch(dir.file("no/such/dir")));

    ASSERT_TRUE(PutFileContents(dir.file("src"), "payload"));
    struct stat st;
    ASSERT_EQ(stat(dir.file("src").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    mode_t mask = umask(0);
    umask(mask);
    ASSERT_TRUE(CopyFileContents(dir.file("src"), dir.file("copy")));
    EXPECT_EQ(ReadWholeFile(dir.file("copy")), "payload");
    ASSERT_EQ(stat(dir.file("copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);
    EXPECT_FALSE(CopyFileContents(dir.file("missing"), dir.file("copy2")));
    EXPECT_FALSE(PutFileContents(dir.file("no/such/file"), "x"));
}

// A write that fails half-way (here: a file-size limit standing in for a full card) leaves the old file whole.
TEST(Files, FailedWriteKeepsTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    std::string path = dir.file("settings.json");
    ASSERT_TRUE(PutFileContents(path, "old contents"));
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {16, saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    bool written = PutFileContents(path, std::string(4096, 'n'));
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadWholeFile(path), "old contents");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

// The new version replaces the file as a whole: a reader that opened the old one keeps reading the old one, and a
// link to the file stays a link.
TEST(Files, NewVersionReplacesTheFileWhole) {
    TempDir dir;
    std::string path = dir.file("playlist.json");
    ASSERT_TRUE(PutFileContents(path, "first"));
    int reader = open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(PutFileContents(path, "second version"));
    char buf[64] = {};
    EXPECT_EQ(pread(reader, buf, sizeof(buf) - 1, 0), 5);
    EXPECT_STREQ(buf, "first");
    close(reader);
    EXPECT_EQ(ReadWholeFile(path), "second version");

    ASSERT_EQ(symlink(path.c_str(), dir.file("link").c_str()), 0);
    ASSERT_TRUE(PutFileContents(dir.file("link"), "through the link"));
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadWholeFile(path), "through the link");
}

// A reader using GetFileContents must never see the empty file that truncation leaves for an instant.
TEST(Files, ReaderNeverSeesAHalfWrittenFile) {
    TempDir dir;
    std::string path = dir.file("shared");
    std::string a(4096, 'a'), b(8192, 'b');
    ASSERT_TRUE(PutFileContents(path, a));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000 && !stop; i++)
            PutFileContents(path, (i & 1) ? a : b);
        stop = true;
    });
    int bad = 0;
    while (!stop) {
        std::string seen = GetFileContents(path);
        if (seen != a && seen != b)
            bad++;
    }
    writer.join();
    EXPECT_EQ(bad, 0);
}

// Two saves of one file never overlap: the second starts once the first has finished.
TEST(Files, SavesOfOneFileTakeTurns) {
    TempDir dir;
    std::string path = dir.file("model-overlays.json");
    std::atomic<bool> firstDone{false};
    bool secondWaited = false;
    std::thread second;
    {
        ReplacementFile first(path);
        second = std::thread([&] {
            ReplacementFile next(path);
            secondWaited = firstDone;
            EXPECT_TRUE(next.Commit("second"));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(first.Commit("first"));
        firstDone = true;
    }
    second.join();
    EXPECT_TRUE(secondWaited);
    EXPECT_EQ(ReadWholeFile(path), "second");
}

// Temporaries of killed writers go; a live writer's, other hidden files and links stay.
TEST(Files, LeftoverTemporariesAreRemovedThoseInUseStay) {
    TempDir dir;
    ASSERT_TRUE(PutFileContents(dir.file(".settings.Ab12Cd"), "half"));
    ASSERT_TRUE(PutFileContents(dir.file(".notes"), "mine"));
    ASSERT_TRUE(PutFileContents(dir.file("target"), "kept"));
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file(".target.zz99ZZ").c_str()), 0);
    ReplacementFile live(dir.file("settings"));
    ReplacementFile::RemoveLeftovers(dir.path());
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename());
    EXPECT_EQ(names.count(".settings.Ab12Cd"), 0u);
    EXPECT_EQ(names.count(".notes"), 1u);
    EXPECT_EQ(names.count(".target.zz99ZZ"), 1u);
    EXPECT_EQ(ReadWholeFile(dir.file("target")), "kept");
    EXPECT_TRUE(live.Commit("new settings"));
    EXPECT_EQ(ReadWholeFile(dir.file("settings")), "new settings");
}
