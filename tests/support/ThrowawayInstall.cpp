/*
 * Builds a small installation in a temporary directory and runs programs inside it, collecting
 * their exit status and output. A test program can also move itself there: RunInThrowawayInstall
 * links its own executable into src/, marks the environment and starts the link, whose main then
 * finds the mark and runs the tests. The parent keeps the installation alive until that child has
 * ended.
 */
#include "ThrowawayInstall.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "TargetCommand.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* IN_INSTALL = "QLX_TEST_IN_INSTALL";

// Returns the exit code, 128 plus the signal number (signal 9 gives 137), or -1 when waiting
// fails. A wait interrupted by a signal is simply repeated.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ThrowawayInstall::ThrowawayInstall() {
    // LinkInto doesn't create folders, so src/ has to exist before the libraries are linked.
    fs::create_directories(Path("src"));
    fs::create_directories(MediaDir());
    for (const char* library :
         {"libqlx.so", "libqlx-udp.so", "libqlx-media.so", "libqlx-image.so", "libqlx-url.so", "libqlx-framebuffer.so"})
        LinkInto(std::string(QLX_BUILD_DIR) + "/src/" + library, std::string("src/") + library);
    WriteFile("www/settings.json", ReadWholeFile(std::string(QLX_BUILD_DIR) + "/www/settings.json"));
    WriteFile("www/media_root.txt", MediaDir());
    WriteFile("scripts/get_uuid", "#!/bin/sh\necho 00000000-test-uuid\n", true);
}

std::string ThrowawayInstall::BuiltTool(const std::string& name) {
    return std::string(QLX_BUILD_DIR) + "/tests/" + name;
}

std::string ThrowawayInstall::BuiltProgram(const std::string& name) {
    return std::string(QLX_BUILD_DIR) + "/src/" + name;
}

std::string ThrowawayInstall::AddProgram(const std::string& builtPath) {
    std::string relative = "src/" + fs::path(builtPath).filename().string();
    LinkInto(builtPath, relative);
    return Path(relative);
}

void ThrowawayInstall::LinkInto(const std::string& source, const std::string& relative) const {
    std::error_code ec;
    fs::create_hard_link(source, Path(relative), ec);
    // Hard links can't cross file systems, so a temporary directory on another one gets a copy.
    // copy_file clears ec on success, so the check below judges whichever attempt came last.
    if (ec == std::errc::cross_device_link)
        fs::copy_file(source, Path(relative), ec);
    if (ec)
        throw std::runtime_error("can't place " + source + " in the installation: " + ec.message());
}

void ThrowawayInstall::WriteFile(const std::string& relative, const std::string& contents, bool executable) const {
    fs::path path = Path(relative);
    fs::create_directories(path.parent_path());
    // WriteWholeFile truncates whatever the name refers to. Removing the name first makes it
    // create a new file, and the linked original keeps its contents.
    fs::remove(path);
    WriteWholeFile(path, contents);
    if (executable)
        fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
}

std::string ThrowawayInstall::ReadFile(const std::string& relative) const {
    return ReadWholeFile(Path(relative));
}

void ThrowawayInstall::RemoveFile(const std::string& relative) const {
    fs::remove(Path(relative));
}

ProgramRun ThrowawayInstall::Run(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) const {
    // Output goes to files, not pipes, so a program can print any amount while the parent just
    // waits. The names are fixed, so runs in one installation must not overlap.
    std::string outPath = Path(".run.out");
    std::string errPath = Path(".run.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> command{program};
    command.insert(command.end(), args.begin(), args.end());
    // The command must be final before NullTerminated takes pointers into it.
    command = TargetCommand(command);
    std::vector<char*> argv = NullTerminated(command);

    // The caller's entries come before the inherited ones, so a getenv that takes the first match
    // finds "A=1" from env ahead of an inherited "A=2".
    std::vector<std::string> envStore(env);
    for (char** e = environ; *e; e++)
        envStore.push_back(*e);
    std::vector<char*> envp = NullTerminated(envStore);

    ProgramRun run;
    pid_t pid;
    // posix_spawn returns its error number directly, which is why rc and not errno goes into the
    // message. It does no PATH search, so argv[0] has to be a path.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("can't run " + program + ": " + strerror(rc));
    run.status = waitFor(pid);
    run.out = ReadWholeFile(outPath);
    run.err = ReadWholeFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return run;
}

bool InThrowawayInstall() {
    return getenv(IN_INSTALL) != nullptr;
}

int RunInThrowawayInstall(int argc, char** argv) {
    char self[PATH_MAX];
    // readlink adds no terminator; the byte held back here leaves room for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    // The destructor deletes the directory, so this object must outlive the child that runs from
    // it.
    ThrowawayInstall install;
    std::string copy = install.AddProgram(self);
    // Set before the fork so that the child inherits it; without the mark the child's main would
    // build yet another installation, and so on without end.
    setenv(IN_INSTALL, "1", 1);
    // Fixed paths lead into the real system unless a test gives them a root of its own; a root left in the caller's
    // environment would move them for every test of the program.
    unsetenv("QLX_ROOT");
    std::vector<std::string> command(argv, argv + argc);
    command[0] = copy;
    command = TargetCommand(command);
    // Everything that allocates is done before the fork, leaving the child only execv and _exit.
    std::vector<char*> commandArgv = NullTerminated(command);
    pid_t pid = fork();
    if (pid == 0) {
        execv(commandArgv[0], commandArgv.data());
        // Reached only when execv fails. _exit runs no destructors or exit handlers, so the child
        // can't delete the installation under its parent.
        _exit(127);
    }
    return waitFor(pid);
}
