/*
 * Turns a frame-name payload into per-frame name lists in two steps. readRanges first collects the
 * ranges through a bounds-checked reader, and ParseFrameNamesHeader touches the caller's maps only
 * once that has succeeded, so a payload cut short leaves both as they were. Names are appended, so
 * frames already listed keep their earlier names.
 */
#include "SequenceFrameHeaders.h"

#include <cstring>

#include "log.h"

namespace {

// Reads the payload front to back; every read checks the bytes left.
class PayloadReader {
public:
    explicit PayloadReader(const std::vector<uint8_t>& p) : payload(p) {}

    bool int32(int32_t& value) {
        if (payload.size() - pos < 4)
            return false;
        // Little-endian: bytes 2C 01 00 00 give 300. The top byte is widened to unsigned first,
        // since shifting it as an int could reach the sign bit.
        uint32_t v =
            payload[pos] | (payload[pos + 1] << 8) | (payload[pos + 2] << 16) | ((uint32_t)payload[pos + 3] << 24);
        value = (int32_t)v;
        pos += 4;
        return true;
    }
    bool text(std::string& value) {
        const void* end = memchr(payload.data() + pos, 0, payload.size() - pos);
        if (!end)
            return false;
        size_t length = (const uint8_t*)end - (payload.data() + pos);
        value.assign((const char*)payload.data() + pos, length);
        pos += length + 1;
        return true;
    }

private:
    const std::vector<uint8_t>& payload;
    // The payload must not be empty: the unsigned subtractions of pos from the size would wrap.
    size_t pos = 1; // past the format byte
};

void addAt(FrameNameMap& map, int32_t frame, const std::string& name) {
    if (frame >= 0)
        map[(uint32_t)frame].push_back(name);
}

struct FrameRange {
    std::string name;
    int32_t start;
    int32_t end;
};

bool readRanges(PayloadReader& reader, std::vector<FrameRange>& ranges) {
    int32_t entries = 0;
    std::string unused;
    if (!reader.int32(entries) || !reader.text(unused))
        return false;
    for (int32_t e = 0; e < entries; e++) {
        FrameRange range;
        int32_t count = 0;
        if (!reader.text(range.name) || !reader.int32(count))
            return false;
        // A zero or negative count runs no pass, so the entry adds no range.
        for (int32_t r = 0; r < count; r++) {
            if (!reader.int32(range.start) || !reader.int32(range.end))
                return false;
            ranges.push_back(range);
        }
    }
    return true;
}

} // namespace

bool ParseFrameNamesHeader(const std::vector<uint8_t>& payload, bool commands, FrameNameMap& atStart,
                           FrameNameMap& atEnd) {
    // An empty payload or another format byte counts as success and adds nothing.
    if (payload.empty() || payload[0] != 1)
        return true;
    PayloadReader reader(payload);
    std::vector<FrameRange> ranges;
    if (!readRanges(reader, ranges)) {
        LogErr(QLXLogger::INSTANCE.Sequence, "Skipping malformed %s sequence header of %d bytes\n",
               commands ? "FC" : "FE", (int)payload.size());
        return false;
    }
    for (const auto& r : ranges) {
        addAt(atStart, r.start, r.name);
        addAt(atEnd, r.end, commands ? r.name + "_END" : r.name);
    }
    return true;
}
