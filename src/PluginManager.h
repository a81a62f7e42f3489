#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "FdCallbackMap.h"
#include "Plugins.h"

class MediaDetails;

// The process's registry of plug-ins: channel-output libraries loaded on request, user plug-ins from the media
// directory's "plugins" folder (script-driven or with their own library), sorted by the interfaces they implement.
// It owns every plug-in and library handle. Loading happens on the main thread during start-up; afterwards the
// lists do not change, so dispatch takes no lock.
class PluginManager {
public:
    static PluginManager INSTANCE;

    PluginManager();
    ~PluginManager();
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    void init();
    void loadUserPlugins();
    QLXPlugins::Plugin* findPlugin(const std::string& name, const std::string& libraryBase = "");
    QLXPlugins::Plugin* loadSHLIBPlugin(const std::string& path);
    QLXPlugins::Plugin* loadUserPlugin(const std::string& name);
    void addPlugin(QLXPlugins::Plugin* plugin);
    bool hasPlugins() const { return !plugins.empty(); }

    void mediaCallback(const Json::Value& playlistEntry, const MediaDetails& details);
    void playlistCallback(const Json::Value& playlistEntry, const std::string& action, const std::string& section,
                          int item);
    void modifySequenceData(int ms, uint8_t* data);
    void modifyChannelData(int ms, uint8_t* data);
    void registerApis(httpserver::webserver* server);
    void unregisterApis(httpserver::webserver* server);
    void addControlCallbacks(FdCallbackMap& callbacks);
    void multiSyncData(const std::string& name, const uint8_t* data, int length);

    void Cleanup();

    const std::vector<QLXPlugins::PlaylistEventPlugin*>& getPlaylistEventPlugins() const {
        return playlistEventPlugins;
    }
    const std::vector<QLXPlugins::ChannelOutputPlugin*>& getChannelOutputPlugins() const {
        return channelOutputPlugins;
    }
    const std::vector<QLXPlugins::ChannelDataPlugin*>& getChannelDataPlugins() const { return channelDataPlugins; }
    const std::vector<QLXPlugins::APIProviderPlugin*>& getAPIProviderPlugins() const { return apiProviderPlugins; }
    bool isUserPluginLoaded(const std::string& name) const { return loadedUserPlugins.count(name) != 0; }

private:
    struct LibraryCloser {
        void operator()(void* handle) const;
    };
    using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

    // Each hook list starts as its interface list; a plug-in whose class keeps the default body of that
    // operation leaves it after its first call.
    template <class T> struct Hooks {
        std::vector<T*> plugins;
        template <class Call> void callOverriders(Call call);
    };

    std::vector<std::unique_ptr<QLXPlugins::Plugin>> plugins;
    std::vector<QLXPlugins::PlaylistEventPlugin*> playlistEventPlugins;
    std::vector<QLXPlugins::ChannelOutputPlugin*> channelOutputPlugins;
    std::vector<QLXPlugins::ChannelDataPlugin*> channelDataPlugins;
    std::vector<QLXPlugins::APIProviderPlugin*> apiProviderPlugins;
    std::vector<LibraryHandle> libraryHandles;
    std::set<std::string> loadedUserPlugins;

    Hooks<QLXPlugins::Plugin> multiSyncHooks;
    Hooks<QLXPlugins::ChannelDataPlugin> sequenceDataHooks;
    Hooks<QLXPlugins::ChannelDataPlugin> channelDataHooks;
    Hooks<QLXPlugins::APIProviderPlugin> registerApisHooks;
    Hooks<QLXPlugins::APIProviderPlugin> unregisterApisHooks;
    Hooks<QLXPlugins::APIProviderPlugin> controlCallbackHooks;
};
