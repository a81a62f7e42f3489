#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One request of the local command socket: comma-separated text, the first field naming the command. Empty
// fields are skipped, so consecutive commas count as one separator.
class LegacyCommandRequest {
public:
    static constexpr size_t MAX_NAME_LENGTH = 63;

    LegacyCommandRequest(const char* text, size_t length);

    // The command name, cut to its first MAX_NAME_LENGTH characters; empty when the request has no field.
    const std::string& Name() const { return name; }
    // The fields after the name.
    size_t FieldCount() const { return fields.size(); }
    bool Has(size_t index) const { return index < fields.size(); }
    // An absent field reads as empty text or 0.
    const std::string& Field(size_t index) const;
    // Leading base-10 digits (with an optional sign); no digits give 0, values beyond int are clamped.
    int Number(size_t index) const;
    // Everything after the separator that ends the name, commas included.
    const std::string& Rest() const { return rest; }

    static int ParseNumber(const std::string& text);

private:
    std::string name;
    std::vector<std::string> fields;
    std::string rest;
};
