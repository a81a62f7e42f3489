#pragma once

#include <string>

// A new version of a file, written beside it and renamed over it once complete and on the card, so a crash or a
// full card leaves either the old file or the new one, never an empty or half-written one. The temporary file is
// removed unless it has been committed.
class ReplacementFile {
public:
    // A symbolic link is followed: the file it points at is replaced, the link stays.
    explicit ReplacementFile(const std::string& target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // False when the temporary file could not be created (errno tells why).
    bool IsOpen() const { return fd >= 0; }
    // Writes the contents with the target's permissions and owner (0664 for a new file), syncs them and renames the
    // file over the target; false, leaving the target as it was, when any step fails.
    bool Commit(const std::string& contents);

private:
    bool copyAttributes();
    void syncFolder() const;

    std::string target;
    std::string tempPath;
    int fd = -1;
    bool committed = false;
};
