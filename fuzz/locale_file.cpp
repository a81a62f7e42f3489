// A locale name (the "Locale" setting, up to the first line feed) and arbitrary bytes as that locale's file, holidays
// and all; a name that does not name a file falls back to the global locale, which holds the same bytes.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <json/json.h>

// The holder keeps the first locale it loads for good; each input starts it afresh.
#define private public
#include "LocaleHolder.h"
#undef private

#include "FuzzInstall.h"
#include "settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t end = text.find('\n');
    std::string name(text.substr(0, end));
    std::string contents(end == std::string_view::npos ? std::string_view() : text.substr(end + 1));
    const std::string dir = FuzzSystemPath("opt/qlx/etc/locale/");
    WriteFuzzFile(dir + "Global.json", contents);
    bool plainName = name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name.size() < 200;
    if (plainName)
        WriteFuzzFile(dir + name + ".json", contents);
    SetSetting("Locale", name);
    LocaleHolder::locale = Json::Value();
    Json::Value locale = LocaleHolder::GetLocale();
    if (locale.isObject() && locale.isMember("holidays"))
        locale["holidays"].size();
    if (plainName && !name.empty() && name != "Global")
        RemoveFuzzFile(dir + name + ".json");
    return 0;
}
