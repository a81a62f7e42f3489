#include "RegExCache.h"

#include <map>
#include <memory>
#include <mutex>

#include "log.h"

namespace {

std::mutex cacheLock;
// Entries are never removed, so the pointers handed out stay good for the life of the process.
std::map<std::string, std::unique_ptr<std::regex>> cache; // guarded by cacheLock

const std::regex* compiled(const std::string& pattern) {
    std::lock_guard<std::mutex> lock(cacheLock);
    auto found = cache.find(pattern);
    if (found != cache.end())
        return found->second.get();
    std::unique_ptr<std::regex> r;
    try {
        r = std::make_unique<std::regex>(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        LogErr(QLXLogger::INSTANCE.General, "Invalid regular expression '%s': %s\n", pattern.c_str(), e.what());
    }
    return cache.emplace(pattern, std::move(r)).first->second.get();
}

} // namespace

RegExCache::RegExCache(const std::string& pattern) : regex(compiled(pattern)) {}

bool RegExCache::search(const std::string& text, std::smatch& match) const {
    if (!regex)
        return false;
    // The match refers into the searched text, so it must outlive the call: the whole text is searched when it is
    // short enough, and otherwise only its head, which stays valid as a range of the caller's string.
    auto end = text.size() > MAX_SEARCHED_TEXT ? text.begin() + MAX_SEARCHED_TEXT : text.end();
    try {
        return std::regex_search(text.begin(), end, match, *regex);
    } catch (const std::regex_error& e) {
        LogErr(QLXLogger::INSTANCE.General, "Regular expression search failed: %s\n", e.what());
        return false;
    }
}
