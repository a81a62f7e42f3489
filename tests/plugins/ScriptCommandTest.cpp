/*
 * Runs plugin scripts through the shared CommandManager and checks what reaches the child process
 * and what comes back to the caller. A test writes a descriptions.json and script files under the
 * plugin's commands directory, loads the plugin's commands and then runs one by name. The default
 * script writes its arguments and environment to a record file beside itself, so a test can
 * compare that record or take its absence as proof that the script never ran. Files must be
 * written before LoadPluginCommands is called.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "NoNewProcesses.h"
#include "PluginTestSupport.h"
#include "TestSupport.h"
#include "commands/CommandManager.h"
#include "commands/ScriptCommand.h"
#include "common.h"
#include "jsonutils.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

// Records its arguments (its own path first), "--", its environment and whether it inherited descriptor 200 into
// "<its path>.record". Perl adds nothing to the environment, unlike the shells.
const char* RECORDER = "#!/usr/bin/perl\n"
                       "open(my $f, '>', \"$0.record\") or die;\n"
                       "print $f \"$_\\n\" for ($0, @ARGV);\n"
                       "print $f \"--\\n\";\n"
                       "print $f \"$_=$ENV{$_}\\n\" for sort keys %ENV;\n"
                       "print $f (-e '/proc/self/fd/200' ? 'fd 200 inherited' : 'fd 200 closed'), \"\\n\";\n";

class ScriptCommandTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(getQLXMediaDir("/plugins")); }
    void TearDown() override {
        // The manager is one object for the whole process, so commands left in it would still be
        // registered when the next test starts.
        CommandManager::INSTANCE.Cleanup();
        fs::remove_all(getQLXMediaDir("/plugins"));
    }

    // The path already ends in a slash, so callers that add "/" get a double slash. The file
    // system ignores it, but text comparisons of the path do not.
    std::string commandsDir(const std::string& plugin) { return getQLXMediaDir("/plugins/" + plugin + "/commands/"); }
    void declare(const std::string& plugin, const std::string& descriptions) {
        WriteTestFile(commandsDir(plugin) + "descriptions.json", descriptions);
    }
    void script(const std::string& plugin, const std::string& file, const std::string& body = RECORDER,
                bool executable = true) {
        WriteTestFile(commandsDir(plugin) + file, body, executable);
    }
    std::unique_ptr<Command::Result> run(const std::string& name, const std::vector<std::string>& args) {
        return CommandManager::INSTANCE.run(name, args);
    }
    std::vector<std::string> recorded(const std::string& plugin, const std::string& file) {
        return split(ReadWholeFile(commandsDir(plugin) + "/" + file + ".record"), '\n');
    }
};

TEST_F(ScriptCommandTest, DeclaredCommandsRunTheirScripts) {
    // Next to the good entry stand one whose script file does not exist, a bare number and one
    // whose name is an array. None of them may keep the good entry from loading.
    declare("Cmds", R"([{"name":"Echo Args","script":"echo","args":[{"name":"a","type":"string"}],"extra":1},
                         {"name":"Missing Script","script":"nope"}, 5, {"name":[1],"script":"echo"}])");
    script("Cmds", "echo");
    LoadPluginCommands("Cmds");

    // dup2 leaves close-on-exec off for the copy, so descriptor 200 would reach the script unless
    // the command closes it in the child.
    ASSERT_EQ(dup2(STDERR_FILENO, 200), 200); // inheritable
    auto result = run("Echo Args", {"one", "two words"});
    close(200);
    EXPECT_FALSE(result->isError());
    EXPECT_EQ(result->get(), "Echo Args complete");
    EXPECT_EQ(result->contentType(), "text/plain");
    // The whole list is compared, so an extra environment variable fails the test as well. The
    // variables come in key order, and the script path carries the double slash.
    EXPECT_EQ(recorded("Cmds", "echo"),
              (std::vector<std::string>{commandsDir("Cmds") + "/echo", "one", "two words", "--",
                                        "MEDIADIR=" + getQLXMediaDir(), "QLXDIR=" + getQLXDDir(),
                                        "SCRIPTDIR=" + commandsDir("Cmds"), "fd 200 closed"}));
    EXPECT_TRUE(run("Missing Script", {})->isError());

    Json::Value described;
    // The published description keeps the unknown member "extra" but leaves out "script".
    for (const auto& d : CommandManager::INSTANCE.getDescriptions()) {
        if (d["name"] == "Echo Args")
            described = d;
    }
    EXPECT_EQ(SaveJsonToString(described, ""),
              R"({"args":[{"name":"a","type":"string"}],"extra":1,"name":"Echo Args"})");
}

TEST_F(ScriptCommandTest, DescriptionsThatAreNotAnArrayDeclareNothing) {
    for (const char* content : {R"({"name":"Obj","script":"s"})", "[not json", "\"Obj\""}) {
        declare("Odd", content);
        script("Odd", "s");
        LoadPluginCommands("Odd");
        EXPECT_TRUE(run("Obj", {})->isError()) << content;
    }
}

TEST_F(ScriptCommandTest, AScriptThatCannotRunStillCompletes) {
    declare("Broken", R"([{"name":"Not Executable","script":"plain"}])");
    script("Broken", "plain", RECORDER, false);
    LoadPluginCommands("Broken");
    // The result reads as complete although the file has no execute permission; only the missing
    // record shows that nothing ran.
    EXPECT_EQ(run("Not Executable", {})->get(), "Not Executable complete");
    EXPECT_FALSE(fs::exists(commandsDir("Broken") + "/plain.record"));
}

TEST_F(ScriptCommandTest, FailedForkOrPipeFailsTheCommandOnly) {
    declare("Cmds", R"([{"name":"Echo Args","script":"echo"}])");
    script("Cmds", "echo");
    LoadPluginCommands("Cmds");
    for (auto forbid : {ForbidNewProcesses, ForbidNewDescriptors}) {
        // The statement runs in a child process, so the limits set there do not outlast it. Exit
        // code 2 means the limit could not be set, 1 that the command wrongly succeeded, 0 that it
        // reported an error.
        EXPECT_EXIT(
            {
                if (!forbid())
                    _exit(2);
                auto result = CommandManager::INSTANCE.run("Echo Args", std::vector<std::string>());
                // The sanitizers' checks of the call below need descriptors of their own.
                AllowNewDescriptors();
                // _exit: the leak checker would need a process of its own.
                _exit(result->isError() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
    EXPECT_FALSE(fs::exists(commandsDir("Cmds") + "/echo.record"));
}

} // namespace
