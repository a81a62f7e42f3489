#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "Plugins.h"

// Each callback object runs the plug-in's callbacks script through the installation's script runner in a child
// process and waits for it to end.
class MediaCallback {
public:
    MediaCallback(const std::string& pluginName, const std::string& script);
    virtual ~MediaCallback() = default;
    void run(const Json::Value& playlistEntry, const MediaDetails& details);

private:
    std::string m_pluginName;
    std::string m_script;
};

class PlaylistCallback {
public:
    PlaylistCallback(const std::string& pluginName, const std::string& script);
    virtual ~PlaylistCallback() = default;
    void run(const Json::Value& playlistEntry, const std::string& action, const std::string& section, int item);

private:
    std::string m_pluginName;
    std::string m_script;
};

class LifecycleCallback {
public:
    LifecycleCallback(const std::string& pluginName, const std::string& script);
    virtual ~LifecycleCallback() = default;
    void run(const std::string& event);

private:
    std::string m_pluginName;
    std::string m_script;
};

// A user plug-in driven by its callbacks script. The answer to "--list" is a comma-separated list of words;
// "media", "playlist" and "lifecycle" name callbacks, every other word is kept in otherTypes.
class ScriptQLXPlugin : public QLXPlugins::Plugin, public QLXPlugins::PlaylistEventPlugin {
public:
    ScriptQLXPlugin(const std::string& name, const std::string& callbacksScript, const std::string& answer);
    ~ScriptQLXPlugin() override;

    void mediaCallback(const Json::Value& playlistEntry, const MediaDetails& details) override;
    void playlistCallback(const Json::Value& playlistEntry, const std::string& action, const std::string& section,
                          int item) override;
    virtual void lifecycleCallback(const std::string& event);

    bool hasCallbacks() const { return mediaHook || playlistHook || lifecycleHook; }
    const std::vector<std::string>& getOtherTypes() const { return otherTypes; }

    // The JSON texts handed to the script.
    static Json::Value MediaData(const Json::Value& playlistEntry, const MediaDetails& details);
    static Json::Value PlaylistData(const Json::Value& playlistEntry, const std::string& action,
                                    const std::string& section, int item);

private:
    std::string callbacksScript;
    std::vector<std::string> otherTypes;
    std::unique_ptr<MediaCallback> mediaHook;
    std::unique_ptr<PlaylistCallback> playlistHook;
    std::unique_ptr<LifecycleCallback> lifecycleHook;
};
