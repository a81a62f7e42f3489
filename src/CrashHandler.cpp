#include "CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CrashReport.h"
#include "SignalPipe.h"
#include "SystemRoot.h"
#include "Warnings.h"
#include "fileutils.h"
#include "log.h"
#include "qlxd.h"

// Everything below that runs in a signal handler is async-signal-safe: a fatal signal may arrive inside malloc with
// the heap lock taken, so the handler neither allocates nor forks (fork takes that lock). What needs more, the
// debugger and the archive, runs in a helper started with vfork, which shares the heap without locking it.

namespace {

const int FATAL_SIGNALS[] = {SIGFPE, SIGILL, SIGBUS, SIGSEGV, SIGABRT};
constexpr size_t FATAL_SIGNAL_COUNT = sizeof(FATAL_SIGNALS) / sizeof(FATAL_SIGNALS[0]);
struct sigaction savedHandlers[FATAL_SIGNAL_COUNT];
bool s_savedHandlers = false;

std::atomic<bool> inCrashHandler{false};

// Fixed before any handler is installed, so the handler never builds them.
char crashLogPath[PATH_MAX];
char warningsPath[PATH_MAX];
char warningsTemporaryPath[PATH_MAX];

constexpr int MAX_TRACE_FRAMES = 128;
// The helper's debugger may take 20 s; what the helper has not finished by then is given up.
constexpr int REPORT_LIMIT_MS = 30000;
constexpr long REPORT_POLL_NS = 50L * 1000 * 1000;
// Ends a crashed daemon whose report cannot finish, whatever holds it up.
constexpr unsigned int CRASH_WATCHDOG_SECONDS = 35;
constexpr int CRASH_STATUS = 255;

const char CRASH_WARNING[] = "['QLXD has crashed.  Check crash reports.']";

void writeText(int fd, const char* text) {
    writeFully(fd, text, strlen(text));
}

// Decimal text of a non-negative number, without printf.
void decimalText(long value, char* out, size_t size) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < sizeof(digits));
    size_t i = 0;
    while (n > 0 && i + 1 < size)
        out[i++] = digits[--n];
    out[i] = '\0';
}

// Written to a temporary file and renamed into place, so a reader never sees half of it.
void writeCrashWarning() {
    int fd = open(warningsTemporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    writeText(fd, CRASH_WARNING);
    fsync(fd);
    close(fd);
    rename(warningsTemporaryPath, warningsPath);
}

[[noreturn]] void endCrashedProcess() {
    writeCrashWarning();
    // Without the static destructors: the other threads still run and would meet destroyed objects (the output
    // thread stopping its outputs through the output monitor). The log is written unbuffered, so nothing is lost.
    _exit(CRASH_STATUS);
}

void onCrashWatchdog(int) {
    endCrashedProcess();
}

void startCrashWatchdog() {
    InstallSignalHandler(SIGALRM, onCrashWatchdog, 0, nullptr);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    alarm(CRASH_WATCHDOG_SECONDS);
}

void writeTrace(int fd) {
    void* frames[MAX_TRACE_FRAMES];
    int count = backtrace(frames, MAX_TRACE_FRAMES);
    backtrace_symbols_fd(frames, count, fd);
}

// The calling thread's trace, kept in the crash log for the helper (and in case a debugger gives nothing).
void writeCrashLog() {
    int fd = CreateCrashLog(crashLogPath);
    if (fd < 0)
        return;
    writeTrace(fd);
    close(fd);
}

// Between vfork and exec the child runs on the parent's memory: no signal handler of the daemon may run there, so
// every signal is blocked around vfork and the child resets the dispositions (its own copy) before unblocking.
pid_t startReportHelper(char* const argv[]) {
    sigset_t all, previous, none;
    sigfillset(&all);
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = vfork();
    if (pid == 0) {
        for (int s = 1; s < NSIG; s++)
            signal(s, SIG_DFL);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        close_range(STDERR_FILENO + 1, ~0U, 0);
        execve("/proc/self/exe", argv, environ);
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

// True when the helper ended with status 0 within the limit; a helper still running then is killed.
bool waitForHelper(pid_t pid) {
    struct timespec pause = {0, REPORT_POLL_NS};
    for (long waited = 0; waited < REPORT_LIMIT_MS * 1000000L; waited += REPORT_POLL_NS) {
        int status = 0;
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR)
            return false;
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// Has the helper make the report while this process waits, so the debugger finds it as it was. True when the
// helper finished it.
bool runReportHelper(int signal) {
    char pidText[24];
    char signalText[24];
    decimalText(getpid(), pidText, sizeof(pidText));
    decimalText(signal, signalText, sizeof(signalText));
    char helperName[] = "qlxd";
    char option[32];
    char echo[2] = {LogEchoesToStandardOutput() ? '1' : '0', '\0'};
    strncpy(option, CRASH_REPORT_OPTION, sizeof(option) - 1);
    option[sizeof(option) - 1] = '\0';
    char* const argv[] = {helperName, option, pidText, signalText, const_cast<char*>(LogFileName()), echo, nullptr};
    // The debugger the helper runs may attach to this process.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    // The daemon lets the kernel reap its children; this one is waited for.
    struct sigaction reaping;
    InstallSignalHandler(SIGCHLD, SIG_DFL, 0, &reaping);
    pid_t helper = startReportHelper(argv);
    bool done = helper > 0 && waitForHelper(helper);
    sigaction(SIGCHLD, &reaping, nullptr);
    return done;
}

void makeReport(int signal) {
    writeCrashLog();
    // Without the helper's report the journal or console at least shows where the daemon was.
    if (!runReportHelper(signal))
        writeTrace(STDERR_FILENO);
}

bool installDaemonHandlers() {
    snprintf(crashLogPath, sizeof(crashLogPath), "%s", SystemRootPath("/tmp/qlxd_crash.log").c_str());
    std::string warnings = WarningHolder::warningsFileName();
    snprintf(warningsPath, sizeof(warningsPath), "%s", warnings.c_str());
    snprintf(warningsTemporaryPath, sizeof(warningsTemporaryPath), "%s.crash", warnings.c_str());
    // The first backtrace loads the unwinder, which allocates: done here, never in a handler.
    void* frame;
    backtrace(&frame, 1);
    bool ok = true;
    for (size_t i = 0; i < FATAL_SIGNAL_COUNT; i++)
        ok = InstallSignalHandler(FATAL_SIGNALS[i], handleCrash, 0, &savedHandlers[i]) && ok;
    ok = SignalPipe::Create() && SignalPipe::Route(SIGQUIT) && SignalPipe::Route(SIGUSR1) && ok;
    // Finished children are reaped by the kernel and never linger as zombies.
    ok = InstallSignalHandler(SIGCHLD, SIG_DFL, SA_NOCLDWAIT, nullptr) && ok;
    s_savedHandlers = true;
    if (!ok)
        LogWarn(QLXLogger::INSTANCE.General, "Failed to install our signal handler.\n");
    return ok;
}

bool restoreSavedHandlers() {
    bool ok = true;
    for (size_t i = 0; i < FATAL_SIGNAL_COUNT; i++)
        ok = sigaction(FATAL_SIGNALS[i], &savedHandlers[i], nullptr) == 0 && ok;
    s_savedHandlers = false;
    if (!ok)
        LogWarn(QLXLogger::INSTANCE.General, "Failed to install default signal handlers.\n");
    return ok;
}

} // namespace

int CreateCrashLog(const char* path) {
    unlink(path);
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool setupExceptionHandlers() {
    return s_savedHandlers ? restoreSavedHandlers() : installDaemonHandlers();
}

// One report at a time: a second fatal signal while a report is made returns at once.
void handleCrash(int signal) {
    if (inCrashHandler.exchange(true))
        return;
    startCrashWatchdog();
    makeReport(signal);
    runMainQLXDLoop = 0;
    endCrashedProcess();
}

void HandleRequestedCrashReport(int signal) {
    if (inCrashHandler.exchange(true))
        return;
    makeReport(signal);
    inCrashHandler = false;
    runMainQLXDLoop = 0;
}
