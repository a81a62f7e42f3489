#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <json/json.h>

#include "FdCallbackMap.h"

class ChannelOutput;
class MediaDetails;
namespace httpserver {
class webserver;
}

// The interfaces every plug-in library is built against. Their virtual tables and type information live in
// libqlx only (every class has an out-of-line virtual member), so the plug-in manager's dynamic_cast works across
// library boundaries.
//
// The manager skips plug-ins whose class keeps the default body of multiSyncData, modifySequenceData,
// modifyChannelData, registerApis, unregisterApis or addControlCallbacks: a default body marks itself as run,
// and the manager stops calling it after that first, harmless call. An override must therefore not call the
// default body of the operation it overrides.
namespace QLXPlugins {

// True on this thread once a skippable default body has run; the manager clears and reads it around each call.
bool& defaultBodyRan();

class Plugin {
public:
    explicit Plugin(const std::string& name);
    virtual ~Plugin();

    virtual void multiSyncData(const uint8_t* data, int length);

    // Re-reads the plug-in's settings file ("/config/plugin." + name in the media directory).
    void reloadSettings();

    std::string name;
    std::map<std::string, std::string> settings;
};

class PlaylistEventPlugin {
public:
    virtual ~PlaylistEventPlugin();

    virtual void eventCallback(const char* a, const char* b);
    virtual void mediaCallback(const Json::Value& playlistEntry, const MediaDetails& details) = 0;
    virtual void playlistCallback(const Json::Value& playlistEntry, const std::string& action,
                                  const std::string& section, int item) = 0;
};

class ChannelOutputPlugin {
public:
    virtual ~ChannelOutputPlugin();

    // A new output serving that channel range, owned by the caller; none by default.
    virtual ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount);
};

class ChannelDataPlugin {
public:
    virtual ~ChannelDataPlugin();

    // Right after a frame was read, before effects, video, overlays and the channel tester.
    virtual void modifySequenceData(int ms, uint8_t* sequenceData);
    // After all of those, just before the frame is prepared for output.
    virtual void modifyChannelData(int ms, uint8_t* channelData);
};

class APIProviderPlugin {
public:
    virtual ~APIProviderPlugin();

    virtual void registerApis(httpserver::webserver* server);
    virtual void unregisterApis(httpserver::webserver* server);
    virtual void addControlCallbacks(FdCallbackMap& callbacks);
};

} // namespace QLXPlugins
