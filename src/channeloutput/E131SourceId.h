#pragma once

#include <array>
#include <cstdint>
#include <string>

// The E1.31 source id (CID): 16 bytes that tell a receiver which sender a packet comes from.
using E131SourceId = std::array<uint8_t, 16>;

// This installation's own source id, so that two players on one network are two sources to a receiver: read from the
// media directory's "config/e131-cid" (a UUID as text); when that file is missing or holds no UUID, a random
// version-4 UUID is made and written there. Read once per process.
const E131SourceId& InstallationE131SourceId();

// The 36-character text form, lower case with hyphens.
std::string E131SourceIdText(const E131SourceId& id);
// False when the text (blanks around it allowed) is no UUID.
bool ParseE131SourceId(const std::string& text, E131SourceId& id);
