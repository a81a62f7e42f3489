#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Runs one program in a child process and waits for it to end.
//
// The daemon has many threads when it forks, and another thread may hold the allocator's or the logger's locks
// at that moment, so everything the child needs (paths, arguments, environment) is prepared before the fork, and
// between fork and exec the child only makes system calls. An exec failure travels back to the parent over a
// close-on-exec pipe, so the parent reports it through the normal logger. A failed pipe or fork is logged and
// reported to the caller; it never ends the process.
class ChildProcess {
public:
    // args[0] is the program's own name as it sees it; the program itself is run by its full path.
    ChildProcess(const std::string& program, const std::vector<std::string>& args);

    // Replaces the inherited environment with exactly these "NAME=value" entries.
    void setEnvironment(const std::vector<std::string>& environment);

    // Runs the program and waits for its end. False when no child could be started.
    bool run();
    // The same, collecting what the child writes on its standard output, read in pieces of up to 127 bytes,
    // each piece taken up to its first zero byte.
    bool runCapturingOutput(std::string& output);

    // The system error of a failed exec (0 when the program started): set by run and runCapturingOutput.
    int execError() const { return m_execError; }

private:
    pid_t start(int stdoutFd);
    void waitFor(pid_t pid);

    std::string m_program;
    std::vector<std::string> m_args;
    std::vector<std::string> m_environment;
    bool m_replaceEnvironment = false;
    int m_execError = 0;
};
