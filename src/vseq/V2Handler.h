#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VSEQFile.h"

// How a version-2 file stores its frames: the strategy a V2VSEQFile owns for its compression type.
class V2Handler {
public:
    explicit V2Handler(V2VSEQFile* file) : m_file(file) {}
    virtual ~V2Handler() = default;
    V2Handler(const V2Handler&) = delete;
    V2Handler& operator=(const V2Handler&) = delete;

    virtual uint8_t getCompressionType() = 0;
    virtual bool readFrame(uint32_t frame, UncompressedFrameData& into) = 0;
    virtual uint32_t computeMaxBlocks(int maxBlocks);
    virtual void addFrame(uint32_t frame, const uint8_t* data) = 0;
    virtual std::string GetType() const = 0;
    virtual void prepareRead(uint32_t startFrame);
    virtual void finalize();

    // Writer: per variable header, the file offset of its 'ED' record's offset field; 0 for an inline record.
    std::vector<uint64_t> extendedOffsetPositions;

protected:
    using ReadResult = VSEQFile::ReadResult;
    int seek(uint64_t offset, int whence) { return m_file->seek(offset, whence); }
    uint64_t tell() { return m_file->tell(); }
    uint64_t read(void* data, uint64_t length) { return m_file->read(data, length); }
    uint64_t write(const void* data, uint64_t length) { return m_file->write(data, length); }
    void preload(uint64_t offset, uint64_t size) { m_file->preload(offset, size); }
    ReadResult readStoredFrame(uint32_t frame, uint64_t start, const VSEQFile::ChannelRanges& spans,
                               UncompressedFrameData& into, uint64_t& bytesRead) {
        return m_file->readStoredFrame(frame, start, spans, into, bytesRead);
    }
    // Whether a buffer is held only by the caller's pointer; frames that let go of it on other threads have finished
    // reading it once this is seen.
    static bool unshared(const std::shared_ptr<std::vector<uint8_t>>& buffer) {
        if (buffer.use_count() != 1)
            return false;
        std::atomic_thread_fence(std::memory_order_acquire);
        return true;
    }
    void writeFailed(const std::string& what, int error) { m_file->writeFailed(what, error); }
    void noteReadFailure(const std::string& message) { m_file->noteReadFailure(message); }
    bool seekForWrite(uint64_t offset) { return m_file->seekForWrite(offset); }

    V2VSEQFile* m_file;
};

class V2NoneCompressionHandler : public V2Handler {
public:
    using V2Handler::V2Handler;

    uint8_t getCompressionType() override { return VSEQFile::none; }
    bool readFrame(uint32_t frame, UncompressedFrameData& into) override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    std::string GetType() const override { return "No Compression"; }
    void prepareRead(uint32_t startFrame) override;

private:
    VSEQFile::ChannelRanges m_wholeFrame;
};

// Frames compressed in independent blocks. Reading keeps compressed blocks in a cache that a read-ahead thread
// fills ahead of playback and decodes only the current block; writing cuts the frames into blocks.
class V2CompressedHandler : public V2Handler {
public:
    explicit V2CompressedHandler(V2VSEQFile* file);
    ~V2CompressedHandler() override;

    bool readFrame(uint32_t frame, UncompressedFrameData& into) override;
    uint32_t computeMaxBlocks(int maxBlocks) override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    void prepareRead(uint32_t startFrame) override;
    void finalize() override;

    // Reader: block whose frames are decoded (NO_BLOCK when none). Writer: number of blocks finished.
    static constexpr uint32_t NO_BLOCK = 99999;
    uint32_t currentBlock = NO_BLOCK;
    // Reader: frames of currentBlock decoded so far. Writer: frames in the open block, 0 when none is open.
    uint32_t blockFramesDone = 0;
    // Reader: number of blocks. Writer: block-index entries reserved in the header, 0 until computed.
    uint32_t blockSlots = 0;
    // Writer: frames per block after the first.
    uint32_t blockFrameLimit = 0;

    std::atomic<bool> readAheadRunning{false};
    std::thread readAheadThread;
    std::mutex blockMutex;
    std::condition_variable blockSignal;
    // Compressed bytes of each block; an empty optional is a block not loaded (or freed again). Sized once the
    // reading starts; freed blocks' buffers wait in m_spareBlocks for later blocks.
    std::vector<std::optional<std::vector<uint8_t>>> loadedBlocks;
    // Blocks to load, first in line first. A vector keeps its room, so once it has grown to its largest, queuing
    // allocates nothing (a deque takes a new chunk now and then); it holds a few entries, so shifting them is cheap.
    std::vector<uint32_t> blockQueue;
    uint32_t startBlock = 0;

protected:
    // Reading: start decoding a block that should hold expectedBytes; decodeThrough then makes the first
    // `bytes` bytes available in m_decoded, as far as the block allows.
    virtual void beginDecoding(const std::vector<uint8_t>& block, uint64_t expectedBytes) = 0;
    virtual void decodeThrough(uint64_t bytes);
    // The most bytes a block holding rawBytes of frames can take when compressed.
    virtual uint64_t compressedBound(uint64_t rawBytes) const = 0;
    // Grows m_decoded towards `bytes`, doubling, so that a corrupt header cannot force one huge allocation. Frames
    // may be reading the buffer on another thread: a shared one is never moved under them but copied to a new one.
    // Callers aim at the whole block, not the frame they need, so a block is copied a few times, not once a frame.
    void growDecoded(uint64_t bytes);
    // Notes the first decoding problem of the current block; the undecoded bytes read as zeros, and the first frame
    // that needs them marks the file as failed.
    void decodeFailed(const std::string& why);

    // The decoded bytes of the current block, which its frames refer to; buffers of earlier blocks come back for
    // later ones once no frame refers to them any more, so steady playback allocates none.
    std::shared_ptr<std::vector<uint8_t>> m_decoded = std::make_shared<std::vector<uint8_t>>();
    uint64_t m_decodedBytes = 0;
    // Decoded size of the current block by the index, and the most any block of this file has really decoded to.
    uint64_t m_blockBytes = 0;
    uint64_t m_provenBlockBytes = 0;
    bool m_decodeFailed = false;
    std::string m_decodeError;

    // Writing: one independent compressed stream per block, collected in m_out before it reaches the file.
    virtual void beginBlock(bool firstBlock) = 0;
    virtual void compressBytes(const uint8_t* data, size_t length) = 0;
    virtual void endBlock() = 0;
    void writeOutput();

    static constexpr size_t OUTPUT_BUFFER_SIZE = 1048576;
    static constexpr size_t OUTPUT_FLUSH_LEVEL = 921600;
    std::vector<uint8_t> m_out;
    size_t m_outPending = 0;

private:
    uint32_t findBlock(uint32_t frame) const;
    uint64_t blockLength(uint32_t block) const;
    void switchToBlock(uint32_t block);
    const std::vector<uint8_t>& getBlock(uint32_t block);
    void requestReadAhead(uint32_t block);
    void readAheadLoop();
    void loadBlock(uint32_t block);
    void logOversizedBlock(uint32_t block, uint64_t length) const;
    void takeFreeBuffer();
    void writeBlockIndex();

    uint64_t m_maxBlockBytes = 0;
    uint64_t m_largestBlockBytes = 0; // the longest block of the index, at most m_maxBlockBytes
    std::vector<std::shared_ptr<std::vector<uint8_t>>> m_spareBuffers;
    std::vector<std::vector<uint8_t>> m_spareBlocks; // guarded by blockMutex
};
