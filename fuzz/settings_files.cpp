// The settings file, a plug-in's settings file and a script plug-in's answer to "--list", cut from one input:
// settings text, then plug-in settings text, then the answer, separated by the byte 0x00 (absent parts are empty).
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzExit.h"
#include "FuzzInstall.h"
#include "Plugins.h"
#include "ScriptQLXPlugin.h"
#include "log.h"
#include "settings.h"

namespace {

std::string nextPart(std::string_view& text) {
    size_t end = text.find('\0');
    std::string part(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return part;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    QLXLogger::INSTANCE.Init();
    SilenceFuzzLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string settingsText = nextPart(text);
    std::string pluginSettings = nextPart(text);
    std::string answer(text);

    // Every input starts from the defaults, as a fresh start of the daemon does.
    settings.LoadSettingsInfo();
    WriteFuzzFile(FuzzMediaPath("settings"), settingsText);
    try {
        LoadSettings("qlxd");
    } catch (const FuzzExit&) {
        // A mode the file names wrongly ends the daemon at start-up, with its reason logged.
    }
    getQLXmodeStr();
    getSettingInt("LogLevel_General");
    SilenceFuzzLog();

    WriteFuzzFile(FuzzMediaPath("config/plugin.fuzz"), pluginSettings);
    QLXPlugins::Plugin plugin("fuzz");
    plugin.reloadSettings();

    ScriptQLXPlugin scripted("fuzz", FuzzMediaPath("plugins/fuzz/callbacks.sh"), answer);
    scripted.hasCallbacks();
    return 0;
}
