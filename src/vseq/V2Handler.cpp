#include "V2Handler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>

#include "ByteOrder.h"
#include "Warnings.h"
#include "common.h"
#include "log.h"

namespace {

constexpr uint32_t FIRST_BLOCK_FRAMES = 10;
constexpr uint32_t BLOCKS_READ_AHEAD = 4;
// The blocks after the current one that must be in for the read-ahead thread to be left asleep.
constexpr uint32_t BLOCKS_KEPT_AHEAD = 3;
constexpr uint64_t TARGET_BLOCK_BYTES = 65536;
constexpr uint64_t INDEX_OFFSET = 32;
constexpr size_t MIN_DECODE_BUFFER = 65536;
constexpr size_t SPARE_DECODE_BUFFERS = 2;

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// V2Handler

uint32_t V2Handler::computeMaxBlocks(int) {
    return 0;
}

void V2Handler::prepareRead(uint32_t) {}

// Extended header data goes behind everything else; its record then learns where.
void V2Handler::finalize() {
    const auto& records = m_file->headerRecords;
    size_t count = std::min(extendedOffsetPositions.size(), records.size());
    for (size_t i = 0; i < count; i++) {
        uint64_t field = extendedOffsetPositions[i];
        if (!field)
            continue;
        const auto& data = records[i].data;
        uint64_t at = tell();
        write(data.data(), data.size());
        uint8_t offset[8];
        writeU64(offset, at);
        if (seekForWrite(field)) {
            write(offset, sizeof(offset));
            seekForWrite(at + data.size());
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// V2NoneCompressionHandler

bool V2NoneCompressionHandler::readFrame(uint32_t frame, UncompressedFrameData& into) {
    uint64_t start = m_file->seqChanDataOffset + (uint64_t)frame * m_file->seqChannelCount;
    uint32_t bytes = m_file->frameReadBytes;
    // A sparse file stores exactly the frame's channels, so the frame is read whole.
    if (!m_file->sparseRanges.empty())
        m_wholeFrame.assign(1, {0, bytes});
    const VSEQFile::ChannelRanges& spans = m_file->sparseRanges.empty() ? m_file->readRanges : m_wholeFrame;
    uint64_t got = 0;
    switch (readStoredFrame(frame, start, spans, into, got)) {
    case ReadResult::seekFailed:
        noteReadFailure("Failed to seek to proper offset for channel data for frame " + std::to_string(frame) + "! " +
                        std::to_string(start) + "\n");
        break;
    case ReadResult::shortRead:
        noteReadFailure("Failed to read channel data for frame " + std::to_string(frame) + "!   Needed to read " +
                        std::to_string(bytes) + " but read " + std::to_string(got) + "\n");
        break;
    case ReadResult::ok:
        break;
    }
    return true;
}

void V2NoneCompressionHandler::addFrame(uint32_t, const uint8_t* data) {
    m_file->forEachStoredSpan(data, [this](const uint8_t* p, size_t n) { write(p, n); });
}

void V2NoneCompressionHandler::prepareRead(uint32_t startFrame) {
    m_file->getFrame(startFrame);
}

// ---------------------------------------------------------------------------------------------------------------
// V2CompressedHandler: reading

V2CompressedHandler::V2CompressedHandler(V2VSEQFile* file) : V2Handler(file) {
    if (!file->blockIndex.empty())
        blockSlots = (uint32_t)file->blockIndex.size() - 1;
}

V2CompressedHandler::~V2CompressedHandler() {
    readAheadRunning = false;
    {
        std::lock_guard<std::mutex> lock(blockMutex);
        blockSignal.notify_all();
    }
    if (readAheadThread.joinable())
        readAheadThread.join();
}

// The last block starting at or before the frame (block 0 for frames before it in a corrupt index).
uint32_t V2CompressedHandler::findBlock(uint32_t frame) const {
    uint32_t found = 0;
    for (uint32_t b = 0; b < blockSlots; b++) {
        if (m_file->blockIndex[b].first <= frame)
            found = b;
    }
    return found;
}

uint64_t V2CompressedHandler::blockLength(uint32_t block) const {
    return m_file->blockIndex[block + 1].second - m_file->blockIndex[block].second;
}

void V2CompressedHandler::prepareRead(uint32_t startFrame) {
    if (readAheadThread.joinable())
        return; // the read-ahead runs already; a second start would change nothing it can act on
    uint32_t block = findBlock(startFrame);
    LogDebug(QLXLogger::INSTANCE.Sequence, "Preparing to read starting frame:  %d    block: %d\n", (int)startFrame,
             (int)block);
    // No block can be longer than all the frames compressed; a longer one points at a broken index. Worked out
    // here because the read-ahead thread must not call into the derived handler, which it may outlive briefly.
    m_maxBlockBytes = compressedBound((uint64_t)m_file->seqNumPeriods * m_file->seqChannelCount);
    // No block is longer than the file either; a broken index must not make every buffer huge.
    uint64_t longest = std::min(m_maxBlockBytes, m_file->fileSizeAtOpen);
    m_largestBlockBytes = 0;
    for (uint32_t b = 0; b < blockSlots; b++)
        m_largestBlockBytes = std::max(m_largestBlockBytes, std::min(blockLength(b), longest));
    {
        std::lock_guard<std::mutex> lock(blockMutex);
        loadedBlocks.resize(blockSlots);
        // Room for what the queue and the spares hold in steady state, so that playing allocates nothing.
        blockQueue.reserve(4 * BLOCKS_READ_AHEAD);
        m_spareBlocks.reserve(BLOCKS_READ_AHEAD);
        for (uint32_t i = 0; i < BLOCKS_READ_AHEAD; i++)
            blockQueue.push_back(block + i);
        startBlock = block;
    }
    readAheadRunning = true;
    readAheadThread = std::thread(&V2CompressedHandler::readAheadLoop, this);
}

void V2CompressedHandler::readAheadLoop() {
    SetThreadName("qlx-vseq-blocks");
    while (readAheadRunning) {
        std::unique_lock<std::mutex> lock(blockMutex);
        if (blockQueue.empty()) {
            // The stop is set before the lock that its notification is sent under, so it cannot slip by.
            blockSignal.wait(lock, [this] { return !blockQueue.empty() || !readAheadRunning; });
            continue;
        }
        uint32_t block = blockQueue.front();
        blockQueue.erase(blockQueue.begin());
        if (block >= loadedBlocks.size() || loadedBlocks[block])
            continue;
        lock.unlock();
        loadBlock(block);
    }
}

// Reads one block without holding the lock; the cache gets whatever could be read.
void V2CompressedHandler::loadBlock(uint32_t block) {
    uint64_t length = blockLength(block);
    if (length > m_maxBlockBytes) {
        logOversizedBlock(block, length);
        length = m_maxBlockBytes;
    }
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(blockMutex);
        if (!m_spareBlocks.empty()) {
            bytes = std::move(m_spareBlocks.back());
            m_spareBlocks.pop_back();
        }
    }
    try {
        // Every buffer can take the largest block, so a spare one never has to grow for a later block.
        bytes.reserve(m_largestBlockBytes);
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        LogErr(QLXLogger::INSTANCE.Sequence, "Could not allocate %llu bytes for sequence data block %d\n",
               (unsigned long long)length, (int)block);
        return;
    }
    uint64_t got = seek(m_file->blockIndex[block].second, SEEK_SET) == 0 ? read(bytes.data(), length) : 0;
    // A block cut short fails to decode where its bytes end; that frame reports it, once, on the reading thread.
    if (got < length) {
        LogDebug(QLXLogger::INSTANCE.Sequence,
                 "Failed to read sequence data block %d: needed %llu bytes but read %llu\n", (int)block,
                 (unsigned long long)length, (unsigned long long)got);
        bytes.resize(got);
    }
    std::lock_guard<std::mutex> lock(blockMutex);
    loadedBlocks[block] = std::move(bytes);
    blockSignal.notify_all();
}

void V2CompressedHandler::logOversizedBlock(uint32_t block, uint64_t length) const {
    const auto& index = m_file->blockIndex;
    LogWarn(QLXLogger::INSTANCE.Sequence, "Serious problem reading sequence data\n");
    LogWarn(QLXLogger::INSTANCE.Sequence, "    Block: %d / %d\n", (int)block, (int)index.size());
    LogWarn(QLXLogger::INSTANCE.Sequence, "    Offset: %d\n", (int)index[block].second);
    LogWarn(QLXLogger::INSTANCE.Sequence, "    Offset+1: %d\n", (int)index[block + 1].second);
    LogWarn(QLXLogger::INSTANCE.Sequence, "    Size: %d\n", (int)length);
    LogWarn(QLXLogger::INSTANCE.Sequence, "    Max: %d\n", (int)m_maxBlockBytes);
    for (uint32_t b = 0; b < blockSlots; b++)
        LogWarn(QLXLogger::INSTANCE.Sequence, "        Block %d:    Offset: %d    Size: %d\n", (int)b,
                (int)index[b].second, (int)blockLength(b));
}

// Waits for the read-ahead thread to deliver the block, asking for it first in line.
const std::vector<uint8_t>& V2CompressedHandler::getBlock(uint32_t block) {
    static const std::vector<uint8_t> none;
    std::unique_lock<std::mutex> lock(blockMutex);
    if (block >= loadedBlocks.size())
        return none;
    auto& entry = loadedBlocks[block];
    while (!entry) {
        if (startBlock != 0 && block > startBlock + 3) {
            WarningHolder::AddWarningTimeout("VSEQ Data Block not available - Likely slow storage", 90);
            LogWarn(QLXLogger::INSTANCE.Sequence,
                    "Data block not available when needed %d/%d.  First block requested: %d.   Likely slow storage.\n",
                    (int)block, (int)blockSlots, (int)startBlock);
            LogWarn(QLXLogger::INSTANCE.Sequence, "Blocks: %d     First: %d\n", (int)blockQueue.size(),
                    blockQueue.empty() ? -1 : (int)blockQueue.front());
        }
        blockQueue.insert(blockQueue.begin(), block);
        blockSignal.notify_all();
        blockSignal.wait_for(lock, std::chrono::seconds(10));
    }
    // Forward playback no longer needs the block before the previous one; its buffer takes a later block.
    auto& old = loadedBlocks[block >= 3 ? block - 2 : block];
    if (block >= 3 && old) {
        if (m_spareBlocks.size() < BLOCKS_READ_AHEAD)
            m_spareBlocks.push_back(std::move(*old));
        old.reset();
    }
    return *entry;
}

// Queues the next blocks and wakes the read-ahead thread once for all of them. A wake-up is a system call on the
// reader's path and a context switch: while the next three blocks are in, the newly queued one waits for the next
// call's wake-up, so the thread wakes at every other block and still keeps three ahead.
void V2CompressedHandler::requestReadAhead(uint32_t block) {
    const auto& index = m_file->blockIndex;
    uint32_t entries = (uint32_t)index.size();
    if (block + 2 >= entries)
        return;
    uint32_t last = std::min(block + BLOCKS_READ_AHEAD, entries - 2);
    for (uint32_t i = block + 1; i <= last; i++) {
        uint64_t end = index[std::min(i + 2, entries - 1)].second;
        preload(index[i].second, end - index[i].second);
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(blockMutex);
        for (uint32_t i = block + 1; i <= last; i++) {
            blockQueue.push_back(i);
            if (i <= block + BLOCKS_KEPT_AHEAD && (i >= loadedBlocks.size() || !loadedBlocks[i]))
                wake = true;
        }
    }
    if (wake)
        blockSignal.notify_all();
}

// The next block decodes into a buffer no frame refers to any more.
void V2CompressedHandler::takeFreeBuffer() {
    if (unshared(m_decoded))
        return;
    auto spare = std::find_if(m_spareBuffers.begin(), m_spareBuffers.end(), [](const auto& b) { return unshared(b); });
    std::shared_ptr<std::vector<uint8_t>> next =
        spare != m_spareBuffers.end() ? std::move(*spare) : std::make_shared<std::vector<uint8_t>>();
    if (spare != m_spareBuffers.end())
        *spare = std::move(m_decoded);
    else
        m_spareBuffers.push_back(std::move(m_decoded));
    m_decoded = std::move(next);
    // Buffers that no frame holds any more beyond a couple only keep memory: a block's worth each.
    size_t kept = 0;
    std::erase_if(m_spareBuffers, [&kept](const auto& b) { return unshared(b) && ++kept > SPARE_DECODE_BUFFERS; });
}

void V2CompressedHandler::switchToBlock(uint32_t block) {
    currentBlock = block;
    takeFreeBuffer();
    const auto& bytes = getBlock(block);
    requestReadAhead(block);
    const auto& index = m_file->blockIndex;
    uint32_t end = std::min(index[block + 1].first, m_file->seqNumPeriods);
    uint64_t frames = end > index[block].first ? end - index[block].first : 0;
    m_blockBytes = frames * m_file->seqChannelCount;
    m_decodedBytes = 0;
    m_decodeFailed = false;
    blockFramesDone = 0;
    // Frames refer to the buffer while it fills, so growing it would copy it and leave every smaller copy alive
    // until those frames go. A size an earlier block really decoded to is safe to take at once.
    uint64_t proven = std::min(m_blockBytes, m_provenBlockBytes);
    if (m_decoded->size() < proven)
        m_decoded->resize(proven);
    beginDecoding(bytes, m_blockBytes);
}

bool V2CompressedHandler::readFrame(uint32_t frame, UncompressedFrameData& into) {
    const auto& index = m_file->blockIndex;
    bool inCurrent =
        currentBlock < blockSlots && index[currentBlock].first <= frame && frame < index[currentBlock + 1].first;
    if (!inCurrent) {
        // The frame about to be overwritten gives up its block first: a caller that reuses one frame object lets
        // the next block decode into the same, still cached, buffer.
        into.releaseBlock();
        switchToBlock(findBlock(frame));
    }
    bool packed = !m_file->sparseRanges.empty();
    if (frame < index[currentBlock].first) {
        into.viewBlock(frame, nullptr, 0, 0, packed, m_file->frameRanges);
        return true;
    }

    uint64_t channels = m_file->seqChannelCount;
    uint32_t inBlock = frame - index[currentBlock].first;
    if (inBlock >= blockFramesDone) {
        decodeThrough((inBlock + 1) * channels);
        blockFramesDone = inBlock + 1;
    }
    m_provenBlockBytes = std::max(m_provenBlockBytes, m_decodedBytes);
    uint64_t start = inBlock * channels;
    uint64_t available = m_decodedBytes > start ? std::min(m_decodedBytes - start, channels) : 0;
    if (available < channels)
        noteReadFailure(
            "Error decoding block " + std::to_string(currentBlock) + " for frame " + std::to_string(frame) + ": " +
            (m_decodeFailed ? m_decodeError : "the block holds fewer frames than its index entry says") + "\n");
    into.viewBlock(frame, m_decoded, start, available, packed, m_file->frameRanges);
    return true;
}

void V2CompressedHandler::decodeThrough(uint64_t) {}

void V2CompressedHandler::growDecoded(uint64_t bytes) {
    std::vector<uint8_t>& decoded = *m_decoded;
    if (decoded.size() >= bytes)
        return;
    uint64_t next = std::min(std::max<uint64_t>(decoded.size() * 2, MIN_DECODE_BUFFER), bytes);
    if (unshared(m_decoded)) {
        decoded.resize(next);
        return;
    }
    auto grown = std::make_shared<std::vector<uint8_t>>(next);
    memcpy(grown->data(), decoded.data(), m_decodedBytes);
    m_decoded = std::move(grown);
}

void V2CompressedHandler::decodeFailed(const std::string& why) {
    if (m_decodeFailed)
        return;
    m_decodeFailed = true;
    m_decodeError = why;
}

// ---------------------------------------------------------------------------------------------------------------
// V2CompressedHandler: writing

uint32_t V2CompressedHandler::computeMaxBlocks(int maxBlocks) {
    if (blockSlots)
        return blockSlots;
    uint64_t frames = m_file->seqNumPeriods;
    uint64_t bytes = frames * m_file->seqChannelCount;
    uint64_t chunks = bytes / TARGET_BLOCK_BYTES;
    uint64_t perBlock = frames;
    if ((uint64_t)maxBlocks < chunks)
        perBlock = frames / maxBlocks;
    else if (bytes >= TARGET_BLOCK_BYTES)
        perBlock = frames / chunks;
    perBlock = std::max<uint64_t>(perBlock, FIRST_BLOCK_FRAMES);
    while (frames / perBlock + 1 > (uint64_t)maxBlocks)
        perBlock++;
    blockFrameLimit = (uint32_t)perBlock;
    blockSlots = (uint32_t)std::min<uint64_t>(frames / perBlock + 3, maxBlocks);
    blockFramesDone = 0;
    currentBlock = 0;
    return blockSlots;
}

// A short first block lets playback start early; later blocks aim at about 64 KiB of frames each, and once the
// reserved entries are used up the last block takes every remaining frame.
void V2CompressedHandler::addFrame(uint32_t frame, const uint8_t* data) {
    if (m_out.empty())
        m_out.resize(OUTPUT_BUFFER_SIZE);
    if (blockFramesDone == 0) {
        m_file->blockIndex.emplace_back(frame, tell());
        beginBlock(frame == 0);
    }
    m_file->forEachStoredSpan(data, [this](const uint8_t* p, size_t n) { compressBytes(p, n); });
    blockFramesDone++;
    bool firstBlockDone = currentBlock == 0 && blockFramesDone >= FIRST_BLOCK_FRAMES;
    bool blockDone = blockFramesDone >= blockFrameLimit && currentBlock + 1 < blockSlots;
    if (firstBlockDone || blockDone) {
        endBlock();
        blockFramesDone = 0;
        currentBlock++;
    }
}

void V2CompressedHandler::finalize() {
    if (blockFramesDone > 0) {
        endBlock();
        blockFramesDone = 0;
        currentBlock++;
    }
    writeBlockIndex();
    V2Handler::finalize();
}

void V2CompressedHandler::writeBlockIndex() {
    uint64_t end = tell();
    auto& index = m_file->blockIndex;
    if (index.empty()) {
        LogErr(QLXLogger::INSTANCE.Sequence, "Error writing vseq file.  No compressed blocks created.\n");
        index.emplace_back(0, m_file->seqChanDataOffset);
    }
    std::vector<uint8_t> entries(index.size() * 8);
    for (size_t i = 0; i < index.size(); i++) {
        uint64_t next = i + 1 < index.size() ? index[i + 1].second : end;
        uint64_t length = next - index[i].second;
        if (length > std::numeric_limits<uint32_t>::max()) {
            writeFailed("block " + std::to_string(i) + " is larger than 4 GiB", EOVERFLOW);
            return;
        }
        writeU32(entries.data() + 8 * i, index[i].first);
        writeU32(entries.data() + 8 * i + 4, (uint32_t)length);
    }
    if (!seekForWrite(INDEX_OFFSET))
        return;
    write(entries.data(), entries.size());
    seekForWrite(end);
}

void V2CompressedHandler::writeOutput() {
    if (m_outPending)
        write(m_out.data(), m_outPending);
    m_outPending = 0;
}
