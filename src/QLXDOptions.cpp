/*
 * Turns the daemon's command line into settings and, when asked, detaches the process from its
 * terminal. Options are applied in the order given, mostly through SetSetting, and logging is set
 * up once they have been read. Some options do their work and end the process instead of
 * returning. CreateDaemon is a separate step for the caller; it forks, so it belongs before any
 * thread is started.
 */
#include "QLXDOptions.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Vantor.h"
#include "log.h"
#include "mediaoutput/mediaoutput.h"
#include "pins/PiGPIOPinCapabilities.h"
#include "qlx-version.h"
#include "settings.h"

namespace {

// Long options without a short form.
enum {
    // Starts well above the character codes, so these values cannot collide with a short option in
    // the switch.
    OPT_DETECT_PIFACE = 1000,
    OPT_LOG_LEVEL,
};

// With a null flag pointer getopt_long returns the last column, so the long and short forms reach
// the same case. An entry's argument requirement has to agree with the colons in the short option
// string, and the zeroed entry ends the table.
const struct option long_options[] = {
    {"displayvers", no_argument, nullptr, 'V'},
    {"version", no_argument, nullptr, 'V'},
    {"foreground", no_argument, nullptr, 'f'},
    {"daemonize", no_argument, nullptr, 'd'},
    {"restarted", no_argument, nullptr, 'r'},
    {"volume", required_argument, nullptr, 'v'},
    {"mode", required_argument, nullptr, 'm'},
    {"log-file", required_argument, nullptr, 'l'},
    {"playlist", required_argument, nullptr, 'p'},
    {"position", required_argument, nullptr, 'P'},
    {"detect-hardware", no_argument, nullptr, 'H'},
    {"configure-hardware", no_argument, nullptr, 'C'},
    {"help", no_argument, nullptr, 'h'},
    {"detect-piface", no_argument, nullptr, OPT_DETECT_PIFACE},
    {"log-level", required_argument, nullptr, OPT_LOG_LEVEL},
    {nullptr, 0, nullptr, 0},
};

// Used as a printf format with the program's path as its one argument, so a literal percent sign
// added to this text has to be doubled.
const char* const USAGE_TEXT = "Usage: %s [OPTION...]\n"
                               "\n"
                               "qlxd is the Vantor Player daemon.\n"
                               "\n"
                               "Options:\n"
                               "  -V, --version, --displayvers  Print the version information.\n"
                               "  -f, --foreground              Don't daemonize the application.  In the\n"
                               "                                foreground, all logging will be on the\n"
                               "                                console instead of the log file\n"
                               "  -d, --daemonize               Daemonize even if the config file says not to.\n"
                               "  -v, --volume VOLUME           Set a volume (over-written by config file)\n"
                               "  -m, --mode MODE               Set the mode: \"player\", \"bridge\",\n"
                               "                                \"master\", or \"remote\"\n"
                               "  -l, --log-file FILENAME       Set the log file\n"
                               "  -r, --restarted               Started by a restart: don't blank the outputs\n"
                               "                                at start-up\n"
                               "  -p, --playlist NAME           Resume the scheduled playlist NAME (with -P)\n"
                               "  -P, --position N              Resume that playlist at position N\n"
                               "  -H  --detect-hardware         Detect Vantor hardware on SPI port\n"
                               "  -C  --configure-hardware      Configure detected Vantor hardware on SPI\n"
                               "  -h, --help                    This menu.\n"
                               "      --log-level LEVEL         Set the global log output level (all loggers):\n"
                               "                                \"info\", \"warn\", \"debug\", \"excess\"\n"
                               "      --log-level LEVEL:logger  Set the log level for one or more loggers.\n"
                               "                                Levels are separated by semicolons and\n"
                               "                                loggers by commas, for example:\n"
                               "                                \"debug:schedule,player;excess:mqtt\"\n"
                               "                                Loggers:\n"
                               "                                  ChannelData - channel data itself\n"
                               "                                  ChannelOut  - channel output code\n"
                               "                                  Command     - command processing\n"
                               "                                  Control     - Control socket debugging\n"
                               "                                  E131Bridge  - E1.31 bridge\n"
                               "                                  Effect      - Effects sequences\n"
                               "                                  General     - general messages\n"
                               "                                  GPIO        - GPIO Input handling\n"
                               "                                  HTTP        - HTTP API requests\n"
                               "                                  MediaOut    - Media file handling\n"
                               "                                  Playlist    - Playlist handling\n"
                               "                                  Plugin      - Plugin handling\n"
                               "                                  Schedule    - Playlist scheduling\n"
                               "                                  Sequence    - Sequence parsing\n"
                               "                                  Setting     - Settings parsing\n"
                               "                                  Sync        - Player/Remote Synchronization\n"
                               "\n"
                               "The default logging is read from settings\n";

[[noreturn]] void usageAndExit(const char* programPath, int status) {
    usage(programPath);
    exit(status);
}

// "player" and "remote" are stored as given, while "master" is stored as a player with multisync
// switched on. Text that matches none of them ends the process with status 1.
void setMode(const char* text) {
    if (!strcmp(text, "player") || !strcmp(text, "remote")) {
        SetSetting("qlxMode", text);
    } else if (!strcmp(text, "master")) {
        SetSetting("qlxMode", "player");
        SetSetting("MultiSyncEnabled", 1);
    } else {
        // "bridge" too: the usage text still names it, but a bridge is a player now.
        fprintf(stderr, "Error parsing mode\n");
        exit(1);
    }
}

// Text that SetLogLevelComplex refuses returns without the report below, and option parsing
// carries on. The result is printed directly as well as logged, since the log file is not chosen
// until the whole command line has been read.
void setLogLevels(const char* levels) {
    if (!SetLogLevelComplex(levels))
        return;
    printf("%s\n", QLXLogger::INSTANCE.GetLogLevelString().c_str());
    LogInfo(QLXLogger::INSTANCE.Settings, "Log Level set to %d (%s)\n", QLXLogger::INSTANCE.MinimumLogLevel(), levels);
}

[[noreturn]] void detectHardwareAndExit(bool configure) {
    // exit does not unwind the stack, so this provider is not destroyed and the pointer handed to
    // InitGPIO stays valid while the process shuts down.
    auto provider = std::make_unique<PiGPIOPinProvider>();
    PinCapabilities::InitGPIO("QLXD", provider.get());
    SetLogFile("", true);
    QLXLogger::INSTANCE.Settings.level = LOG_DEBUG;
    int rc = DetectVantorHardware(configure ? 1 : 0);
    // Reduced to 0 or 1 because a process status keeps just the low eight bits: a result of 256
    // would otherwise look like success.
    exit(rc == 0 ? 0 : 1);
}

// Reports errno, so it has to be called straight after the failing step, before another call can
// change it.
[[noreturn]] void failDaemonize(const char* step) {
    LogErr(QLXLogger::INSTANCE.General, "Could not daemonize, %s failed: %s\n", step, strerror(errno));
    exit(1);
}

// Forks; the parent ends and the child returns.
void forkAndLeaveParent() {
    // fork returns 0 in the child, which is the only process to get past this function. The child
    // has a copy of the calling thread and no others.
    pid_t pid = fork();
    if (pid < 0)
        failDaemonize("fork");
    if (pid > 0)
        exit(0);
}

// A daemon writing to a closed standard descriptor would write into whatever file later took its number.
void reopenStandardDescriptorsOnDevNull() {
    // open returns the lowest free number. With 0 to 2 in use it may give 3, which is copied onto
    // all three and then closed.
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        failDaemonize("opening /dev/null");
    for (int std = STDIN_FILENO; std <= STDERR_FILENO; std++) {
        // If a standard descriptor was closed beforehand, fd can be one of the three itself, for
        // example 0. It then needs no copy onto itself, and the close below must leave it open.
        if (fd != std && dup2(fd, std) < 0)
            failDaemonize("dup2");
    }
    if (fd > STDERR_FILENO)
        close(fd);
}

} // namespace

// The path fills the "Usage:" line; callers pass argv[0].
void usage(const char* programPath) {
    printf(USAGE_TEXT, programPath);
}

// Returns 0 when start-up should go on; the other outcomes leave through exit. Where two options
// set the same thing the later one wins, so "-f -d" leaves daemonize at 1.
int parseArguments(int argc, char** argv) {
    // Set before the loop so that -l can replace it.
    SetSetting("logFile", getQLXMediaDir("/logs/qlxd.log"));
    int c;
    while ((c = getopt_long(argc, argv, "Vfdrv:m:l:p:P:HCh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'V':
            printVersionInfo();
            exit(0);
        case 'f':
            SetSetting("daemonize", 0);
            break;
        case 'd':
            SetSetting("daemonize", 1);
            break;
        case 'r':
            SetSetting("restarted", 1);
            break;
        case 'v':
            // strtol reads up to the first character that is not part of a number: "70%" gives 70,
            // and text without a leading number gives 0.
            setVolume((int)strtol(optarg, nullptr, 10));
            break;
        case 'm':
            setMode(optarg);
            break;
        case 'l':
            SetSetting("logFile", optarg);
            break;
        case 'p':
            // Kept as a setting together with the position from -P, for whatever resumes the
            // playlist later; nothing is started here.
            SetSetting("resumePlaylist", optarg);
            break;
        case 'P':
            SetSetting("resumePosition", (int)strtol(optarg, nullptr, 10));
            break;
        case 'H':
        case 'C':
            // Does not return, so there is no fall into the help case. Options placed after -H or
            // -C are not looked at, and the ones before it have already taken effect.
            detectHardwareAndExit(c == 'C');
        case 'h':
            usageAndExit(argv[0], 0);
        case OPT_LOG_LEVEL:
            setLogLevels(optarg);
            break;
        // getopt_long returns '?' for an unknown option or a missing argument, after printing its
        // own message. The usage text follows with status 1, where -h gives the same text with
        // status 0.
        default: // --detect-piface and everything unknown
            usageAndExit(argv[0], 1);
        }
    }
    // Under a service manager the log file already holds every line: the journal gets no second copy of them, only
    // the errors and warnings, and one line saying where the rest is.
    SetLogFile(getSetting("logFile").c_str(), getSettingInt("daemonize", 0) == 0 && !StreamIsJournal(STDOUT_FILENO));
    // Both conditions count: without a log file there is no other place to point to, and without a
    // journal on standard error no problems need copying.
    if (loggingToFile() && StreamIsJournal(STDERR_FILENO)) {
        CopyProblemsToJournal(true);
        fprintf(stderr, "Logging to %s; errors and warnings also appear here\n", LogFileName());
    }
    return 0;
}

// The process that returns from here is a grandchild of the one that called, so process ids noted
// before the call no longer apply.
void CreateDaemon() {
    forkAndLeaveParent();
    // Without a mask, files get exactly the permissions their creating calls ask for, whatever
    // shell started the daemon.
    umask(0);
    // setsid fails for a process group leader, which a program started from a shell usually is.
    // The child of the first fork is not one, so the fork has to come before.
    if (setsid() < 0)
        failDaemonize("setsid");
    // The session leader ends here. Its child is not a leader and so cannot acquire a controlling
    // terminal by opening one.
    forkAndLeaveParent();
    // Comes last, so error output from the steps before it can still reach the original terminal.
    reopenStandardDescriptorsOnDevNull();
}
