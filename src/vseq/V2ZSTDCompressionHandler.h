#pragma once

#include <memory>

#include <zstd.h>

#include "V2Handler.h"

// Blocks that are single zstd frames. Reading decodes a block only as far as the frames asked for.
class V2ZSTDCompressionHandler : public V2CompressedHandler {
public:
    explicit V2ZSTDCompressionHandler(V2VSEQFile* file);

    uint8_t getCompressionType() override { return VSEQFile::zstd; }
    std::string GetType() const override { return "Compressed ZSTD"; }
    void finalize() override;

    // The level a block is compressed at, from the file's level (-99 or out of range: the default).
    static int blockLevel(int fileLevel, bool firstBlock, unsigned libraryVersion);

protected:
    void beginDecoding(const std::vector<uint8_t>& block, uint64_t expectedBytes) override;
    void decodeThrough(uint64_t bytes) override;
    uint64_t compressedBound(uint64_t rawBytes) const override;
    void beginBlock(bool firstBlock) override;
    void compressBytes(const uint8_t* data, size_t length) override;
    void endBlock() override;

private:
    void restartDecoding();
    bool makeRoom(uint64_t room);
    // One call of the stream compressor into m_out; false (with the failure recorded) on an error.
    bool compressStep(ZSTD_inBuffer& in, ZSTD_EndDirective mode, size_t& remaining);

    struct DCtxFree {
        void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
    };
    struct CCtxFree {
        void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
    };
    std::unique_ptr<ZSTD_DCtx, DCtxFree> m_dctx;
    ZSTD_inBuffer m_input{nullptr, 0, 0};
    bool m_frameEnded = false;
    std::unique_ptr<ZSTD_CCtx, CCtxFree> m_cctx;
};
