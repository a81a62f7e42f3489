/*
 * Starts a program with fork and execve and lets the parent learn whether the exec worked. Both
 * run methods go through start, which prepares the pointer arrays, forks and then reads the error
 * pipe: a whole int is the errno of a failed exec, an end of file means the new program runs.
 * waitFor then collects the child; when output is captured, a second pipe is first read to its
 * end.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "log.h"
#include "processutils.h"

extern char** environ;

namespace {

// Both ends of a pipe, closed when it goes away.
class Pipe {
public:
    Pipe() {
        if (pipe2(m_fds, O_CLOEXEC) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool ok() const { return m_fds[0] >= 0; }
    int readEnd() const { return m_fds[0]; }
    int writeEnd() const { return m_fds[1]; }
    void closeRead() { closeFd(m_fds[0]); }
    void closeWrite() { closeFd(m_fds[1]); }

private:
    static void closeFd(int& fd) {
        if (fd >= 0)
            close(fd);
        // The -1 keeps the destructor from closing, after an early close, a number that may by
        // then belong to another file.
        fd = -1;
    }
    int m_fds[2];
};

ssize_t readRetrying(int fd, void* buf, size_t len) {
    ssize_t n;
    do {
        n = read(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Child side, between fork and exec: system calls only.
[[noreturn]] void execChild(const char* program, char** argv, char** envp, int stdoutFd, int errorFd) {
    // dup2's copy does not carry close-on-exec, so it outlives the exec while the original pipe
    // end does not.
    if (stdoutFd >= 0 && stdoutFd != STDOUT_FILENO)
        dup2(stdoutFd, STDOUT_FILENO);
    // Every inherited descriptor above 2 goes, except the error pipe, which closes itself on exec.
    if (errorFd > 3)
        close_range(3, errorFd - 1, 0);
    // With the error pipe at 7, descriptors 3 to 6 went above and 8 upwards go here.
    close_range(errorFd >= 3 ? errorFd + 1 : 3, UINT_MAX, 0);
    execve(program, argv, envp);
    int err = errno;
    ssize_t ignored = write(errorFd, &err, sizeof(err));
    (void)ignored;
    _exit(1);
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : m_program(program), m_args(args) {}

void ChildProcess::setEnvironment(const std::vector<std::string>& environment) {
    m_environment = environment;
    m_replaceEnvironment = true;
}

pid_t ChildProcess::start(int stdoutFd) {
    m_execError = 0;
    std::vector<char*> argv = ExecPointers(m_args);
    std::vector<char*> envp = m_replaceEnvironment ? ExecPointers(m_environment) : std::vector<char*>();
    char** env = m_replaceEnvironment ? envp.data() : environ;

    Pipe errors;
    if (!errors.ok()) {
        LogErr(QLXLogger::INSTANCE.Plugin, "Failed to make pipe\n");
        return -1;
    }
    pid_t pid = ForkChild();
    if (pid < 0) {
        LogErr(QLXLogger::INSTANCE.Plugin, "Failed to fork\n");
        return -1;
    }
    if (pid == 0)
        execChild(m_program.c_str(), argv.data(), env, stdoutFd, errors.writeEnd());

    // The parent's copy must go before the read, or the pipe would never reach its end after a
    // successful exec.
    errors.closeWrite();
    int err = 0;
    if (readRetrying(errors.readEnd(), &err, sizeof(err)) == (ssize_t)sizeof(err))
        m_execError = err;
    return pid;
}

void ChildProcess::waitFor(pid_t pid) {
    int status;
    // Only an interruption repeats the wait; other failures end it, such as ECHILD when the kernel
    // has already reaped the child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool ChildProcess::run() {
    pid_t pid = start(-1);
    if (pid < 0)
        return false;
    waitFor(pid);
    return true;
}

bool ChildProcess::runCapturingOutput(std::string& output) {
    Pipe out;
    if (!out.ok()) {
        LogErr(QLXLogger::INSTANCE.Plugin, "Failed to make pipe\n");
        return false;
    }
    pid_t pid = start(out.writeEnd());
    out.closeWrite();
    if (pid < 0)
        return false;
    char buf[128];
    ssize_t n;
    while ((n = readRetrying(out.readEnd(), buf, sizeof(buf) - 1)) > 0) {
        buf[n] = '\0';
        output.append(buf, strlen(buf));
    }
    // If reading stopped on an error, a child still writing now gets a broken pipe instead of
    // blocking while waitFor waits.
    out.closeRead();
    waitFor(pid);
    return true;
}
