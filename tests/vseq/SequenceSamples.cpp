/*
 * Builds sequence files with known contents by driving the file writer. writeSample creates a
 * writer, copies the spec into its fields, writes the header, adds the frames in order and
 * finalizes; sampleBytes runs it on the in-memory path and takes the bytes out. textHeader makes
 * records for the spec's headers, and writeBytes puts finished bytes on disk for a reader to open.
 */
#include "SequenceSamples.h"

#include <cstdio>

std::unique_ptr<VSEQFile> writeSample(const SampleSpec& spec, const std::string& path, bool* finalized) {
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
            frame[c] = patternByte(f, c);
        file->addFrame(f, frame.data());
    }
    bool ok = file->finalize();
    if (finalized)
        *finalized = ok;
    return file;
}

std::vector<uint8_t> sampleBytes(const SampleSpec& spec) {
    return writeSample(spec, "-memory-")->memoryBytes;
}

VSEQFile::VariableHeader textHeader(const char* code, const std::string& text, bool extended) {
    std::vector<uint8_t> data(text.begin(), text.end());
    // The stored text keeps a closing zero, so "ab" becomes three data bytes.
    data.push_back(0);
    return VSEQFile::VariableHeader(code[0], code[1], data, extended);
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}
