#include "stringutils.h"

void TrimWhiteSpace(std::string& s) {
    static const char* ws = " \t\n\v\f\r";
    size_t first = s.find_first_not_of(ws);
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    size_t last = s.find_last_not_of(ws);
    s = s.substr(first, last - first + 1);
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

bool StaysInsideFolder(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return false;
    for (const auto& part : split(path, '/')) {
        if (part == "..")
            return false;
    }
    return true;
}

void toUpper(std::string& s) {
    for (auto& c : s)
        c = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

void toLower(std::string& s) {
    for (auto& c : s)
        c = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

std::string toUpperCopy(const std::string& s) {
    std::string r = s;
    toUpper(r);
    return r;
}

std::string toLowerCopy(const std::string& s) {
    std::string r = s;
    toLower(r);
    return r;
}

std::string tail(const std::string& s, unsigned int count) {
    return s.size() <= count ? s : s.substr(s.size() - count);
}

std::vector<std::string>& split(const std::string& s, char delim, std::vector<std::string>& out) {
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(delim, start);
        if (end == std::string::npos)
            end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> split(const std::string& s, char delim) {
    std::vector<std::string> out;
    split(s, delim, out);
    return out;
}

std::vector<std::string> splitWithQuotes(const std::string& s, char delim) {
    std::vector<std::string> out;
    std::string field;
    bool inQuotes = false;
    auto finish = [&out](std::string& f) {
        if (f.size() > 2 && (f.front() == '"' || f.front() == '\'') && f.back() == f.front())
            f = f.substr(1, f.size() - 2);
        out.push_back(f);
        f.clear();
    };
    for (char c : s) {
        if (c == '"' || c == '\'')
            inQuotes = !inQuotes;
        if (c == delim && !inQuotes) {
            finish(field);
            continue;
        }
        field += c;
    }
    finish(field);
    return out;
}
