// Command presets and the old event files they replace. The first byte chooses the source: even, a presets file
// ("config/commandPresets.json"); odd, no presets file and old event files ("events/MM_mm.vevt") to convert. The rest
// is cut at 0x00 bytes: keyword text ("NAME=value" lines), then the presets file or one event file per part. Every
// preset is then triggered by name and by slot, with the keywords, and its commands run for real.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "FuzzInstall.h"
#include "FuzzServices.h"
#include "commands/CommandManager.h"
#include "jsonutils.h"

namespace {

constexpr int MAX_EVENT_FILES = 4;
constexpr int SLOTS_TRIED = 4;

std::string nextPart(std::string_view& text) {
    size_t end = text.find('\0');
    std::string part(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return part;
}

std::map<std::string, std::string> keywordsOf(const std::string& text) {
    std::map<std::string, std::string> keywords;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            keywords[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keywords;
}

std::string eventFile(int index) {
    char name[32];
    snprintf(name, sizeof(name), "events/%02d_%02d.vevt", 1 + index / 2, 1 + index % 2 * 24);
    return FuzzMediaPath(name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartFuzzServices();
    if (size == 0)
        return 0;
    bool oldEvents = data[0] & 1;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto keywords = keywordsOf(nextPart(text));

    std::string presetsPath = FuzzMediaPath("config/commandPresets.json");
    RemoveFuzzFile(presetsPath);
    for (int i = 0; i < MAX_EVENT_FILES; i++)
        RemoveFuzzFile(eventFile(i));
    if (oldEvents) {
        for (int i = 0; i < MAX_EVENT_FILES && !text.empty(); i++)
            WriteFuzzFile(eventFile(i), nextPart(text));
    } else {
        WriteFuzzFile(presetsPath, std::string(text));
    }
    CommandManager& manager = CommandManager::INSTANCE;
    manager.LoadPresets();
    // The names as the file now holds them (converted events are saved to it).
    Json::Value file;
    if (LoadJsonFromFile(presetsPath, file) && file.isObject() && file["commands"].isArray()) {
        for (const auto& entry : file["commands"]) {
            if (entry.isObject() && entry["name"].isString())
                manager.TriggerPreset(entry["name"].asString(), keywords);
        }
    }
    for (int slot = 0; slot < SLOTS_TRIED; slot++)
        manager.TriggerPreset(slot, keywords);
    IdleFuzzPlayer();
    return 0;
}
