#pragma once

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

int LoadSettings(const char* programPath);
int SaveSettings();
void UpgradeSettings();

std::string getSetting(const char* key, const char* defaultValue = "");
std::string getSetting(const std::string& key, const std::string& defaultValue = "");
int getSettingInt(const char* key, int defaultValue = 0);
int getSettingInt(const std::string& key, int defaultValue = 0);
int SetSetting(const std::string& key, const std::string& value);
int SetSetting(const std::string& key, int value);

qlxMode getQLXmode();
std::string getQLXmodeStr(qlxMode mode = 0);
char* modeToString(int mode); // newly allocated, the caller frees it

std::string getQLXDDir(const std::string& suffix = "");
std::string getQLXMediaDir(const std::string& suffix = "");

char* trimwhitespace(const char* text, int stripQuotes = 1); // newly allocated, the caller frees it
