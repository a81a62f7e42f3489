/*
 * Turns each log call into one bounded, escaped line and sends it to a file, standard error or
 * standard output. _LogWrite tests the level, vwriteLine puts a header in front of the caller's
 * format and expands it, escapeLine neutralises control characters, and writeToDestinations picks
 * the outputs from the file-wide destination settings. Logger levels are atomic and may change
 * while threads log; the destination settings are plain variables without a lock. The level
 * setters work through a list of pointers to the loggers, which Init fills on first need.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common.h"
#include "qlx-version.h"

QLXLogger QLXLogger::INSTANCE;

namespace {

constexpr size_t MAX_LOG_FILE_NAME = 1023;
constexpr size_t MAX_HEADER_AND_FORMAT = 511;
// A line is cut here, so whatever a message quotes (a body, a file) cannot flood the log or the card.
constexpr size_t MAX_LINE = 4096;
constexpr char CUT_MARK[] = " [message cut]\n";
// sizeof also counts the terminating zero, which must not reach the log: 16 bytes give a length of
// 15.
constexpr size_t CUT_MARK_LENGTH = sizeof(CUT_MARK) - 1;

// Set during start-up before other threads log, then only read.
char logFileName[MAX_LOG_FILE_NAME + 1] = "";
bool logToStdOut = true;
bool problemsToJournal = false;

// write may accept only part of the data, so the loop goes on from where it stopped. An error or a
// zero result drops the rest silently, since logging it would lead straight back here.
void writeAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t w = write(fd, data, len);
        if (w <= 0)
            return;
        data += w;
        len -= (size_t)w;
    }
}

// Standard error is the journal here: errors and warnings are copied there with the journal's priority prefix, so
// they show among the service's messages, at their level.
void copyToJournal(int level, const char* line, size_t len) {
    // Sized for the longest line escapeLine returns plus the three-byte prefix; a len above
    // MAX_LINE would overrun it. Prefix and line share one buffer so that they normally go out in
    // a single write.
    char copy[3 + MAX_LINE];
    copy[0] = '<';
    // The caller passes only errors and warnings, so anything that is not an error is a warning.
    copy[1] = level == LOG_ERR ? '3' : '4';
    copy[2] = '>';
    memcpy(copy + 3, line, len);
    writeAll(STDERR_FILENO, copy, len + 3);
}

void writeToDestinations(int level, const char* line, size_t len) {
    // A local copy, because the destination "stdout" turns the echo on for this line. Handling it
    // as an echo also means the line is written there once, not twice, when logToStdOut is set.
    bool echo = logToStdOut;
    if (logFileName[0] == '\0') {
        // standard output only
    } else if (!strcmp(logFileName, "stderr")) {
        writeAll(STDERR_FILENO, line, len);
    } else if (!strcmp(logFileName, "stdout")) {
        echo = true;
    } else {
        // The daemon runs with no file-creation mask: the log must not become writable by every user.
        int fd = open(logFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
        // The line is rescued to standard error, and the early return skips both the journal copy
        // and the echo.
        if (fd < 0) {
            static const char msg[] = "Error: Unable to open log file for writing!\n";
            writeAll(STDERR_FILENO, msg, sizeof(msg) - 1);
            writeAll(STDERR_FILENO, line, len);
            return;
        }
        writeAll(fd, line, len);
        close(fd);
        // Lower numbers are more severe, so this selects LOG_ERR (1) and LOG_WARN (2). It sits in
        // the file branch because a line sent to "stderr" has already reached that stream.
        if (problemsToJournal && level <= LOG_WARN)
            copyToJournal(level, line, len);
    }
    if (echo)
        writeAll(STDOUT_FILENO, line, len);
}

// Builds the line header in front of the caller's format, cut as a whole to MAX_HEADER_AND_FORMAT characters.
void buildHeader(char* out, size_t outSize, const char* file, int line, QLXLoggerInstance& logger, const char* format) {
    // The result is itself used as a format by vwriteLine. The caller's conversions pass through
    // "%s" untouched and are expanded there, so a percent sign in a file or logger name would be
    // taken as a conversion too.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. Microseconds are
    // divided down to milliseconds and padded: 7000 becomes .007.
    snprintf(out, outSize, "%4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d (%llu) [%s] %s:%d: %s", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(tv.tv_usec / 1000),
             (unsigned long long)syscall(SYS_gettid), logger.name.c_str(), file, line, format);
}

// The escaped form of a control character: "\n", "\r", "\t" or "\xHH"; returns its length.
size_t escapeControl(unsigned char c, char* out) {
    switch (c) {
    case '\n':
        memcpy(out, "\\n", 2);
        return 2;
    case '\r':
        memcpy(out, "\\r", 2);
        return 2;
    case '\t':
        memcpy(out, "\\t", 2);
        return 2;
    default:
        // Writes four characters and a terminating zero, so out needs five bytes; 0x1b becomes
        // \x1b.
        snprintf(out, 5, "\\x%02x", c);
        return 4;
    }
}

// Copies one formatted message into out (room for MAX_LINE characters) as exactly one line: what it quotes from
// outside (MQTT payloads, bodies, names from URLs) can neither start a line that reads like the daemon's own nor steer
// a terminal, so control characters other than the final line feed are escaped. A message that does not fit is cut
// and marked. Returns the length written.
size_t escapeLine(const char* text, size_t length, bool cut, char* out) {
    // In a text that was already cut, a line feed at the end is just where the cut fell, not the
    // end of the message. It is then escaped like the others, and the cut mark brings its own line
    // feed.
    bool lineFeed = !cut && length > 0 && text[length - 1] == '\n';
    if (lineFeed)
        length--;
    size_t used = 0;
    // Where the cut mark goes should the line not fit: after the last whole character that leaves it room.
    size_t markAt = 0;
    for (size_t i = 0; i < length; i++) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not compare as negative and
        // get escaped.
        unsigned char c = (unsigned char)text[i];
        char piece[5] = {(char)c};
        size_t size = c < 0x20 || c == 0x7f ? escapeControl(c, piece) : 1;
        // One byte stays reserved for the final line feed. With 4096 plain letters, the last one
        // would make used 4096, above 4095, so the line is cut.
        if (used + size > MAX_LINE - 1) {
            cut = true;
            break;
        }
        memcpy(out + used, piece, size);
        used += size;
        // Advances only while the 15-byte mark still fits behind, so it stops at 4081 at the
        // latest. As whole pieces are added, an escape sequence is never split by the mark.
        if (used <= MAX_LINE - CUT_MARK_LENGTH)
            markAt = used;
    }
    // The mark overwrites whatever was copied after markAt, and the result is at most 4081 + 15 =
    // 4096 bytes.
    if (cut) {
        memcpy(out + markAt, CUT_MARK, CUT_MARK_LENGTH);
        return markAt + CUT_MARK_LENGTH;
    }
    if (lineFeed)
        out[used++] = '\n';
    return used;
}

void vwriteLine(const char* file, int line, int level, QLXLoggerInstance& logger, const char* format, va_list ap) {
    char fmt[MAX_HEADER_AND_FORMAT + 1];
    buildHeader(fmt, sizeof(fmt), file, line, logger, format);

    char text[MAX_LINE + 1];
    // The return value is the length the full text would have had. For 5000, text holds the first
    // 4096 characters, and escapeLine gets that length together with cut set to true.
    int n = vsnprintf(text, sizeof(text), fmt, ap);
    if (n < 0)
        return;
    // Not zero-terminated: the length returned by escapeLine goes along with it to the outputs.
    char escaped[MAX_LINE];
    size_t length = escapeLine(text, std::min((size_t)n, MAX_LINE), (size_t)n > MAX_LINE, escaped);
    writeToDestinations(level, escaped, length);
}

// Gives the std::string overload of _LogWrite a va_list to hand to vwriteLine. It does not test
// the level; its caller has done so.
void writeLine(const char* file, int line, int level, QLXLoggerInstance& logger, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vwriteLine(file, line, level, logger, format, ap);
    va_end(ap);
}

// The order of the names must follow LogLevel, because the index plus one is the level: "debug" at
// index 3 gives 4. Zero is no level and so can stand for an unknown name; the match is
// case-sensitive.
int levelFromName(const char* name) {
    static const char* names[] = {"error", "warn", "info", "debug", "excess"};
    for (int i = 0; i < 5; i++) {
        if (!strcmp(name, names[i]))
            return i + 1;
    }
    return 0;
}

} // namespace

// The macros have already tested the level; this second test covers direct calls.
void _LogWrite(const char* file, int line, int level, QLXLoggerInstance& logger, const char* format, ...) {
    if (!WillLog(level, logger))
        return;
    va_list ap;
    va_start(ap, format);
    vwriteLine(file, line, level, logger, format, ap);
    va_end(ap);
}

void _LogWrite(const char* file, int line, int level, QLXLoggerInstance& logger, const std::string& text) {
    if (!WillLog(level, logger))
        return;
    // The text is passed as an argument, not as the format, so percent signs in it print as they
    // are. It ends at its first zero byte, if it has one.
    writeLine(file, line, level, logger, "%s", text.c_str());
}

bool SetLogFile(const char* name, bool toStdOut) {
    size_t len = strlen(name);
    if (len > MAX_LOG_FILE_NAME) {
        // Nothing has been changed yet, so this message still goes to the old destination.
        LogErr(QLXLogger::INSTANCE.Settings, "Log file name is longer than %zu characters, keeping the old one\n",
               MAX_LOG_FILE_NAME);
        return false;
    }
    memcpy(logFileName, name, len + 1);
    logToStdOut = toStdOut;
    return true;
}

const char* LogFileName() {
    return logFileName;
}

bool LogEchoesToStandardOutput() {
    return logToStdOut;
}

void CopyProblemsToJournal(bool copy) {
    problemsToJournal = copy;
}

// A service manager that keeps a stream in its journal names it in JOURNAL_STREAM ("device:inode").
bool StreamIsJournal(int fd) {
    const char* stream = getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    struct stat st;
    // The variable is inherited by child processes whose streams may since have been redirected,
    // so its presence proves nothing. Only a match with the device and inode of fd does; a missing
    // or malformed value or a failed fstat counts as no.
    if (!stream || sscanf(stream, "%llu:%llu", &device, &inode) != 2 || fstat(fd, &st) != 0)
        return false;
    return st.st_dev == device && st.st_ino == inode;
}

bool loggingToFile() {
    return logFileName[0] != '\0' && strcmp(logFileName, "stderr") && strcmp(logFileName, "stdout");
}

// The names must stay the same as in levelFromName, so that the output of GetLogLevelString can be
// read back by SetLogLevelComplex.
std::string LogLevelToString(int level) {
    switch (level) {
    case LOG_ERR:
        return "error";
    case LOG_WARN:
        return "warn";
    case LOG_INFO:
        return "info";
    case LOG_DEBUG:
        return "debug";
    case LOG_EXCESS:
        return "excess";
    default:
        return "unknown";
    }
}

void logVersionInfo() {
    static const char* rule = "=========================================\n";
    // Logged as an error so that it appears at whichever level General is set to. The std::string
    // picks the overload that takes no conversions from the text.
    LogErr(QLXLogger::INSTANCE.General, std::string(rule));
    LogErr(QLXLogger::INSTANCE.General, "QLX %s\n", getQLXVersion());
    LogErr(QLXLogger::INSTANCE.General, "Branch: %s\n", getQLXBranch());
    LogErr(QLXLogger::INSTANCE.General, std::string(rule));
}

void QLXLogger::Init() {
    if (!loggers.empty())
        return;
    // A logger that is not listed here cannot be reached by name and is passed over by SetAllLevel
    // and MinimumLogLevel.
    loggers = {&General,  &ChannelOut, &ChannelData, &Command, &E131Bridge, &Effect, &MediaOut, &Playlist,
               &Schedule, &Sequence,   &Settings,    &Control, &Sync,       &Plugin, &GPIO,     &HTTP};
}

bool QLXLogger::SetLevel(const std::string& name, LogLevel level) {
    std::string loggerName = name;
    static const std::string prefix = "LogLevel_";
    // Accepts a settings key as well as a bare name: "LogLevel_Playlist" and "Playlist" set the
    // same logger.
    if (loggerName.compare(0, prefix.size(), prefix) == 0)
        loggerName.erase(0, prefix.size());
    Init();
    bool found = false;
    for (auto* l : loggers) {
        if (l->name == loggerName) {
            l->level = level;
            found = true;
        }
    }
    if (!found)
        LogWarn(Settings, "Invalid name for LoggerInstance: %s\n", loggerName.c_str());
    return found;
}

bool QLXLogger::SetLevel(const char* name, const char* levelName) {
    int level = levelFromName(levelName);
    if (!level) {
        LogErr(Settings, "Invalid name for LogLevel: %s\n", levelName);
        return false;
    }
    // The cast is valid because levelFromName returned 1 to 5; the explicit std::string selects
    // the overload that takes a level value.
    return SetLevel(std::string(name), (LogLevel)level);
}

void QLXLogger::SetAllLevel(LogLevel level) {
    Init();
    for (auto* l : loggers)
        l->level = level;
}

// Returns the noisiest level in use, which is the largest number: with Playlist at debug (4) and
// the others at info (3) it returns 4.
int QLXLogger::MinimumLogLevel() {
    Init();
    int most = LOG_ERR;
    for (auto* l : loggers)
        most = std::max(most, l->level.load());
    return most;
}

std::string QLXLogger::GetLogLevelString() {
    std::string out;
    // Matches no level, so the first logger opens a group. Only neighbours in the list share one:
    // a debug ChannelData among info loggers gives
    // "info:General,ChannelOut;debug:ChannelData;info:Command,...".
    int runLevel = -1;
    for (auto* l : loggers) {
        // Read once, so that the comparison and the name written agree even if another thread
        // changes the level meanwhile.
        int level = l->level;
        if (level != runLevel) {
            if (!out.empty())
                out += ";";
            out += LogLevelToString(level) + ":";
            runLevel = level;
        } else {
            out += ",";
        }
        out += l->name;
    }
    return out;
}

bool SetLogLevel(const char* newLevel) {
    LogErr(QLXLogger::INSTANCE.Settings, "Using Legacy Global Logging to set all to same Log Level of %s\n", newLevel);
    // "excess" maps to info here: the legacy global switch never turned on the noisiest level.
    static const struct {
        const char* name;
        LogLevel level;
    } table[] = {
        {"warn", LOG_WARN}, {"debug", LOG_DEBUG}, {"info", LOG_INFO}, {"excess", LOG_INFO}, {"error", LOG_ERR}};
    for (auto& e : table) {
        if (!strcmp(newLevel, e.name)) {
            QLXLogger::INSTANCE.SetAllLevel(e.level);
            return true;
        }
    }
    LogErr(QLXLogger::INSTANCE.Settings, "Unknown Log Level: %s\n", newLevel);
    return false;
}

bool SetLogLevelComplex(const std::string& input) {
    LogDebug(QLXLogger::INSTANCE.Settings, "Attempting to parse Log Levels from %s\n", input.c_str());
    if (input.empty()) {
        LogWarn(QLXLogger::INSTANCE.Settings, "Ignoring Empty String sent to SetLogLevelComplex\n");
        return false;
    }
    // The grouped form looks like "debug:Playlist,Sequence;warn:General". A bare level name has no
    // colon and is applied to all loggers.
    if (input.find(':') == std::string::npos) {
        LogDebug(QLXLogger::INSTANCE.Settings, "Using simple loging for input \"%s\" as no colon found.\n",
                 input.c_str());
        return SetLogLevel(input.c_str());
    }
    // Bad groups and names are logged and skipped without undoing the others, so true means that
    // at least one logger was set, not that the whole input was valid.
    bool any = false;
    for (const auto& group : split(input, ';')) {
        LogDebug(QLXLogger::INSTANCE.Settings, "Outer Prase is %s\n", group.c_str());
        size_t colon = group.find(':');
        if (colon == std::string::npos) {
            LogErr(QLXLogger::INSTANCE.Settings, "Invalid Log Level Token: %s\n", group.c_str());
            continue;
        }
        std::string levelName = group.substr(0, colon);
        for (const auto& name : split(group.substr(colon + 1), ',')) {
            LogDebug(QLXLogger::INSTANCE.Settings, "Attempting to set %s to %s \n", name.c_str(), levelName.c_str());
            if (QLXLogger::INSTANCE.SetLevel(name.c_str(), levelName.c_str()))
                any = true;
        }
    }
    return any;
}

bool SetLogLevelComplex(const char* input) {
    return SetLogLevelComplex(std::string(input ? input : ""));
}

void HexDump(const char* title, const void* data, int len, QLXLoggerInstance& logger, int perLine) {
    // A step of zero would keep the row loop below from ever ending.
    if (perLine <= 0)
        perLine = 16;
    if (title && title[0]) {
        std::string head((size_t)(7 * perLine + 20), '\0');
        int n = snprintf(head.data(), head.size(), "%s: (%d bytes)\n", title, len);
        // snprintf reports the untruncated length, so it is limited to what fits: 131 characters
        // at 16 bytes per line. The resize also drops the unused zero bytes.
        head.resize(std::min((size_t)std::max(n, 0), head.size() - 1));
        LogInfo(logger, head);
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int off = 0; off < len; off += perLine) {
        int count = std::min(perLine, len - off);
        std::string line;
        char tmp[16];
        snprintf(tmp, sizeof(tmp), "%06x: ", off);
        line += tmp;
        for (int i = 0; i < perLine; i++) {
            if (i < count) {
                snprintf(tmp, sizeof(tmp), "%02x ", bytes[off + i]);
                line += tmp;
            } else {
                // As wide as one "%02x " piece, so the text column stays aligned: 20 bytes at 16
                // per line give a second row of 4 values and 12 blanks.
                line += "   ";
            }
        }
        line += "   ";
        for (int i = 0; i < count; i++) {
            unsigned char c = bytes[off + i];
            // Percent signs and backslashes are shown as dots too, so a dot does not prove an
            // unprintable byte; the hex column tells.
            bool printable = (c == ' ' || (c >= 33 && c <= 126)) && c != '%' && c != '\\';
            line += printable ? (char)c : '.';
        }
        line += "\n";
        LogInfo(logger, line);
    }
}
