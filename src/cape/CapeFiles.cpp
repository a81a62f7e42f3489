/*
 * Gives the cape code its file, folder, text and JSON operations, written so that a symbolic link
 * standing at the path to be written or removed is dropped or refused, not followed. Removal walks
 * a tree through open folder descriptors, with removeEntryAt and removeEntries calling each other
 * for each level. Whole files are written by dropping a link at the target and then creating the
 * file, while sysfs attributes are written in place. The only state kept between calls is the
 * service user that setOwnerGroup looks up once.
 */
#include "cape/CapeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "ChildProcess.h"
#include "ReplacementFile.h"
#include "common.h"

namespace {

constexpr size_t COPY_BLOCK = 256;

// lstat describes the link itself, so a link whose target is missing still counts, while a path
// that does not exist gives false.
bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A name containing a slash is taken as it stands. An empty PATH entry means the current folder,
// so it turns into "./" plus the name. When no folder has the program, the bare name is returned
// and the caller has to cope with it.
std::string findOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = getenv("PATH");
    for (const auto& dir : split(path ? path : "/usr/bin:/bin", ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return program;
}

void removeEntries(int folder, const std::string& path);

// Removes the entry name of the open folder; a folder is entered through its descriptor, never through a link, so a
// link swapped in meanwhile is refused rather than followed.
void removeEntryAt(int folder, const std::string& folderPath, const std::string& name) {
    std::string path = folderPath + "/" + name;
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // unlinkat removes a folder only with AT_REMOVEDIR and only once it is empty, so the entries
    // go first. If the folder could not be opened, the call below still removes it when it is
    // already empty.
    int flags = 0;
    if (S_ISDIR(st.st_mode)) {
        int sub = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            removeEntries(sub, path);
            close(sub);
        }
        flags = AT_REMOVEDIR;
    }
    if (unlinkat(folder, name.c_str(), flags) != 0)
        printf("Failed to remove %s - %s\n", path.c_str(), strerror(errno));
}

void removeEntries(int folder, const std::string& path) {
    // closedir also closes the descriptor handed to fdopendir, and the caller still needs its own,
    // so a duplicate is listed.
    int listed = dup(folder);
    DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0)
            close(listed);
        return;
    }
    // Names are collected before anything is deleted, because what readdir returns for entries
    // removed during a listing is unspecified.
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    for (const auto& name : names)
        removeEntryAt(folder, path, name);
}

} // namespace

std::string getPlatformCapeDir() {
    return "pi";
}

std::string read_string(FILE* file, int width) {
    std::string text(width, '\0');
    size_t got = fread(text.data(), 1, text.size(), file);
    std::fill(text.begin() + got, text.end(), '\0');
    return trim(text);
}

// NUL is not white space to isspace, so it is tested separately, and only at the end. Two spaces,
// "ab", a space and two NULs make 7 characters: end falls to 4, start rises to 2, and substr(2, 2)
// gives "ab". The casts matter because isspace is undefined for negative char values.
std::string trim(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\0' || isspace((unsigned char)text[end - 1])))
        end--;
    size_t start = 0;
    while (start < end && isspace((unsigned char)text[start]))
        start++;
    return text.substr(start, end - start);
}

void removeLink(const std::string& path) {
    if (isLink(path))
        unlink(path.c_str());
}

// Tests each prefix in turn: base "/m" with "a/b" looks at "/m/a" and then "/m/a/b". The base
// itself may be a link.
bool pathHasLink(const std::string& base, const std::string& relative) {
    std::string path = base;
    for (const auto& part : split(relative, '/')) {
        if (part.empty())
            continue;
        path += "/" + part;
        if (isLink(path))
            return true;
    }
    return false;
}

// Purely textual: the target is appended to the link's own folder and the depth is followed part
// by part. For member "a/b/l", target "../c" gives depths 1, 2, 1, 2 and is accepted. For member
// "l", target "../c" reaches -1 at once and is refused, although it would end at 0; checking only
// the final depth would miss that.
bool linkStaysInside(const std::string& member, const std::string& target) {
    if (target.empty() || target[0] == '/')
        return false;
    int depth = 0;
    std::vector<std::string> parts = split(member, '/');
    if (!parts.empty())
        parts.pop_back(); // the link itself
    for (const auto& part : split(target, '/'))
        parts.push_back(part);
    for (const auto& part : parts) {
        if (part.empty() || part == ".")
            continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0)
            return false;
    }
    return true;
}

bool put_file_contents(const std::string& path, const char* data, size_t size) {
    removeLink(path);
    return PutFileContents(path, std::string(data, size));
}

void copyFile(const std::string& source, const std::string& destination) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        printf("Failed to open src %s - %s\n", source.c_str(), strerror(errno));
        return;
    }
    size_t slash = destination.rfind('/');
    if (slash != std::string::npos && slash > 0 && mkdir(destination.substr(0, slash).c_str(), 0775) == 0)
        chmod(destination.substr(0, slash).c_str(), 0775);
    std::string bytes;
    char block[COPY_BLOCK];
    ssize_t n;
    // Reading goes on until read returns 0, since a short block does not mean the end of the file;
    // an interrupted call is simply repeated.
    while ((n = read(in, block, sizeof(block))) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            printf("Error copying file %s - %s\n", source.c_str(), strerror(errno));
            break;
        }
        bytes.append(block, (size_t)n);
    }
    close(in);
    // A new file renamed into place: a link planted at the destination is replaced, never written through.
    removeLink(destination);
    ReplacementFile out(destination);
    if (!out.IsOpen() || !out.Commit(bytes))
        printf("Failed to open target %s - %s\n", destination.c_str(), strerror(errno));
}

void setOwnerGroup(const std::string& path) {
    // Looked up on the first call only. The record's strings point into buf, so both must be
    // static to outlive the lambda. A missing user leaves a null pointer, and ownership is then
    // left alone.
    static const struct passwd* user = [] {
        static struct passwd pwd;
        static char buf[1024];
        struct passwd* found = nullptr;
        return getpwnam_r("qlx", &pwd, buf, sizeof(buf), &found) == 0 ? found : nullptr;
    }();
    if (user && lchown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
        // ownership is a courtesy for the web interface; the files work without it
    }
}

void setFilePerms(const std::string& path) {
    // chmod follows links, so without this test the mode of the link's target would change.
    if (isLink(path))
        return;
    chmod(path.c_str(), 0664);
    setOwnerGroup(path);
}

void makeFolder(const std::string& path, mode_t mode) {
    removeLink(path);
    if (mkdir(path.c_str(), mode) == 0)
        chmod(path.c_str(), mode); // past the umask
    else if (errno != EEXIST)
        printf("Failed to create folder %s - %s\n", path.c_str(), strerror(errno));
}

void removeTree(const std::string& path) {
    // "/tmp/x" splits into "/tmp" and "x", "/x" into "/" and "x", and a plain "x" is looked up in
    // ".". The path must not end in a slash: the name would be empty and nothing would be removed.
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int folder = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    removeEntryAt(folder, parent, path.substr(slash == std::string::npos ? 0 : slash + 1));
    close(folder);
}

void emptyFolder(const std::string& path) {
    int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        // A link planted in the folder's place goes, and a folder of our own takes its place.
        if (isLink(path))
            makeFolder(path, 0775);
        return;
    }
    removeEntries(folder, path);
    close(folder);
}

bool writeAttribute(const std::string& path, const std::string& text) {
    // Without O_CREAT a missing attribute gives false instead of a new file. O_NOFOLLOW concerns
    // only the last component, so the linked device folders of sysfs can still be passed through.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool ok = writeFully(fd, text.data(), text.size());
    close(fd);
    return ok;
}

std::string exec(const std::string& program, const std::vector<std::string>& args) {
    // The child sees the name as the caller gave it in argv[0], while the resolved path is what
    // gets started.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(findOnPath(program), argv);
    std::string output;
    if (!child.runCapturingOutput(output))
        throw std::runtime_error("popen() failed!");
    return output;
}

namespace cape {

bool LoadJsonFromFile(const std::string& path, Json::Value& value) {
    if (!FileExists(path))
        return false;
    std::string text = GetFileContents(path);
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        printf("Failed to parse %s: %s\n", path.c_str(), errors.c_str());
        return false;
    }
    return true;
}

std::string styledJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

} // namespace cape
