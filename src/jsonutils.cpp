#include "jsonutils.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "common.h"
#include "log.h"
#include "qlx-version.h"

bool LoadJsonFromString(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        LogErr(QLXLogger::INSTANCE.General, "Error parsing JSON string in LoadJsonFromString(): '%s'\n", text.c_str());
        value = Json::Value();
        return false;
    }
    LogDebug(QLXLogger::INSTANCE.General, "LoadJsonFromString() loaded: '%s'\n", text.c_str());
    return true;
}

Json::Value LoadJsonFromString(const std::string& text) {
    Json::Value v;
    LoadJsonFromString(text, v);
    return v;
}

bool LoadJsonFromFile(const std::string& path, Json::Value& value) {
    if (!FileExists(path)) {
        LogErr(QLXLogger::INSTANCE.General, "JSON File %s does not exist\n", path.c_str());
        return false;
    }
    return LoadJsonFromString(GetFileContents(path), value);
}

bool LoadJsonFromFile(const char* path, Json::Value& value) {
    return LoadJsonFromFile(std::string(path), value);
}

Json::Value LoadJsonFromFile(const std::string& path) {
    Json::Value v;
    LoadJsonFromFile(path, v);
    return v;
}

namespace {

// Building a writer and a stream costs more than writing a small document such as the status report, so each
// thread keeps one writer per indentation and one stream.
Json::StreamWriter& writerFor(const std::string& indentation) {
    thread_local std::vector<std::pair<std::string, std::unique_ptr<Json::StreamWriter>>> writers;
    for (auto& [text, writer] : writers)
        if (text == indentation)
            return *writer;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    writers.emplace_back(indentation, std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter()));
    return *writers.back().second;
}

} // namespace

std::string SaveJsonToString(const Json::Value& value, const std::string& indentation) {
    thread_local std::ostringstream out;
    out.str(std::string());
    out.clear();
    writerFor(indentation).write(value, &out);
    return out.str();
}

bool SaveJsonToString(const Json::Value& value, std::string& out, const std::string& indentation) {
    out = SaveJsonToString(value, indentation);
    return !out.empty();
}

bool SaveJsonToFile(const Json::Value& value, const std::string& path, const std::string& indentation) {
    std::string text;
    if (!SaveJsonToString(value, text, indentation)) {
        LogErr(QLXLogger::INSTANCE.General, "Error converting Json::Value to std::string()\n");
        return false;
    }
    return PutFileContents(path, text);
}

bool SaveJsonToFile(const Json::Value& value, const char* path, const char* indentation) {
    return SaveJsonToFile(value, std::string(path), std::string(indentation));
}

void MergeJsonValues(Json::Value& target, const Json::Value& source) {
    if (!target.isObject() || !source.isObject())
        return;
    for (const auto& name : source.getMemberNames()) {
        if (target.isMember(name) && target[name].isObject() && source[name].isObject())
            MergeJsonValues(target[name], source[name]);
        else
            target[name] = source[name];
    }
}

std::string ReplaceKeywords(std::string text, const std::map<std::string, std::string>& keywords) {
    for (const auto& [key, value] : keywords)
        ReplaceString(text, "%" + key + "%", value);

    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char buf[32];
    snprintf(buf, sizeof(buf), "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    ReplaceString(text, "%TIME%", buf);
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    ReplaceString(text, "%DATE%", buf);

    ReplaceString(text, "%QLX_VERSION%", getQLXVersionTriplet());
    ReplaceString(text, "%QLX_SOURCE_VERSION%", getQLXVersion());
    ReplaceString(text, "%QLX_BRANCH%", getQLXBranch());
    return text;
}

void ReplaceString(std::string& text, const std::string& search, const std::string& replacement) {
    if (search.empty())
        return;
    // Restarting from the start catches occurrences formed around a replacement; when the replacement holds the
    // search text that would never end, so such a replacement is done left to right instead.
    if (replacement.find(search) != std::string::npos) {
        replaceAll(text, search, replacement);
        return;
    }
    size_t pos;
    while ((pos = text.find(search)) != std::string::npos)
        text.replace(pos, search.size(), replacement);
}

void replaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    if (search.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        pos += replacement.size();
    }
}

bool replaceStart(std::string& text, const std::string& prefix, const std::string& replacement) {
    if (!startsWith(text, prefix))
        return false;
    text.replace(0, prefix.size(), replacement);
    return true;
}

bool replaceEnd(std::string& text, const std::string& suffix, const std::string& replacement) {
    if (!endsWith(text, suffix))
        return false;
    text.replace(text.size() - suffix.size(), suffix.size(), replacement);
    return true;
}

std::string getSimpleXMLTag(const std::string& document, const std::string& tag) {
    std::string open = "<" + tag + ">";
    size_t start = document.find(open);
    size_t end = document.find("</" + tag + ">");
    if (start == std::string::npos || end == std::string::npos || end < start + open.size())
        return "";
    std::string value = document.substr(start + open.size(), end - start - open.size());
    TrimWhiteSpace(value);
    return value;
}

std::string getSimpleHTMLTTag(const std::string& page, const std::string& anchor, const std::string& start,
                              const std::string& end) {
    size_t pos = 0;
    if (!anchor.empty()) {
        pos = page.find(anchor);
        if (pos == std::string::npos)
            return "";
        pos += anchor.size();
    }
    if (!start.empty()) {
        pos = page.find(start, pos);
        if (pos == std::string::npos)
            return "";
        pos += start.size();
    }
    if (end.empty())
        return "";
    size_t stop = page.find(end, pos);
    if (stop == std::string::npos || stop == pos)
        return "";
    std::string value = page.substr(pos, stop - pos);
    TrimWhiteSpace(value);
    replaceAll(value, "  ", " ");
    return value;
}

bool CheckForHostSpecificFile(const std::string& host, std::string& name) {
    size_t extLen;
    if (name.size() >= 4 && name[name.size() - 4] == '.')
        extLen = 4;
    else if (name.size() >= 5 && name[name.size() - 5] == '.')
        extLen = 5;
    else
        return false;
    if (extLen == name.size())
        return false;
    std::string base = name.substr(0, name.size() - extLen);
    std::string ext = name.substr(name.size() - extLen);
    for (const char* sep : {"-", "_"}) {
        std::string candidate = base + sep + host + ext;
        if (FileExists(candidate)) {
            LogDebug(QLXLogger::INSTANCE.Sequence, "Found %s to use instead of %s\n", candidate.c_str(), name.c_str());
            name = candidate;
            return true;
        }
    }
    return false;
}

bool CheckForHostSpecificFile(const char* host, char* name, size_t nameSize) {
    std::string n = name;
    if (!CheckForHostSpecificFile(std::string(host), n))
        return false;
    // A variant name is longer than the original: refuse it rather than write past the caller's buffer.
    if (n.size() >= nameSize)
        return false;
    memcpy(name, n.c_str(), n.size() + 1);
    return true;
}
