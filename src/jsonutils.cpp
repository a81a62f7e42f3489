/*
 * Loads, saves and merges JSON, and holds text helpers for replacing keywords and substrings,
 * cutting values out of markup and finding host-specific files. The load functions all end in the
 * two-argument LoadJsonFromString, which does the parsing and the logging; the save functions all
 * go through one writer cached per thread. The replacement functions build their result in a
 * single pass and never search inserted text again.
 */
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

namespace {

// A text that fails to parse may be a whole request body: only its start goes into the log.
constexpr size_t LOGGED_TEXT_BYTES = 256;

// A 1000-byte text is logged as its first 256 bytes followed by "... (1000 bytes)".
std::string loggedStart(const std::string& text) {
    if (text.size() <= LOGGED_TEXT_BYTES)
        return text;
    return text.substr(0, LOGGED_TEXT_BYTES) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The first line of the reader's report, which names where the text went wrong.
std::string firstLine(const std::string& errors) {
    // Without a newline, find returns npos and substr keeps the whole report.
    std::string line = errors.substr(0, errors.find('\n'));
    TrimWhiteSpace(line);
    return line;
}

} // namespace

bool LoadJsonFromString(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Text after the value means the file or body is not what it claims to be.
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool ok = false;
    // The reader throws on some input, such as nesting beyond its stack limit, instead of
    // returning false; both cases end in the same error path.
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception& e) {
        errors = e.what();
    }
    if (!ok) {
        LogErr(QLXLogger::INSTANCE.General, "Error parsing JSON string in LoadJsonFromString(): '%s' %s\n",
               loggedStart(text).c_str(), firstLine(errors).c_str());
        // Clears whatever was parsed before the error, so the caller sees null and not half a
        // document.
        value = Json::Value();
        return false;
    }
    // Texts carry settings and posted commands, so URLs in them may hold passwords.
    if (WillLog(LOG_DEBUG, QLXLogger::INSTANCE.General))
        LogDebug(QLXLogger::INSTANCE.General, "LoadJsonFromString() loaded: '%s'\n",
                 RedactURLCredentials(loggedStart(text)).c_str());
    return true;
}

// Returns null on failure, which looks the same as the valid text "null"; use the overload with a
// bool result where that matters.
Json::Value LoadJsonFromString(const std::string& text) {
    Json::Value v;
    LoadJsonFromString(text, v);
    return v;
}

bool LoadJsonFromFile(const std::string& path, Json::Value& value) {
    // A missing file leaves value untouched, so defaults set beforehand survive, whereas a file
    // that fails to parse resets it to null.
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
    // One list per thread, so no lock is needed. It gains an entry for each distinct indentation
    // and never shrinks, which suits a handful of fixed strings.
    thread_local std::vector<std::pair<std::string, std::unique_ptr<Json::StreamWriter>>> writers;
    for (auto& [text, writer] : writers)
        if (text == indentation)
            return *writer;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    writers.emplace_back(indentation, std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter()));
    // The reference is to the writer on the heap, so it stays valid when the vector grows and
    // moves its entries.
    return *writers.back().second;
}

} // namespace

std::string SaveJsonToString(const Json::Value& value, const std::string& indentation) {
    thread_local std::ostringstream out;
    // Reusing the stream takes both calls: str() drops the previous text, and clear() resets error
    // flags that would otherwise make later writes fail.
    out.str(std::string());
    out.clear();
    writerFor(indentation).write(value, &out);
    return out.str();
}

// False means that the writer produced no text at all; out is overwritten in either case.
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

// Source wins on conflicts, and only objects on both sides are merged in depth: {"a":{"x":1}} with
// {"a":{"y":2}} gives {"a":{"x":1,"y":2}}. Arrays are replaced whole, and a null in source
// overwrites too. If either side is not an object, nothing changes.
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

namespace {

std::map<std::string, std::string> withBuiltInKeywords(const std::map<std::string, std::string>& keywords) {
    // Starts from the caller's map, and emplace does not overwrite, so a caller's own "TIME" or
    // "DATE" takes precedence over the built-in one.
    std::map<std::string, std::string> all = keywords;
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char buf[32];
    snprintf(buf, sizeof(buf), "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    all.emplace("TIME", buf);
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    all.emplace("DATE", buf);
    all.emplace("QLX_VERSION", getQLXVersionTriplet());
    all.emplace("QLX_SOURCE_VERSION", getQLXVersion());
    all.emplace("QLX_BRANCH", getQLXBranch());
    return all;
}

} // namespace

// One pass from left to right: a value is inserted as it is and never searched again, so a value that holds "%" or
// other keywords cannot make the text grow without end.
std::string ReplaceKeywords(std::string text, const std::map<std::string, std::string>& keywords) {
    // Spares texts without keywords the copying of the map and the clock lookup.
    if (text.find('%') == std::string::npos)
        return text;
    std::map<std::string, std::string> all = withBuiltInKeywords(keywords);
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('%', pos);
        // Passes npos on unchanged, because open + 1 would wrap to 0 and search from the start. A
        // "%" without a partner ends the loop and is copied with the rest.
        size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos)
            break;
        out.append(text, pos, open - pos);
        auto found = all.find(text.substr(open + 1, close - open - 1));
        // With HOST set to "porch", "50% of %HOST%" first tries " of " as a name. That is unknown,
        // so just the "%" is copied and the search goes on behind it, giving "50% of porch".
        if (found == all.end()) {
            // This "%" may open the next keyword.
            out += '%';
            pos = open + 1;
            continue;
        }
        out += found->second;
        pos = close + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Resumes after each inserted replacement, so a replacement is never searched again and the work always ends.
void ReplaceString(std::string& text, const std::string& search, const std::string& replacement) {
    replaceAll(text, search, replacement);
}

void replaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    // An empty search text is found at every position without moving pos forward, so the loop
    // below would never end.
    if (search.empty())
        return;
    std::string out;
    size_t pos = 0;
    size_t found;
    while ((found = text.find(search, pos)) != std::string::npos) {
        out.append(text, pos, found - pos);
        out += replacement;
        pos = found + search.size();
    }
    // Each match moves pos past at least one character, so 0 means there was none and text can
    // stay as it is.
    if (pos == 0)
        return;
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// Replaces the prefix once and reports whether it was there; text is unchanged on false.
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
    // Takes the first opening and the first closing tag in the document. A missing tag, or a
    // closing one ahead of the opening one, gives "". Tags with attributes do not match, as
    // "<tag>" is searched literally.
    if (start == std::string::npos || end == std::string::npos || end < start + open.size())
        return "";
    std::string value = document.substr(start + open.size(), end - start - open.size());
    TrimWhiteSpace(value);
    return value;
}

std::string getSimpleHTMLTTag(const std::string& page, const std::string& anchor, const std::string& start,
                              const std::string& end) {
    // Each search resumes behind the previous match: first the anchor, then start, then end. An
    // empty anchor or start skips its step, but an empty end gives "", as does any text that is
    // not found.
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

// Recognises extensions of three or four letters by the position of the dot. For "background.eseq"
// and host "porch" it tries "background-porch.eseq", then "background_porch.eseq"; name changes
// only when one of them exists.
bool CheckForHostSpecificFile(const std::string& host, std::string& name) {
    size_t extLen;
    if (name.size() >= 4 && name[name.size() - 4] == '.')
        extLen = 4;
    else if (name.size() >= 5 && name[name.size() - 5] == '.')
        extLen = 5;
    else
        return false;
    // A name that is nothing but an extension, such as ".cfg", has no base to add the host to.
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
    // Copies the closing NUL as well, for which the size check above has left room.
    memcpy(name, n.c_str(), n.size() + 1);
    return true;
}
