/*
 * Runs a Python server as a child process and exchanges files with it in a temporary directory:
 * answers go in as one JSON table, requests come back one JSON object per line.
 */
#include "RecordingServer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "jsonutils.h"

RecordingServer::RecordingServer(int port)
    : m_process({"python3", QLX_SOURCE_DIR "/tests/support/recording_server.py", m_dir.path(), std::to_string(port)},
                true),
      m_port(atoi(m_process.firstLine().c_str())) {
    // atoi() gives 0 for an empty or non-numeric first line.
    if (m_port <= 0)
        throw std::runtime_error("recording server did not start");
}

void RecordingServer::SetAnswers(const Json::Value& answers) {
    // Written beside the old table and renamed over it, so a reader never meets a half-written
    // file.
    WriteWholeFile(m_dir.file("answers.json.new"), SaveJsonToString(answers, ""));
    rename(m_dir.file("answers.json.new").c_str(), m_dir.file("answers.json").c_str());
}

Json::Value RecordingServer::Requests() const {
    Json::Value all(Json::arrayValue);
    std::istringstream lines(ReadWholeFile(m_dir.file("requests")));
    std::string line;
    while (std::getline(lines, line))
        all.append(LoadJsonFromString(line));
    return all;
}

void RecordingServer::ClearRequests() {
    unlink(m_dir.file("requests").c_str());
}
