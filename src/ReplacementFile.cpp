#include "ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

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

} // namespace

ReplacementFile::ReplacementFile(const std::string& path) : target(followLink(path)) {
    size_t slash = target.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Hidden, so a listing of the folder does not offer a half-written file.
    tempPath = target.substr(0, nameStart) + "." + target.substr(nameStart) + ".XXXXXX";
    fd = mkostemp(tempPath.data(), O_CLOEXEC);
}

ReplacementFile::~ReplacementFile() {
    if (fd >= 0)
        close(fd);
    if (!committed)
        unlink(tempPath.c_str());
}

bool ReplacementFile::Commit(const std::string& contents) {
    if (fd < 0 || !writeFully(fd, contents.data(), contents.size()) || !copyAttributes() || fsync(fd) != 0)
        return false;
    int rc = close(fd);
    fd = -1;
    if (rc != 0 || rename(tempPath.c_str(), target.c_str()) != 0)
        return false;
    committed = true;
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
