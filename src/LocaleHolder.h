#pragma once

#include <mutex>

#include <json/json.h>

// The locale chosen by the setting "Locale" (holidays for the scheduler), loaded once and handed out as copies.
class LocaleHolder {
public:
    // A copy of the locale; a null value when no locale file could be loaded.
    static Json::Value GetLocale();

private:
    static Json::Value locale;
    static std::mutex localeLock;
};
