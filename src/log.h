#pragma once

#include <atomic>
#include <string>
#include <vector>

// Log levels: a logger at level L writes every line whose level is L or lower.
enum LogLevel {
    LOG_ERR = 1,
    LOG_WARN = 2,
    LOG_INFO = 3,
    LOG_DEBUG = 4,
    LOG_EXCESS = 5,
};

class QLXLoggerInstance {
public:
    explicit QLXLoggerInstance(const std::string& n) : level(LOG_INFO), name(n) {}

    // Read on every line from every thread and changed at run time from other threads.
    std::atomic<int> level;
    std::string name;
};

class QLXLogger {
public:
    static QLXLogger INSTANCE;

    QLXLoggerInstance General{"General"};
    QLXLoggerInstance ChannelOut{"ChannelOut"};
    QLXLoggerInstance ChannelData{"ChannelData"};
    QLXLoggerInstance Command{"Command"};
    QLXLoggerInstance E131Bridge{"E131Bridge"};
    QLXLoggerInstance Effect{"Effect"};
    QLXLoggerInstance MediaOut{"MediaOut"};
    QLXLoggerInstance Playlist{"Playlist"};
    QLXLoggerInstance Schedule{"Schedule"};
    QLXLoggerInstance Sequence{"Sequence"};
    QLXLoggerInstance Settings{"Settings"};
    QLXLoggerInstance Control{"Control"};
    QLXLoggerInstance Sync{"Sync"};
    QLXLoggerInstance Plugin{"Plugin"};
    QLXLoggerInstance GPIO{"GPIO"};
    QLXLoggerInstance HTTP{"HTTP"};

    void Init();
    bool SetLevel(const std::string& name, LogLevel level);
    bool SetLevel(const char* name, const char* levelName);
    void SetAllLevel(LogLevel level);
    int MinimumLogLevel();
    std::string GetLogLevelString();

private:
    std::vector<QLXLoggerInstance*> loggers;
};

inline bool WillLog(int level, const QLXLoggerInstance& logger) {
    return logger.level.load(std::memory_order_relaxed) >= level;
}

void _LogWrite(const char* file, int line, int level, QLXLoggerInstance& logger, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Writes the text unchanged: nothing in it is taken as a conversion.
void _LogWrite(const char* file, int line, int level, QLXLoggerInstance& logger, const std::string& text);

// The level test comes first so that a filtered line neither evaluates its arguments nor calls out.
#define QLX_LOG_AT(level, logger, ...)                                                                                 \
    do {                                                                                                               \
        if (WillLog(level, logger))                                                                                    \
            _LogWrite(__FILE__, __LINE__, level, logger, __VA_ARGS__);                                                 \
    } while (0)
#define LogErr(logger, ...) QLX_LOG_AT(LOG_ERR, logger, __VA_ARGS__)
#define LogWarn(logger, ...) QLX_LOG_AT(LOG_WARN, logger, __VA_ARGS__)
#define LogInfo(logger, ...) QLX_LOG_AT(LOG_INFO, logger, __VA_ARGS__)
#define LogDebug(logger, ...) QLX_LOG_AT(LOG_DEBUG, logger, __VA_ARGS__)
#define LogExcess(logger, ...) QLX_LOG_AT(LOG_EXCESS, logger, __VA_ARGS__)

// Destination: a file name (appended to, one open per line), "stderr" or "stdout"; empty means standard output.
// Returns false, keeping the old destination, when the name is longer than 1023 characters.
bool SetLogFile(const char* name, bool toStdOut = true);
bool loggingToFile();
// The destination as SetLogFile stored it, and its echo flag.
const char* LogFileName();
bool LogEchoesToStandardOutput();
// When set, errors and warnings written to a log file are also copied to standard error, prefixed with the journal's
// priority ("<3>" error, "<4>" warning). Set during start-up, like the destination.
void CopyProblemsToJournal(bool copy);
// True when fd is the stream that a service manager keeps in its journal (JOURNAL_STREAM).
bool StreamIsJournal(int fd);

std::string LogLevelToString(int level);
void logVersionInfo();
bool SetLogLevel(const char* newLevel);
bool SetLogLevelComplex(const std::string& input);
bool SetLogLevelComplex(const char* input);

void HexDump(const char* title, const void* data, int len, QLXLoggerInstance& logger, int perLine = 16);
