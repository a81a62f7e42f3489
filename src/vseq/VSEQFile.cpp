/*
 * Opens, reads, creates and writes sequence files of versions 1 and 2 and of the 'E' layout, on a
 * file stream or, for writers, a memory buffer. Opening checks the header before an object is
 * built, since the constructors index and divide by its fields unchecked. For reading, prepareRead
 * fixes the channel ranges and readFrame fills a frame object, which later spreads its bytes over
 * the caller's channel buffer. A writer sets its fields, then calls writeHeader, addFrame for the
 * frames in order, and finalize; the first write error is kept and stops later writes. Version 2
 * leaves the storage of frames to its compression handler.
 */
#include "VSEQFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>

#include "ByteOrder.h"
#include "V2Handler.h"
#include "V2ZLIBCompressionHandler.h"
#include "V2ZSTDCompressionHandler.h"
#include "common.h"
#include "log.h"

namespace {

constexpr uint32_t V1_HEADER_SIZE = 28;
constexpr uint32_t V2_HEADER_SIZE = 32;
constexpr uint32_t ESEQ_HEADER_SIZE = 20;
// Length (2 bytes), 'ED' (2), code of the real record (2), file offset of its data (8) and size of
// that data (4).
constexpr uint32_t ED_RECORD_SIZE = 18;
// First frame of the block (4 bytes), then its stored length (4).
constexpr uint32_t BLOCK_ENTRY_SIZE = 8;
// Start channel and channel count, 3 bytes each, hence the MAX_U24 limit on both.
constexpr uint32_t RANGE_ENTRY_SIZE = 6;
// The header stores its own length in a 16-bit field.
constexpr uint64_t MAX_HEADER_LENGTH = 65535;
// The header stores the number of ranges in one byte.
constexpr uint32_t MAX_SPARSE_RANGES = 255;
constexpr uint32_t MAX_U24 = 0xFFFFFF;
constexpr uint32_t DEFAULT_STEP_TIME = 50;
constexpr uint64_t PRELOAD_AT_OPEN = 1048576;
// Neither block compressor expands data further: zstd stores a 128 KiB run in a 4-byte block.
constexpr uint64_t MAX_EXPANSION = 32768;
const char* const MEMORY_FILE = "-memory-";

// Adding 3 and clearing the two low bits rounds up: 42 becomes 44, and 44 stays 44.
uint64_t roundTo4(uint64_t v) {
    return (v + 3) & ~(uint64_t)3;
}

// 'P' and 'V' are read alike; 'E' selects the short effect-sequence header. commonHeader writes
// 'P'.
bool hasIdentifier(const uint8_t* p) {
    return (p[0] == 'P' || p[0] == 'V' || p[0] == 'E') && p[1] == 'S' && p[2] == 'E' && p[3] == 'Q';
}

// The count has 12 bits: the high nibble of byte 20 on top of byte 21. Bytes 0x12 and 0x34 give
// 0x134, or 308 blocks; the low nibble of byte 20 holds the compression type instead.
uint32_t blockCountField(const uint8_t* header) {
    return ((uint32_t)(header[20] >> 4) << 8) | header[21];
}

bool isCompressedType(uint8_t byte20) {
    uint8_t type = byte20 & 0x0F;
    return type == VSEQFile::zstd || type == VSEQFile::zlib;
}

// Everything read later relies on these: the file still holds the loaded header, which covers the fixed header and
// the tables it announces, there is at least one channel, and a frame of that many channels can come from the data
// the file holds.
bool headerIsUsable(const std::string& filename, bool eseq, int major, const std::vector<uint8_t>& h, uint64_t fileSize,
                    int level) {
    // Later code subtracts the header size from the file size in unsigned arithmetic, which would
    // wrap round if the file were the smaller one.
    if (fileSize < h.size()) {
        QLX_LOG_AT(level, QLXLogger::INSTANCE.Sequence, "Error opening VSEQ file (%s), it shrank while being opened\n",
                   filename.c_str());
        return false;
    }
    uint64_t needed = eseq ? ESEQ_HEADER_SIZE : (major == 1 ? V1_HEADER_SIZE : V2_HEADER_SIZE);
    // The size test comes first because the counts lie in bytes 20 to 22. Two blocks and one
    // range, for example, need 32 + 16 + 6 = 54 bytes of header.
    if (!eseq && major == 2 && h.size() >= needed)
        needed += (uint64_t)BLOCK_ENTRY_SIZE * blockCountField(h.data()) + (uint64_t)RANGE_ENTRY_SIZE * h[22];
    if (h.size() < needed) {
        QLX_LOG_AT(level, QLXLogger::INSTANCE.Sequence,
                   "Error opening VSEQ file (%s), header of %d bytes is shorter than the %d bytes it describes\n",
                   filename.c_str(), (int)h.size(), (int)needed);
        return false;
    }
    uint32_t channels = readU32(h.data() + (eseq ? 8 : 10));
    if (channels == 0) {
        QLX_LOG_AT(level, QLXLogger::INSTANCE.Sequence, "Error opening VSEQ file (%s), channel count is 0\n",
                   filename.c_str());
        return false;
    }
    // This layout has no frame count to check; the constructor works it out from the file size.
    if (eseq)
        return true;
    uint32_t frames = readU32(h.data() + 14);
    uint64_t dataBytes = fileSize - h.size();
    // With 100 bytes of data, an uncompressed frame can have at most 100 channels, and a
    // compressed one at most 3,276,800. This bounds the frame buffers that a broken channel count
    // could ask for.
    uint64_t holds = (major == 2 && isCompressedType(h[20])) ? dataBytes * MAX_EXPANSION : dataBytes;
    if (frames > 0 && channels > holds) {
        QLX_LOG_AT(level, QLXLogger::INSTANCE.Sequence,
                   "Error opening VSEQ file (%s), %u channels per frame cannot come from %llu bytes of data\n",
                   filename.c_str(), channels, (unsigned long long)dataBytes);
        return false;
    }
    return true;
}

// Returns 0 when the size cannot be had; headerIsUsable then rejects the file, either as shrunken
// or for an empty header.
uint64_t fileSizeOf(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? (uint64_t)st.st_size : 0;
}

// Ranges inside the channel count, cut to end there; total receives the kept channel count.
VSEQFile::ChannelRanges clipRanges(const VSEQFile::ChannelRanges& ranges, uint32_t channelCount, uint32_t& total) {
    VSEQFile::ChannelRanges kept;
    uint64_t sum = 0;
    for (const auto& r : ranges) {
        // Has to come before the subtraction below, which would wrap round for a start beyond the
        // count.
        if (r.first >= channelCount)
            continue;
        // With 100 channels, a range of 20 channels from 90 keeps the 10 channels 90 to 99.
        uint32_t count = std::min(r.second, channelCount - r.first);
        // Overlapping ranges can add up to more than the 32-bit total holds; the range that would
        // overflow it and those after it are dropped.
        if (sum + count > std::numeric_limits<uint32_t>::max())
            break;
        kept.emplace_back(r.first, count);
        sum += count;
    }
    total = (uint32_t)sum;
    return kept;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Opening and creating

std::unique_ptr<VSEQFile> VSEQFile::openVSEQFile(const std::string& filename, bool reportErrors) {
    int level = reportErrors ? LOG_ERR : LOG_DEBUG;
    auto dump = [reportErrors](const char* title, const void* data, int length) {
        if (reportErrors)
            HexDump(title, data, length, QLXLogger::INSTANCE.General);
    };
    // Closes the stream on each early return below, until release() hands it to the new object.
    std::unique_ptr<FILE, FileCloser> fp(fopen(filename.c_str(), "rb"));
    if (!fp) {
        QLX_LOG_AT(level, QLXLogger::INSTANCE.Sequence, "Error pre-reading VSEQ file (%s), fopen returned NULL\n",
                   filename.c_str());
        return nullptr;
    }
    // Eight bytes are enough for the identifier, the header length (bytes 4 and 5) and the version
    // (minor in byte 6, major in byte 7).
    uint8_t peek[8];
    size_t got = fread(peek, 1, sizeof(peek), fp.get());
    posix_fadvise(fileno(fp.get()), 0, 0, POSIX_FADV_SEQUENTIAL);
    posix_fadvise(fileno(fp.get()), 0, PRELOAD_AT_OPEN, POSIX_FADV_WILLNEED);
    if (got < sizeof(peek)) {
        QLX_LOG_AT(level, QLXLogger::INSTANCE.Sequence,
                   "Error pre-reading VSEQ file (%s) header, required %d bytes but read %d\n", filename.c_str(),
                   (int)sizeof(peek), (int)got);
        dump("File hader peek:", peek, (int)got);
        return nullptr;
    }
    if (!hasIdentifier(peek)) {
        QLX_LOG_AT(level, QLXLogger::INSTANCE.Sequence, "Error pre-reading VSEQ file (%s) header, invalid identifier\n",
                   filename.c_str());
        dump("File header peek:", peek, (int)sizeof(peek));
        return nullptr;
    }
    // An 'E' file is handled as version 2.0 with a fixed 20-byte header, as its bytes 4 to 7 are
    // not read as length and version.
    bool eseq = peek[0] == 'E';
    uint32_t headerLen = eseq ? ESEQ_HEADER_SIZE : readU16(peek + 4);
    int minor = eseq ? 0 : peek[6];
    int major = eseq ? 2 : peek[7];

    std::vector<uint8_t> header(headerLen);
    // Reads again from the start, so that offsets into the vector equal offsets in the file. An
    // announced length of 0 passes the read check and is turned down by headerIsUsable.
    fseeko(fp.get(), 0, SEEK_SET);
    got = fread(header.data(), 1, headerLen, fp.get());
    if (got < headerLen) {
        QLX_LOG_AT(level, QLXLogger::INSTANCE.Sequence,
                   "Error reading VSEQ file (%s) header, length is %d bytes but read %d\n", filename.c_str(),
                   (int)headerLen, (int)got);
        dump("File header:", header.data(), (int)got);
        return nullptr;
    }
    if (major != 1 && major != 2) {
        QLX_LOG_AT(level, QLXLogger::INSTANCE.Sequence, "Error opening VSEQ file (%s), unknown version %d.%d\n",
                   filename.c_str(), major, minor);
        dump("File header:", header.data(), (int)headerLen);
        return nullptr;
    }
    uint64_t fileSize = fileSizeOf(fp.get());
    // Has to pass before either constructor runs: they read the tables without bounds checks, and
    // for an 'E' file divide by the channel count.
    if (!headerIsUsable(filename, eseq, major, header, fileSize, level)) {
        dump("File header:", header.data(), (int)headerLen);
        return nullptr;
    }

    std::unique_ptr<VSEQFile> file;
    if (major == 1)
        file = std::make_unique<V1VSEQFile>(filename, fp.release(), header, fileSize);
    else
        file = std::make_unique<V2VSEQFile>(filename, fp.release(), header, fileSize);
    // Runs on the finished object because dumpInfo is virtual and the version 2 form asks the
    // compression handler, which its constructor makes last.
    file->dumpInfo(false);
    return file;
}

std::unique_ptr<VSEQFile> VSEQFile::createVSEQFile(const std::string& filename, int version, CompressionType type,
                                                   int level) {
    if (version != 1 && version != 2) {
        LogErr(QLXLogger::INSTANCE.Sequence, "Error creating VSEQ file (%s), unknown version %d\n", filename.c_str(),
               version);
        return nullptr;
    }
    // Stays null for the memory name, which makes the object write to memoryBytes. Any other name
    // is opened with "wb", which empties an existing file at once.
    FILE* fp = nullptr;
    if (filename != MEMORY_FILE) {
        fp = fopen(filename.c_str(), "wb");
        if (!fp) {
            LogErr(QLXLogger::INSTANCE.Sequence, "Error creating VSEQ file (%s): %s\n", filename.c_str(),
                   strerror(errno));
            return nullptr;
        }
    }
    if (version == 1)
        return std::make_unique<V1VSEQFile>(filename, fp);
    return std::make_unique<V2VSEQFile>(filename, fp, type, level);
}

std::string VSEQFile::getMediaFilename(const std::string& filename) {
    auto file = openVSEQFile(filename);
    return file ? file->getMediaFilename() : std::string();
}

std::string VSEQFile::getMediaFilename() const {
    for (const auto& h : headerRecords) {
        if (h.code[0] == 'm' && h.code[1] == 'f') {
            // Cuts the name at the first zero byte; data without one is taken whole, as find then
            // returns the end.
            auto end = std::find(h.data.begin(), h.data.end(), 0);
            return std::string(h.data.begin(), end);
        }
    }
    return std::string();
}

VSEQFile::VSEQFile(const std::string& filename, FILE* stream) : seqFilename(filename), fileStream(stream) {
    if (!stream)
        memoryBytes.reserve(1048576);
}

VSEQFile::VSEQFile(const std::string& filename, FILE* stream, const std::vector<uint8_t>& header, uint64_t fileSize)
    : seqFilename(filename), fileSizeAtOpen(fileSize), fileStream(stream) {
    if (header[0] == 'E') {
        seqChanDataOffset = ESEQ_HEADER_SIZE;
        majorVersion = 2;
        seqChannelCount = readU32(header.data() + 8);
        // A file of 1020 bytes with 100 channels holds (1020 - 20) / 100 = 10 frames. A partial
        // frame at the end is not counted.
        uint64_t frames = (fileSize - ESEQ_HEADER_SIZE) / seqChannelCount;
        seqNumPeriods = (uint32_t)std::min<uint64_t>(frames, std::numeric_limits<uint32_t>::max());
        return;
    }
    seqChanDataOffset = readU16(header.data() + 4);
    minorVersion = header[6];
    majorVersion = header[7];
    seqChannelCount = readU32(header.data() + 10);
    seqNumPeriods = readU32(header.data() + 14);
    seqStepTime = header[18];
    if (seqStepTime == 0) {
        LogWarn(QLXLogger::INSTANCE.Sequence, "VSEQ file (%s) has a step time of 0 ms, using %d ms\n", filename.c_str(),
                (int)DEFAULT_STEP_TIME);
        seqStepTime = DEFAULT_STEP_TIME;
    }
}

VSEQFile::~VSEQFile() = default;

// Frames are stored one after another: a header that announces more than the file holds (a copy cut short) would
// have every later frame read past the end.
void VSEQFile::limitFramesToFile() {
    // With 1000 bytes after the header and 300 channels this comes to 3 whole frames. It stays 0
    // if there are no channels or no data, which also keeps the division and the subtraction
    // valid. The frame count is only ever lowered.
    uint64_t held = 0;
    if (seqChannelCount && fileSizeAtOpen > seqChanDataOffset)
        held = (fileSizeAtOpen - seqChanDataOffset) / seqChannelCount;
    if (seqNumPeriods <= held)
        return;
    LogWarn(QLXLogger::INSTANCE.Sequence, "VSEQ file (%s) announces %u frames but holds %llu\n", seqFilename.c_str(),
            (unsigned)seqNumPeriods, (unsigned long long)held);
    seqNumPeriods = (uint32_t)held;
}

void VSEQFile::noteReadFailure(const std::string& message) {
    // Only the first failure is logged, so a damaged file does not fill the log during playback;
    // the flag stays set.
    if (readFailure)
        return;
    readFailure = true;
    LogErr(QLXLogger::INSTANCE.Sequence, seqFilename + ": " + message);
}

void VSEQFile::prepareRead(const ChannelRanges&, uint32_t) {}

void VSEQFile::enableMinorVersionFeatures(uint8_t) {}

void VSEQFile::initializeFromVSEQ(const VSEQFile& source) {
    // In a sparse source, seqChannelCount may count just the stored channels. getMaxChannel
    // reaches to the end of the highest range, so the copy is wide enough for a fully expanded
    // frame.
    seqChannelCount = source.getMaxChannel();
    seqNumPeriods = source.seqNumPeriods;
    seqStepTime = source.seqStepTime;
    headerRecords = source.headerRecords;
    sequenceId = source.sequenceId;
}

bool VSEQFile::finalize() {
    // fwrite may leave bytes in the stream's buffer, so an error such as a full disk can first
    // show up here. The stream stays open; the return value covers the errors of the whole
    // writing, not just this flush.
    if (fileStream && fflush(fileStream.get()) != 0)
        writeFailed("flush", errno);
    return !hasWriteError();
}

void VSEQFile::dumpInfo(bool indent) {
    const char* p = indent ? "    " : "";
    LogDebug(QLXLogger::INSTANCE.Sequence, "%sSequence File Information\n", p);
    LogDebug(QLXLogger::INSTANCE.Sequence, "%sseqFilename           : %s\n", p, seqFilename.c_str());
    LogDebug(QLXLogger::INSTANCE.Sequence, "%sseqVersion            : %d.%d\n", p, majorVersion, minorVersion);
    LogDebug(QLXLogger::INSTANCE.Sequence, "%sseqChanDataOffset     : %d\n", p, (int)seqChanDataOffset);
    LogDebug(QLXLogger::INSTANCE.Sequence, "%sseqChannelCount       : %d\n", p, (int)seqChannelCount);
    LogDebug(QLXLogger::INSTANCE.Sequence, "%sseqNumPeriods         : %d\n", p, (int)seqNumPeriods);
    LogDebug(QLXLogger::INSTANCE.Sequence, "%sseqStepTime           : %dms\n", p, (int)seqStepTime);
}

// ---------------------------------------------------------------------------------------------------------------
// Stream access: a file, or the memory buffer of a "-memory-" writer

int VSEQFile::seek(uint64_t offset, int whence) {
    if (fileStream)
        return fseeko(fileStream.get(), (off_t)offset, whence);
    // In memory, SEEK_END goes to the end and ignores the offset. A position beyond the end is
    // allowed: the next write grows the buffer up to it.
    if (whence == SEEK_SET)
        memoryPosition = offset;
    else if (whence == SEEK_CUR)
        memoryPosition += offset;
    else
        memoryPosition = memoryBytes.size();
    return 0;
}

uint64_t VSEQFile::tell() {
    return fileStream ? (uint64_t)ftello(fileStream.get()) : memoryPosition;
}

uint64_t VSEQFile::read(void* data, uint64_t length) {
    // The memory buffer is for writing only, so reading from it yields 0 bytes.
    return fileStream ? fread(data, 1, length, fileStream.get()) : 0;
}

uint64_t VSEQFile::write(const void* data, uint64_t length) {
    // After one failure nothing more is written, so bytes do not land at wrong places behind a
    // gap.
    if (hasWriteError())
        return 0;
    if (!fileStream) {
        // Grows just for the part past the end, so going back to overwrite earlier bytes keeps
        // what follows them. A gap left by a seek past the end is filled with zeros by resize.
        if (memoryPosition + length > memoryBytes.size())
            memoryBytes.resize(memoryPosition + length);
        if (length)
            memcpy(memoryBytes.data() + memoryPosition, data, length);
        memoryPosition += length;
        return length;
    }
    uint64_t written = fwrite(data, 1, length, fileStream.get());
    if (written < length)
        writeFailed("write", errno);
    return written;
}

bool VSEQFile::seekForWrite(uint64_t offset) {
    if (seek(offset, SEEK_SET) == 0)
        return true;
    writeFailed("seek", errno);
    return false;
}

void VSEQFile::writeFailed(const std::string& what, int error) {
    if (hasWriteError())
        return;
    // An errno of 0 is stored as EIO, so that a failure without a system error still counts as
    // one.
    writeError = error ? error : EIO;
    LogErr(QLXLogger::INSTANCE.Sequence, "Error writing VSEQ file (%s): %s: %s\n", seqFilename.c_str(), what.c_str(),
           strerror(writeError));
}

void VSEQFile::preload(uint64_t offset, uint64_t size) {
    if (!fileStream)
        return;
    // This is a hint to the kernel to start fetching the bytes; a failure costs speed, not data,
    // so it is logged and does not mark the file as failed.
    if (posix_fadvise(fileno(fileStream.get()), (off_t)offset, (off_t)size, POSIX_FADV_WILLNEED) != 0)
        LogErr(QLXLogger::INSTANCE.Sequence, "Could not advise kernel %d  size: %d\n", (int)offset, (int)size);
}

VSEQFile::ReadResult VSEQFile::readSpans(uint64_t frameStart, const ChannelRanges& spans, uint8_t* out,
                                         uint64_t& bytesRead) {
    bytesRead = 0;
    // Spans lie at their channel offsets in the file but back to back in out, which must hold the
    // sum of their counts. Spans 0+10 and 100+5 put file bytes 100 to 104 of the frame at out[10]
    // to out[14]. On a failure, bytesRead tells how much of out is valid, counted from its start.
    for (const auto& s : spans) {
        if (seek(frameStart + s.first, SEEK_SET) != 0)
            return ReadResult::seekFailed;
        uint64_t got = read(out, s.second);
        bytesRead += got;
        if (got < s.second)
            return ReadResult::shortRead;
        out += s.second;
    }
    return ReadResult::ok;
}

VSEQFile::ReadResult VSEQFile::readStoredFrame(uint32_t frame, uint64_t frameStart, const ChannelRanges& spans,
                                               UncompressedFrameData& into, uint64_t& bytesRead) {
    uint64_t size = 0;
    for (const auto& s : spans)
        size += s.second;
    into.holdBytes(frame, (uint32_t)size, frameRanges);
    ReadResult result = readSpans(frameStart, spans, into.data.data(), bytesRead);
    // A reused buffer still holds an older frame: what could not be read must not show it.
    memset(into.data.data() + bytesRead, 0, size - bytesRead);
    return result;
}

std::unique_ptr<VSEQFile::FrameData> VSEQFile::getFrame(uint32_t frame) {
    auto data = std::make_unique<UncompressedFrameData>();
    if (!readFrame(frame, *data))
        return nullptr;
    return data;
}

// ---------------------------------------------------------------------------------------------------------------
// Variable headers

void VSEQFile::parseVariableHeaders(const std::vector<uint8_t>& header, uint64_t position) {
    const uint64_t length = header.size();
    // Stops once four or fewer bytes are left, which takes in the up to three bytes of padding
    // that roundTo4 adds when a header is written.
    while (position + 4 < length) {
        const uint8_t* record = header.data() + position;
        uint32_t recordLength = readU16(record);
        char c0 = (char)record[2];
        char c1 = (char)record[3];
        // The length counts the record's own 4 leading bytes, so up to 4 means no data. Stepping
        // on by 4 even for a length of 0 keeps the loop from standing still.
        if (recordLength <= 4) {
            LogInfo(QLXLogger::INSTANCE.Sequence, "VariableHeader has 0 length data: %c%c\n", c0, c1);
            headerRecords.emplace_back(c0, c1, std::vector<uint8_t>());
            position += 4;
            continue;
        }
        // An 'ED' record is stepped over by its fixed 18 bytes, whatever its length field says,
        // because its data lies elsewhere.
        bool extended = c0 == 'E' && c1 == 'D';
        uint64_t end = position + (extended ? ED_RECORD_SIZE : recordLength);
        // The start of the next record depends on this one's length, so with a bad length the
        // remaining records cannot be found and parsing ends. Those already read are kept.
        if (end > length) {
            LogErr(QLXLogger::INSTANCE.Sequence,
                   "VariableHeader '%c%c' has out of bounds data length: %d bytes, max length: %d bytes\n", c0, c1,
                   (int)(position + 4 + recordLength), (int)length);
            return;
        }
        if (extended)
            readExtendedHeader(record);
        else
            readInlineHeader(record, recordLength);
        position = end;
    }
}

void VSEQFile::readInlineHeader(const uint8_t* record, uint32_t recordLength) {
    char c0 = (char)record[2];
    char c1 = (char)record[3];
    // The caller passes just records longer than 4 bytes, so data is not empty and data.back()
    // below is valid. A missing terminator or an unknown code is logged, but the record is kept.
    std::vector<uint8_t> data(record + 4, record + recordLength);
    bool text = (c0 == 'm' && c1 == 'f') || (c0 == 's' && c1 == 'p');
    bool frameEvents = (c0 == 'F' && c1 == 'C') || (c0 == 'F' && c1 == 'E');
    if (text && data.back() != 0)
        LogErr(QLXLogger::INSTANCE.Sequence, "VariableHeader %c%c data is not NULL terminated!\n", c0, c1);
    else if (!text && !frameEvents)
        LogDebug(QLXLogger::INSTANCE.Sequence, "Unrecognized VariableHeader code: %c%c, length: %d bytes\n", c0, c1,
                 (int)recordLength);
    LogDebug(QLXLogger::INSTANCE.Sequence, "Read VariableHeader: %c%c, length: %d bytes\n", c0, c1, (int)recordLength);
    headerRecords.emplace_back(c0, c1, std::move(data));
}

// The data lies elsewhere in the file; a record pointing outside the file is dropped.
void VSEQFile::readExtendedHeader(const uint8_t* record) {
    char c0 = (char)record[4];
    char c1 = (char)record[5];
    uint64_t offset = readU64(record + 6);
    uint32_t length = readU32(record + 14);
    // Comparing with what is left after offset avoids a sum that could overflow. In a file of 1000
    // bytes, 200 bytes at offset 900 fail because only 100 are left. Passing this also limits the
    // allocation below to the file's size.
    if (offset > fileSizeAtOpen || length > fileSizeAtOpen - offset) {
        LogErr(QLXLogger::INSTANCE.Sequence,
               "VariableHeader '%c%c' data at offset %llu, %u bytes, lies beyond the end of the file (%llu)\n", c0, c1,
               (unsigned long long)offset, length, (unsigned long long)fileSizeAtOpen);
        return;
    }
    std::vector<uint8_t> data(length);
    // The stream position is put back afterwards, so reading this data has no effect on the
    // position the caller sees.
    uint64_t here = tell();
    uint64_t got = seek(offset, SEEK_SET) == 0 ? read(data.data(), length) : 0;
    seek(here, SEEK_SET);
    if (got < length) {
        LogErr(QLXLogger::INSTANCE.Sequence, "VariableHeader '%c%c' data: needed %u bytes but read %llu\n", c0, c1,
               length, (unsigned long long)got);
        return;
    }
    headerRecords.emplace_back(c0, c1, std::move(data), true);
}

// ---------------------------------------------------------------------------------------------------------------
// Writing helpers shared by both versions

std::vector<uint8_t> VSEQFile::commonHeader(uint32_t length) const {
    // The fields go into a full 32-byte buffer first, so the same code serves the 28-byte version
    // 1 header; the copy below takes no more than length bytes. Everything not set here is zero,
    // including the tables and the padding. The caller must have passed length through headerFits,
    // as it is stored in 16 bits.
    uint8_t fixed[V2_HEADER_SIZE] = {};
    memcpy(fixed, "PSEQ", 4);
    writeU16(fixed + 4, (uint16_t)length);
    fixed[6] = (uint8_t)minorVersion;
    fixed[7] = (uint8_t)majorVersion;
    writeU32(fixed + 10, seqChannelCount);
    writeU32(fixed + 14, seqNumPeriods);
    fixed[18] = (uint8_t)seqStepTime;
    std::vector<uint8_t> h(length, 0);
    std::copy_n(fixed, std::min<uint32_t>(length, V2_HEADER_SIZE), h.begin());
    return h;
}

bool VSEQFile::headerFits(uint64_t length) {
    if (length <= MAX_HEADER_LENGTH)
        return true;
    // Recording this as a write error makes the later addFrame and finalize calls fail too,
    // although writeHeader itself returns nothing.
    writeFailed("header of " + std::to_string(length) + " bytes is larger than the 65535 bytes a file can hold",
                EOVERFLOW);
    return false;
}

uint32_t VSEQFile::writeInlineRecord(uint8_t* at, const VariableHeader& h) {
    // Includes the 4 leading bytes, so 5 bytes of data give 9. The caller has already sized the
    // header for all records, and a header that passed headerFits cannot contain a record too long
    // for the 16-bit field.
    uint32_t length = 4 + (uint32_t)h.data.size();
    writeU16(at, (uint16_t)length);
    at[2] = (uint8_t)h.code[0];
    at[3] = (uint8_t)h.code[1];
    if (!h.data.empty())
        memcpy(at + 4, h.data.data(), h.data.size());
    return length;
}

// ---------------------------------------------------------------------------------------------------------------
// Frames

UncompressedFrameData::UncompressedFrameData(uint32_t f, uint32_t s, const VSEQFile::ChannelRanges& r)
    : FrameData(f), data(s, 0), ranges(std::make_shared<const VSEQFile::ChannelRanges>(r)) {}

// Makes the frame own its bytes. Dropping the block reference matters as well: a decoded buffer
// can be reused only when no frame refers to it. The resized data may still hold bytes of an older
// frame, so the caller has to fill or clear all of it.
void UncompressedFrameData::holdBytes(uint32_t f, uint32_t size,
                                      const std::shared_ptr<const VSEQFile::ChannelRanges>& r) {
    frame = f;
    ranges = r;
    isView = false;
    block.reset();
    data.resize(size);
}

// Makes the frame refer to bytes in a decoded block without copying them. The shared pointer keeps
// the block alive while the frame uses it, so the block's bytes at this place must not change
// meanwhile.
void UncompressedFrameData::viewBlock(uint32_t f, const std::shared_ptr<const std::vector<uint8_t>>& b, uint64_t offset,
                                      uint64_t bytes, bool isPacked,
                                      const std::shared_ptr<const VSEQFile::ChannelRanges>& r) {
    frame = f;
    ranges = r;
    isView = true;
    // With no bytes to show, the block is let go, and readView then delivers zeros.
    block = bytes ? b : nullptr;
    blockOffset = offset;
    blockBytes = bytes;
    packed = isPacked;
}

// Bytes beyond what the block delivered read as zeros.
bool UncompressedFrameData::readView(uint8_t* buffer, uint32_t maxChannels) const {
    const uint8_t* source = block ? block->data() + blockOffset : nullptr;
    uint64_t position = 0;
    for (const auto& r : *ranges) {
        // A packed frame stores its ranges back to back; otherwise the bytes lie at their channel
        // numbers. For ranges 0+10 and 100+5 the second starts at byte 10 when packed and at byte
        // 100 when not.
        uint64_t at = packed ? position : r.first;
        // Advanced before a range can be skipped, because the skipped range still takes up room in
        // a packed frame.
        position += r.second;
        if (r.first >= maxChannels)
            continue;
        uint64_t count = std::min<uint64_t>(r.second, maxChannels - r.first);
        // If the block delivered 12 bytes of the packed frame above, the second range wants 5
        // bytes from 10 on, gets 2, and the memset fills the other 3.
        uint64_t have = at < blockBytes ? std::min(count, blockBytes - at) : 0;
        if (have)
            memcpy(buffer + r.first, source + at, have);
        memset(buffer + r.first + have, 0, count - have);
    }
    return true;
}

bool UncompressedFrameData::readFrame(uint8_t* buffer, uint32_t maxChannels) {
    // There are no ranges until the frame has been filled, so an untouched frame object reports
    // failure.
    if (!ranges)
        return false;
    if (isView)
        return readView(buffer, maxChannels);
    if (data.empty())
        return false;
    uint64_t position = 0;
    for (const auto& r : *ranges) {
        // The data is shorter than its ranges claim. Ranges handled before this one are already in
        // the caller's buffer when false is returned.
        if (position + r.second > data.size())
            return false;
        // Channels outside the ranges are not written, so the caller's buffer keeps its old values
        // there. With maxChannels 102, a range 100+5 copies 2 bytes, while position still moves on
        // by 5 to the next range.
        if (r.first < maxChannels) {
            uint64_t count = std::min<uint64_t>(r.second, maxChannels - r.first);
            memcpy(buffer + r.first, data.data() + position, count);
        }
        position += r.second;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Version 1

V1VSEQFile::V1VSEQFile(const std::string& filename, FILE* stream) : VSEQFile(filename, stream) {
    majorVersion = 1;
    minorVersion = 0;
}

V1VSEQFile::V1VSEQFile(const std::string& filename, FILE* stream, const std::vector<uint8_t>& header, uint64_t fileSize)
    : VSEQFile(filename, stream, header, fileSize) {
    parseVariableHeaders(header, V1_HEADER_SIZE);
    // Needs the channel count and data offset that the base constructor has set.
    limitFramesToFile();
    // No sequence id is read from a version 1 header, so the file's modification time stands in
    // for it.
    struct stat st;
    if (fstat(fileno(stream), &st) == 0)
        sequenceId = (uint64_t)st.st_mtime;
}

void V1VSEQFile::prepareRead(const ChannelRanges& ranges, uint32_t startFrame) {
    readRanges = clipRanges(ranges, seqChannelCount, frameReadBytes);
    frameRanges = std::make_shared<const ChannelRanges>(readRanges);
    // The frame itself is thrown away; reading it brings its bytes into the system's cache. If no
    // requested range survived the clipping, this call also makes readFrame prepare again with the
    // whole frame. That ends there, since an opened file has at least one channel.
    getFrame(startFrame);
}

bool V1VSEQFile::readFrame(uint32_t frame, UncompressedFrameData& into) {
    if (readRanges.empty())
        prepareRead({{0, getMaxChannel()}}, frame);
    if (frame >= seqNumPeriods)
        return false;
    // Widened to 64 bits before multiplying, as large files pass 4 GiB. With data at 32 and 100
    // channels, frame 3 starts at 332.
    uint64_t start = seqChanDataOffset + (uint64_t)frame * seqChannelCount;
    uint64_t got = 0;
    switch (readStoredFrame(frame, start, readRanges, into, got)) {
    case ReadResult::seekFailed:
        noteReadFailure("Failed to seek to proper offset for channel data for frame " + std::to_string(frame) + "! " +
                        std::to_string(start) + "\n");
        break;
    case ReadResult::shortRead:
        noteReadFailure("Failed to read channel data for frame " + std::to_string(frame) + "!   Needed to read " +
                        std::to_string(frameReadBytes) + " but read " + std::to_string(got) + "\n");
        break;
    case ReadResult::ok:
        break;
    }
    // A failed read still counts as a frame, with zeros for the missing bytes and the failure
    // noted. False means that the frame number is past the end.
    return true;
}

void V1VSEQFile::writeHeader() {
    uint64_t records = 0;
    for (const auto& h : headerRecords)
        records += 4 + h.data.size();
    // One record with 10 bytes of data gives 28 + 14 = 42, rounded up to 44; the two bytes left
    // over stay zero.
    uint64_t length = roundTo4(V1_HEADER_SIZE + records);
    if (!headerFits(length))
        return;
    std::vector<uint8_t> header = commonHeader((uint32_t)length);
    writeU16(header.data() + 8, V1_HEADER_SIZE);
    header[24] = 1;
    header[25] = 2;
    uint32_t position = V1_HEADER_SIZE;
    for (const auto& h : headerRecords)
        position += writeInlineRecord(header.data() + position, h);
    // The frames follow directly after the header, because addFrame writes on from where this
    // write ends.
    seqChanDataOffset = length;
    write(header.data(), header.size());
    LogDebug(QLXLogger::INSTANCE.Sequence, "Setup for writing v1 VSEQ\n");
    dumpInfo(true);
}

void V1VSEQFile::addFrame(uint32_t, const uint8_t* data) {
    // The frame number is not used, so frames must come in order and without gaps. data has to
    // hold seqChannelCount bytes.
    write(data, seqChannelCount);
}

uint32_t V1VSEQFile::getMaxChannel() const {
    return seqChannelCount;
}

// ---------------------------------------------------------------------------------------------------------------
// Version 2 and the effect-sequence layout

V2VSEQFile::V2VSEQFile(const std::string& filename, FILE* stream, CompressionType type, int level)
    : VSEQFile(filename, stream), compressionType(type), compressionLevel(level) {
    majorVersion = 2;
    minorVersion = 0;
    createHandler();
}

V2VSEQFile::V2VSEQFile(const std::string& filename, FILE* stream, const std::vector<uint8_t>& header, uint64_t fileSize)
    : VSEQFile(filename, stream, header, fileSize) {
    if (minorVersion > 2)
        LogErr(QLXLogger::INSTANCE.Sequence, "Unknown minor version: %d.  VSEQ may not load properly.\n", minorVersion);
    if (header[0] == 'E') {
        // The start channel is stored counting from 1: a stored 5 means channel 4 here, and a
        // stored 0 is taken as channel 0 so that the subtraction does not wrap round.
        uint32_t start = readU32(header.data() + 12);
        sparseRanges.emplace_back(start ? start - 1 : 0, readU32(header.data() + 16));
    } else {
        uint8_t type = header[20] & 0x0F;
        if (type <= zlib)
            compressionType = (CompressionType)type;
        else
            LogErr(QLXLogger::INSTANCE.Sequence, "Unknown compression type: %d\n", (int)header[20]);
        // Only uncompressed frames have a fixed size in the file, so only their count can be
        // checked against its size. This comes before readBlockIndex, whose closing entry is made
        // from the frame count.
        if (compressionType == none)
            limitFramesToFile();
        readBlockIndex(header);
        // Steps over all the announced block entries, even if readBlockIndex gave up early,
        // because the ranges start after the whole table. headerIsUsable has made sure that both
        // tables lie inside the header.
        uint64_t position = V2_HEADER_SIZE + (uint64_t)BLOCK_ENTRY_SIZE * blockCountField(header.data());
        for (int i = 0; i < header[22]; i++, position += RANGE_ENTRY_SIZE)
            sparseRanges.emplace_back(readU24(header.data() + position), readU24(header.data() + position + 3));
        uint16_t expected = readU16(header.data() + 8);
        if (position != expected)
            LogErr(QLXLogger::INSTANCE.Sequence, "Read position (%d) does not match expected header size %d!\n",
                   (int)position, (int)expected);
        sequenceId = readU64(header.data() + 24);
        parseVariableHeaders(header, position);
    }
    // Comes last because the choice depends on the compression type found above, and the handler
    // works on this object's fields.
    createHandler();
}

V2VSEQFile::~V2VSEQFile() {
    // Stops the read-ahead thread before the stream and the fields it uses go away.
    compressionHandler.reset();
}

// Block offsets follow from the lengths; an entry reaching beyond the file ends the index there.
void V2VSEQFile::readBlockIndex(const std::vector<uint8_t>& header) {
    uint32_t count = blockCountField(header.data());
    uint64_t offset = seqChanDataOffset;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* entry = header.data() + V2_HEADER_SIZE + BLOCK_ENTRY_SIZE * i;
        uint32_t length = readU32(entry + 4);
        // offset starts at the end of the header and grows only by lengths that passed this test,
        // so it stays within the file and the subtraction cannot wrap round.
        if (length > fileSizeAtOpen - offset) {
            LogErr(QLXLogger::INSTANCE.Sequence,
                   "VSEQ file (%s) block %d of %u bytes at offset %llu lies beyond the end of the file\n",
                   seqFilename.c_str(), (int)i, length, (unsigned long long)offset);
            break;
        }
        // Entries of length 0 are slots that hold no block; they are left out, so indexes in
        // blockIndex can differ from those in the header.
        if (length) {
            blockIndex.emplace_back(readU32(entry), offset);
            offset += length;
        }
        if (i == 0)
            preload(seqChanDataOffset, length);
    }
    if (compressionType == none) {
        blockIndex.emplace_back(0, seqChanDataOffset);
    } else if (blockIndex.empty()) {
        LogErr(QLXLogger::INSTANCE.Sequence, "VSEQ file corrupt: did not load any block references from header.\n");
        blockIndex.emplace_back(0, seqChanDataOffset);
    }
    // The closing entry gives the last block an end: the file's size as offset, and a frame number
    // beyond all valid ones, such as 102 for 100 frames. The sum is made in 64 bits and capped, so
    // a huge frame count cannot wrap round to a small number.
    uint64_t closing = std::min<uint64_t>((uint64_t)seqNumPeriods + 2, std::numeric_limits<uint32_t>::max());
    blockIndex.emplace_back((uint32_t)closing, fileSizeAtOpen);
}

void V2VSEQFile::createHandler() {
    switch (compressionType) {
    case zstd:
        LogDebug(QLXLogger::INSTANCE.Sequence, "  Prepared to read/write a ZSTD compress vseq file.\n");
        compressionHandler = std::make_unique<V2ZSTDCompressionHandler>(this);
        break;
    case zlib:
        compressionHandler = std::make_unique<V2ZLIBCompressionHandler>(this);
        break;
    case none:
        compressionHandler = std::make_unique<V2NoneCompressionHandler>(this);
        break;
    default:
        LogDebug(QLXLogger::INSTANCE.Sequence, "Creating a default none compression handler. %d\n",
                 (int)compressionType);
        // Set to match the handler, so that other code asking for the type does not treat the data
        // as compressed.
        compressionType = none;
        compressionHandler = std::make_unique<V2NoneCompressionHandler>(this);
        break;
    }
}

void V2VSEQFile::prepareRead(const ChannelRanges& ranges, uint32_t startFrame) {
    // A sparse file holds just its own ranges, so the requested ones are ignored. They are not
    // clipped either: their starts are real channel numbers, while seqChannelCount is the number
    // of bytes stored per frame.
    if (!sparseRanges.empty()) {
        readRanges = sparseRanges;
        frameReadBytes = seqChannelCount;
    } else {
        readRanges = clipRanges(ranges, seqChannelCount, frameReadBytes);
        // If no requested range lies inside the file, the whole frame is read. It also keeps
        // readRanges from staying empty, which readFrame takes as not prepared.
        if (readRanges.empty()) {
            readRanges = {{0, getMaxChannel()}};
            frameReadBytes = getMaxChannel();
        }
    }
    // Frames share this list through the pointer. A new list is made each time instead of changing
    // the old one, so frames filled earlier keep the ranges that match their bytes.
    frameRanges = std::make_shared<const ChannelRanges>(readRanges);
    compressionHandler->prepareRead(startFrame);
}

bool V2VSEQFile::readFrame(uint32_t frame, UncompressedFrameData& into) {
    // A caller that did not prepare gets all channels, with reading set up to start at this frame.
    if (readRanges.empty())
        prepareRead({{0, getMaxChannel()}}, frame);
    if (frame >= seqNumPeriods)
        return false;
    // Exceptions, for instance from a failed allocation in the handler, end here and become a
    // frame that could not be read.
    try {
        return compressionHandler->readFrame(frame, into);
    } catch (const std::exception&) {
        LogErr(QLXLogger::INSTANCE.Sequence, "Error getting frame from handler %s.\n",
               compressionHandler->GetType().c_str());
        return false;
    }
}

void V2VSEQFile::enableMinorVersionFeatures(uint8_t minor) {
    minorVersion = minor;
    // Any minor version but 0 lets writeHeader reserve up to 4095 block entries instead of 255.
    // Minor version 2 also allows long records to move out of the header, see headerLength.
    largeBlockIndex = minor != 0;
}

// Keeps the ranges inside the channel count and makes the channel count the bytes they store.
bool V2VSEQFile::normalizeSparseRanges() {
    uint32_t total = 0;
    // Clips against the channel count of the full frame, which is replaced further down by the
    // number of stored channels. Ranges 0+100 and 500+50 in 1000 channels turn it into 150;
    // clipping again with 150 would drop the second range, so this belongs in a single writeHeader
    // call.
    ChannelRanges kept = clipRanges(sparseRanges, seqChannelCount, total);
    if (kept.size() > MAX_SPARSE_RANGES) {
        writeFailed(std::to_string(kept.size()) + " sparse ranges given, at most 255 can be stored", EINVAL);
        return false;
    }
    for (const auto& r : kept) {
        if (r.first > MAX_U24 || r.second > MAX_U24) {
            writeFailed("sparse range " + std::to_string(r.first) + "+" + std::to_string(r.second) +
                            " does not fit the 24-bit range fields",
                        EINVAL);
            return false;
        }
    }
    sparseRanges = kept;
    // If no range is left, the file is written as a plain one with full frames and the count stays
    // as it was.
    if (!sparseRanges.empty())
        seqChannelCount = total;
    return true;
}

bool V2VSEQFile::storedExtended(const VariableHeader& h, bool extendLongHeaders) {
    // Moving a record out pays off only when it is longer than the 18 bytes that replace it: 14
    // bytes of data take 18 inline and stay, 15 take 19 and move. Records marked as extended move
    // in any case.
    return h.extendedData || (extendLongHeaders && h.data.size() + 4 > ED_RECORD_SIZE);
}

uint64_t V2VSEQFile::headerLength(uint32_t variableHeadersStart, bool& extendLongHeaders) const {
    auto size = [&](bool extendLong) {
        uint64_t total = variableHeadersStart;
        for (const auto& h : headerRecords)
            total += storedExtended(h, extendLong) ? ED_RECORD_SIZE : 4 + h.data.size();
        return total;
    };
    uint64_t inlineSize = size(false);
    // All records are first counted inline, and long ones are moved out only if the header would
    // get too large. writeHeader must hand the same flag to storedExtended, or the records would
    // not match the length worked out here.
    extendLongHeaders = minorVersion >= 2 && inlineSize > MAX_HEADER_LENGTH - 1;
    return roundTo4(extendLongHeaders ? size(true) : inlineSize);
}

void V2VSEQFile::writeHeader() {
    // Has to come first, as it sets the channel count and the ranges that the rest of the header
    // is built from.
    if (!normalizeSparseRanges())
        return;
    // The limits are what 12 and 8 bits can count. The entries are only reserved here and stay
    // zero in the header written below.
    uint32_t blocks = compressionHandler->computeMaxBlocks(largeBlockIndex ? 4095 : 255);
    // With 10 blocks and 2 ranges, the ranges start at 32 + 80 = 112 and the variable headers at
    // 112 + 12 = 124.
    uint32_t rangesStart = V2_HEADER_SIZE + BLOCK_ENTRY_SIZE * blocks;
    uint32_t variableStart = rangesStart + RANGE_ENTRY_SIZE * (uint32_t)sparseRanges.size();
    bool extendLong = false;
    uint64_t length = headerLength(variableStart, extendLong);
    if (!headerFits(length))
        return;
    // An id of 0 counts as not set; one taken over by initializeFromVSEQ is kept.
    if (sequenceId == 0)
        sequenceId = (uint64_t)GetTime();

    std::vector<uint8_t> header = commonHeader((uint32_t)length);
    uint8_t* h = header.data();
    writeU16(h + 8, (uint16_t)variableStart);
    // The reverse of blockCountField: 300 blocks are 0x12C, so the high nibble of byte 20 gets 1
    // and byte 21 gets 0x2C.
    h[20] = (uint8_t)((compressionHandler->getCompressionType() & 0x0F) | ((blocks >> 8) << 4));
    h[21] = (uint8_t)(blocks & 0xFF);
    h[22] = (uint8_t)sparseRanges.size();
    writeU64(h + 24, sequenceId);
    uint32_t position = rangesStart;
    for (const auto& r : sparseRanges) {
        writeU24(h + position, r.first);
        writeU24(h + position + 3, r.second);
        position += RANGE_ENTRY_SIZE;
    }
    auto& offsets = compressionHandler->extendedOffsetPositions;
    // Gets exactly one entry per header record, in the same order, so that the two lists can be
    // walked together.
    offsets.clear();
    for (const auto& record : headerRecords) {
        if (storedExtended(record, extendLong)) {
            writeU16(h + position, ED_RECORD_SIZE);
            h[position + 2] = 'E';
            h[position + 3] = 'D';
            h[position + 4] = (uint8_t)record.code[0];
            h[position + 5] = (uint8_t)record.code[1];
            writeU32(h + position + 14, (uint32_t)record.data.size());
            // The 8-byte offset field starts 6 bytes into the record. It stays zero in this
            // header; its position is kept so that it can be filled in once the place of the data
            // is known.
            offsets.push_back(position + 6);
            position += ED_RECORD_SIZE;
        } else {
            offsets.push_back(0);
            position += writeInlineRecord(h + position, record);
        }
    }
    seqChanDataOffset = length;
    write(header.data(), header.size());
    LogDebug(QLXLogger::INSTANCE.Sequence, "Setup for writing v2 VSEQ\n");
    dumpInfo(true);
}

void V2VSEQFile::addFrame(uint32_t frame, const uint8_t* data) {
    compressionHandler->addFrame(frame, data);
}

bool V2VSEQFile::finalize() {
    // The handler goes first because it may still have output to write; the base class then
    // flushes the stream and reports whether any write failed.
    compressionHandler->finalize();
    return VSEQFile::finalize();
}

void V2VSEQFile::dumpInfo(bool indent) {
    VSEQFile::dumpInfo(indent);
    const char* p = indent ? "    " : "";
    LogDebug(QLXLogger::INSTANCE.Sequence, "%sSequence File Information\n", p);
    LogDebug(QLXLogger::INSTANCE.Sequence, "%scompressionType       : %d\n", p, (int)compressionType);
    LogDebug(QLXLogger::INSTANCE.Sequence, "%snumBlocks             : %d\n", p,
             (int)compressionHandler->computeMaxBlocks(255));
    LogDebug(QLXLogger::INSTANCE.Sequence, "%snumRanges             : %d\n", p, (int)sparseRanges.size());
}

uint32_t V2VSEQFile::getMaxChannel() const {
    // For a sparse file the stored count is not the highest channel: 150 stored channels with a
    // range 500+50 give 550. The ends are added in 64 bits and the result capped, so a range near
    // the 32-bit limit does not wrap round.
    uint64_t highest = seqChannelCount;
    for (const auto& r : sparseRanges)
        highest = std::max<uint64_t>(highest, (uint64_t)r.first + r.second);
    return (uint32_t)std::min<uint64_t>(highest, std::numeric_limits<uint32_t>::max());
}
