/*
 * Runs a Python HTTP server as a child process for as long as the object lives. The constructor
 * waits until the child has printed its port into a pipe, so the server can be addressed as soon
 * as the object exists. After that the two sides talk through files in a temporary folder: answers
 * go in, recorded requests come out, one JSON value a line.
 */
#include "RecordingServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "jsonutils.h"

RecordingServer::RecordingServer() {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execlp("python3", "python3", QLX_SOURCE_DIR "/tests/playlist/recording_server.py", m_dir.path().c_str(),
               (char*)nullptr);
        // Reached only when exec failed; _exit keeps the child from running the test program's
        // exit handlers.
        _exit(127);
    }
    // With its own write end open the parent would never see the end of the pipe if the child
    // died. As it is, an empty line gives port 0 and the constructor throws.
    close(fds[1]);
    std::string line;
    char c;
    while (line.size() < 16 && read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(fds[0]);
    m_port = atoi(line.c_str());
    if (m_port <= 0)
        throw std::runtime_error("recording server did not start");
}

RecordingServer::~RecordingServer() {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

void RecordingServer::SetAnswers(const Json::Value& answers) {
    WriteWholeFile(m_dir.file("answers.json.new"), SaveJsonToString(answers, ""));
    // The rename replaces the file in one step, so the server cannot read a half-written one.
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
