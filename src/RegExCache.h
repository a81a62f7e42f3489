#pragma once

#include <regex>
#include <string>

// A compiled regular expression (ECMAScript) for a pattern, compiled once per process and kept for reuse.
// libstdc++ matches with one level of recursion per repeated character, so patterns meant for outside text bound
// their repetitions and callers bound the text they search (MAX_SEARCHED_TEXT).
class RegExCache {
public:
    explicit RegExCache(const std::string& pattern);

    // Null when the pattern does not compile.
    const std::regex* regex;

    // Searches the first MAX_SEARCHED_TEXT characters of text; false when the pattern did not compile.
    bool search(const std::string& text, std::smatch& match) const;

    static constexpr size_t MAX_SEARCHED_TEXT = 256 * 1024;
};
