#pragma once

#include <string>

#include <json/json.h>

// Readers for JSON that comes from outside (configuration files, playlists, plug-in files): a member of the wrong
// kind reads as missing instead of making the JSON library throw.
const Json::Value& memberOf(const Json::Value& value, const char* key);
// Scalars as the JSON library writes them as text, arrays and objects as compact JSON, null as dflt.
std::string textOf(const Json::Value& value, const std::string& dflt = "");
// Numbers, booleans and numeric-range reals as int; missing values and other kinds give dflt.
int intOf(const Json::Value& value, int dflt);
float floatOf(const Json::Value& value, float dflt);
