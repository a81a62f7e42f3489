#include "common.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ReplacementFile.h"
#include "WallClock.h"
#include "log.h"

namespace {

const char BASE64_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const uint8_t bitLookup[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
const char* SYSTEM_USER = "qlx";

// Holds a descriptor and closes it when it goes out of scope.
class FdHolder {
public:
    explicit FdHolder(int fd) : fd_(fd) {}
    ~FdHolder() {
        if (fd_ >= 0)
            close(fd_);
    }
    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

bool writeFully(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t w = write(fd, data, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        len -= (size_t)w;
    }
    return true;
}

namespace {

std::string formatLocalNow(const std::string& format) {
    return FormatLocalTime(time(nullptr), format);
}

int localDateInt(time_t when) {
    struct tm tm;
    localtime_r(&when, &tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

bool compareLogged(int start, int date, int end) {
    LogExcess(QLXLogger::INSTANCE.General, "Actual compare is: %d (s) <= %d (c) <= %d (e)\n", start, date, end);
    return start <= date && date <= end;
}

int leadingNumber(const char* s, size_t len) {
    int v = 0;
    for (size_t i = 0; i < len && s[i] >= '0' && s[i] <= '9'; i++)
        v = v * 10 + (s[i] - '0');
    return v;
}

bool isBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int base64Value(unsigned char c) {
    return (int)(strchr(BASE64_CHARS, c) - BASE64_CHARS);
}

} // namespace

int64_t GetTime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

void SetThreadName(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void SleepNanoseconds(long nanoseconds) {
    struct timespec request = {nanoseconds / 1000000000L, nanoseconds % 1000000000L};
    struct timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

int64_t GetTimeMicros() {
    return GetTime();
}

int64_t GetTimeMS() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

std::string secondsToTime(int s) {
    std::string out;
    char buf[32];
    if (s > 86400) {
        int days = s / 86400;
        out += std::to_string(days) + (days == 1 ? " day, " : " days, ");
        s %= 86400;
    }
    if (s > 3600) {
        snprintf(buf, sizeof(buf), "%02d:", s / 3600);
        out += buf;
        s %= 3600;
    }
    snprintf(buf, sizeof(buf), "%02d:%02d", s / 60, s % 60);
    return out + buf;
}

std::string FormatLocalTime(time_t when, const std::string& format) {
    struct tm tm;
    localtime_r(&when, &tm);
    char buf[256];
    size_t n = strftime(buf, sizeof(buf), format.c_str(), &tm);
    return std::string(buf, n);
}

std::string GetTimeStr(const std::string& format) {
    return formatLocalNow(format);
}

std::string GetDateStr(const std::string& format) {
    return formatLocalNow(format);
}

bool FileExists(const std::string& path) {
    return FileExists(path.c_str());
}

bool FileExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool DirectoryExists(const std::string& path) {
    return DirectoryExists(path.c_str());
}

bool DirectoryExists(const char* path) {
    DIR* d = opendir(path);
    if (!d)
        return false;
    closedir(d);
    return true;
}

bool Touch(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::string GetFileContents(const std::string& path) {
    FdHolder fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return "";
    flock(fd.get(), LOCK_SH);
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t r = read(fd.get(), buf, sizeof(buf));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        out.append(buf, (size_t)r);
    }
    flock(fd.get(), LOCK_UN);
    // Trailing NULs are padding some writers leave; the first byte always stays.
    size_t keep = out.size();
    while (keep > 1 && out[keep - 1] == '\0')
        keep--;
    out.resize(keep);
    return out;
}

bool PutFileContents(const std::string& path, const std::string& contents) {
    ReplacementFile file(path);
    if (!file.IsOpen()) {
        LogErr(QLXLogger::INSTANCE.General, "ERROR: Unable to open %s for writing.\n", path.c_str());
        return false;
    }
    if (!file.Commit(contents)) {
        LogErr(QLXLogger::INSTANCE.General, "ERROR: Unable to write %s - %s.\n", path.c_str(), strerror(errno));
        return false;
    }
    SetFilePerms(path, false);
    return true;
}

bool CopyFileContents(const std::string& source, const std::string& destination) {
    FdHolder in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        LogErr(QLXLogger::INSTANCE.General, "ERROR: Unable to open %s for reading.\n", source.c_str());
        return false;
    }
    FdHolder out(open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660));
    if (out.get() < 0) {
        LogErr(QLXLogger::INSTANCE.General, "ERROR: Unable to open %s for writing.\n", destination.c_str());
        return false;
    }
    struct stat st;
    bool ok = fstat(in.get(), &st) == 0;
    off_t offset = 0;
    while (ok && offset < st.st_size) {
        ssize_t n = sendfile(out.get(), in.get(), &offset, (size_t)(st.st_size - offset));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
    }
    if (!ok) {
        LogErr(QLXLogger::INSTANCE.General, "ERROR: Unable to copy %s to %s - %s.\n", source.c_str(),
               destination.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool SetFilePerms(const std::string& path, bool executable) {
    return SetFilePerms(path.c_str(), executable);
}

bool SetFilePerms(const char* path, bool executable) {
    chmod(path, executable ? 0775 : 0664);
    struct passwd pwd;
    struct passwd* found = nullptr;
    char buf[1024];
    if (getpwnam_r(SYSTEM_USER, &pwd, buf, sizeof(buf), &found) == 0 && found) {
        if (chown(path, found->pw_uid, found->pw_gid) != 0) {
            // ownership is a courtesy for the web interface; a failure changes nothing for the daemon
        }
    }
    return true;
}

std::string GetFileExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

int DateStrToInt(const char* date) {
    if (!date || strlen(date) != 10 || date[4] != '-' || date[7] != '-')
        return 0;
    return leadingNumber(date, 4) * 10000 + leadingNumber(date + 5, 2) * 100 + leadingNumber(date + 8, 2);
}

int GetCurrentDateInt(int dayOffset) {
    return localDateInt(WallClock::Now() + (time_t)dayOffset * 86400);
}

// A bound without a month repeats every month: only the day of the month is compared.
static bool DayOfMonthInRange(int date, int start, int end) {
    start %= 100;
    end %= 100;
    date %= 100;
    if (start <= end) {
        bool inRange = compareLogged(start, date, end);
        return (start == 0 && end == 0) || inRange;
    }
    // the range wraps over the month end
    if (end >= date)
        date += 100;
    end += 100;
    return compareLogged(start, date, end);
}

bool DateInRange(int date, int start, int end) {
    LogExcess(QLXLogger::INSTANCE.General, "DateInRange, checking if %d (s) <= %d (c) <= %d (e)\n", start, date, end);
    if (!(start > 9999 && end > 9999)) {
        // At least one bound repeats every year: compare month and day only.
        start %= 10000;
        end %= 10000;
        date %= 10000;
        if (start > end) {
            // the range wraps over the year end
            if (end >= date)
                date += 10000;
            end += 10000;
            if (start > 99 && end > 99)
                return compareLogged(start, date, end);
            return DayOfMonthInRange(date, start, end);
        }
    }
    if (start > 99 && end > 99)
        return compareLogged(start, date, end);
    return DayOfMonthInRange(date, start, end);
}

bool DateInRange(time_t when, int start, int end) {
    return DateInRange(localDateInt(when), start, end);
}

bool CurrentDateInRange(int start, int end) {
    return DateInRange(GetCurrentDateInt(0), start, end);
}

void TrimWhiteSpace(std::string& s) {
    static const char* ws = " \t\n\v\f\r";
    size_t first = s.find_first_not_of(ws);
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    size_t last = s.find_last_not_of(ws);
    s = s.substr(first, last - first + 1);
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

bool StaysInsideFolder(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return false;
    for (const auto& part : split(path, '/')) {
        if (part == "..")
            return false;
    }
    return true;
}

void toUpper(std::string& s) {
    for (auto& c : s)
        c = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

void toLower(std::string& s) {
    for (auto& c : s)
        c = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

std::string toUpperCopy(const std::string& s) {
    std::string r = s;
    toUpper(r);
    return r;
}

std::string toLowerCopy(const std::string& s) {
    std::string r = s;
    toLower(r);
    return r;
}

std::string tail(const std::string& s, unsigned int count) {
    return s.size() <= count ? s : s.substr(s.size() - count);
}

std::vector<std::string>& split(const std::string& s, char delim, std::vector<std::string>& out) {
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(delim, start);
        if (end == std::string::npos)
            end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> split(const std::string& s, char delim) {
    std::vector<std::string> out;
    split(s, delim, out);
    return out;
}

std::vector<std::string> splitWithQuotes(const std::string& s, char delim) {
    std::vector<std::string> out;
    std::string field;
    bool inQuotes = false;
    auto finish = [&out](std::string& f) {
        if (f.size() > 2 && (f.front() == '"' || f.front() == '\'') && f.back() == f.front())
            f = f.substr(1, f.size() - 2);
        out.push_back(f);
        f.clear();
    };
    for (char c : s) {
        if (c == '"' || c == '\'')
            inQuotes = !inQuotes;
        if (c == delim && !inQuotes) {
            finish(field);
            continue;
        }
        field += c;
    }
    finish(field);
    return out;
}

uint8_t ReverseBitsInByte(uint8_t b) {
    return (uint8_t)(bitLookup[b >> 4] | (bitLookup[b & 0x0F] << 4));
}

std::string base64Encode(const uint8_t* data, size_t len) {
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < len; i += 3) {
        uint32_t v = (uint32_t)data[i] << 16 | (uint32_t)data[i + 1] << 8 | data[i + 2];
        out += BASE64_CHARS[(v >> 18) & 63];
        out += BASE64_CHARS[(v >> 12) & 63];
        out += BASE64_CHARS[(v >> 6) & 63];
        out += BASE64_CHARS[v & 63];
    }
    if (i < len) {
        uint32_t v = (uint32_t)data[i] << 16;
        if (i + 1 < len)
            v |= (uint32_t)data[i + 1] << 8;
        out += BASE64_CHARS[(v >> 18) & 63];
        out += BASE64_CHARS[(v >> 12) & 63];
        out += (i + 1 < len) ? BASE64_CHARS[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<uint8_t> base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int n = 0;
    for (unsigned char c : text) {
        if (!isBase64Char(c))
            break;
        acc = acc << 6 | (uint32_t)base64Value(c);
        if (++n == 4) {
            out.push_back((uint8_t)(acc >> 16));
            out.push_back((uint8_t)(acc >> 8));
            out.push_back((uint8_t)acc);
            acc = 0;
            n = 0;
        }
    }
    if (n == 2) {
        out.push_back((uint8_t)(acc >> 4));
    } else if (n == 3) {
        out.push_back((uint8_t)(acc >> 10));
        out.push_back((uint8_t)(acc >> 2));
    }
    return out;
}

std::string RedactURLCredentials(const std::string& text) {
    std::string out;
    size_t pos = 0;
    size_t scheme;
    while ((scheme = text.find("://", pos)) != std::string::npos) {
        size_t authority = scheme + 3;
        size_t end = text.find_first_of("/?#\"' \t\r\n\\", authority);
        size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
        out.append(text, pos, authority - pos);
        pos = authority;
        if (at != std::string::npos && at >= authority && (end == std::string::npos || at < end)) {
            out += "****";
            pos = at;
        }
    }
    out.append(text, pos, std::string::npos);
    return out;
}
