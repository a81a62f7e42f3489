#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A packet layout written by the user as tokens separated by single spaces: runs of literal bytes, and the places
// where the channel data go.
struct GenericUDPLayout {
    // The packet's pieces in order; a data segment is empty.
    std::vector<std::vector<uint8_t>> segments;
    // Indexes in segments of the data segments.
    std::vector<int> dataSegments;

    static GenericUDPLayout Parse(const std::string& tokens, int channelCount);
};
