#pragma once

#include <memory>
#include <string>

#include <json/json.h>

#include "httpserver.hpp"

// The daemon's own HTTP resource under "/qlxd": status, log levels, warnings, versions, volume, sync and bridge
// statistics and a few control requests. Keeps no state between requests; handlers run on the server's workers.
class PlayerResource : public httpserver::http_resource {
public:
    using Reply = std::shared_ptr<httpserver::http_response>;

    PlayerResource() = default;
    ~PlayerResource() override = default;

    Reply render_GET(const httpserver::http_request& req) override;
    Reply render_POST(const httpserver::http_request& req) override;
    Reply render_PUT(const httpserver::http_request& req) override;
    Reply render_DELETE(const httpserver::http_request& req) override;
    // GETs that set the volume or reset the sync statistics change state too.
    bool changes_state(const httpserver::http_request& req) const override;

    // The reply envelope: "Status", "respCode" and "Message" written beside the reply's other members.
    static void SetOKResult(Json::Value& result, const std::string& message);
    static void SetErrorResult(Json::Value& result, int code, const std::string& message);

    // The status report's text, with its debug line.
    std::shared_ptr<const std::string> GetCurrentStatus();

private:
    void handleGET(const std::string& path, const httpserver::http_request& req, Json::Value& result);
    void handlePOST(const std::string& path, const httpserver::http_request& req, const Json::Value& body,
                    Json::Value& result);
    void handlePUT(const std::string& path, Json::Value& result);
    void handleDELETE(const std::string& path, Json::Value& result);

    void GetLogSettings(Json::Value& result);
    void GetMultiSyncSystems(const httpserver::http_request& req, Json::Value& result);
    void GetMultiSyncStats(const httpserver::http_request& req, Json::Value& result);
    static void GetVersionInfo(Json::Value& result);
    static const std::string& VersionText();

    void PostCommandRequest(const std::string& path, const Json::Value& body, Json::Value& result);
    void PostPlaylists(const std::string& rest, const std::string& content);
    void PostSequences(const std::string& rest);
};

// Request and reply lines on the "HTTP" logger.
void LogRequest(const httpserver::http_request& req);
void LogResponse(const httpserver::http_request& req, int code, const std::string& body);
