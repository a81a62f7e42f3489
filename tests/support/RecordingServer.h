#pragma once

#include <string>

#include <json/json.h>

#include "BackgroundProcess.h"
#include "TestSupport.h"

// A python3 http.server on loopback that records every request and answers from a table (recording_server.py).
class RecordingServer {
public:
    // On the given port, or on a free one (0).
    explicit RecordingServer(int port = 0);
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    // answers: {key: [[status, body], ...]} (see recording_server.py).
    void SetAnswers(const Json::Value& answers);
    // The requests so far, oldest first: objects with "method", "path", "body" and "cookie".
    Json::Value Requests() const;
    void ClearRequests();

private:
    TempDir m_dir;
    BackgroundProcess m_process;
    int m_port = 0;
};
