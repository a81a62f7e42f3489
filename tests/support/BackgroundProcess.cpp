/*
 * Starts a program with fork and exec, optionally waits for its first output line, and stops it in
 * the destructor.
 */
#include "BackgroundProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "TargetCommand.h"

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& args, bool readFirstLine) {
    std::vector<std::string> command = TargetCommand(args);
    std::vector<char*> argv = NullTerminated(command);
    int fds[2] = {-1, -1};
    if (readFirstLine && pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        if (readFirstLine) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
        }
        execvp(argv[0], argv.data());
        // Reached only if exec fails; _exit avoids running the parent's exit handlers in the
        // child.
        _exit(127);
    }
    if (!readFirstLine)
        return;
    // While this end stays open, read could not report end of file if the program quits without a
    // line.
    close(fds[1]);
    char c;
    while (m_firstLine.size() < 256 && read(fds[0], &c, 1) == 1 && c != '\n')
        m_firstLine += c;
    close(fds[0]);
}

BackgroundProcess::~BackgroundProcess() {
    kill(m_pid, SIGTERM);
    // Blocks until the program has ended, so no zombie remains.
    waitpid(m_pid, nullptr, 0);
}
