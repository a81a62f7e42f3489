#include "CrashReport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CrashHandler.h"
#include "SignalPipe.h"
#include "SystemRoot.h"
#include "common.h"
#include "log.h"
#include "processutils.h"
#include "qlx-version.h"
#include "settings.h"

namespace {

constexpr int HELPER_ARGUMENTS = 6;
constexpr size_t MAX_EXE_PATH = 511;
constexpr size_t MAX_STATUS_BYTES = 1023;
constexpr size_t MAX_CRASH_ARCHIVES = 10;
constexpr time_t RECENT_CRASH_SECONDS = 60;
constexpr unsigned int DEBUGGER_CHILDREN_LIMIT_SECONDS = 10;
constexpr unsigned int DEBUGGER_LIMIT_SECONDS = 20;
constexpr useconds_t SUPERVISOR_POLL_US = 100000;

// Where crash reports are collected. No collection service is run for this player yet; the address can never
// resolve, so an upload fails quietly until one exists.
const char* const CRASH_REPORT_URL = "https://crash-reports.qlx.invalid/upload";
const char* const REDACTED_VALUE = "********";

std::string crashLogPath() {
    return SystemRootPath("/tmp/qlxd_crash.log");
}

void waitForChild(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Runs a program found on the search path with its arguments passed one by one, in the given folder.
pid_t startProgram(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ForkChild();
    if (pid == 0) {
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(127);
        CloseOpenFiles();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void runProgram(const std::vector<std::string>& args, const std::string& folder) {
    pid_t pid = startProgram(args, folder);
    if (pid > 0)
        waitForChild(pid);
}

bool IsDebuggerPresent(const std::string& pidText) {
    char buf[MAX_STATUS_BYTES + 1];
    int fd = open(("/proc/" + pidText + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, buf, MAX_STATUS_BYTES);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char* tracer = strstr(buf, "TracerPid:");
    return tracer && atoi(tracer + strlen("TracerPid:")) != 0;
}

void killChildrenOf(pid_t parent) {
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    while (struct dirent* entry = readdir(proc)) {
        pid_t pid = atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string stat = GetFileContents(std::string("/proc/") + entry->d_name + "/stat");
        // The parent id is the second field after the command name, which is in parentheses and may hold blanks.
        size_t close = stat.rfind(')');
        int ppid = 0;
        if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent)
            kill(pid, SIGKILL);
    }
    closedir(proc);
}

[[noreturn]] void runDebugger(const std::string& exePath, const std::string& pidText) {
    int fd = CreateCrashLog(crashLogPath().c_str());
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)
        _exit(1);
    execlp("gdb", "gdb", "--batch", "-n", "-ex", "thread apply all bt", "-ex", "info threads", "-ex", "bt", "-ex",
           "detach", exePath.c_str(), pidText.c_str(), (char*)nullptr);
    _exit(1);
}

pid_t forkSleeper(unsigned int seconds) {
    pid_t pid = fork();
    if (pid == 0) {
        sleep(seconds);
        _exit(0);
    }
    return pid;
}

bool childEnded(pid_t& pid) {
    if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) == 0)
        return false;
    pid = 0;
    return true;
}

void killChild(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitForChild(pid);
    pid = 0;
}

// The supervisor runs the debugger with two watchdogs: after 10 s whatever the debugger started is killed, after
// 20 s the debugger itself.
[[noreturn]] void superviseDebugger(const std::string& exePath, const std::string& pidText) {
    pid_t childrenLimit = forkSleeper(DEBUGGER_CHILDREN_LIMIT_SECONDS);
    if (childrenLimit < 0)
        _exit(1);
    pid_t debuggerLimit = forkSleeper(DEBUGGER_LIMIT_SECONDS);
    if (debuggerLimit < 0) {
        killChild(childrenLimit);
        _exit(1);
    }
    pid_t debugger = fork();
    if (debugger == 0)
        runDebugger(exePath, pidText);
    if (debugger < 0) {
        killChild(childrenLimit);
        killChild(debuggerLimit);
        _exit(1);
    }
    while (debugger > 0 || childrenLimit > 0 || debuggerLimit > 0) {
        if (childEnded(debugger)) {
            killChild(childrenLimit);
            killChild(debuggerLimit);
        }
        if (childEnded(childrenLimit) && debugger > 0)
            killChildrenOf(debugger);
        if (childEnded(debuggerLimit) && debugger > 0) {
            killChild(debugger);
            killChild(childrenLimit);
        }
        usleep(SUPERVISOR_POLL_US);
    }
    _exit(1);
}

// Stack trace of every thread of the crashed process by an outside debugger; false when it produced nothing.
bool traceWithDebugger(const std::string& pidText) {
    char exePath[MAX_EXE_PATH + 1];
    ssize_t n = readlink(("/proc/" + pidText + "/exe").c_str(), exePath, MAX_EXE_PATH);
    exePath[n > 0 ? n : 0] = '\0';
    unlink(crashLogPath().c_str());
    pid_t supervisor = fork();
    if (supervisor < 0)
        return false;
    if (supervisor == 0)
        superviseDebugger(exePath, pidText);
    waitForChild(supervisor);
    std::string trace = GetFileContents(crashLogPath());
    if (trace.empty())
        return false;
    // A line each: the log escapes line feeds inside a message.
    LogErr(QLXLogger::INSTANCE.General, "Stack:\n");
    for (const auto& line : split(trace, '\n'))
        LogErr(QLXLogger::INSTANCE.General, "%s\n", line.c_str());
    return true;
}

// The crashed thread's own trace, which the handler wrote into the crash log: logged, printed and written back with
// the closing empty line.
void keepInProcessTrace(const std::string& trace) {
    std::vector<std::string> lines = split(trace, '\n');
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    for (const auto& line : lines)
        LogErr(QLXLogger::INSTANCE.General, "  %s\n", line.c_str());
    int fd = CreateCrashLog(crashLogPath().c_str());
    for (const auto& line : lines) {
        printf("  %s\n", line.c_str());
        if (fd >= 0) {
            writeFully(fd, line.c_str(), line.size());
            writeFully(fd, "\n", 1);
        }
    }
    fflush(stdout);
    if (fd >= 0) {
        writeFully(fd, "\n", 1);
        close(fd);
    }
}

// Archive names carry outside texts (version, system id); anything but a plain name character becomes "_".
std::string fileNameSafe(std::string text) {
    for (char& c : text) {
        if (!isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_')
            c = '_';
    }
    return text;
}

std::string crashArchiveName() {
    return "crashes/qlx-Pi-" + fileNameSafe(getQLXVersion()) + "-" + fileNameSafe(getSetting("SystemUUID", "unknown")) +
           "-" + GetTimeStr("%Y-%m-%d_%H-%M-%S") + ".zip";
}

// Keeps at most MAX_CRASH_ARCHIVES entries, deleting the lowest names; true when an entry is younger than a minute.
bool pruneCrashFolder(const std::string& folder) {
    std::set<std::string> paths;
    bool recent = false;
    time_t now = time(nullptr);
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
                continue;
            std::string path = folder + "/" + entry->d_name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && now - st.st_mtime < RECENT_CRASH_SECONDS)
                recent = true;
            paths.insert(path);
        }
        closedir(dir);
    }
    while (paths.size() > MAX_CRASH_ARCHIVES) {
        unlink(paths.begin()->c_str());
        paths.erase(paths.begin());
    }
    return recent;
}

// The settings file with the values of secret keys replaced, so the archive carries no passwords or tokens.
std::string redactedSettings(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        std::string key = line.substr(0, line.find('='));
        TrimWhiteSpace(key);
        if (isSecretSettingKey(key))
            line = key + " = \"" + REDACTED_VALUE + "\"";
        out += line + "\n";
    }
    return out;
}

// Adds the redacted settings to the archive under the name "settings".
void addRedactedSettings(const std::string& archivePath) {
    char staging[PATH_MAX];
    snprintf(staging, sizeof(staging), "%s", SystemRootPath("/tmp/qlxd-crash-XXXXXX").c_str());
    if (!mkdtemp(staging)) {
        LogErr(QLXLogger::INSTANCE.General, "Could not stage the settings for the crash report: %s\n", strerror(errno));
        return;
    }
    std::string copy = std::string(staging) + "/settings";
    if (PutFileContents(copy, redactedSettings(GetFileContents(getQLXMediaDir("/settings")))))
        runProgram({"zip", "-q", archivePath, "settings"}, staging);
    unlink(copy.c_str());
    rmdir(staging);
}

void uploadCrashArchive(const std::string& archivePath) {
    // Not waited for: a slow or unreachable endpoint must not hold up the daemon's end.
    startProgram({"curl", "-s", "-m", "60", "-o", "/dev/null", "-F", "userfile=@" + archivePath, CRASH_REPORT_URL}, "");
}

void makeCrashArchive(int level) {
    std::string media = getQLXMediaDir();
    std::string folder = media + "/crashes";
    if (!DirectoryExists(folder))
        mkdir(folder.c_str(), 0775);
    SetFilePerms(folder, true);
    if (pruneCrashFolder(folder)) {
        LogErr(QLXLogger::INSTANCE.General, "Very recent crash report found, not uploading\n");
        return;
    }
    std::string archive = crashArchiveName();
    std::vector<std::string> zip = {"zip", "-q", "-r", archive, crashLogPath()};
    if (level >= 3) {
        for (const char* item : {"config", "tmp", "logs/qlxd.log", "logs/apache2-error.log", "playlists"})
            zip.push_back(item);
    }
    runProgram(zip, media);
    std::string archivePath = media + "/" + archive;
    if (level >= 2)
        addRedactedSettings(archivePath);
    SetFilePerms(archivePath, false);
    uploadCrashArchive(archivePath);
}

} // namespace

bool IsCrashReportRun(int argc, char** argv) {
    return argc == HELPER_ARGUMENTS && !strcmp(argv[1], CRASH_REPORT_OPTION);
}

int RunCrashReport(char** argv) {
    std::string pidText = argv[2];
    SetLogFile(argv[4], !strcmp(argv[5], "1"));
    CopyProblemsToJournal(loggingToFile() && StreamIsJournal(STDERR_FILENO));
    QLXLogger::INSTANCE.Init();
    LoadSettings(argv[0]);
    // The helper collects its own children: the debugger's supervisor and the zip tool.
    InstallSignalHandler(SIGCHLD, SIG_DFL, 0, nullptr);
    int level = getSettingInt("ShareCrashData", 3);
    LogErr(QLXLogger::INSTANCE.General, "Crash handler called:  %d\n", atoi(argv[3]));
    std::string inProcessTrace = GetFileContents(crashLogPath());
    if (IsDebuggerPresent(pidText) || !traceWithDebugger(pidText))
        keepInProcessTrace(inProcessTrace);
    if (level > 0)
        makeCrashArchive(level);
    return 0;
}
