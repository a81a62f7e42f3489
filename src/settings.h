#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

// Operating mode; parts test 8 for remote and the bit of 2 for player.
typedef int32_t qlxMode;
enum : qlxMode {
    BRIDGE_MODE = 1,
    PLAYER_MODE = 2,
    MASTER_MODE = 6,
    REMOTE_MODE = 8,
};

// The process-wide settings store. Other threads read it through getSetting/getSettingInt/getQLXmode, which
// take the store's lock; the fields are touched directly only during start-up.
class SettingsConfig {
public:
    SettingsConfig();

    void Init();
    void LoadSettingsInfo();

    qlxMode mode = 0;
    Json::Value settingsInfo;
    Json::Value values;
};

extern SettingsConfig settings;

// Returns 0 when the settings file was read, -1 when it is missing or unreadable.
int LoadSettings(const char* programPath);
int SaveSettings();
void UpgradeSettings();

std::string getSetting(const char* key, const char* defaultValue = "");
std::string getSetting(const std::string& key, const std::string& defaultValue = "");
int getSettingInt(const char* key, int defaultValue = 0);
int getSettingInt(const std::string& key, int defaultValue = 0);
// Returns 1; 0 when an unknown mode is refused after start-up (the current mode is kept).
int SetSetting(const std::string& key, const std::string& value);
int SetSetting(const std::string& key, int value);

// A count that moves on with every change to the settings or the mode: a reader that keeps values read from them
// reads them again when it has moved.
uint64_t SettingsChanges();

qlxMode getQLXmode();
std::string getQLXmodeStr(qlxMode mode = 0); // 0 stands for the current mode
char* modeToString(int mode);                // newly allocated, the caller frees it

// Settings whose values are never logged nor copied out of the settings file in the clear.
bool isSecretSettingKey(const std::string& key);

std::string getQLXDDir(const std::string& suffix = "");
std::string getQLXMediaDir(const std::string& suffix = "");

char* trimwhitespace(const char* text, int stripQuotes = 1); // newly allocated, the caller frees it
