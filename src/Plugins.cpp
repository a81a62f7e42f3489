/*
 * Holds the default bodies of the plug-in interfaces and the reader for a plug-in's settings file.
 * A default body that the manager may skip sets a per-thread flag, which the manager reads right
 * after the call. Constructing a Plugin reads its settings at once, one "key = value" pair to a
 * line.
 */
#include "Plugins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "common.h"
#include "settings.h"

namespace QLXPlugins {

bool& defaultBodyRan() {
    // One flag per thread, so dispatches running on different threads do not see each other's
    // marks.
    thread_local bool ran = false;
    return ran;
}

namespace {

// The text trimwhitespace returns is released with free once it has been copied; a null result
// becomes an empty string.
std::string trimmed(const char* text) {
    std::unique_ptr<char, decltype(&free)> t(trimwhitespace(text, 1), &free);
    return t ? std::string(t.get()) : std::string();
}

// One line of a settings file, line feed included. Key and value are cut the way strtok cuts at "=".
void parseSettingsLine(std::string line, std::map<std::string, std::string>& settings) {
    // Skips a line that is just its line feed.
    if (line.size() <= 1)
        return;
    char* save = nullptr;
    const char* keyToken = strtok_r(line.data(), "=", &save);
    if (!keyToken)
        return;
    // For "a=b=c" the value is "b", since the next "=" ends the token. Runs of "=" count as one,
    // so "a==b" also gives "b".
    const char* valueToken = strtok_r(nullptr, "=", &save);
    std::string key = trimmed(keyToken);
    if (key.empty())
        return;
    if (!valueToken) {
        fprintf(stderr, "Error tokenizing value for %s setting\n", key.c_str());
        return;
    }
    // A key that occurs twice keeps its last value.
    settings[key] = trimmed(valueToken);
}

} // namespace

// The name must be set before the settings are read, because it is part of the file's path.
Plugin::Plugin(const std::string& n) : name(n) {
    reloadSettings();
}

Plugin::~Plugin() = default;

void Plugin::multiSyncData(const uint8_t*, int) {
    defaultBodyRan() = true;
}

// Clears first, so keys deleted from the file disappear, and a missing file leaves the settings
// empty.
void Plugin::reloadSettings() {
    settings.clear();
    std::string path = getQLXMediaDir("/config/plugin." + name);
    if (!FileExists(path))
        return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // getline drops the line feed; it is put back unless the file ended without one. "a="
        // followed by a line feed therefore has a value token, the line feed, while the same text
        // at the very end of the file has none and is reported.
        if (!in.eof())
            line += '\n';
        parseSettingsLine(line, settings);
    }
}

PlaylistEventPlugin::~PlaylistEventPlugin() = default;
void PlaylistEventPlugin::eventCallback(const char*, const char*) {}

ChannelOutputPlugin::~ChannelOutputPlugin() = default;
// Sets no mark, because the manager does not dispatch this operation through its hook lists.
ChannelOutput* ChannelOutputPlugin::createChannelOutput(unsigned int, unsigned int) {
    return nullptr;
}

ChannelDataPlugin::~ChannelDataPlugin() = default;
void ChannelDataPlugin::modifySequenceData(int, uint8_t*) {
    defaultBodyRan() = true;
}
void ChannelDataPlugin::modifyChannelData(int, uint8_t*) {
    defaultBodyRan() = true;
}

APIProviderPlugin::~APIProviderPlugin() = default;
void APIProviderPlugin::registerApis(httpserver::webserver*) {
    defaultBodyRan() = true;
}
void APIProviderPlugin::unregisterApis(httpserver::webserver*) {
    defaultBodyRan() = true;
}
void APIProviderPlugin::addControlCallbacks(FdCallbackMap&) {
    defaultBodyRan() = true;
}

} // namespace QLXPlugins
