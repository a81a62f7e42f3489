/*
 * Packs frame bytes into one zlib stream per block and unpacks them again. For reading,
 * beginDecoding inflates a block straight into m_decoded until the expected size is out, the
 * stream ends or it fails, and m_decodedBytes tells how far it came. For writing, beginBlock,
 * compressBytes and endBlock must run in that order for each block, and they share m_out with its
 * fill level m_outPending. Each z_stream is set up on first use and merely reset for later blocks.
 */
#include "V2ZLIBCompressionHandler.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

namespace {

constexpr int DEFAULT_LEVEL = 3;
// Deflating stops to write the buffer out once less than this much of it is free.
constexpr size_t MIN_FREE_OUTPUT = 126976;
constexpr uint64_t MAX_ZLIB_CHUNK = std::numeric_limits<uInt>::max();

} // namespace

V2ZLIBCompressionHandler::~V2ZLIBCompressionHandler() {
    if (m_inflaterReady)
        inflateEnd(&m_inflater);
    if (m_deflaterReady)
        deflateEnd(&m_deflater);
}

int V2ZLIBCompressionHandler::blockLevel(int fileLevel) {
    return fileLevel >= 0 && fileLevel <= 9 ? fileLevel : DEFAULT_LEVEL;
}

// ---------------------------------------------------------------------------------------------------------------
// Reading: the whole block at once

void V2ZLIBCompressionHandler::beginDecoding(const std::vector<uint8_t>& block, uint64_t expectedBytes) {
    if (!m_inflaterReady) {
        if (inflateInit(&m_inflater) != Z_OK) {
            decodeFailed("zlib could not be initialised");
            return;
        }
        m_inflaterReady = true;
    } else {
        inflateReset(&m_inflater);
    }
    m_inflater.next_in = const_cast<Bytef*>(block.data());
    m_inflater.avail_in = (uInt)std::min<uint64_t>(block.size(), MAX_ZLIB_CHUNK);
    while (m_decodedBytes < expectedBytes) {
        // Growing may move the bytes to another buffer, so next_out is set anew each round. That
        // is harmless here because inflate keeps its own history window.
        if (m_decoded->size() <= m_decodedBytes)
            growDecoded(expectedBytes);
        uint64_t room = std::min<uint64_t>(m_decoded->size(), expectedBytes) - m_decodedBytes;
        uInt offered = (uInt)std::min(room, MAX_ZLIB_CHUNK);
        m_inflater.next_out = m_decoded->data() + m_decodedBytes;
        m_inflater.avail_out = offered;
        int ret = inflate(&m_inflater, Z_SYNC_FLUSH);
        // Counted before the result is looked at, so bytes delivered ahead of an error stay
        // usable.
        m_decodedBytes += offered - m_inflater.avail_out;
        if (ret == Z_STREAM_END) {
            if (m_decodedBytes < expectedBytes)
                decodeFailed("the block holds fewer frames than its index entry says");
            return;
        }
        // There was room for output, so no progress means that the input ran out before the
        // stream's end.
        if (ret == Z_BUF_ERROR) {
            decodeFailed("the block is truncated");
            return;
        }
        if (ret != Z_OK) {
            decodeFailed(m_inflater.msg ? m_inflater.msg : zError(ret));
            return;
        }
    }
}

uint64_t V2ZLIBCompressionHandler::compressedBound(uint64_t rawBytes) const {
    return compressBound(rawBytes);
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

void V2ZLIBCompressionHandler::beginBlock(bool) {
    // A reset keeps the level of the first deflateInit, so a later change of compressionLevel has
    // no effect on this handler.
    if (m_deflaterReady) {
        deflateReset(&m_deflater);
        return;
    }
    if (deflateInit(&m_deflater, blockLevel(m_file->compressionLevel)) != Z_OK) {
        writeFailed("zlib could not be initialised", ENOMEM);
        return;
    }
    m_deflaterReady = true;
}

bool V2ZLIBCompressionHandler::deflateStep(int flush, int& ret) {
    m_deflater.next_out = m_out.data() + m_outPending;
    m_deflater.avail_out = (uInt)(m_out.size() - m_outPending);
    ret = deflate(&m_deflater, flush);
    m_outPending = m_out.size() - m_deflater.avail_out;
    // Z_BUF_ERROR counts as success here and reaches the caller through ret; endBlock turns it
    // into a failure.
    if (ret != Z_STREAM_ERROR)
        return true;
    writeFailed("compressing a block: zlib stream error", EIO);
    return false;
}

void V2ZLIBCompressionHandler::compressBytes(const uint8_t* data, size_t length) {
    if (!m_deflaterReady)
        return;
    m_deflater.next_in = const_cast<Bytef*>(data);
    m_deflater.avail_in = (uInt)length;
    int ret = Z_OK;
    while (m_deflater.avail_in > 0) {
        if (!deflateStep(Z_NO_FLUSH, ret))
            return;
        if (m_out.size() - m_outPending < MIN_FREE_OUTPUT)
            writeOutput();
    }
}

void V2ZLIBCompressionHandler::endBlock() {
    if (!m_deflaterReady)
        return;
    int ret = Z_OK;
    // With Z_FINISH, Z_OK means that the output buffer filled up before the stream was complete,
    // so it is written out and the call repeated until Z_STREAM_END.
    do {
        if (!deflateStep(Z_FINISH, ret))
            return;
        writeOutput();
    } while (ret == Z_OK);
    if (ret != Z_STREAM_END)
        writeFailed("finishing a block: " + std::string(zError(ret)), EIO);
}
