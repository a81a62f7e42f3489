#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include <json/json.h>

// Small file helpers shared by cape detection, the container reader and cape installation. Messages go to standard
// output, where the detection program's caller collects them.

// The board family's folder under the capes folder.
std::string getPlatformCapeDir();

// Decodes the next fixed-width field: missing bytes at the end of the file read as NUL, then the text is trimmed.
std::string read_string(FILE* file, int width);
// Removes trailing NUL bytes and white space, then leading white space.
std::string trim(const std::string& text);

// Replaces a symbolic link found at the path by nothing, so the next write creates a plain file there.
void removeLink(const std::string& path);
// Whether any existing component of base + "/" + relative, below base, is a symbolic link.
bool pathHasLink(const std::string& base, const std::string& relative);
// Whether a link stored at relative path member, pointing at target, stays inside the folder the member is in.
bool linkStaysInside(const std::string& member, const std::string& target);

// Writes the bytes as a new file (never through a link), owned by the service user, mode 0664.
bool put_file_contents(const std::string& path, const char* data, size_t size);
// Copies the source's bytes to the destination, creating its folder (one level) when missing.
void copyFile(const std::string& source, const std::string& destination);
void setOwnerGroup(const std::string& path);
void setFilePerms(const std::string& path);
// Creates a folder (replacing a link in its place) with the given mode; an existing folder is fine.
void makeFolder(const std::string& path, mode_t mode);
// Removes a file or a whole folder; links are removed, never what they point to.
void removeTree(const std::string& path);
// Empties a folder the same way; the folder itself stays.
void emptyFolder(const std::string& path);

// Sysfs attributes are written in place: they are not files that can be replaced.
bool writeAttribute(const std::string& path, const std::string& text);

// Runs a program found on PATH (no shell) with these arguments and returns what it wrote to standard output.
// Throws std::runtime_error when no child process can be created.
std::string exec(const std::string& program, const std::vector<std::string>& args);

namespace cape {
// False when the file is missing or does not parse (the parse error is printed); comments are not collected.
bool LoadJsonFromFile(const std::string& path, Json::Value& value);
// The default styled form, one tab per level.
std::string styledJson(const Json::Value& value);
} // namespace cape
