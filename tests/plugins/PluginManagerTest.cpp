/*
 * Runs the plug-in manager against real plug-ins placed in the media folder: shell scripts that
 * log how they were called, and libraries that log their events. A test first lays out its
 * plug-ins, then loads them, sends callbacks and compares the logs, which show both what was
 * called and in what order. The logs lie outside the plug-in folders and are wiped by SetUp, so
 * each test counts from zero.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "mediaoutput/MediaDetails.h"
#include "NoNewProcesses.h"
#include "PluginManager.h"
#include "PluginTestSupport.h"
#include "ScriptQLXPlugin.h"
#include "TestSupport.h"
#include "common.h"
#include "jsonutils.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

using Call = std::vector<std::string>;

// A callbacks script: answers "--list" with the given answer; every call (its own path first) is recorded.
std::string callbacksScript(const std::string& answer, const std::string& record) {
    // A call is logged as one line for the path, one for each argument and a closing "--". The
    // answer stands in single quotes and so must not contain one. The final exit 0 is needed
    // because the test for --list fails on other calls and its status would become the script's.
    return "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; echo --; } >> " + record + "\n[ \"$1\" = --list ] && echo '" +
           answer + "'\nexit 0\n";
}

class PluginManagerTest : public ::testing::Test {
protected:
    // The config folder is wiped as well, since settings written for a plug-in by an earlier test
    // would otherwise be read again.
    void SetUp() override {
        fs::remove_all(getQLXMediaDir("/plugins"));
        fs::remove_all(getQLXMediaDir("/config"));
        fs::remove_all(getQLXMediaDir("/tmp"));
        fs::create_directories(getQLXMediaDir("/plugins"));
        fs::create_directories(getQLXMediaDir("/tmp"));
        InstallScriptRunner();
        InstallTestOutputPlugins();
    }
    void TearDown() override { fs::remove_all(getQLXMediaDir("/plugins")); }

    std::string pluginDir(const std::string& name) { return getQLXMediaDir("/plugins/" + name); }
    std::string record(const std::string& name) { return getQLXMediaDir("/tmp/" + name + ".calls"); }

    // The log is named after the plug-in and not after the file, so two scripts of one plug-in
    // share a log and are told apart by the path in it.
    void scriptPlugin(const std::string& name, const std::string& answer, const std::string& file = "callbacks.sh") {
        WriteTestFile(pluginDir(name) + "/" + file, callbacksScript(answer, record(name)), true);
    }
    // A user plug-in that ships libTestUser.so (at the given place inside its folder) and records into a file.
    void libraryPlugin(const std::string& answer, const std::string& library = "libTestUser.so") {
        scriptPlugin("TestUser", answer);
        PlaceFile(TestPluginLibrary("libTestUser.so"), pluginDir("TestUser") + "/" + library);
        // The library learns from these settings where to log, so they have to be in place before
        // the plug-in is loaded: "created" is its first event.
        WriteTestFile(getQLXMediaDir("/config/plugin.TestUser"), "record = \"" + record("TestUser.lib") + "\"\n");
    }

    // The recorded calls of a plug-in's script, each without the script's path.
    std::vector<Call> calls(const std::string& name) {
        std::vector<Call> out;
        Call current;
        for (const auto& line : split(ReadWholeFile(record(name)), '\n')) {
            if (line == "--") {
                // The first line of a call is the script's path, which the script writes every
                // time, so there is always an element to skip.
                out.push_back(Call(current.begin() + 1, current.end()));
                current.clear();
            } else {
                current.push_back(line);
            }
        }
        return out;
    }
    std::vector<std::string> libraryEvents() { return split(ReadWholeFile(record("TestUser.lib")), '\n'); }

    PluginManager pm;
};

TEST_F(PluginManagerTest, ScriptPluginReceivesLifecycleMediaAndPlaylistCallbacks) {
    scriptPlugin("Scripted", "media,playlist,lifecycle");
    pm.loadUserPlugins();
    EXPECT_TRUE(pm.isUserPluginLoaded("Scripted"));
    EXPECT_EQ(pm.getPlaylistEventPlugins().size(), 1u);
    // Loading asks for the list first. Because the answer names lifecycle, the startup call
    // follows at once.
    EXPECT_EQ(calls("Scripted"), (std::vector<Call>{{"--list"}, {"--type", "lifecycle", "startup"}}));

    Json::Value playlist =
        LoadJsonFromString(R"({"name":"show","currentEntry":{"type":"media","mediaFilename":"a.mp3"}})");
    MediaDetails details;
    details.artist = "Band";
    pm.mediaCallback(playlist, details);
    pm.playlistCallback(playlist, "start", "mainPlaylist", 2);
    auto c = calls("Scripted");
    // Calls 0 and 1 are the list and the startup, so the media call is c[2] and the playlist call
    // c[3].
    ASSERT_EQ(c.size(), 4u);
    // The whole JSON text can be compared because the keys are written in sorted order. The file
    // name comes from the current entry, the artist from the details.
    EXPECT_EQ(c[2],
              (Call{"--type", "media", "--data", R"({"Media":"a.mp3","Sequence":"","artist":"Band","type":"media"})"}));
    EXPECT_EQ(
        c[3],
        (Call{
            "--type", "playlist", "--data",
            R"({"Action":"start","Item":2,"Section":"mainPlaylist","currentEntry":{"mediaFilename":"a.mp3","type":"media"},"name":"show"})"}));

    pm.Cleanup();
    EXPECT_EQ(calls("Scripted").back(), (Call{"--type", "lifecycle", "shutdown"}));
    EXPECT_FALSE(pm.hasPlugins());
    pm.mediaCallback(playlist, details);
    // Still five: list, startup, media, playlist and shutdown. The media callback after Cleanup
    // reaches nobody.
    EXPECT_EQ(calls("Scripted").size(), 5u);
}

TEST_F(PluginManagerTest, AnswerWordsAreNotTrimmed) {
    scriptPlugin("Blanks", "media, playlist, lifecycle");
    auto* plugin = dynamic_cast<ScriptQLXPlugin*>(pm.loadUserPlugin("Blanks"));
    ASSERT_NE(plugin, nullptr);
    // The blank after a comma stays part of the word, so " playlist" and " lifecycle" are not
    // recognised and end up among the other types.
    EXPECT_EQ(plugin->getOtherTypes(), (std::vector<std::string>{" playlist", " lifecycle"}));
    EXPECT_EQ(calls("Blanks"), (std::vector<Call>{{"--list"}})); // no startup
}

// Two scripts compete in each folder: the bare name wins over .sh, and .pl wins over .py.
TEST_F(PluginManagerTest, ScriptChoiceFollowsTheExtensionOrder) {
    scriptPlugin("Plain", "media", "callbacks");
    scriptPlugin("Plain", "media", "callbacks.sh");
    scriptPlugin("Perl", "media", "callbacks.py");
    scriptPlugin("Perl", "media", "callbacks.pl");
    pm.loadUserPlugins();
    // The first line of the log is the path of whichever script was asked first.
    auto scriptOf = [&](const std::string& name) { return split(ReadWholeFile(record(name)), '\n').at(0); };
    EXPECT_EQ(scriptOf("Plain"), pluginDir("Plain") + "/callbacks");
    EXPECT_EQ(scriptOf("Perl"), pluginDir("Perl") + "/callbacks.pl");
}

TEST_F(PluginManagerTest, UserPluginWithItsOwnLibrary) {
    libraryPlugin("c++");
    pm.loadUserPlugins();
    EXPECT_TRUE(pm.isUserPluginLoaded("TestUser"));
    // The library's plug-in is listed under the interfaces it offers, channel data and API, and
    // not under the other two.
    EXPECT_EQ(pm.getChannelDataPlugins().size(), 1u);
    EXPECT_EQ(pm.getAPIProviderPlugins().size(), 1u);
    EXPECT_TRUE(pm.getPlaylistEventPlugins().empty());
    EXPECT_TRUE(pm.getChannelOutputPlugins().empty());

    uint8_t frame[8] = {};
    pm.modifySequenceData(5, frame); // keeps the default: not called
    pm.modifyChannelData(7, frame);
    pm.modifyChannelData(9, frame);
    // Both calls write to the same first byte, so the value of the second is left.
    EXPECT_EQ(frame[0], 9);
    {
        // The handler's code lives in the plug-in's library: the map goes before the library.
        FdCallbackMap map;
        pm.addControlCallbacks(map);
        EXPECT_EQ(map.count(1000), 1u);
        // The handler is called with its own key, as the descriptor it is registered for.
        EXPECT_TRUE(map[1000](1000));
    }
    const uint8_t hi[] = {'h', 'i'};
    // The array has no terminating zero, so the length goes along. Only the plug-in named in the
    // call gets the data: "Other" leaves no event.
    pm.multiSyncData("TestUser", hi, 2);
    pm.multiSyncData("Other", hi, 2);
    // Cleanup destroys the plug-in, which adds the last event; the log is therefore read after it.
    pm.Cleanup();
    EXPECT_EQ(libraryEvents(), (std::vector<std::string>{"created", "channelData 7", "channelData 9",
                                                         "controlCallbacks", "sync hi", "destroyed"}));
}

TEST_F(PluginManagerTest, LibraryAtAPathTheAnswerNames) {
    // What follows the colon is a path inside the plug-in's folder, and the library is placed
    // there to match.
    libraryPlugin("c++:lib/libTestUser.so", "lib/libTestUser.so");
    ASSERT_NE(pm.loadUserPlugin("TestUser"), nullptr);
    EXPECT_EQ(libraryEvents().at(0), "created");
}

TEST_F(PluginManagerTest, CallbacksWinOverALibrary) {
    libraryPlugin("media,c++");
    ASSERT_NE(dynamic_cast<ScriptQLXPlugin*>(pm.loadUserPlugin("TestUser")), nullptr);
    // No log means that the library's plug-in was not even created.
    EXPECT_FALSE(fs::exists(record("TestUser.lib")));
}

TEST_F(PluginManagerTest, AnAnswerWithoutCallbacksIsNotRemembered) {
    scriptPlugin("Nothing", "something");
    pm.loadUserPlugins();
    EXPECT_FALSE(pm.hasPlugins());
    EXPECT_FALSE(pm.isUserPluginLoaded("Nothing"));
    pm.loadUserPlugins();
    // The plug-in was not kept the first time, so the second load has to ask its script again.
    EXPECT_EQ(calls("Nothing").size(), 2u);
}

TEST_F(PluginManagerTest, LinkedPluginNeedsLinkOK) {
    // The folder lies outside the plug-ins and is reached through a symbolic link, which is
    // refused until the target holds a .linkOK file. An empty one will do, and the same manager
    // accepts the plug-in on its next load.
    std::string target = getQLXMediaDir("/tmp/elsewhere");
    WriteTestFile(target + "/callbacks.sh", callbacksScript("media", record("Linked")), true);
    fs::create_directory_symlink(target, pluginDir("Linked"));
    pm.loadUserPlugins();
    EXPECT_FALSE(pm.isUserPluginLoaded("Linked"));
    WriteTestFile(target + "/.linkOK", "");
    pm.loadUserPlugins();
    EXPECT_TRUE(pm.isUserPluginLoaded("Linked"));
}

TEST_F(PluginManagerTest, FindPluginLoadsOutputLibraries) {
    QLXPlugins::Plugin* p = pm.findPlugin("TestOutput", "qlx-co-TestOutput");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "TestOutput");
    EXPECT_NE(dynamic_cast<QLXPlugins::ChannelOutputPlugin*>(p), nullptr);
    EXPECT_EQ(pm.getChannelOutputPlugins().size(), 1u);
    EXPECT_TRUE(pm.getChannelDataPlugins().empty());
    EXPECT_TRUE(pm.getAPIProviderPlugins().empty());
    // The second request finds the loaded plug-in by its name and returns the same object.
    EXPECT_EQ(pm.findPlugin("TestOutput", "qlx-co-TestOutput"), p);

    // A library whose plug-in registers under another name is loaded again on every request.
    QLXPlugins::Plugin* other = pm.findPlugin("Other", "qlx-co-TestOutput");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, p);
    EXPECT_EQ(pm.getChannelOutputPlugins().size(), 2u);
}

TEST_F(PluginManagerTest, FindPluginFallsBackToUserPlugins) {
    scriptPlugin("Helper", "playlist");
    // There is no output library of this name, so the search goes on to the user plug-in's folder,
    // loading it on the way.
    QLXPlugins::Plugin* p = pm.findPlugin("Helper", "qlx-co-Helper");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "Helper");
    EXPECT_TRUE(pm.isUserPluginLoaded("Helper"));
}

TEST_F(PluginManagerTest, NamesThatAreNotOnePathComponentFindNothing) {
    scriptPlugin("Real", "media");
    // The last two names would lead to the existing plug-in if they were used as paths. That its
    // script left no log shows that they were turned down before anything ran.
    for (const char* name : {"", ".", "..", "../plugins/Real", "Real/."}) {
        EXPECT_EQ(pm.findPlugin(name, ""), nullptr) << name;
        EXPECT_EQ(pm.loadUserPlugin(name), nullptr) << name;
    }
    EXPECT_FALSE(fs::exists(record("Real")));
    EXPECT_EQ(pm.findPlugin("NoSuchOutput", "qlx-co-NoSuchOutput"), nullptr);
}

TEST_F(PluginManagerTest, FailedForkOrPipeLeavesTheProcessRunning) {
    scriptPlugin("Scripted", "media,lifecycle");
    for (auto forbid : {ForbidNewProcesses, ForbidNewDescriptors}) {
        // The statement runs in a child process, so the limits do not touch the test program or
        // the next round. Exit code 2 means the limit could not be set, 1 that a plug-in was
        // loaded all the same, 0 that loading failed and the manager stayed empty.
        EXPECT_EXIT(
            {
                if (!forbid())
                    _exit(2);
                // _exit: the leak checker would need a process of its own.
                _exit(pm.loadUserPlugin("Scripted") == nullptr && !pm.hasPlugins() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
    EXPECT_FALSE(fs::exists(record("Scripted")));
}

} // namespace
