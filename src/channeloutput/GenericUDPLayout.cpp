/*
 * Turns a user's token text into the pieces of a packet. Parse splits the text at spaces and
 * collects the bytes of neighbouring tokens in one run, which a data token or the end of the text
 * closes into a segment. Count fields are worked out here from the channel count, so a layout is
 * valid only for the count it was parsed with.
 */
#include "GenericUDPLayout.h"

#include <cctype>

#include "log.h"

namespace {

// The value of the hexadecimal digits at the start of text, mod 256; false when there is none.
bool hexByte(const std::string& text, uint8_t& value) {
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0])))
        return false;
    unsigned int v = 0;
    // Reading stops at the first character that is not a hexadecimal digit, so "1G" gives 1. The
    // mask keeps the last two digits: "1FF" gives 0xFF, and long input cannot overflow.
    for (unsigned char c : text) {
        if (!std::isxdigit(c))
            break;
        v = (v * 16 + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10)) & 0xFF;
    }
    value = static_cast<uint8_t>(v);
    return true;
}

// Writes the low 8 or 16 bits of the value. For 300, which is 0x012C, one byte gives 2C, two bytes
// give 2C 01 with the low byte first and 01 2C otherwise.
void appendField(std::vector<uint8_t>& run, int value, int bytes, bool lowFirst) {
    if (bytes == 1) {
        run.push_back(value & 0xFF);
    } else if (lowFirst) {
        run.insert(run.end(), {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF)});
    } else {
        run.insert(run.end(), {static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)});
    }
}

// Size and pixel-count fields: false when the token is none of them.
bool appendCountField(const std::string& token, int channelCount, std::vector<uint8_t>& run) {
    // For the two-byte fields the letter's case picks the byte order: capitals put the low byte
    // first, small letters the high byte. For one-byte fields the case makes no difference.
    static const struct {
        const char* token;
        bool pixels;
        int bytes;
        bool lowFirst;
    } fields[] = {{"{P}", true, 1, true},    {"{p}", true, 1, true},   {"{P1}", true, 1, true},
                  {"{p1}", true, 1, true},   {"{S}", false, 1, true},  {"{s}", false, 1, true},
                  {"{S1}", false, 1, true},  {"{s1}", false, 1, true}, {"{S2}", false, 2, true},
                  {"{s2}", false, 2, false}, {"{P2}", true, 2, true},  {"{p2}", true, 2, false}};
    for (const auto& f : fields) {
        if (token == f.token) {
            // A pixel is three channels and the division rounds down, so 100 channels count as 33
            // pixels.
            appendField(run, f.pixels ? channelCount / 3 : channelCount, f.bytes, f.lowFirst);
            return true;
        }
    }
    return false;
}

void appendToken(const std::string& token, int channelCount, std::vector<uint8_t>& run) {
    uint8_t value = 0;
    // Tokens of one or two characters are copied as text before any other form is tried, so "#A"
    // is sent as those two characters, while "#0A" becomes the byte 0x0A.
    if (token.size() <= 2) {
        run.insert(run.end(), token.begin(), token.end());
    } else if (appendCountField(token, channelCount, run)) {
    } else if (token.compare(0, 2, "0x") == 0 && hexByte(token.substr(2), value)) {
        run.push_back(value);
    } else if (token[0] == '#' && hexByte(token.substr(1), value)) {
        run.push_back(value);
    } else if (token[0] == '{') {
        // An unknown token in braces is still sent, as its literal text.
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "Unknown token -%s-\n", token.c_str());
        run.insert(run.end(), token.begin(), token.end());
    }
}

} // namespace

GenericUDPLayout GenericUDPLayout::Parse(const std::string& tokens, int channelCount) {
    GenericUDPLayout layout;
    std::vector<uint8_t> run;
    size_t start = 0;
    while (start < tokens.size()) {
        // Repeated spaces give empty tokens, which are skipped below, so a space never reaches the
        // packet as text.
        size_t space = tokens.find(' ', start);
        size_t end = space == std::string::npos ? tokens.size() : space;
        std::string token = tokens.substr(start, end - start);
        start = space == std::string::npos ? tokens.size() : space + 1;
        // For "#01 {data} #02" the segments are the byte 01, an empty one and the byte 02, and
        // dataSegments holds 1.
        if (token == "{data}") {
            if (!run.empty())
                layout.segments.push_back(std::move(run));
            // A moved-from vector has no guaranteed content, so it is cleared before it collects
            // the next run.
            run.clear();
            // The index is taken before the empty segment is added, so it names that new segment.
            layout.dataSegments.push_back(static_cast<int>(layout.segments.size()));
            layout.segments.emplace_back();
        } else if (!token.empty()) {
            appendToken(token, channelCount, run);
        }
    }
    if (!run.empty())
        layout.segments.push_back(std::move(run));
    return layout;
}
