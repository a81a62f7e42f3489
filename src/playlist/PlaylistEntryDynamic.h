#pragma once

#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "playlist/PlaylistEntryBase.h"

// Entries fetched when it starts, from a JSON file, a URL or a plug-in's web callbacks, played one after the other
// in this entry's place; with a drained queue it asks its source again after the last one.
class PlaylistEntryDynamic : public PlaylistEntryBase {
public:
    PlaylistEntryDynamic(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryDynamic() override;

    int Init(Json::Value& config) override;
    int Prep() override;
    int StartPlaying() override;
    int Process() override;
    int MsUntilProcess() override;
    int Stop() override;
    void Dump() override;
    Json::Value GetConfig() override;

    PlaylistEntryBase* GetCurrentEntry();

    bool ReadFromString(std::string json);
    bool ReadFromFile();
    bool ReadFromURL(std::string url);
    bool ReadFromPlugin();
    bool ReadFromCommand();
    bool PrepPlugin();
    bool StartedPlugin();
    bool Started();
    void ClearPlaylistEntries();

    // The address of a plug-in callback: the host (the loopback address when empty) and the escaped name.
    static std::string PluginCallbackURL(const std::string& host, const std::string& pluginName,
                                         const std::string& command);
    // A host name or address, optionally with ":port"; nothing that could change the rest of the address.
    static bool IsValidPluginHost(const std::string& host);

private:
    bool setUpHandle();
    bool performRequest(const std::string& url, bool numericError);
    bool callPlugin(const char* command);

    std::string m_subType;
    std::string m_data;
    CURL* m_curl = nullptr;
    int m_drainQueue = 0;
    int m_currentEntry = -1;
    std::vector<std::unique_ptr<PlaylistEntryBase>> m_playlistEntries;
    std::string m_pluginHost;
    std::string m_response;
};
