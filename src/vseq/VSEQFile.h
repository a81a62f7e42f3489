#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class V2Handler;
class UncompressedFrameData;

// A sequence file (".vseq", versions 1 and 2, and the effect-sequence layout ".eseq"), opened for reading or
// created for writing. Readers hand out frames in any order; writers take frames in order from 0.
class VSEQFile {
public:
    enum CompressionType : int {
        none = 0,
        zstd = 1,
        zlib = 2,
    };

    // (first channel from 0, channel count)
    using ChannelRange = std::pair<uint32_t, uint32_t>;
    using ChannelRanges = std::vector<ChannelRange>;

    class VariableHeader {
    public:
        VariableHeader() = default;
        VariableHeader(char c0, char c1, std::vector<uint8_t> d, bool extended = false)
            : code{c0, c1}, data(std::move(d)), extendedData(extended) {}

        char code[2] = {0, 0};
        std::vector<uint8_t> data;
        // Stored (or to be stored) as an 'ED' record with the data outside the header area.
        bool extendedData = false;
    };

    class FrameData {
    public:
        explicit FrameData(uint32_t f) : frame(f) {}
        virtual ~FrameData() = default;
        // Copies the frame's channels into buffer, each range at its own channel; nothing at or beyond maxChannels.
        virtual bool readFrame(uint8_t* buffer, uint32_t maxChannels) = 0;

        uint32_t frame;
    };

    // reportErrors false: why a file does not open is logged at debug level only, for callers that look at a file
    // ahead of its use (to measure it, to prepare it) and leave the report to the open that plays it.
    static std::unique_ptr<VSEQFile> openVSEQFile(const std::string& filename, bool reportErrors = true);
    // The name "-memory-" keeps the file in memoryBytes instead of on disk.
    static std::unique_ptr<VSEQFile> createVSEQFile(const std::string& filename, int version, CompressionType type,
                                                    int level);
    static std::string getMediaFilename(const std::string& filename);

    virtual ~VSEQFile();
    VSEQFile(const VSEQFile&) = delete;
    VSEQFile& operator=(const VSEQFile&) = delete;

    virtual void prepareRead(const ChannelRanges& ranges, uint32_t startFrame);
    // A new frame object holding the frame; null past the end.
    std::unique_ptr<FrameData> getFrame(uint32_t frame);
    // Fills a frame object that playback reuses from frame to frame: once its buffer has grown to the frame's size
    // nothing is allocated. False past the end (the object is then left as it was).
    virtual bool readFrame(uint32_t frame, UncompressedFrameData& into) = 0;
    virtual void enableMinorVersionFeatures(uint8_t minor);
    virtual void initializeFromVSEQ(const VSEQFile& source);
    virtual void writeHeader() = 0;
    virtual void addFrame(uint32_t frame, const uint8_t* data) = 0;
    // Completes a written file; false when any write failed on the way.
    virtual bool finalize();
    virtual void dumpInfo(bool indent);
    virtual uint32_t getMaxChannel() const = 0;

    std::string getMediaFilename() const;
    // True once a frame could not be read whole (the file was cut short, a read failed, a block did not decode):
    // the frames from there on cannot be trusted, and the caller decides whether to go on.
    bool readFailed() const { return readFailure; }

    std::string seqFilename;
    uint64_t sequenceId = 0;
    uint32_t seqNumPeriods = 0;
    uint32_t seqChannelCount = 0;
    uint32_t seqStepTime = 50;
    int majorVersion = 0;
    int minorVersion = 0;
    std::vector<VariableHeader> headerRecords;
    // The prepared read ranges, shared with every frame read so that a frame takes them without a copy.
    std::shared_ptr<const ChannelRanges> frameRanges;
    uint64_t fileSizeAtOpen = 0;
    uint64_t seqChanDataOffset = 0;

    struct FileCloser {
        void operator()(FILE* f) const { fclose(f); }
    };
    std::unique_ptr<FILE, FileCloser> fileStream;
    std::vector<uint8_t> memoryBytes;
    uint64_t memoryPosition = 0;

protected:
    // Writer: stream is null for an in-memory file.
    VSEQFile(const std::string& filename, FILE* stream);
    // Reader: header holds the bytes up to the channel data offset.
    VSEQFile(const std::string& filename, FILE* stream, const std::vector<uint8_t>& header, uint64_t fileSize);

    int seek(uint64_t offset, int whence);
    uint64_t tell();
    uint64_t read(void* data, uint64_t length);
    uint64_t write(const void* data, uint64_t length);
    void preload(uint64_t offset, uint64_t size);
    void parseVariableHeaders(const std::vector<uint8_t>& header, uint64_t position);
    // Uncompressed layouts: the frame count no larger than the whole frames the file holds.
    void limitFramesToFile();

    // Marks the file as failed; only the first failure is logged, so a file cut short logs one line, not one for
    // every frame after the cut.
    void noteReadFailure(const std::string& message);

    // Writers keep the first failure; later writes are skipped so a broken file is not padded with more data.
    void writeFailed(const std::string& what, int error);
    bool hasWriteError() const { return writeError != 0; }
    bool seekForWrite(uint64_t offset);

    enum class ReadResult { ok, seekFailed, shortRead };
    // Reads the listed spans, offsets relative to frameStart, one after the other into out.
    ReadResult readSpans(uint64_t frameStart, const ChannelRanges& spans, uint8_t* out, uint64_t& bytesRead);
    // Reads an uncompressed frame's spans into the frame's own buffer; bytes that could not be read are zero.
    ReadResult readStoredFrame(uint32_t frame, uint64_t frameStart, const ChannelRanges& spans,
                               UncompressedFrameData& into, uint64_t& bytesRead);
    // Zero-filled header of the given length holding the fields common to versions 1 and 2.
    std::vector<uint8_t> commonHeader(uint32_t length) const;
    // The channel data offset is 16 bits wide; a longer header is a write failure.
    bool headerFits(uint64_t length);
    // Writes a record in the inline form and returns its length.
    static uint32_t writeInlineRecord(uint8_t* at, const VariableHeader& h);

    friend class V2Handler;

private:
    void readInlineHeader(const uint8_t* record, uint32_t recordLength);
    void readExtendedHeader(const uint8_t* record);

    int writeError = 0;
    bool readFailure = false; // read and written by the one thread that reads frames
};

// A frame's channels with the ranges they belong to: either its own bytes, the ranges' channels one after another,
// or a view into the decoded block of a compressed file (kept alive while the frame refers to it), which saves
// copying every frame twice.
class UncompressedFrameData : public VSEQFile::FrameData {
public:
    UncompressedFrameData() : FrameData(0) {}
    UncompressedFrameData(uint32_t frame, uint32_t size, const VSEQFile::ChannelRanges& ranges);
    bool readFrame(uint8_t* buffer, uint32_t maxChannels) override;

    // Own bytes from now on, size of them, over the given ranges.
    void holdBytes(uint32_t frame, uint32_t size, const std::shared_ptr<const VSEQFile::ChannelRanges>& ranges);
    // A view of `bytes` decoded bytes at offset in block (none: the frame reads as zeros). Packed: the block holds
    // the ranges' channels one after another (a sparse file); else the whole frame, each range at its channel.
    void viewBlock(uint32_t frame, const std::shared_ptr<const std::vector<uint8_t>>& block, uint64_t offset,
                   uint64_t bytes, bool packed, const std::shared_ptr<const VSEQFile::ChannelRanges>& ranges);
    // A frame put aside for reuse lets go of its block, so the reader can decode into it again.
    void releaseBlock() { block.reset(); }

    std::vector<uint8_t> data;
    std::shared_ptr<const VSEQFile::ChannelRanges> ranges;

private:
    bool readView(uint8_t* buffer, uint32_t maxChannels) const;

    bool isView = false;
    std::shared_ptr<const std::vector<uint8_t>> block;
    uint64_t blockOffset = 0;
    uint64_t blockBytes = 0;
    bool packed = false;
};

class V1VSEQFile : public VSEQFile {
public:
    V1VSEQFile(const std::string& filename, FILE* stream);
    V1VSEQFile(const std::string& filename, FILE* stream, const std::vector<uint8_t>& header, uint64_t fileSize);

    void prepareRead(const ChannelRanges& ranges, uint32_t startFrame) override;
    bool readFrame(uint32_t frame, UncompressedFrameData& into) override;
    void writeHeader() override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    uint32_t getMaxChannel() const override;

    ChannelRanges readRanges;
    uint32_t frameReadBytes = 0;
};

class V2VSEQFile : public VSEQFile {
public:
    V2VSEQFile(const std::string& filename, FILE* stream, CompressionType type, int level);
    V2VSEQFile(const std::string& filename, FILE* stream, const std::vector<uint8_t>& header, uint64_t fileSize);
    ~V2VSEQFile() override;

    void prepareRead(const ChannelRanges& ranges, uint32_t startFrame) override;
    bool readFrame(uint32_t frame, UncompressedFrameData& into) override;
    void enableMinorVersionFeatures(uint8_t minor) override;
    void writeHeader() override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    bool finalize() override;
    void dumpInfo(bool indent) override;
    uint32_t getMaxChannel() const override;

    // The bytes a frame stores: the whole frame, or each sparse range's channels in table order.
    template <typename F> void forEachStoredSpan(const uint8_t* frame, F&& fn) const {
        if (sparseRanges.empty()) {
            fn(frame, (size_t)seqChannelCount);
            return;
        }
        for (const auto& r : sparseRanges)
            fn(frame + r.first, (size_t)r.second);
    }

    CompressionType compressionType = none;
    int compressionLevel = -99;
    ChannelRanges sparseRanges;
    ChannelRanges readRanges;
    // (first frame, file offset); a reader ends it with a closing entry (frame count + 2, file size).
    std::vector<std::pair<uint32_t, uint64_t>> blockIndex;
    uint32_t frameReadBytes = 0;
    bool largeBlockIndex = false;
    // Declared last: its read-ahead thread uses the fields above until it is destroyed.
    std::unique_ptr<V2Handler> compressionHandler;

private:
    void createHandler();
    void readBlockIndex(const std::vector<uint8_t>& header);
    bool normalizeSparseRanges();
    static bool storedExtended(const VariableHeader& h, bool extendLongHeaders);
    uint64_t headerLength(uint32_t variableHeadersStart, bool& extendLongHeaders) const;
};
