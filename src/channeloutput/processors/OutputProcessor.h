#pragma once

#include <functional>

#include <json/json.h>

// SEAM: the output-processor list as far as the channel-output set-up uses it. The processors themselves are
// built elsewhere; until they land the list holds none, and this header is replaced by theirs.
class OutputProcessors {
public:
    // Replaces the list (when clear is set) with the processors of an "outputprocessors.json" document.
    void loadFromJSON(const Json::Value&, bool) {}
    // Runs every active processor over the channel buffer.
    void ProcessData(unsigned char*) const {}
    // Reports the range (first, last) every processor reads or writes.
    void GetRequiredChannelRanges(const std::function<void(int, int)>&) {}
};
