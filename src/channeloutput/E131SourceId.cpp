/*
 * Gives the installation a lasting E1.31 source id. The first request reads it from the
 * configuration directory or, failing that, makes a random one and tries to save it; later
 * requests in the process get the same value. The text and parse functions are a matching pair, so
 * what is written can be read back.
 */
#include "E131SourceId.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <random>

#include "ReplacementFile.h"
#include "common.h"
#include "log.h"
#include "settings.h"

namespace {

// Byte offsets after which the text form has a hyphen.
bool hyphenAfter(size_t byte) {
    // Splits the 32 digits into groups of 8, 4, 4, 4 and 12.
    return byte == 3 || byte == 5 || byte == 7 || byte == 9;
}

E131SourceId randomVersion4() {
    E131SourceId id{};
    std::random_device random; // the kernel's generator
    for (auto& b : id)
        b = (uint8_t)random();
    // Replaces the upper four bits and keeps the lower: 0xAB becomes 0x4B.
    id[6] = (id[6] & 0x0F) | 0x40; // version 4: random
    // Replaces the top two bits: 0xFF becomes 0xBF.
    id[8] = (id[8] & 0x3F) | 0x80; // RFC 4122 variant
    return id;
}

E131SourceId loadOrCreate() {
    std::string path = getQLXMediaDir("/config/e131-cid");
    E131SourceId id{};
    if (FileExists(path) && ParseE131SourceId(GetFileContents(path), id))
        return id;
    // Replaces all 16 bytes, including any that a failed parse has already filled.
    id = randomVersion4();
    std::string text = E131SourceIdText(id);
    mkdir(getQLXMediaDir("/config").c_str(), 0775); // a new media directory may not have it yet
    ReplacementFile file(path);
    if (file.IsOpen() && file.Commit(text + "\n"))
        LogInfo(QLXLogger::INSTANCE.ChannelOut, "E1.31 source id %s made and kept in %s\n", text.c_str(), path.c_str());
    else
        LogWarn(QLXLogger::INSTANCE.ChannelOut,
                "Could not keep the E1.31 source id %s in %s: it changes with the next start\n", text.c_str(),
                path.c_str());
    return id;
}

} // namespace

const E131SourceId& InstallationE131SourceId() {
    // A local static is set up once, on the first call, even when several threads arrive together.
    static const E131SourceId id = loadOrCreate();
    return id;
}

std::string E131SourceIdText(const E131SourceId& id) {
    std::string text;
    char hex[3];
    for (size_t i = 0; i < id.size(); i++) {
        snprintf(hex, sizeof(hex), "%02x", id[i]);
        text += hex;
        if (hyphenAfter(i))
            text += '-';
    }
    return text;
}

// On false, id may already hold the bytes read before the fault.
bool ParseE131SourceId(const std::string& text, E131SourceId& id) {
    std::string t = text;
    TrimWhiteSpace(t);
    // 32 digits and 4 hyphens; with the length fixed, the indexing below stays inside the string.
    if (t.size() != 36)
        return false;
    size_t pos = 0;
    for (size_t i = 0; i < id.size(); i++) {
        if (!isxdigit((unsigned char)t[pos]) || !isxdigit((unsigned char)t[pos + 1]))
            return false;
        // Both characters are known to be hex digits here, so stoi cannot throw or accept a sign
        // or blank.
        id[i] = (uint8_t)std::stoi(t.substr(pos, 2), nullptr, 16);
        pos += 2;
        // Moves past the hyphen as part of the test, and just at the bytes that have one after
        // them.
        if (hyphenAfter(i) && t[pos++] != '-')
            return false;
    }
    return true;
}
