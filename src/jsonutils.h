#pragma once

#include <map>
#include <string>

#include <json/json.h>

bool LoadJsonFromString(const std::string& text, Json::Value& value);
Json::Value LoadJsonFromString(const std::string& text);
bool LoadJsonFromFile(const std::string& path, Json::Value& value);
bool LoadJsonFromFile(const char* path, Json::Value& value);
Json::Value LoadJsonFromFile(const std::string& path);
std::string SaveJsonToString(const Json::Value& value, const std::string& indentation = "\t");
bool SaveJsonToString(const Json::Value& value, std::string& out, const std::string& indentation);
bool SaveJsonToFile(const Json::Value& value, const std::string& path, const std::string& indentation = "\t");
bool SaveJsonToFile(const Json::Value& value, const char* path, const char* indentation = "\t");
void MergeJsonValues(Json::Value& target, const Json::Value& source);

// "%KEY%" for each key of the map, %TIME%, %DATE% and the version keywords (a key of the map wins over a built-in
// one), in one pass: inserted values are not searched again.
std::string ReplaceKeywords(std::string text, const std::map<std::string, std::string>& keywords);
// Every occurrence, left to right; an occurrence formed by a replacement and its neighbours stays.
void ReplaceString(std::string& text, const std::string& search, const std::string& replacement);
void replaceAll(std::string& text, const std::string& search, const std::string& replacement);
bool replaceStart(std::string& text, const std::string& prefix, const std::string& replacement);
bool replaceEnd(std::string& text, const std::string& suffix, const std::string& replacement);

std::string getSimpleXMLTag(const std::string& document, const std::string& tag);
std::string getSimpleHTMLTTag(const std::string& page, const std::string& anchor, const std::string& start,
                              const std::string& end);
bool CheckForHostSpecificFile(const std::string& host, std::string& name);
bool CheckForHostSpecificFile(const char* host, char* name, size_t nameSize);
