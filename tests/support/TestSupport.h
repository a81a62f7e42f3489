#pragma once

#include <string>

// A temporary directory removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& contents);

// A TCP port on loopback that nothing listened on a moment ago.
int FreeLoopbackPort();

// Runs a shell command and returns what it printed on standard output.
std::string RunCapture(const std::string& command, int* exitStatus = nullptr);

// Sends log lines to a private file while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string Text() const { return ReadWholeFile(path); }

private:
    TempDir dir;
    std::string path;
};
