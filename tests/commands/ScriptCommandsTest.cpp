#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "PluginTestSupport.h"
#include "TestSupport.h"
#include "commands/CommandManager.h"
#include "commands/EventCommands.h"
#include "common.h"
#include "settings.h"

namespace {

// A stand-in script runner that records its arguments and the variables of interest, one run per file.
class RunScriptCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(getQLXMediaDir("/scripts"));
        std::filesystem::remove(record());
        WriteTestFile(getQLXDDir("/scripts/eventScript"),
                      "#!/bin/sh\n{ echo \"args: $*\"; env | grep -E '^(A|B|C|D|QLX_SCRIPT|QLX_SCRIPTARGS)=' | sort; }"
                      " > \"" +
                          record() + ".tmp\"\nmv \"" + record() + ".tmp\" \"" + record() + "\"\n",
                      true);
    }
    static std::string record() { return getQLXDDir("/scripts/record.txt"); }
    static std::string recorded() {
        for (int i = 0; i < 500 && !FileExists(record()); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string text = ReadWholeFile(record());
        std::filesystem::remove(record());
        return text;
    }
};

TEST_F(RunScriptCommand, ArgumentsAndEnvironment) {
    RunScriptEvent command;
    std::string scripts = getQLXMediaDir("/scripts/");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"show.sh"}, "args: " + scripts + "show.sh\nQLX_SCRIPT=show.sh\nQLX_SCRIPTARGS=\n"},
        {{"show.sh", "one 'two three'", "A=1,B=x"},
         "args: " + scripts + "show.sh one two three\nA=1\nB=x\nQLX_SCRIPT=show.sh\nQLX_SCRIPTARGS=one 'two three'\n"},
        {{"show.sh", "", "'A=a,b',B=c=d,C"},
         "args: " + scripts +
             "show.sh\nA=a,b\nB=c=d\nC=C\nQLX_SCRIPT=show.sh\n"
             "QLX_SCRIPTARGS=\n"},
        {{"show.sh", "", "A=1,B='x,y',C"},
         "args: " + scripts + "show.sh\nA=1\nB='x,y'\nC=C\nQLX_SCRIPT=show.sh\nQLX_SCRIPTARGS=\n"},
    };
    for (const auto& c : cases) {
        auto result = command.run(c.args);
        EXPECT_FALSE(result->isError());
        EXPECT_EQ(result->get(), "Script Started");
        EXPECT_EQ(recorded(), c.expected) << c.args.size();
    }
}

TEST_F(RunScriptCommand, RefusedOrMissingScriptsStillAnswerStarted) {
    RunScriptEvent command;
    EXPECT_EQ(command.run({"../escape.sh"})->get(), "Script Started");
    EXPECT_EQ(command.run({"/bin/true"})->get(), "Script Started");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(FileExists(record()));
    auto none = command.run({});
    EXPECT_TRUE(none->isError());
    EXPECT_EQ(none->get(), "Not found");
}

} // namespace
