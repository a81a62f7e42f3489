#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vseq/VSEQFile.h"

// The channel value every sample sequence holds: varied enough that a misplaced byte shows.
inline uint8_t patternByte(uint32_t frame, uint32_t channel) {
    return (uint8_t)(frame * 7 + channel * 13 + (channel >> 8) * 3 + 1);
}

struct SampleSpec {
    int version = 2;
    int minor = 0;
    VSEQFile::CompressionType compression = VSEQFile::none;
    int level = -99;
    uint32_t channels = 64;
    uint32_t frames = 30;
    uint32_t stepTime = 25;
    uint64_t sequenceId = 0x1122334455667788ull;
    VSEQFile::ChannelRanges sparse;
    std::vector<VSEQFile::VariableHeader> headers;
};

// Writes the sample sequence to path ("-memory-" included) and returns the writer after finalize.
std::unique_ptr<VSEQFile> writeSample(const SampleSpec& spec, const std::string& path, bool* finalized = nullptr);
// The sample sequence's bytes, built in memory.
std::vector<uint8_t> sampleBytes(const SampleSpec& spec);

VSEQFile::VariableHeader textHeader(const char* code, const std::string& text, bool extended = false);

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
