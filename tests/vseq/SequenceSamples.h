#pragma once

// Sample sequences for the tests: the unit tests and the vseq_make test tool write them with the same code.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vseq/VSEQFile.h"

// The channel value of the sample sequences: varied enough that a misplaced byte shows.
inline uint8_t patternByte(uint32_t frame, uint32_t channel, uint32_t seed = 0) {
    return (uint8_t)(frame * 7 + channel * 13 + (channel >> 8) * 3 + seed + 1);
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
    uint32_t seed = 0;
    int constant = -1; // every channel this value instead of the pattern

    uint8_t valueAt(uint32_t frame, uint32_t channel) const {
        return constant >= 0 ? (uint8_t)constant : patternByte(frame, channel, seed);
    }
};

// Writes the sample sequence to path ("-memory-" included) and returns the writer after finalize.
inline std::unique_ptr<VSEQFile> writeSample(const SampleSpec& spec, const std::string& path,
                                             bool* finalized = nullptr) {
    auto file = VSEQFile::createVSEQFile(path, spec.version, spec.compression, spec.level);
    if (!file)
        return nullptr;
    file->enableMinorVersionFeatures((uint8_t)spec.minor);
    if (auto* v2 = dynamic_cast<V2VSEQFile*>(file.get()))
        v2->sparseRanges = spec.sparse;
    file->seqChannelCount = spec.channels;
    file->seqNumPeriods = spec.frames;
    file->seqStepTime = spec.stepTime;
    file->sequenceId = spec.sequenceId;
    file->headerRecords = spec.headers;
    file->writeHeader();
    std::vector<uint8_t> frame(spec.channels);
    for (uint32_t f = 0; f < spec.frames; f++) {
        for (uint32_t c = 0; c < spec.channels; c++)
            frame[c] = spec.valueAt(f, c);
        file->addFrame(f, frame.data());
    }
    bool ok = file->finalize();
    if (finalized)
        *finalized = ok;
    return file;
}

// The sample sequence's bytes, built in memory.
inline std::vector<uint8_t> sampleBytes(const SampleSpec& spec) {
    return writeSample(spec, "-memory-")->memoryBytes;
}

inline VSEQFile::VariableHeader textHeader(const char* code, const std::string& text, bool extended = false) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return VSEQFile::VariableHeader(code[0], code[1], data, extended);
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}
