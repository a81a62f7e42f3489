/*
 * Follows the settings file from its text to the values the program holds: line parsing, defaults,
 * the rewriting of old mode names, and mode changes at run time. A test writes media/settings
 * first and then starts the probe, since a run reads the file as it starts. The probe answers with
 * JSON holding the load code, the mode, the stored values and one result per command, while its
 * log and standard error are checked separately.
 */
#include <sys/stat.h>

#include <filesystem>

#include "SettingsProbe.h"
#include "TargetCommand.h"

namespace {

std::string fixture(const std::string& name) {
    return std::string(QLX_SOURCE_DIR) + "/tests/settings/fixtures/" + name;
}

} // namespace

TEST_F(SettingsProbeTest, SettingsFileLines) {
    WriteSettings("a1 = \"b\"\n"
                  "a2=b\n"
                  "  a3   =   \"b\"  \n"
                  "\"a4\"=\"\"b\"\n"
                  "eq = \"x=y\"\n"
                  "inner = \"say \"hi\" now\"\n"
                  "lonely\n"
                  "dup = \"first\"\n"
                  "dup = \"second\"\n"
                  "empty = \"\"\n"
                  "bare =\n"
                  "==\n"
                  "  = \"no key\"\n"
                  "\n"
                  "last = \"no line feed\"");
    Json::Value r = Probe();
    EXPECT_EQ(r["load"].asInt(), 0);
    const Json::Value& v = r["values"];
    for (const char* key : {"a1", "a2", "a3", "a4"})
        EXPECT_EQ(v[key].asString(), "b") << key;
    // A second equals sign ends the value: "x=y" is cut after x, and the opening quote that
    // remains is stripped.
    EXPECT_EQ(v["eq"].asString(), "x");
    EXPECT_EQ(v["inner"].asString(), "say \"hi\" now");
    // When a key is repeated, the later line wins.
    EXPECT_EQ(v["dup"].asString(), "second");
    EXPECT_EQ(v["empty"].asString(), "");
    EXPECT_EQ(v["bare"].asString(), "");
    EXPECT_EQ(v["last"].asString(), "no line feed");
    EXPECT_FALSE(v.isMember("lonely"));
    // Neither "==" nor a line with only blanks before its equals sign may store a value under an
    // empty key.
    EXPECT_FALSE(v.isMember(""));
    // The comparison is exact, so "bare =", "==" and the blank line must pass without a message;
    // only the line with no equals sign is reported.
    EXPECT_EQ(lastRun.err, "Error tokenizing value for lonely setting\n");
}

TEST_F(SettingsProbeTest, MissingSettingsFileKeepsDefaults) {
    Json::Value r = Probe();
    // A failed load is reported as -1, yet the defaults from the description stay in place and the
    // mode is 2, player.
    EXPECT_EQ(r["load"].asInt(), -1);
    EXPECT_EQ(r["mode"].asInt(), 2);
    EXPECT_EQ(r["values"]["HostName"].asString(), "QLX");
    EXPECT_NE(Log().find("Attempted to load settings file " + inst.MediaDir() + "/settings which does not exist!"),
              std::string::npos);
}

// One upgrade case. The name selects the fixture pair name.settings and name.expected and also
// becomes the test's suffix, so it must suit a GoogleTest name; the other two fields are the
// values expected after the upgrade.
struct ModeUpgrade {
    const char* name;
    const char* storedMode;
    const char* multiSync;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModeUpgrade; without it the parameter would be printed as raw bytes.
void PrintTo(const ModeUpgrade& c, std::ostream* os) {
    *os << c.name;
}

class ModeUpgradeTest : public SettingsProbeTest, public ::testing::WithParamInterface<ModeUpgrade> {};

TEST_P(ModeUpgradeTest, RewritesModeLineOnce) {
    const ModeUpgrade& c = GetParam();
    std::string settingsPath = inst.MediaDir() + "/settings";
    std::filesystem::copy_file(fixture(std::string(c.name) + ".settings"), settingsPath);
    // Sets known permissions whatever the fixture file has, so the check below can tell whether
    // rewriting the file kept them.
    chmod(settingsPath.c_str(), 0664);

    Json::Value r = Probe();
    EXPECT_EQ(r["mode"].asInt(), 2);
    EXPECT_EQ(r["values"]["qlxMode"].asString(), c.storedMode);
    EXPECT_EQ(r["values"]["MultiSyncEnabled"].asString(), c.multiSync);

    // diff exits with 0 only when the files are identical; otherwise its output becomes the
    // failure message.
    int status = -1;
    std::string diff =
        RunCapture("diff -u " + fixture(std::string(c.name) + ".expected") + " " + settingsPath, &status);
    EXPECT_EQ(status, 0) << diff;
    struct stat st;
    ASSERT_EQ(stat(settingsPath.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    // Nothing but the settings file is left in the media folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inst.MediaDir()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeUpgradeTest,
                         ::testing::Values(ModeUpgrade{"master", "player", "1"}, ModeUpgrade{"bridge", "bridge", "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsProbeTest, FailedUpgradeLeavesSettingsFileAlone) {
    // Lines of "=" alone set nothing but are copied, so the upgraded copy outgrows the file size limit below.
    std::string text = "qlxMode = \"master\"\n";
    // 80 lines of 61 bytes plus the 19 bytes of the first line make 4899 bytes. That exceeds the
    // limit of 4 blocks whether the shell counts 512 bytes a block (2048) or 1024 (4096).
    for (int i = 0; i < 80; i++)
        text += std::string(60, '=') + "\n";
    WriteSettings(text);
    // Exceeding the limit normally kills a process with SIGXFSZ. An ignored signal stays ignored
    // across exec, so the probe sees a failed write instead and can carry on. The final "sh" fills
    // $0, which makes "$@" start at the command itself.
    std::vector<std::string> args{"-c", "ulimit -f 4; trap '' XFSZ; exec \"$@\"", "sh"};
    for (const std::string& a : TargetCommand({probe}))
        args.push_back(a);
    lastRun = inst.Run("/bin/sh", args);
    EXPECT_EQ(lastRun.status, 0) << lastRun.err;
    EXPECT_EQ(inst.ReadFile("media/settings"), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inst.MediaDir()), {}), 1);
    EXPECT_NE(Log().find("Couldn't upgrade settings file"), std::string::npos);
}

// Mode names are case sensitive and an empty one is refused too. The probe is run directly because
// Probe() expects exit status 0.
TEST_F(SettingsProbeTest, UnknownModeAtStartUpEndsProgram) {
    for (const char* mode : {"Player", ""}) {
        WriteSettings(std::string("qlxMode = \"") + mode + "\"\n");
        lastRun = inst.Run(probe, {});
        EXPECT_EQ(lastRun.status, 1) << mode;
        EXPECT_EQ(lastRun.err, "Error parsing mode\n") << mode;
        EXPECT_EQ(lastRun.out, "") << mode;
    }
}

TEST_F(SettingsProbeTest, ModeChangesAtRunTime) {
    WriteSettings("qlxMode = \"player\"\n");
    // A refused "set" gives 0 and leaves the mode as it was, so "modestr" still says player; the
    // lower-case name is accepted, gives 1 and becomes mode 8.
    Json::Value r = Probe({"set", "qlxMode", "Remote", "modestr", "0", "set", "qlxMode", "remote", "modestr", "0"});
    EXPECT_EQ(r["results"], LoadJsonFromString("[0, \"player\", 1, \"remote\"]"));
    EXPECT_EQ(r["mode"].asInt(), 8);
    EXPECT_EQ(r["values"]["qlxMode"].asString(), "remote");
    EXPECT_NE(Log().find("Error parsing mode 'Remote', keeping mode player"), std::string::npos);
    EXPECT_EQ(lastRun.err, "");
}

TEST_F(SettingsProbeTest, SettingIntAndModeNames) {
    WriteSettings("digits = \"42abc\"\nletters = \"abc\"\nsigned = \" -7\"\nplus = \"+3x\"\n");
    // Leading digits count and the rest is ignored, so "42abc" gives 42. Text without digits gives
    // 0, not the fallback 9, which is used only for an absent key. Mode numbers 3 and 0 have no
    // name, whereas "modestr" with 0 gives the current mode.
    Json::Value r =
        Probe({"int",  "digits",   "9",   "int",      "letters", "9",        "int", "signed",   "9", "int",
               "plus", "9",        "int", "absent",   "9",       "modename", "1",   "modename", "2", "modename",
               "6",    "modename", "8",   "modename", "3",       "modename", "0",   "modestr",  "0"});
    EXPECT_EQ(r["results"], LoadJsonFromString("[42, 0, -7, 3, 9, \"bridge\", \"player\", \"master\", \"remote\", "
                                               "\"unknown\", \"unknown\", \"player\"]"));
}

TEST_F(SettingsProbeTest, LogLevelSettingsSetLoggers) {
    // An empty level means warn; the defaults of the description set no level.
    WriteSettings("LogLevel_Playlist = \"debug\"\nLogLevel_Sync = \"\"\n");
    Json::Value r = Probe({"loglevels"});
    // Neighbouring loggers of equal level share a group, so changing Playlist and Sync splits the
    // info loggers into three groups.
    EXPECT_EQ(r["results"][0].asString(), "info:General,ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut;"
                                          "debug:Playlist;info:Schedule,Sequence,Settings,Control;warn:Sync;"
                                          "info:Plugin,GPIO,HTTP");
}
