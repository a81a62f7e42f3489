#pragma once

#include <string>
#include <vector>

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
