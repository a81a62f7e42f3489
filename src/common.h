#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Wall clock
int64_t GetTime();       // microseconds since the epoch
int64_t GetTimeMicros(); // same as GetTime
int64_t GetTimeMS();     // milliseconds since the epoch
std::string secondsToTime(int seconds);
std::string GetTimeStr(const std::string& format);
std::string GetDateStr(const std::string& format);
// The local time in a strftime format; a text that would not fit reads empty.
std::string FormatLocalTime(time_t when, const std::string& format);

// Names the calling thread for top -H and crash traces ("qlx-…"; the kernel keeps 15 characters).
void SetThreadName(const std::string& name);
// Sleeps the whole time even when signals interrupt it.
void SleepNanoseconds(long nanoseconds);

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

// Calendar dates as YYYYMMDD; in a range bound year 0 means every year and month 0 every month.
int DateStrToInt(const char* date);
int GetCurrentDateInt(int dayOffset = 0);
bool DateInRange(int date, int start, int end);
bool DateInRange(time_t when, int start, int end);
bool CurrentDateInRange(int start, int end);

// Strings
void TrimWhiteSpace(std::string& s);
bool startsWith(const std::string& s, const std::string& prefix);
bool endsWith(const std::string& s, const std::string& suffix);
bool contains(const std::string& s, const std::string& part);
// A relative path that cannot leave the folder it is taken from: not absolute, no ".." component.
bool StaysInsideFolder(const std::string& path);
void toUpper(std::string& s);
void toLower(std::string& s);
std::string toUpperCopy(const std::string& s);
std::string toLowerCopy(const std::string& s);
std::string tail(const std::string& s, unsigned int count);
std::vector<std::string> split(const std::string& s, char delim);
std::vector<std::string>& split(const std::string& s, char delim, std::vector<std::string>& out);
std::vector<std::string> splitWithQuotes(const std::string& s, char delim);
uint8_t ReverseBitsInByte(uint8_t b);
std::string base64Encode(const uint8_t* data, size_t len);
std::vector<uint8_t> base64Decode(const std::string& text);
// The text with the user name and password of every URL in it ("scheme://user:pass@host") replaced by "****".
std::string RedactURLCredentials(const std::string& text);
