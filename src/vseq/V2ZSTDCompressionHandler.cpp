#include "V2ZSTDCompressionHandler.h"

// The buffer-less decoder and the block size limit.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>

#include "log.h"

namespace {

constexpr int DEFAULT_LEVEL = 2;
constexpr int UNSET_LEVEL = -99;
constexpr int MIN_LEVEL = -25;
constexpr int MAX_LEVEL = 25;
constexpr int FIRST_BLOCK_LEVEL = -10;
// Negative levels arrived with zstd 1.3.6.
constexpr unsigned NEGATIVE_LEVELS_VERSION = 10306;

} // namespace

V2ZSTDCompressionHandler::V2ZSTDCompressionHandler(V2VSEQFile* file) : V2CompressedHandler(file) {}

int V2ZSTDCompressionHandler::blockLevel(int fileLevel, bool firstBlock, unsigned libraryVersion) {
    int level = fileLevel;
    if (level == UNSET_LEVEL || level < MIN_LEVEL || level > MAX_LEVEL)
        level = DEFAULT_LEVEL;
    bool negativeLevels = libraryVersion >= NEGATIVE_LEVELS_VERSION;
    if (firstBlock && negativeLevels)
        level = FIRST_BLOCK_LEVEL;
    if (!negativeLevels && level < 0)
        level = 0;
    return level;
}

// ---------------------------------------------------------------------------------------------------------------
// Reading

void V2ZSTDCompressionHandler::beginDecoding(const std::vector<uint8_t>& block, uint64_t) {
    if (!m_dctx)
        m_dctx.reset(ZSTD_createDCtx());
    m_input = ZSTD_inBuffer{block.data(), block.size(), 0};
    restartDecoding();
}

void V2ZSTDCompressionHandler::restartDecoding() {
    ZSTD_decompressBegin(m_dctx.get());
    m_input.pos = 0;
    m_decodedBytes = 0;
    m_frameEnded = false;
}

// The decoder keeps its history in the buffer itself, so a buffer that moved while growing is decoded again from the
// start of the block (true); that happens only while the buffer grows to its first block sizes.
bool V2ZSTDCompressionHandler::makeRoom(uint64_t room) {
    const uint8_t* before = m_decoded->data();
    while (m_decoded->size() < room)
        growDecoded(room);
    if (m_decoded->data() == before)
        return false;
    restartDecoding();
    return true;
}

// Decodes on from where the last frame of this block stopped, one zstd block at a time straight into the block's
// buffer (no copy through a window of the library's own), until `bytes` bytes are out or the block fails. The buffer
// holds what the index says the block holds; a block that decodes to more gets a zstd block's room past it.
void V2ZSTDCompressionHandler::decodeThrough(uint64_t bytes) {
    while (m_decodedBytes < bytes && !m_decodeFailed) {
        size_t step = ZSTD_nextSrcSizeToDecompress(m_dctx.get());
        if (m_frameEnded || step == 0) {
            m_frameEnded = true;
            decodeFailed("the block holds fewer frames than its index entry says");
            return;
        }
        if (m_input.size - m_input.pos < step) {
            decodeFailed("the block is truncated");
            return;
        }
        uint64_t fullRoom = m_decodedBytes + ZSTD_BLOCKSIZE_MAX;
        if (makeRoom(std::min(fullRoom, std::max(m_blockBytes, bytes))))
            continue;
        size_t out = ZSTD_decompressContinue(m_dctx.get(), m_decoded->data() + m_decodedBytes,
                                             m_decoded->size() - m_decodedBytes,
                                             static_cast<const uint8_t*>(m_input.src) + m_input.pos, step);
        if (ZSTD_getErrorCode(out) == ZSTD_error_dstSize_tooSmall && m_decoded->size() < fullRoom) {
            makeRoom(fullRoom);
            continue;
        }
        if (ZSTD_isError(out)) {
            decodeFailed(ZSTD_getErrorName(out));
            return;
        }
        m_input.pos += step;
        m_decodedBytes += out;
    }
}

uint64_t V2ZSTDCompressionHandler::compressedBound(uint64_t rawBytes) const {
    return ZSTD_compressBound(rawBytes);
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

void V2ZSTDCompressionHandler::beginBlock(bool firstBlock) {
    if (!m_cctx)
        m_cctx.reset(ZSTD_createCCtx());
    ZSTD_CCtx_reset(m_cctx.get(), ZSTD_reset_session_only);
    ZSTD_CCtx_setParameter(m_cctx.get(), ZSTD_c_compressionLevel,
                           blockLevel(m_file->compressionLevel, firstBlock, ZSTD_versionNumber()));
}

bool V2ZSTDCompressionHandler::compressStep(ZSTD_inBuffer& in, ZSTD_EndDirective mode, size_t& remaining) {
    ZSTD_outBuffer out{m_out.data(), m_out.size(), m_outPending};
    remaining = ZSTD_compressStream2(m_cctx.get(), &out, &in, mode);
    m_outPending = out.pos;
    if (!ZSTD_isError(remaining))
        return true;
    writeFailed(std::string("compressing a block: ") + ZSTD_getErrorName(remaining), EIO);
    return false;
}

void V2ZSTDCompressionHandler::compressBytes(const uint8_t* data, size_t length) {
    ZSTD_inBuffer in{data, length, 0};
    size_t remaining = 0;
    while (in.pos < in.size) {
        if (!compressStep(in, ZSTD_e_continue, remaining))
            return;
        if (in.pos < in.size)
            writeOutput();
    }
    if (m_outPending > OUTPUT_FLUSH_LEVEL)
        writeOutput();
}

void V2ZSTDCompressionHandler::endBlock() {
    ZSTD_inBuffer in{nullptr, 0, 0};
    size_t remaining = 0;
    do {
        if (!compressStep(in, ZSTD_e_end, remaining))
            return;
        if (remaining)
            writeOutput();
    } while (remaining);
    writeOutput();
}

void V2ZSTDCompressionHandler::finalize() {
    if (blockFramesDone > 0)
        LogDebug(QLXLogger::INSTANCE.Sequence, "  Finalized last block of data.  Frames in block: %d.\n",
                 (int)blockFramesDone);
    V2CompressedHandler::finalize();
}
