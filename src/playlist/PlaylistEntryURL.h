#pragma once

#include <string>

#include <curl/curl.h>

#include "playlist/PlaylistEntryBase.h"

// Sends one HTTP request (GET, or POST with a body) when it starts and finishes once the answer has arrived or
// the request has failed. Only http and https are spoken, redirects included.
class PlaylistEntryURL : public PlaylistEntryBase {
public:
    PlaylistEntryURL(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryURL() override;

    int Init(Json::Value& config) override;
    int StartPlaying() override;
    int Stop() override;
    void Dump() override;
    Json::Value GetConfig() override;

private:
    bool setUpHandle();
    int failStart(const char* what, CURLcode status);

    std::string m_url;
    std::string m_method;
    std::string m_data;
    std::string m_response;
    CURL* m_curl = nullptr;
};
