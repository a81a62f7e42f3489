#include "LocaleHolder.h"

#include <string>

#include "SystemRoot.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "settings.h"

Json::Value LocaleHolder::locale;
std::mutex LocaleHolder::localeLock;

namespace {

const char* const LOCALE_DIR = "/opt/qlx/etc/locale/";

std::string localeFile(const std::string& name) {
    return SystemRootPath(LOCALE_DIR) + name + ".json";
}

// The locale name becomes a file name, so it may not lead out of the locale folder.
std::string localeName() {
    std::string name = getSetting("Locale");
    if (name.find('/') != std::string::npos) {
        LogWarn(QLXLogger::INSTANCE.Schedule, "Invalid locale name '%s', using Global\n", name.c_str());
        return "Global";
    }
    return name.empty() ? "Global" : name;
}

} // namespace

Json::Value LocaleHolder::GetLocale() {
    std::lock_guard<std::mutex> lock(localeLock);
    // A locale without members is read again on the next call.
    if (locale.isObject() && !locale.empty())
        return locale;
    std::string path = localeFile(localeName());
    if (!FileExists(path))
        path = localeFile("Global");
    if (LoadJsonFromFile(path, locale))
        return locale;
    return Json::Value();
}
