#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

// Names per frame number, as the "FC" (frame commands) and "FE" (frame effects) headers of a sequence file carry
// them.
using FrameNameMap = std::map<uint32_t, std::list<std::string>>;

// Reads one "FC" or "FE" header payload. Each frame range of an entry adds the entry's name to atStart at its start
// frame; at its end frame an "FC" range adds the name followed by "_END" to atEnd, an "FE" range the name itself.
// The payload comes from a file: one that ends before its counts say is refused whole (false, with an error line)
// and adds nothing; a negative frame number is never reached and adds nothing.
bool ParseFrameNamesHeader(const std::vector<uint8_t>& payload, bool commands, FrameNameMap& atStart,
                           FrameNameMap& atEnd);
