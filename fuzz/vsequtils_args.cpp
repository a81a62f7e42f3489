// Arbitrary bytes as vsequtils' command line (arguments separated by 0x00, "/" read as "_"), run over two small
// sequence files named "a" (version 2, zstd) and "b" (version 1) in a scratch folder: options, versions,
// compression types and levels, channel ranges, merges, dumps, JSON and conversions.
#include <cstdint>
#include <vector>

#include "FuzzArguments.h"
#include "FuzzInstall.h"
#include "VSEQFile.h"

int vsequtils_main(int argc, char** argv);

namespace {

void writeSequence(const char* name, int version, VSEQFile::CompressionType compression, uint32_t channels,
                   uint32_t frames) {
    auto file = VSEQFile::createVSEQFile(name, version, compression, 1);
    file->seqChannelCount = channels;
    file->seqNumPeriods = frames;
    file->writeHeader();
    std::vector<uint8_t> frame(channels);
    for (uint32_t f = 0; f < frames; f++) {
        for (uint32_t c = 0; c < channels; c++)
            frame[c] = (uint8_t)(f * 31 + c);
        file->addFrame(f, frame.data());
    }
    file->finalize();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzArguments args("vsequtils", data, size);
    FuzzScratchFolder scratch;
    writeSequence("a", 2, VSEQFile::zstd, 64, 4);
    writeSequence("b", 1, VSEQFile::none, 32, 3);
    SilenceFuzzLog();
    vsequtils_main(args.argc(), args.argv());
    return 0;
}
