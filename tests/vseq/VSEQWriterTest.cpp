// Writing sequence files: block layout, header fields, extended headers and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <zstd.h>

#include "SequenceSamples.h"
#include "TestSupport.h"
#include "vseq/ByteOrder.h"
#include "vseq/V2Handler.h"
#include "vseq/V2ZLIBCompressionHandler.h"
#include "vseq/V2ZSTDCompressionHandler.h"

namespace {

SampleSpec compressed(VSEQFile::CompressionType type, uint32_t channels, uint32_t frames, int minor = 0) {
    SampleSpec s;
    s.compression = type;
    s.channels = channels;
    s.frames = frames;
    s.minor = minor;
    return s;
}

uint32_t reservedEntries(const std::vector<uint8_t>& bytes) {
    // The count has 12 bits: the low 8 in byte 21 and the high 4 in the upper half of byte 20,
    // whose lower half is the compression type. Values 5 and 249 give 5 * 256 + 249 = 1529.
    return ((uint32_t)(bytes[20] >> 4) << 8) | bytes[21];
}

// First frames of the used index entries; every entry after the first empty one must be empty too.
std::vector<uint32_t> blockStarts(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> starts;
    bool ended = false;
    for (uint32_t i = 0; i < reservedEntries(bytes); i++) {
        const uint8_t* e = bytes.data() + 32 + 8 * i;
        // A length of 0 marks an unused slot. The first frame cannot serve as the mark, because
        // block 0 starts at frame 0.
        if (readU32(e + 4) == 0) {
            EXPECT_EQ(readU32(e), 0u) << "entry " << i;
            ended = true;
            continue;
        }
        EXPECT_FALSE(ended) << "entry " << i << " follows an empty one";
        starts.push_back(readU32(e));
    }
    return starts;
}

V2CompressedHandler& handlerOf(VSEQFile& file) {
    return dynamic_cast<V2CompressedHandler&>(*dynamic_cast<V2VSEQFile&>(file).compressionHandler);
}

TEST(VSEQWriter, BlocksOfAThousandFrames) {
    auto bytes = sampleBytes(compressed(VSEQFile::zstd, 512, 1000));
    EXPECT_EQ(bytes[20], VSEQFile::zstd);
    EXPECT_EQ(reservedEntries(bytes), 10u);
    // A first block of 10 frames, then blocks of 142; the last starts at 862 and takes the
    // remaining 138. Two of the 10 reserved entries stay empty.
    EXPECT_EQ(blockStarts(bytes), (std::vector<uint32_t>{0, 10, 152, 294, 436, 578, 720, 862}));
    uint64_t total = readU16(bytes.data() + 4);
    for (uint32_t i = 0; i < 8; i++)
        total += readU32(bytes.data() + 32 + 8 * i + 4);
    EXPECT_EQ(total, bytes.size());
}

TEST(VSEQWriter, ShortSequenceIsOneSmallAndOneLargerBlock) {
    auto bytes = sampleBytes(compressed(VSEQFile::zlib, 100, 40));
    EXPECT_EQ(bytes[20], VSEQFile::zlib);
    EXPECT_EQ(reservedEntries(bytes), 4u);
    EXPECT_EQ(blockStarts(bytes), (std::vector<uint32_t>{0, 10}));
}

TEST(VSEQWriter, LastReservedBlockTakesTheRemainingFrames) {
    SampleSpec s = compressed(VSEQFile::zstd, 100, 1000000);
    auto file = VSEQFile::createVSEQFile("-memory-", 2, VSEQFile::zstd, -99);
    file->seqChannelCount = s.channels;
    file->seqNumPeriods = s.frames;
    // The writer is driven by hand here. The block limit is settled by writeHeader from the
    // channel and frame counts, so both have to be set before it.
    file->writeHeader();
    EXPECT_EQ(handlerOf(*file).blockFrameLimit, 3922u);
    std::vector<uint8_t> frame(100, 0);
    for (uint32_t f = 0; f < s.frames; f++)
        file->addFrame(f, frame.data());
    ASSERT_TRUE(file->finalize());
    const auto& bytes = file->memoryBytes;
    EXPECT_EQ(reservedEntries(bytes), 255u);
    auto starts = blockStarts(bytes);
    ASSERT_EQ(starts.size(), 255u);
    EXPECT_EQ(starts[1], 10u);
    // Block 254 starts at 10 + 253 * 3922 = 992276, which leaves it 7724 frames, more than the
    // limit of 3922. No slot is left to start another block, so it has to go on to the end.
    EXPECT_EQ(starts[254], 10u + 253u * 3922u);
}

TEST(VSEQWriter, LargeBlockIndexUsesTheHighNibble) {
    auto file = VSEQFile::createVSEQFile("-memory-", 2, VSEQFile::zstd, -99);
    file->enableMinorVersionFeatures(1);
    file->seqChannelCount = 100;
    file->seqNumPeriods = 1000000;
    // No frames are added, as the index size is settled once the header is written. The 1529
    // entries need more than 8 bits, which minor version 1 allows; without it the same sequence
    // gets 255 entries and larger blocks.
    file->writeHeader();
    const auto& bytes = file->memoryBytes;
    EXPECT_EQ(handlerOf(*file).blockFrameLimit, 655u);
    EXPECT_EQ(bytes[6], 1);
    EXPECT_EQ(bytes[20], (5 << 4) | VSEQFile::zstd);
    EXPECT_EQ(bytes[21], 249);
    EXPECT_EQ(readU16(bytes.data() + 8), 32u + 8u * 1529u);
}

TEST(VSEQWriter, UncompressedVersion2ReservesNoEntries) {
    SampleSpec s = compressed(VSEQFile::none, 10, 3);
    s.headers = {textHeader("mf", "ab")}; // 4 + 3 bytes: the header needs one byte of padding
    auto bytes = sampleBytes(s);
    EXPECT_EQ(bytes[20], 0);
    EXPECT_EQ(bytes[21], 0);
    EXPECT_EQ(readU16(bytes.data() + 8), 32u);
    // 32 fixed bytes and a 7-byte record end at 39; the header is padded to 40, and the three
    // frames of 10 bytes start there.
    EXPECT_EQ(readU16(bytes.data() + 4), 40u);
    EXPECT_EQ(bytes[39], 0);
    EXPECT_EQ(bytes.size(), 40u + 30u);
}

TEST(VSEQWriter, SparseRangesAreCutToTheSource) {
    SampleSpec s = compressed(VSEQFile::none, 200, 2);
    // With 200 channels, {300, 10} lies outside and is dropped, and {195, 10} is cut to 5. Two
    // ranges remain in the given order, and the channel count becomes 5 + 5. Each range takes 6
    // bytes, a 3-byte start and a 3-byte length.
    s.sparse = {{10, 5}, {300, 10}, {195, 10}};
    auto bytes = sampleBytes(s);
    EXPECT_EQ(bytes[22], 2);
    EXPECT_EQ(readU32(bytes.data() + 10), 10u);
    EXPECT_EQ(readU24(bytes.data() + 32), 10u);
    EXPECT_EQ(readU24(bytes.data() + 35), 5u);
    EXPECT_EQ(readU24(bytes.data() + 38), 195u);
    EXPECT_EQ(readU24(bytes.data() + 41), 5u);
}

TEST(VSEQWriter, InitializeFromASparseSourceCoversItsRanges) {
    TempDir dir;
    SampleSpec s = compressed(VSEQFile::none, 2000, 2);
    s.sparse = {{100, 3}, {1000, 2}};
    writeBytes(dir.file("a.vseq"), sampleBytes(s));
    auto source = VSEQFile::openVSEQFile(dir.file("a.vseq"));
    auto copy = VSEQFile::createVSEQFile("-memory-", 1, VSEQFile::none, 0);
    // The source stores 5 channels, but the copy is a plain version 1 file without ranges, so it
    // has to be as wide as the source's highest range reaches, 1000 + 2.
    copy->initializeFromVSEQ(*source);
    EXPECT_EQ(copy->seqChannelCount, 1002u);
    EXPECT_EQ(copy->seqNumPeriods, 2u);
    EXPECT_EQ(copy->sequenceId, s.sequenceId);
}

// Long headers of longSize bytes plus one short one; where the long ones (and a flagged first one) must go.
struct ExtendedCase {
    const char* name;
    int minor;
    size_t longHeaders;
    size_t longSize;
    bool flagFirst;
    bool expectLongExtended;
    bool expectFinalized;
};

void PrintTo(const ExtendedCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtendedHeaders : public ::testing::TestWithParam<ExtendedCase> {};

TEST_P(ExtendedHeaders, RecordsAndDataLandWhereTheyShould) {
    const auto& c = GetParam();
    SampleSpec s = compressed(VSEQFile::zstd, 64, 30, c.minor);
    for (size_t i = 0; i < c.longHeaders; i++)
        s.headers.push_back(VSEQFile::VariableHeader('F', 'C', std::vector<uint8_t>(c.longSize, (uint8_t)('a' + i))));
    s.headers.push_back(textHeader("sp", "tiny"));
    s.headers[0].extendedData = c.flagFirst;
    bool finalized = false;
    auto file = writeSample(s, "-memory-", &finalized);
    EXPECT_EQ(finalized, c.expectFinalized);
    if (!c.expectFinalized)
        return;
    const auto& bytes = file->memoryBytes;
    // Walks the records in header order. Inline ones take 4 bytes plus their data, extended ones a
    // fixed 18: length, the marker ED, the header's code, an 8-byte offset and a 4-byte size.
    uint64_t position = readU16(bytes.data() + 8);
    uint64_t dataEnd = 0; // extended data sits behind the frames, in header order
    for (size_t i = 0; i < s.headers.size(); i++) {
        const auto& h = s.headers[i];
        bool extended = (i == 0 && c.flagFirst) || (i < c.longHeaders && c.expectLongExtended);
        const uint8_t* r = bytes.data() + position;
        if (extended) {
            ASSERT_EQ(readU16(r), 18u) << i;
            ASSERT_EQ(std::string((const char*)r + 2, 4), std::string("ED") + std::string(h.code, 2));
            uint64_t offset = readU64(r + 6);
            ASSERT_EQ(readU32(r + 14), h.data.size());
            // dataEnd holds the offset of the previous extended record, so the offsets have to
            // rise from record to record.
            EXPECT_GT(offset, dataEnd);
            ASSERT_LE(offset + h.data.size(), bytes.size());
            EXPECT_TRUE(std::equal(h.data.begin(), h.data.end(), bytes.begin() + offset)) << i;
            dataEnd = offset;
            position += 18;
        } else {
            ASSERT_EQ(readU16(r), 4 + h.data.size()) << i;
            position += 4 + h.data.size();
        }
    }
    EXPECT_EQ(readU16(bytes.data() + 4), (position + 3) & ~3ull);
}

// Three long headers take 3 * 30004 = 90012 bytes, more than the 65535 that the 16-bit data offset
// can hold; two take 60008 and fit. Minor version 2 moves the long ones out when they do not fit,
// while minor version 0 makes finalize fail. A flagged header is stored as extended with either.
INSTANTIATE_TEST_SUITE_P(Cases, ExtendedHeaders,
                         ::testing::Values(ExtendedCase{"minor2_too_long_for_inline", 2, 3, 30000, false, true, true},
                                           ExtendedCase{"minor2_fits_inline", 2, 2, 30000, false, false, true},
                                           ExtendedCase{"minor2_fits_inline_with_flag", 2, 2, 30000, true, false, true},
                                           ExtendedCase{"minor0_flagged", 0, 1, 100, true, false, true},
                                           ExtendedCase{"minor0_too_long_refused", 0, 3, 30000, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VSEQWriter, CompressionLevels) {
    // The library version is passed in, so the answers for 10305 can be checked whatever library
    // is linked. There -5 becomes 0, and the flag that otherwise turns 7 into -10 leaves it at 7.
    unsigned now = ZSTD_versionNumber();
    EXPECT_EQ(V2ZSTDCompressionHandler::blockLevel(30, false, now), 2);
    EXPECT_EQ(V2ZSTDCompressionHandler::blockLevel(-99, false, now), 2);
    EXPECT_EQ(V2ZSTDCompressionHandler::blockLevel(-26, false, now), 2);
    EXPECT_EQ(V2ZSTDCompressionHandler::blockLevel(7, false, now), 7);
    EXPECT_EQ(V2ZSTDCompressionHandler::blockLevel(7, true, now), -10);
    EXPECT_EQ(V2ZSTDCompressionHandler::blockLevel(-5, false, 10305), 0);
    EXPECT_EQ(V2ZSTDCompressionHandler::blockLevel(7, true, 10305), 7);
    EXPECT_EQ(V2ZLIBCompressionHandler::blockLevel(12), 3);
    EXPECT_EQ(V2ZLIBCompressionHandler::blockLevel(-1), 3);
    EXPECT_EQ(V2ZLIBCompressionHandler::blockLevel(9), 9);
}

TEST(VSEQWriter, MemoryFileHoldsExactlyTheFileBytes) {
    TempDir dir;
    for (auto type : {VSEQFile::none, VSEQFile::zstd, VSEQFile::zlib}) {
        SampleSpec s = compressed(type, 300, 120, 2);
        s.headers = {textHeader("mf", "x.mp3", true), textHeader("sp", "y")};
        writeSample(s, dir.file("disk.vseq"));
        std::string disk = ReadWholeFile(dir.file("disk.vseq"));
        EXPECT_EQ(sampleBytes(s), std::vector<uint8_t>(disk.begin(), disk.end())) << type;
    }
}

TEST(VSEQWriter, LongerNameStartingLikeMemoryIsAFile) {
    TempDir dir;
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
    // The name is relative, so the test has to stand in the temporary directory while the file is
    // written and looked up. It goes back before the results are checked.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    auto file = writeSample(compressed(VSEQFile::none, 4, 2), "-memory-x");
    bool exists = access("-memory-x", F_OK) == 0;
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(exists);
    EXPECT_TRUE(file->memoryBytes.empty());
}

TEST(VSEQWriter, WriteFailureIsReportedByFinalize) {
    for (int version : {1, 2}) {
        for (auto type : {VSEQFile::none, VSEQFile::zstd}) {
            SampleSpec s = compressed(type, 5000, 300);
            s.version = version;
            bool finalized = true;
            // /dev/full opens like a file and refuses what is written to it, so creation works and
            // the error has to be carried along to finalize.
            ASSERT_TRUE(writeSample(s, "/dev/full", &finalized));
            EXPECT_FALSE(finalized) << version << " " << type;
        }
    }
    EXPECT_FALSE(VSEQFile::createVSEQFile("/nonexistent/dir/x.vseq", 2, VSEQFile::zstd, 0));
    EXPECT_FALSE(VSEQFile::createVSEQFile("-memory-", 3, VSEQFile::zstd, 0));
}

TEST(VSEQWriter, CompressedFileWithoutFramesGetsOneEmptyBlock) {
    bool finalized = false;
    auto file = writeSample(compressed(VSEQFile::zstd, 10, 0), "-memory-", &finalized);
    EXPECT_TRUE(finalized);
    const auto& bytes = file->memoryBytes;
    EXPECT_EQ(bytes.size(), readU16(bytes.data() + 4));
    // The first index entry is frame 0 with length 0, and the file ends where its header does.
    EXPECT_EQ(readU32(bytes.data() + 32), 0u);
    EXPECT_EQ(readU32(bytes.data() + 36), 0u);
}

TEST(VSEQWriter, UnknownCompressionTypeWritesUncompressed) {
    auto bytes = sampleBytes(compressed((VSEQFile::CompressionType)7, 10, 3));
    EXPECT_EQ(bytes[20], 0);
    EXPECT_EQ(bytes.size(), 32u + 30u);
}

} // namespace
