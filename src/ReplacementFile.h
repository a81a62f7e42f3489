#pragma once

#include <string>

// A new version of a file, written beside it and renamed over it once complete and on the card, so a crash or a
// full card leaves either the old file or the new one, never an empty or half-written one. The temporary file has a
// name of its own ("." + name + "." + six random characters) and is removed unless it has been committed. From
// construction to destruction the object holds the file's lock in this process, so saves of one file, and what a
// caller reads of it to build the new version, never interleave.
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

    // Removes the temporary files that writers killed mid-way left in the folder; those of live writers stay.
    static void RemoveLeftovers(const std::string& folder);

private:
    bool copyAttributes();
    void syncFolder() const;

    std::string target;
    std::string tempPath;
    int fd = -1;
    bool committed = false;
};
