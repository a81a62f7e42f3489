/*
 * Checks how a plug-in turns its settings file into a map, using the plug-in base class without a
 * manager. The constructor reads the file, so each test writes the file first and then creates the
 * plug-in. Complaints about bad lines go to standard error, which readSettings captures around the
 * construction alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "PluginTestSupport.h"
#include "Plugins.h"
#include "settings.h"

namespace {

using Settings = std::map<std::string, std::string>;

std::string settingsFile(const std::string& plugin) {
    return getQLXMediaDir("/config/plugin." + plugin);
}

Settings readSettings(const std::string& contents, std::string* errors = nullptr) {
    WriteTestFile(settingsFile("Reader"), contents);
    testing::internal::CaptureStderr();
    QLXPlugins::Plugin plugin("Reader");
    std::string err = testing::internal::GetCapturedStderr();
    if (errors)
        *errors = err;
    return plugin.settings;
}

TEST(PluginSettings, LinesOfKeysAndValues) {
    // Outer quotes go and inner ones stay; text after a second "=" is dropped; the later of two
    // equal keys wins. In "=text" the empty part before the sign is skipped, so text is taken as a
    // key without a value.
    struct Case {
        const char* contents;
        Settings expected;
        const char* errors;
    } cases[] = {
        {"  \"title\"  =  \"say \"hi\" now\"  \n", {{"title", "say \"hi\" now"}}, ""},
        {"a = first = second\n", {{"a", "first"}}, ""},
        {"onlykey\n", {}, "Error tokenizing value for onlykey setting\n"},
        {"=text\n", {}, "Error tokenizing value for text setting\n"},
        {"\n\nx = 1\n\n", {{"x", "1"}}, ""},
        {"x = 1\nx = 2\n", {{"x", "2"}}, ""},
        {"last = no line feed", {{"last", "no line feed"}}, ""},
        {" = \n", {}, ""},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_EQ(readSettings(c.contents, &errors), c.expected) << c.contents;
        EXPECT_EQ(errors, c.errors) << c.contents;
    }
}

TEST(PluginSettings, ReloadAfterTheFileWentLeavesNoSettings) {
    WriteTestFile(settingsFile("Gone"), "k = v\n");
    QLXPlugins::Plugin plugin("Gone");
    EXPECT_EQ(plugin.settings, (Settings{{"k", "v"}}));
    std::filesystem::remove(settingsFile("Gone"));
    // A reload has to empty the map even when there is no file to read, or the old k would remain.
    plugin.reloadSettings();
    EXPECT_TRUE(plugin.settings.empty());
}

} // namespace
