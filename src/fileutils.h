#pragma once

#include <cstddef>
#include <string>

// Files
bool FileExists(const std::string& path);
bool FileExists(const char* path);
bool DirectoryExists(const std::string& path);
bool DirectoryExists(const char* path);
bool Touch(const std::string& path);
std::string GetFileContents(const std::string& path);
bool PutFileContents(const std::string& path, const std::string& contents);
bool CopyFileContents(const std::string& source, const std::string& destination);
// Writes all of the data, retrying short and interrupted writes; false on the first failure.
bool writeFully(int fd, const char* data, size_t len);
bool SetFilePerms(const std::string& path, bool executable = false);
bool SetFilePerms(const char* path, bool executable = false);
std::string GetFileExtension(const std::string& name);
