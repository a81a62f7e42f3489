// Starts a script through RunScript for the integration tests and waits for it:
// script_probe SCRIPT ARGS [NAME=VALUE...]. Prints "pid <pid> status <exit status> fd <fd>"; pid -1 when
// refused. fd is a descriptor left open without close-on-exec, which the script must not inherit.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "scripts.h"
#include "settings.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    SetLogFile("stderr", false);
    LoadSettings(argv[0]);
    std::vector<std::pair<std::string, std::string>> env;
    for (int i = 3; i < argc; i++) {
        std::string pair = argv[i];
        size_t eq = pair.find('=');
        env.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    }
    int inherited = open("/dev/null", O_RDONLY);
    int pid = RunScript(argv[1], argv[2], env);
    int status = -1;
    if (pid > 0) {
        int raw = 0;
        waitpid(pid, &raw, 0);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    printf("pid %d status %d fd %d\n", pid, status, inherited);
    return 0;
}
