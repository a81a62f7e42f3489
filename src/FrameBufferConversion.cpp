/*
 * Converts RGB images to the display's pixel format and enlarges them to PixelSize squares.
 * FBCopyData picks the target, ConvertRow fills the first display line of each image row, and that
 * line is then copied for the remaining height of the squares. At 16 bits per pixel, lastFrame
 * holds the previous image so that unchanged pixels can be skipped.
 */
#include "FrameBuffer.h"

#include <cstring>

namespace {

// B, G, R of each image pixel into `bytes`-wide display pixels, each repeated `repeat` times; a fourth byte is left
// as it is.
template <int bytes> void convertRGB(const uint8_t* src, uint8_t* dst, int pixels, int repeat) {
    if (repeat == 1) {
        for (int i = 0; i < pixels; i++, src += 3, dst += bytes) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        return;
    }
    for (int i = 0; i < pixels; i++, src += 3) {
        for (int k = 0; k < repeat; k++, dst += bytes) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
}

// Pixels unchanged since `last` are skipped. Everything is passed in: byte stores could alias any member.
void convertRGB565(const uint8_t* src, uint8_t* dst, const uint8_t* last, int pixels, int repeat, const uint16_t* map) {
    for (int i = 0; i < pixels; i++, src += 3, last += 3, dst += 2 * repeat) {
        // Skipping relies on dst still holding this pixel's earlier result. The pointers advance
        // in the loop header, so they stay in step here too.
        if (src[0] == last[0] && src[1] == last[1] && src[2] == last[2])
            continue;
        // The index packs 5, 6 and 5 bits: 255, 128, 64 gives (31 * 64 + 32) * 32 + 8 = 64520. The
        // largest is 65535, so the map needs 65536 entries.
        uint16_t v = map[((src[0] >> 3) * 64 + (src[1] >> 2)) * 32 + (src[2] >> 3)];
        for (int k = 0; k < repeat; k++)
            memcpy(dst + 2 * k, &v, 2);
    }
}

} // namespace

// last is read only in the final branch and may be null for 24 and 32 bits.
void FrameBuffer::ConvertRow(const uint8_t* src, uint8_t* dst, const uint8_t* last) {
    if (bitsPerPixel == 32) {
        convertRGB<4>(src, dst, pixelsWide, pixelSize);
    } else if (bitsPerPixel == 24) {
        convertRGB<3>(src, dst, pixelsWide, pixelSize);
    } else {
        convertRGB565(src, dst, last, pixelsWide, pixelSize, RGB565Map.data());
    }
}

void FrameBuffer::FBCopyData(const uint8_t* image, int draw) {
    bool direct = draw && pixelSize == 1;
    std::unique_lock<std::mutex> lock(bufferLock, std::defer_lock);
    if (direct)
        lock.lock();
    uint8_t* target = direct ? (pageBuffers.empty() ? nullptr : WritePageBuffer()) : outputBuffer.data();
    if (!target || outputBuffer.empty())
        return;
    size_t srcRow = (size_t)pixelsWide * 3;
    for (int iy = 0; iy < pixelsHigh; iy++) {
        uint8_t* row = target + (size_t)iy * pixelSize * rowStride;
        ConvertRow(image + iy * srcRow, row, lastFrame.empty() ? nullptr : lastFrame.data() + iy * srcRow);
        for (int k = 1; k < pixelSize; k++)
            memcpy(row + (size_t)k * rowStride, row, rowStride);
    }
    // Updated only after all rows are converted, because each row is compared with the previous
    // image.
    if (!lastFrame.empty())
        memcpy(lastFrame.data(), image, lastFrame.size());
    // Set last, when outputBuffer holds the complete image.
    if (!draw)
        newData = true;
}
