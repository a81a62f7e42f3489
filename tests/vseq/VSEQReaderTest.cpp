// Reading sequence files: round trips through the writer, the layouts written by hand, and damaged files.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <deque>

#ifdef __SANITIZE_ADDRESS__
// The sanitizer's allocator answers for malloc; g++ ships no header declaring it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "SequenceSamples.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "vseq/ByteOrder.h"
#include "vseq/V2Handler.h"

namespace {

using Ranges = VSEQFile::ChannelRanges;

// The buffer starts at zero, so channels the frame does not write come back as 0. A missing frame
// is recorded as a failure here, which keeps it apart from a frame that really reads as zeros.
// ASSERT cannot be used, as it returns without a value.
std::vector<uint8_t> readFrameBytes(VSEQFile& file, uint32_t frame, uint32_t channels) {
    std::vector<uint8_t> buffer(channels, 0);
    auto data = file.getFrame(frame);
    EXPECT_TRUE(data) << "frame " << frame;
    if (data) {
        EXPECT_TRUE(data->readFrame(buffer.data(), channels));
    }
    return buffer;
}

// What a sample frame looks like after reading: the pattern on stored channels, zero elsewhere.
std::vector<uint8_t> expectedFrame(const SampleSpec& spec, uint32_t frame) {
    std::vector<uint8_t> out(spec.channels, 0);
    // No sparse ranges means one range over the full width. patternByte is called without a seed,
    // so the result fits specs that leave seed and constant at their defaults.
    Ranges ranges = spec.sparse.empty() ? Ranges{{0, spec.channels}} : spec.sparse;
    for (const auto& r : ranges)
        for (uint32_t c = r.first; c < r.first + r.second && c < spec.channels; c++)
            out[c] = patternByte(frame, c);
    return out;
}

// Keeps the files of one test in a temporary directory. open saves its bytes under save's default
// name, so a second open in a test rewrites the file the first reader came from. Tests that need
// several readers of a large file save it once and pass the path to openVSEQFile.
class VSEQReader : public ::testing::Test {
protected:
    std::string save(const std::vector<uint8_t>& bytes, const std::string& name = "seq.vseq") {
        std::string path = dir.file(name);
        writeBytes(path, bytes);
        return path;
    }
    std::unique_ptr<VSEQFile> open(const std::vector<uint8_t>& bytes) { return VSEQFile::openVSEQFile(save(bytes)); }

    TempDir dir;
};

struct RoundTrip {
    const char* name;
    SampleSpec spec;
};

void PrintTo(const RoundTrip& r, std::ostream* os) {
    *os << r.name;
}

SampleSpec spec(int version, int minor, VSEQFile::CompressionType compression, uint32_t channels, uint32_t frames,
                Ranges sparse = {}, std::vector<VSEQFile::VariableHeader> headers = {}) {
    SampleSpec s;
    s.version = version;
    s.minor = minor;
    s.compression = compression;
    s.channels = channels;
    s.frames = frames;
    s.sparse = sparse;
    s.headers = headers;
    return s;
}

const RoundTrip ROUND_TRIPS[] = {
    {"v1", spec(1, 0, VSEQFile::none, 70, 25, {}, {textHeader("mf", "song.mp3")})},
    {"v2_none", spec(2, 0, VSEQFile::none, 70, 25, {}, {textHeader("mf", "song.mp3"), textHeader("sp", "x")})},
    {"v2_zstd", spec(2, 0, VSEQFile::zstd, 600, 400)},
    {"v2_zlib", spec(2, 0, VSEQFile::zlib, 600, 400)},
    // blocks longer than their raw frames: compression does not pay for so little data
    {"v2_zstd_tiny", spec(2, 0, VSEQFile::zstd, 40, 3)},
    {"v2_zlib_tiny", spec(2, 0, VSEQFile::zlib, 7, 2)},
    {"v2_zstd_large_index", spec(2, 1, VSEQFile::zstd, 3000, 300)},
    // frames wider than a zstd block: the block's buffer grows, and moves, while the block decodes
    {"v2_zstd_wide", spec(2, 0, VSEQFile::zstd, 70000, 60)},
    {"v2_none_sparse", spec(2, 0, VSEQFile::none, 400, 20, {{10, 5}, {300, 50}})},
    {"v2_zstd_sparse", spec(2, 0, VSEQFile::zstd, 400, 200, {{300, 50}, {10, 5}})},
    {"v2_zlib_sparse", spec(2, 0, VSEQFile::zlib, 400, 200, {{0, 1}, {399, 1}})},
    {"v2_extended_headers",
     spec(2, 2, VSEQFile::zlib, 64, 40, {},
          {textHeader("mf", "a.mp3", true), textHeader("FC", std::string(100, 'c')), textHeader("sp", "inline")})},
};

class VSEQRoundTrip : public VSEQReader, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(VSEQRoundTrip, EveryFrameReadsBackInAnyOrder) {
    const SampleSpec& s = GetParam().spec;
    bool finalized = false;
    std::string path = dir.file("rt.vseq");
    // The returned writer is a temporary, gone before the file is opened for reading. It is
    // non-null even when finalize failed, which is why finalized is checked as well.
    ASSERT_TRUE(writeSample(s, path, &finalized));
    ASSERT_TRUE(finalized);

    auto file = VSEQFile::openVSEQFile(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->majorVersion, s.version);
    EXPECT_EQ(file->minorVersion, s.minor);
    EXPECT_EQ(file->seqNumPeriods, s.frames);
    EXPECT_EQ(file->seqStepTime, s.stepTime);
    if (s.version == 2) {
        EXPECT_EQ(file->sequenceId, s.sequenceId);
    }
    ASSERT_EQ(file->headerRecords.size(), s.headers.size());
    for (size_t i = 0; i < s.headers.size(); i++) {
        EXPECT_EQ(std::string(file->headerRecords[i].code, 2), std::string(s.headers[i].code, 2));
        EXPECT_EQ(file->headerRecords[i].data, s.headers[i].data);
    }

    // forwards, then backwards across block boundaries, then a jump
    std::vector<uint32_t> order;
    for (uint32_t f = 0; f < s.frames; f++)
        order.push_back(f);
    // The comparison comes before the decrement, so the unsigned counter stops after frame 0
    // instead of wrapping: with 3 frames the body sees 2, 1, 0.
    for (uint32_t f = s.frames; f-- > 0;)
        order.push_back(f);
    order.push_back(s.frames / 2);
    for (uint32_t f : order)
        ASSERT_EQ(readFrameBytes(*file, f, s.channels), expectedFrame(s, f)) << "frame " << f;
    EXPECT_FALSE(file->getFrame(s.frames));
}

INSTANTIATE_TEST_SUITE_P(Layouts, VSEQRoundTrip, ::testing::ValuesIn(ROUND_TRIPS),
                         [](const auto& info) { return std::string(info.param.name); });

// The mf record stands second, so the lookup has to go by code and not by position. The expected
// name lacks the closing zero that textHeader stored, and a missing file gives an empty name.
TEST_F(VSEQReader, MediaFilenameComesFromTheFirstMfHeader) {
    SampleSpec s = spec(2, 0, VSEQFile::none, 8, 2, {}, {textHeader("sp", "x"), textHeader("mf", "show.mp4")});
    std::string path = save(sampleBytes(s));
    EXPECT_EQ(VSEQFile::getMediaFilename(path), "show.mp4");
    EXPECT_EQ(VSEQFile::getMediaFilename(dir.file("missing.vseq")), "");
}

TEST_F(VSEQReader, IdentifierPAndVReadAlikeAndOthersAreRejected) {
    auto bytes = sampleBytes(spec(2, 0, VSEQFile::zstd, 50, 30));
    // Both opens save to the same path, so the second rewrites the file behind the first reader.
    // The bytes differ in position 0 alone, so the frame data stays the same for both.
    auto p = open(bytes);
    bytes[0] = 'V';
    auto v = open(bytes);
    ASSERT_TRUE(p && v);
    for (uint32_t f = 0; f < 30; f++)
        EXPECT_EQ(readFrameBytes(*p, f, 50), readFrameBytes(*v, f, 50));

    for (auto bad : {std::make_pair(0, 'X'), std::make_pair(1, 'T'), std::make_pair(3, 'R')}) {
        auto broken = bytes;
        broken[bad.first] = (uint8_t)bad.second;
        EXPECT_FALSE(open(broken)) << bad.first;
    }
    EXPECT_FALSE(open({'P', 'S', 'E', 'Q', 0}));
}

TEST_F(VSEQReader, UnknownMajorVersionIsRejected) {
    auto bytes = sampleBytes(spec(2, 0, VSEQFile::none, 8, 2));
    bytes[7] = 3;
    EXPECT_FALSE(open(bytes));
}

TEST_F(VSEQReader, EffectSequenceLayout) {
    for (uint32_t startChannel : {0u, 1u}) {
        // A 20-byte header, three frames of 6 channels and 5 bytes left over. The frame count has
        // to follow from the size: (43 - 20) / 6 gives 3, and the incomplete fourth frame is not
        // counted.
        std::vector<uint8_t> bytes(20 + 3 * 6 + 5, 0);
        memcpy(bytes.data(), "ESEQ", 4);
        writeU32(bytes.data() + 8, 6);
        writeU32(bytes.data() + 12, startChannel);
        writeU32(bytes.data() + 16, 6);
        for (uint32_t i = 0; i < 3 * 6; i++)
            bytes[20 + i] = (uint8_t)(i + 1);
        auto file = open(bytes);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->seqNumPeriods, 3u);
        EXPECT_EQ(file->seqStepTime, 50u);
        EXPECT_EQ(file->seqChanDataOffset, 20u);
        std::vector<uint8_t> frame1 = readFrameBytes(*file, 1, 8);
        EXPECT_EQ(frame1, (std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 0, 0}));
        EXPECT_FALSE(file->getFrame(3));
    }
}

TEST_F(VSEQReader, UncompressedReadsOnlyThePreparedRanges) {
    auto file = open(sampleBytes(spec(2, 0, VSEQFile::none, 100, 4)));
    ASSERT_TRUE(file);
    // The second range lies beyond the file's 100 channels and has to drop out, which leaves 10
    // bytes to read per frame.
    file->prepareRead({{0, 10}, {5000, 10}}, 0);
    auto* v2 = dynamic_cast<V2VSEQFile*>(file.get());
    EXPECT_EQ(v2->frameReadBytes, 10u);
    // Filled with 0xEE instead of zero, so a channel that was written with 0 can be told from one
    // left alone.
    std::vector<uint8_t> buffer(100, 0xEE);
    ASSERT_TRUE(file->getFrame(2)->readFrame(buffer.data(), 100));
    for (uint32_t c = 0; c < 100; c++)
        EXPECT_EQ(buffer[c], c < 10 ? patternByte(2, c) : 0xEE) << c;
}

TEST_F(VSEQReader, UncompressedFileCutShortHoldsOnlyItsWholeFrames) {
    for (int version : {1, 2}) {
        SampleSpec s = spec(version, 0, VSEQFile::none, 100, 10);
        auto bytes = sampleBytes(s);
        // The header still counts 10 frames, but 750 of their 1000 bytes are left. 750 / 100 gives
        // 7, and the reader has to lower its count to that.
        bytes.resize(bytes.size() - 250); // frames 0..6 whole, frame 7 half
        auto file = open(bytes);
        ASSERT_TRUE(file) << version;
        EXPECT_EQ(file->seqNumPeriods, 7u) << version;
        EXPECT_EQ(readFrameBytes(*file, 6, 100), expectedFrame(s, 6)) << version;
        EXPECT_FALSE(file->getFrame(7)) << version;
    }
}

TEST_F(VSEQReader, ReadFrameStopsAtMaxChannels) {
    std::vector<uint8_t> buffer(700, 0);
    // Stored channels 500 to 519 meet a limit of 512, so 500 to 511 are written, which is 12. The
    // buffer is larger than the limit, so bytes written past it would show in the count.
    UncompressedFrameData cut(0, 20, {{500, 20}});
    memset(cut.data.data(), 9, 20);
    EXPECT_TRUE(cut.readFrame(buffer.data(), 512));
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 9), 12);

    UncompressedFrameData outside(0, 20, {{600, 20}});
    memset(outside.data.data(), 5, 20);
    EXPECT_TRUE(outside.readFrame(buffer.data(), 512));
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 5), 0);

    // The ranges need 2 + 5 bytes and the frame has 4, so readFrame has to refuse instead of
    // reading past its data.
    UncompressedFrameData shortData(0, 4, {{0, 2}, {10, 5}});
    EXPECT_FALSE(shortData.readFrame(buffer.data(), 512));
}

TEST_F(VSEQReader, SparseFileSpreadsFramesOverItsRanges) {
    SampleSpec s = spec(2, 0, VSEQFile::none, 2000, 3, {{100, 3}, {1000, 2}});
    auto file = open(sampleBytes(s));
    ASSERT_TRUE(file);
    // seqChannelCount is the number of stored channels, 3 + 2, while getMaxChannel is the end of
    // the highest range, 1000 + 2. A buffer indexed by channel needs the second number.
    EXPECT_EQ(file->seqChannelCount, 5u);
    EXPECT_EQ(file->getMaxChannel(), 1002u);
    file->prepareRead({{0, 10}}, 0); // ignored for a sparse file
    std::vector<uint8_t> buffer(2000, 0);
    ASSERT_TRUE(file->getFrame(1)->readFrame(buffer.data(), 2000));
    std::vector<uint8_t> expected(2000, 0);
    for (uint32_t c : {100u, 101u, 102u, 1000u, 1001u})
        expected[c] = patternByte(1, c);
    EXPECT_EQ(buffer, expected);
}

TEST_F(VSEQReader, ZstdDecodesOnlyAsFarAsAsked) {
    auto file = open(sampleBytes(spec(2, 0, VSEQFile::zstd, 4000, 100)));
    ASSERT_TRUE(file);
    auto* handler = dynamic_cast<V2CompressedHandler*>(dynamic_cast<V2VSEQFile&>(*file).compressionHandler.get());
    ASSERT_TRUE(handler);
    // blockFramesDone counts the frames decoded from the start of the current block. Reading frame
    // f of the first block has to raise it to f + 1 and no further.
    for (uint32_t f = 0; f < 3; f++) {
        readFrameBytes(*file, f, 4000);
        EXPECT_EQ(handler->blockFramesDone, f + 1);
    }
    readFrameBytes(*file, 5, 4000);
    EXPECT_EQ(handler->blockFramesDone, 6u);
    // Frame 3 was skipped by the jump to 5 but decoded on the way, so it comes from what the block
    // already holds and the count stays at 6.
    EXPECT_EQ(readFrameBytes(*file, 3, 4000), expectedFrame(spec(2, 0, VSEQFile::zstd, 4000, 100), 3));
    EXPECT_EQ(handler->blockFramesDone, 6u);
}

TEST_F(VSEQReader, ZeroLengthIndexEntriesAreSkipped) {
    SampleSpec s = spec(2, 0, VSEQFile::zstd, 512, 1000);
    auto bytes = sampleBytes(s);
    ASSERT_EQ(bytes[21], 10); // 8 blocks written, 10 reserved
    // move entries 3..7 one slot up and leave a zero entry at 3
    memmove(bytes.data() + 32 + 8 * 4, bytes.data() + 32 + 8 * 3, 8 * 5);
    // An entry is 8 bytes, first frame and then length. A block's position is the sum of the
    // lengths before it, so an entry of length 0 shifts none of the blocks behind it.
    memset(bytes.data() + 32 + 8 * 3, 0, 8);
    auto file = open(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(dynamic_cast<V2VSEQFile&>(*file).blockIndex.size(), 9u); // 8 blocks and the closing entry
    for (uint32_t f : {0u, 151u, 152u, 300u, 436u, 999u})
        EXPECT_EQ(readFrameBytes(*file, f, 512), expectedFrame(s, f)) << f;
}

TEST_F(VSEQReader, SlowStorageWarningOnlyForBlocksFarFromTheStart) {
    SampleSpec s = spec(2, 1, VSEQFile::zstd, 4000, 3000);
    std::string path = save(sampleBytes(s));
    const std::string warning = "VSEQ Data Block not available - Likely slow storage";
    auto warned = [&] {
        auto list = WarningHolder::GetWarnings();
        return std::find(list.begin(), list.end(), warning) != list.end();
    };
    // The warning list is shared by the whole process, so the text is removed before the first
    // check and again at the end to keep it from other tests.
    WarningHolder::RemoveWarning(warning);

    auto fromStart = VSEQFile::openVSEQFile(path);
    fromStart->prepareRead({{0, 4000}}, 0);
    EXPECT_EQ(readFrameBytes(*fromStart, 2999, 4000), expectedFrame(s, 2999));
    EXPECT_FALSE(warned());

    auto fromMiddle = VSEQFile::openVSEQFile(path);
    const auto& index = dynamic_cast<V2VSEQFile&>(*fromMiddle).blockIndex;
    ASSERT_GT(index.size(), 21u);
    // Playing starts at block 10 here. Block 13 is near enough to be read without a warning and
    // block 20 is not, but its frame still has to read back right.
    fromMiddle->prepareRead({{0, 4000}}, index[10].first);
    readFrameBytes(*fromMiddle, index[10].first, 4000);
    readFrameBytes(*fromMiddle, index[13].first, 4000);
    EXPECT_FALSE(warned());
    // nothing asked for block 20 before it is needed
    EXPECT_EQ(readFrameBytes(*fromMiddle, index[20].first, 4000), expectedFrame(s, index[20].first));
    EXPECT_TRUE(warned());
    WarningHolder::RemoveWarning(warning);
}

// Builds a version-1 header with the given variable-header bytes after the fixed part.
std::vector<uint8_t> v1WithRecords(const std::vector<uint8_t>& records, uint32_t channels = 4, uint32_t frames = 1) {
    // Rounds the length up to a multiple of four: 16 bytes of records give 28 + 16 = 44, while 9
    // bytes would give 37 and become 40. The gap is left zero, as are the frames.
    uint32_t length = (uint32_t)((28 + records.size() + 3) & ~3u);
    uint8_t fixed[28] = {'P', 'S', 'E', 'Q'};
    writeU16(fixed + 4, (uint16_t)length);
    fixed[7] = 1;
    writeU16(fixed + 8, 28);
    writeU32(fixed + 10, channels);
    writeU32(fixed + 14, frames);
    fixed[18] = 25;
    std::vector<uint8_t> bytes(length + channels * frames, 0);
    std::copy(std::begin(fixed), std::end(fixed), bytes.begin());
    std::copy(records.begin(), records.end(), bytes.begin() + sizeof(fixed));
    return bytes;
}

TEST_F(VSEQReader, VariableHeaderReachingBeyondTheHeaderStopsParsing) {
    // A record's length counts its own 4 leading bytes, so 9 means 5 data bytes. The second record
    // starts at 28 + 9 = 37 and would end at 77, beyond the header's 44 bytes. It is dropped,
    // while the file still opens and the record before it is kept.
    std::vector<uint8_t> records = {9,  0, 'm', 'f', 'a', '.', 'm', 'p', 0, // complete
                                    40, 0, 'F', 'C', 1,   2,   3};          // claims 36 data bytes
    auto file = open(v1WithRecords(records));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->headerRecords.size(), 1u);
    EXPECT_EQ(file->getMediaFilename(), "a.mp");
}

TEST_F(VSEQReader, UnterminatedMediaNameIsKeptWhole) {
    auto file = open(v1WithRecords({8, 0, 'm', 'f', 's', 'o', 'n', 'g'}));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getMediaFilename(), "song");
}

TEST_F(VSEQReader, ExtendedRecordOutsideTheFileIsDropped) {
    SampleSpec s = spec(2, 2, VSEQFile::none, 8, 2, {}, {textHeader("mf", "far.mp3", true), textHeader("sp", "x")});
    auto bytes = sampleBytes(s);
    uint32_t recordStart = readU16(bytes.data() + 8);
    ASSERT_EQ(bytes[recordStart + 2], 'E');
    writeU64(bytes.data() + recordStart + 6, bytes.size() - 3); // 8 data bytes from 3 before the end
    auto file = open(bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->headerRecords.size(), 1u);
    EXPECT_EQ(file->headerRecords[0].code[0], 's');

    // The offset is 2^64 - 3, and adding 8 gives 5, which would pass a plain check of the sum
    // against the file size.
    writeU64(bytes.data() + recordStart + 6, ~0ull - 2); // offset + length wraps around
    file = open(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->headerRecords.size(), 1u);
}

TEST_F(VSEQReader, CountsThatCannotBeUsedAreRefused) {
    auto v1 = sampleBytes(spec(1, 0, VSEQFile::none, 8, 2));
    auto v2 = sampleBytes(spec(2, 0, VSEQFile::zstd, 8, 30));
    // Each case overwrites a single field in its own copy of a valid file, so the refusal comes
    // from that field.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t at;
        uint32_t value;
        int width;
    } cases[] = {
        {"v1 no channels", v1, 10, 0, 4},
        {"v2 no channels", v2, 10, 0, 4},
        {"v1 header below the fixed part", v1, 4, 20, 2},
        {"v2 index beyond the header", v2, 21, 200, 1},
        {"v2 ranges beyond the header", v2, 22, 255, 1},
        {"v1 frame larger than the file", v1, 10, 1000, 4},
        {"v2 frame larger than the data can expand to", v2, 10, 0x7FFFFFFF, 4},
    };
    // 20 is less than the 28 fixed bytes of version 1. 200 index entries would take 1600 bytes and
    // 255 ranges 1530, both more than the header has.
    for (auto& c : cases) {
        writeLE(c.bytes.data() + c.at, c.value, c.width);
        EXPECT_FALSE(open(c.bytes)) << c.name;
    }
    std::vector<uint8_t> eseq(24, 0);
    memcpy(eseq.data(), "ESEQ", 4);
    EXPECT_FALSE(open(eseq));
}

TEST_F(VSEQReader, StepTimeZeroIsTakenAs50) {
    auto bytes = sampleBytes(spec(2, 0, VSEQFile::none, 8, 2));
    bytes[18] = 0;
    auto file = open(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->seqStepTime, 50u);
}

TEST_F(VSEQReader, BlockReachingBeyondTheFileEndsTheIndex) {
    SampleSpec s = spec(2, 0, VSEQFile::zstd, 512, 1000);
    auto bytes = sampleBytes(s);
    // The length field of entry 5 sits at 32 + 8 * 5 + 4 = 76. Frame 500 is in block 4, frames 436
    // to 577, the last block still in the index.
    writeU32(bytes.data() + 32 + 8 * 5 + 4, 0x7FFFFFFF);
    auto file = open(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(dynamic_cast<V2VSEQFile&>(*file).blockIndex.size(), 6u); // blocks 0..4 and the closing entry
    EXPECT_EQ(readFrameBytes(*file, 500, 512), expectedFrame(s, 500));
}

// A damaged block yields blank frames where its data is missing and leaves the other blocks alone.
class DamagedBlock : public VSEQReader, public ::testing::WithParamInterface<VSEQFile::CompressionType> {};

TEST_P(DamagedBlock, GarbledBlockReadsAsZeros) {
    SampleSpec s = spec(2, 0, GetParam(), 512, 1000);
    auto bytes = sampleBytes(s);
    // The blocks follow each other from the data offset in the header, so block 2 starts behind
    // the lengths of blocks 0 and 1. Four bytes of 0xA5 match neither a zstd nor a zlib stream
    // header.
    uint64_t offset = readU16(bytes.data() + 4);
    for (int i = 0; i < 2; i++)
        offset += readU32(bytes.data() + 32 + 8 * i + 4);
    memset(bytes.data() + offset, 0xA5, 4); // block 2 (frames 152..293) loses its stream header
    auto file = open(bytes);
    ASSERT_TRUE(file);
    // 151 and 294 are the direct neighbours of the damaged block and have to be untouched. The
    // damaged frames are still returned, just blank: readFrameBytes would fail on a missing one.
    EXPECT_EQ(readFrameBytes(*file, 151, 512), expectedFrame(s, 151));
    EXPECT_EQ(readFrameBytes(*file, 152, 512), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(readFrameBytes(*file, 293, 512), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(readFrameBytes(*file, 294, 512), expectedFrame(s, 294));
}

TEST_P(DamagedBlock, TruncatedLastBlockEndsInZeros) {
    SampleSpec s = spec(2, 0, GetParam(), 512, 1000);
    auto bytes = sampleBytes(s);
    // The 200 bytes come off the end of the last block, frames 862 to 999, so its stream stops
    // early. Frame 861 closes the block before it and is whole.
    bytes.resize(bytes.size() - 200);
    auto file = open(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(readFrameBytes(*file, 861, 512), expectedFrame(s, 861));
    EXPECT_EQ(readFrameBytes(*file, 999, 512), std::vector<uint8_t>(512, 0));
}

// A file whose header counts fewer frames than its last block holds: the block decodes to more than the index says,
// and the frames the header counts still read back.
TEST_P(DamagedBlock, LastBlockHoldingMoreFramesThanCountedStillReads) {
    SampleSpec s = spec(2, 0, GetParam(), 512, 1000);
    auto bytes = sampleBytes(s);
    // The last block starts at 862 and holds 138 frames, while a count of 990 leaves 128 for it.
    // Frame 989 is read first and then 900, so the second read goes backwards inside that block.
    uint32_t counted = 990;
    memcpy(bytes.data() + 14, &counted, sizeof(counted));
    auto file = open(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(readFrameBytes(*file, 989, 512), expectedFrame(s, 989));
    EXPECT_EQ(readFrameBytes(*file, 900, 512), expectedFrame(s, 900));
}

// Bytes the process holds allocated now.
int64_t allocatedBytes() {
#ifdef __SANITIZE_ADDRESS__
    return (int64_t)__sanitizer_get_current_allocated_bytes();
#else
    // Both fields are needed: uordblks covers memory in use on the heap, and hblkhd the large
    // requests that malloc maps separately, which blocks of this size can be.
    struct mallinfo2 info = mallinfo2();
    return (int64_t)(info.uordblks + info.hblkhd);
#endif
}

class ReadMemory : public VSEQReader, public ::testing::WithParamInterface<VSEQFile::CompressionType> {};

// Plays the file five times as the read-ahead does, holding the last 30 frames read. Those frames refer to at most
// four blocks; with the block being decoded, two spare buffers and the decoder's window the memory held stays
// under ten blocks each time, and all of it is given back when the file closes. A growing block copied for every
// frame used to keep five blocks alive per block held (twenty in all).
TEST_P(ReadMemory, PlayingAgainHoldsNoMoreThanTheFramesNeed) {
    SampleSpec s = spec(2, 0, GetParam(), 65536, 100);
    std::string path = save(sampleBytes(s));
    // 65536 channels times 10 frames make 655360 bytes per block. Thirty consecutive frames touch
    // four blocks at most: 5 to 34, for example, lie in blocks 0 to 3.
    const int64_t blockBytes = 10 * (int64_t)s.channels; // the writer's blocks of this file hold 10 frames each
    // Taken after the file is saved, so the sample's own bytes are not counted. It is the baseline
    // for all five plays, so memory kept from an earlier play shows in the later ones.
    const int64_t before = allocatedBytes();
    for (int play = 0; play < 5; play++) {
        int64_t peak = 0;
        {
            auto file = VSEQFile::openVSEQFile(path);
            ASSERT_TRUE(file);
            file->prepareRead({{0, s.channels}}, 0);
            std::deque<std::unique_ptr<VSEQFile::FrameData>> held;
            for (uint32_t f = 0; f < s.frames; f++) {
                held.push_back(file->getFrame(f));
                if (held.size() > 30)
                    held.pop_front();
                peak = std::max(peak, allocatedBytes() - before);
            }
            ASSERT_EQ(readFrameBytes(*file, 99, s.channels), expectedFrame(s, 99));
        }
        EXPECT_LT(peak, 10 * blockBytes) << "play " << play;
        // A quarter of a block leaves room for small allocations that outlive the play, but not
        // for a single kept block.
        EXPECT_LT(allocatedBytes() - before, blockBytes / 4) << "play " << play;
    }
}

INSTANTIATE_TEST_SUITE_P(Compressions, ReadMemory, ::testing::Values(VSEQFile::zstd, VSEQFile::zlib),
                         [](const auto& info) { return std::string(info.param == VSEQFile::zstd ? "zstd" : "zlib"); });

INSTANTIATE_TEST_SUITE_P(Compressions, DamagedBlock, ::testing::Values(VSEQFile::zstd, VSEQFile::zlib),
                         [](const auto& info) { return std::string(info.param == VSEQFile::zstd ? "zstd" : "zlib"); });

} // namespace
