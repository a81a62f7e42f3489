#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A program a test runs beside itself (a server, a broker), terminated and reaped when the object goes away.
class BackgroundProcess {
public:
    // args[0] is looked up in PATH. With readFirstLine, the first line the program writes on its standard output
    // is read (then its standard output is closed) and kept.
    explicit BackgroundProcess(const std::vector<std::string>& args, bool readFirstLine = false);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    const std::string& firstLine() const { return m_firstLine; }

private:
    pid_t m_pid = -1;
    std::string m_firstLine;
};
