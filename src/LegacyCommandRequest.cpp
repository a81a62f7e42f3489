/*
 * Splits a comma-separated request into a name, the raw remainder and a list of fields, which can
 * also be read as integers. Runs of commas count as one separator, so an empty field takes no
 * index.
 */
#include "LegacyCommandRequest.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace {

const std::string EMPTY;

} // namespace

LegacyCommandRequest::LegacyCommandRequest(const char* text, size_t length) {
    // The request is text: anything after a zero byte is not part of it.
    std::string request(text, strnlen(text, length));
    size_t pos = 0;
    bool first = true;
    while (pos < request.size()) {
        size_t start = request.find_first_not_of(',', pos);
        if (start == std::string::npos)
            break;
        size_t end = request.find(',', start);
        if (end == std::string::npos)
            end = request.size();
        if (first) {
            name = request.substr(start, std::min(end - start, MAX_NAME_LENGTH));
            // The remainder keeps its commas: "a,,b,c" gives the rest ",b,c" but the fields "b"
            // and "c".
            rest = end < request.size() ? request.substr(end + 1) : "";
            first = false;
        } else {
            fields.push_back(request.substr(start, end - start));
        }
        pos = end;
    }
}

const std::string& LegacyCommandRequest::Field(size_t index) const {
    return index < fields.size() ? fields[index] : EMPTY;
}

int LegacyCommandRequest::Number(size_t index) const {
    return ParseNumber(Field(index));
}

int LegacyCommandRequest::ParseNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isspace((unsigned char)text[i]))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && isdigit((unsigned char)text[i]); i++) {
        value = value * 10 + (text[i] - '0');
        // Capping one above INT_MAX stops long digit strings from overflowing, yet lets
        // "-2147483648" through exactly; "2147483648" becomes INT_MAX below. Text without leading
        // digits gives 0, and "12ab" gives 12.
        if (value > (long long)INT_MAX + 1)
            value = (long long)INT_MAX + 1;
    }
    value = negative ? -value : value;
    if (value > INT_MAX)
        return INT_MAX;
    return (int)value;
}
