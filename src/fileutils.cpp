/*
 * Small file helpers built on POSIX calls. Failures come back as false or an empty string, not as
 * exceptions, and reads and writes interrupted by a signal are retried. PutFileContents replaces a
 * file through ReplacementFile and then sets its permissions, while CopyFileContents writes
 * straight into the destination.
 */
#include "fileutils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ReplacementFile.h"
#include "log.h"

namespace {

const char* SYSTEM_USER = "qlx";

// Holds a descriptor and closes it when it goes out of scope.
class FdHolder {
public:
    explicit FdHolder(int fd) : fd_(fd) {}
    ~FdHolder() {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same descriptor twice, possibly hitting a file opened in between.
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
        // A write of 0 bytes counts as failure, since retrying it could loop forever.
        if (w <= 0)
            return false;
        data += w;
        len -= (size_t)w;
    }
    return true;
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
    // Opens the directory, so one that exists but may not be read also gives false.
    DIR* d = opendir(path);
    if (!d)
        return false;
    closedir(d);
    return true;
}

bool Touch(const std::string& path) {
    // Without O_TRUNC an existing file keeps its contents. O_NONBLOCK keeps the open from hanging
    // on a FIFO that has no reader.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// A file that cannot be opened and an empty one both give "". A read error midway returns what was
// read so far.
std::string GetFileContents(const std::string& path) {
    FdHolder fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return "";
    // Waits for a writer that holds an exclusive flock; the lock is advisory and does not hold
    // back writers that take none.
    flock(fd.get(), LOCK_SH);
    std::string out;
    char buf[8192];
    // Reads until the end instead of trusting the reported size, which is 0 for files under /proc.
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
    // The old contents are gone from here on, so a copy that fails later leaves a partial
    // destination.
    FdHolder out(open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660));
    if (out.get() < 0) {
        LogErr(QLXLogger::INSTANCE.General, "ERROR: Unable to open %s for writing.\n", destination.c_str());
        return false;
    }
    struct stat st;
    bool ok = fstat(in.get(), &st) == 0;
    off_t offset = 0;
    while (ok && offset < st.st_size) {
        // sendfile advances offset itself, so a short copy simply continues. A result of 0 before
        // the expected size means the source shrank, and counts as failure.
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

// Best effort: the result is true even when the mode or the owner could not be changed.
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

// Returns what follows the last dot, without the dot: "a.tar.gz" gives "gz", a name without a dot
// gives "".
std::string GetFileExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}
