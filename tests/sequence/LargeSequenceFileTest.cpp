// Sequence files past 2 and 4 GiB, which 32-bit boards reach only with 64-bit file offsets. The files are sparse:
// only the frames a test checks take disk space, the rest are holes that read as zeros.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "SequenceFixture.h"
#include "ThrowawayInstall.h"

namespace {

constexpr uint32_t CHANNELS = 1024 * 1024; // a MiB a frame
constexpr uint32_t FRAMES = 4608;          // 4.5 GiB of frames
constexpr uint32_t STEP_MS = 25;
constexpr uint32_t DATA_OFFSET = 32;
// Frames on whole seconds: just past 2 GiB, just past 4 GiB, and the last second.
constexpr uint32_t WRITTEN[] = {40, 2080, 4120, 4560};

uint8_t valueAt(uint32_t frame, uint32_t channel) {
    return patternByte(frame, channel, 5);
}

void put(std::string& s, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        s[at + i] = (char)(value >> (8 * i));
}

// An uncompressed version-2 file of FRAMES frames, the WRITTEN ones holding the pattern in their first
// OUTPUT_CHANNELS channels.
void writeSparseSequence(const std::string& path) {
    std::string header(DATA_OFFSET, '\0');
    header.replace(0, 4, "PSEQ");
    put(header, 4, DATA_OFFSET, 2);
    header[7] = 2;
    put(header, 8, DATA_OFFSET, 2);
    put(header, 10, CHANNELS, 4);
    put(header, 14, FRAMES, 4);
    header[18] = (char)STEP_MS;
    put(header, 24, 0x5eed, 8);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(pwrite(fd, header.data(), header.size(), 0), (ssize_t)header.size());
    std::vector<uint8_t> frame(OUTPUT_CHANNELS);
    for (uint32_t f : WRITTEN) {
        for (uint32_t c = 0; c < OUTPUT_CHANNELS; c++)
            frame[c] = valueAt(f, c);
        off_t at = DATA_OFFSET + (off_t)f * CHANNELS;
        ASSERT_EQ(pwrite(fd, frame.data(), frame.size(), at), (ssize_t)frame.size()) << strerror(errno);
    }
    ASSERT_EQ(ftruncate(fd, DATA_OFFSET + (off_t)FRAMES * CHANNELS), 0) << strerror(errno);
    close(fd);
}

bool outputHolds(uint32_t frame) {
    const char* buffer = sequence->getChannelBuffer();
    for (uint32_t c = 0; c < OUTPUT_CHANNELS; c++) {
        if ((uint8_t)buffer[c] != valueAt(frame, c))
            return false;
    }
    return true;
}

using LargeFile = SequenceFixture;

TEST_F(LargeFile, FramesPastTwoAndFourGiBPlayWithTheirOwnBytes) {
    writeSparseSequence(getQLXMediaDir("/sequences/big.vseq"));
    for (uint32_t f : WRITTEN) {
        ASSERT_EQ(sequence->OpenSequenceFile("big.vseq", 0, (int)(f * STEP_MS / 1000)), 1) << f;
        EXPECT_EQ(sequence->getSeqMSDuration(), (int)(FRAMES * STEP_MS));
        EXPECT_EQ(channelOutputFrame, (int)f);
        EXPECT_TRUE(outputHolds(f)) << f;
        sequence->CloseSequenceFile();
    }
    // Played on from just past 4 GiB.
    ASSERT_EQ(sequence->StartSequence("big.vseq", (int)WRITTEN[2]), 1);
    EXPECT_TRUE(waitFor([] { return channelOutputFrame > (int)WRITTEN[2] + 10; }, 60000));
    EXPECT_TRUE(sequence->IsSequenceRunning("big.vseq"));
}

// The sequence tool reads the whole file and copies the first channels of every frame into a small file.
TEST_F(LargeFile, TheSequenceToolCopiesFramesPastFourGiB) {
    writeSparseSequence(getQLXMediaDir("/sequences/big.vseq"));
    ThrowawayInstall install;
    std::string tool = ThrowawayInstall::BuiltProgram("vsequtils");
    ProgramRun info = install.Run(tool, {"-j", getQLXMediaDir("/sequences/big.vseq")});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"NumFrames\": 4608, \"MaxChannel\": 1048576, \"ChannelCount\": 1048576"),
              std::string::npos)
        << info.out;

    std::string small = install.Path("small.vseq");
    ProgramRun copy =
        install.Run(tool, {"-c", "none", "-r", "1+16", "-o", small, getQLXMediaDir("/sequences/big.vseq")});
    ASSERT_EQ(copy.status, 0) << copy.out << copy.err;
    auto file = VSEQFile::openVSEQFile(small);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->seqNumPeriods, FRAMES);
    for (uint32_t f : {0u, WRITTEN[0], WRITTEN[1], WRITTEN[2], WRITTEN[2] + 1, WRITTEN[3]}) {
        uint8_t got[16] = {};
        auto data = file->getFrame(f);
        ASSERT_TRUE(data) << f;
        data->readFrame(got, sizeof(got));
        bool written = std::find(std::begin(WRITTEN), std::end(WRITTEN), f) != std::end(WRITTEN);
        for (uint32_t c = 0; c < 16; c++)
            EXPECT_EQ(got[c], written ? valueAt(f, c) : 0) << "frame " << f << " channel " << c;
    }
}

} // namespace
