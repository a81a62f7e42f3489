#include "ReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>

#include "common.h"

namespace {

std::string followLink(const std::string& path) {
    struct stat st;
    char resolved[PATH_MAX];
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The files being replaced in this process; a second writer of one of them waits for the first.
class TargetLocks {
public:
    void acquire(const std::string& path) {
        std::unique_lock<std::mutex> guard(lock);
        released.wait(guard, [&] { return busy.count(path) == 0; });
        busy.insert(path);
    }
    void release(const std::string& path) {
        {
            std::lock_guard<std::mutex> guard(lock);
            busy.erase(path);
        }
        released.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable released;
    std::set<std::string> busy;
};

// Never destroyed: threads still saving while the process exits keep using it.
TargetLocks& targetLocks() {
    static TargetLocks* locks = new TargetLocks;
    return *locks;
}

constexpr size_t RANDOM_PART = 6;

// "." + name + "." + six letters or digits, the names mkostemp gives the temporary files.
bool isTemporaryName(const std::string& name) {
    if (name.size() < RANDOM_PART + 3 || name[0] != '.' || name[name.size() - RANDOM_PART - 1] != '.')
        return false;
    for (size_t i = name.size() - RANDOM_PART; i < name.size(); i++)
        if (!isalnum((unsigned char)name[i]))
            return false;
    return true;
}

// A temporary file is left over when it is a plain file whose writer holds no lock on it any more.
bool isLeftover(int folder, const std::string& name) {
    int file = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat st;
    bool leftover = fstat(file, &st) == 0 && S_ISREG(st.st_mode) && flock(file, LOCK_EX | LOCK_NB) == 0;
    close(file);
    return leftover;
}

} // namespace

ReplacementFile::ReplacementFile(const std::string& path) : target(followLink(path)) {
    targetLocks().acquire(target);
    size_t slash = target.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Hidden, so a listing of the folder does not offer a half-written file.
    tempPath = target.substr(0, nameStart) + "." + target.substr(nameStart) + ".XXXXXX";
    fd = mkostemp(tempPath.data(), O_CLOEXEC);
    // Held while the file is written, so the clean-up of left-over temporaries knows it is in use.
    if (fd >= 0)
        flock(fd, LOCK_EX);
}

ReplacementFile::~ReplacementFile() {
    if (fd >= 0)
        close(fd);
    if (!committed)
        unlink(tempPath.c_str());
    targetLocks().release(target);
}

void ReplacementFile::RemoveLeftovers(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (isTemporaryName(name) && isLeftover(dirfd(dir), name))
            unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

bool ReplacementFile::Commit(const std::string& contents) {
    if (fd < 0 || !writeFully(fd, contents.data(), contents.size()) || !copyAttributes() || fsync(fd) != 0)
        return false;
    // Renamed while still open, so its lock keeps a clean-up away until it is in place.
    if (rename(tempPath.c_str(), target.c_str()) != 0)
        return false;
    committed = true;
    close(fd);
    fd = -1;
    syncFolder();
    return true;
}

bool ReplacementFile::copyAttributes() {
    struct stat st;
    if (stat(target.c_str(), &st) != 0)
        return fchmod(fd, 0664) == 0;
    if (fchmod(fd, st.st_mode & 07777) != 0)
        return false;
    struct stat own;
    if (fstat(fd, &own) == 0 && (own.st_uid != st.st_uid || own.st_gid != st.st_gid) &&
        fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only a privileged daemon can hand the file to another owner; the contents matter more.
    }
    return true;
}

// The rename itself reaches the card only with its folder.
void ReplacementFile::syncFolder() const {
    int dir = open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    fsync(dir);
    close(dir);
}
