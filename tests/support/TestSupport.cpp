/*
 * Gives tests their own files, port numbers, command output and log, with TempDir as the base that
 * cleans up. LogCapture puts its log inside a TempDir and reads it back through ReadWholeFile.
 */
#include "TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log.h"

TempDir::TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/qlxtest-XXXXXX";
    // mkdtemp replaces the X's in tmpl itself, so the real name exists only after this call.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadWholeFile(const std::string& path) {
    // A file that can't be opened yields an empty string, not an exception.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteWholeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string RunCapture(const std::string& command, int* exitStatus) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        throw std::runtime_error("popen failed: " + command);
    char buf[4096];
    size_t n;
    // Reading to the end before pclose keeps the command from blocking on a full pipe.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    if (exitStatus)
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

LogCapture::LogCapture() : path(dir.file("log")) {
    SetLogFile(path.c_str(), false);
}

LogCapture::~LogCapture() {
    // Members are destroyed after this body, so the log target changes before the directory goes.
    SetLogFile("", true);
}

int FreeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the kernel choose one; getsockname writes the choice
    // back into a.
    socklen_t len = sizeof(a);
    bool ok = bind(s, (sockaddr*)&a, sizeof(a)) == 0 && getsockname(s, (sockaddr*)&a, &len) == 0;
    close(s);
    if (!ok)
        throw std::runtime_error("no free loopback port");
    return ntohs(a.sin_port);
}
