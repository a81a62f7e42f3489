#pragma once

#include <zlib.h>

#include "V2Handler.h"

// Blocks that are zlib streams. Reading inflates a whole block when playback enters it.
class V2ZLIBCompressionHandler : public V2CompressedHandler {
public:
    using V2CompressedHandler::V2CompressedHandler;
    ~V2ZLIBCompressionHandler() override;

    uint8_t getCompressionType() override { return VSEQFile::zlib; }
    std::string GetType() const override { return "Compressed ZLIB"; }

    // The deflate level of the file's level: 0 to 9 as given, anything else 3.
    static int blockLevel(int fileLevel);

protected:
    void beginDecoding(const std::vector<uint8_t>& block, uint64_t expectedBytes) override;
    uint64_t compressedBound(uint64_t rawBytes) const override;
    void beginBlock(bool firstBlock) override;
    void compressBytes(const uint8_t* data, size_t length) override;
    void endBlock() override;

private:
    // One deflate call into m_out; false (with the failure recorded) on a stream error.
    bool deflateStep(int flush, int& ret);

    z_stream m_inflater{};
    bool m_inflaterReady = false;
    z_stream m_deflater{};
    bool m_deflaterReady = false;
};
