// Arbitrary bytes as a sequence file: identification, fixed header, block index, sparse ranges, variable headers
// ('ED' records included), and frames read uncompressed or from zstd and zlib blocks.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "log.h"
#include "vseq/VSEQFile.h"

namespace {

// Bigger frames take the same paths; skipping them keeps each run short.
constexpr uint32_t MAX_FUZZ_CHANNELS = 1 << 20;
constexpr uint32_t FRAMES_READ = 8;

int memoryFile() {
    static int fd = [] {
        // Every line formatted, none kept: the format paths run without slowing the fuzzer down.
        SetLogFile("/dev/null", false);
        QLXLogger::INSTANCE.SetAllLevel(LOG_DEBUG);
        return memfd_create("vseq", 0);
    }();
    return fd;
}

void readFrames(VSEQFile& file, bool prepare) {
    if (prepare)
        file.prepareRead({{0, 16}, {8, 1024}, {100000, 10}, {4000000000u, 500000000u}}, file.seqNumPeriods / 2);
    std::vector<uint8_t> buffer(65536);
    std::vector<uint32_t> frames;
    for (uint32_t f = 0; f < FRAMES_READ && f < file.seqNumPeriods; f++)
        frames.push_back(f);
    if (file.seqNumPeriods) {
        frames.push_back(file.seqNumPeriods - 1);
        frames.push_back(0);
    }
    frames.push_back(file.seqNumPeriods);
    for (uint32_t f : frames) {
        if (auto data = file.getFrame(f))
            data->readFrame(buffer.data(), (uint32_t)buffer.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memoryFile();
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        return 0;
    auto file = VSEQFile::openVSEQFile("/proc/self/fd/" + std::to_string(fd));
    if (!file)
        return 0;
    file->getMediaFilename();
    if (file->getMaxChannel() <= MAX_FUZZ_CHANNELS)
        readFrames(*file, size & 1);
    return 0;
}
