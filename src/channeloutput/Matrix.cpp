/*
 * Composites rectangles of channel data into an RGB block within the same frame. AddSubMatrix
 * checks a source rectangle and works out once which part of it is visible; OverlaySubMatrices
 * then does the per-frame copying through a private buffer.
 */
#include "channeloutput/Matrix.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "Sequence.h"
#include "Warnings.h"
#include "log.h"

namespace {

// The part of [offset, offset + size) inside [0, limit): the first index into the source, and the count.
void clip(int offset, int size, int limit, int& first, int& count) {
    // An offset of -2, size 5 and limit 10 gives from 0 and to 3, so first is 2 and count 3. A
    // rectangle wholly outside gets count 0.
    int64_t from = std::max<int64_t>(offset, 0), to = std::min<int64_t>((int64_t)offset + size, limit);
    first = (int)(from - offset);
    count = to > from ? (int)(to - from) : 0;
}

} // namespace

Matrix::Matrix(int start, int w, int h)
    : startChannel(start), width(w), height(h), enableChannel(start + w * h * 3), buffer((size_t)w * h * 3) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "New Matrix: %dx%d\n", width, height);
}

bool Matrix::AddSubMatrix(int enabled, int start, int w, int h, int xOffset, int yOffset) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "New SubMatrix: %dx%d+%d+%d @ channel %d, enabled: %d\n", w, h, xOffset,
             yOffset, start, enabled);
    // Control channels follow the matrix data: a 4x2 matrix at channel 0 uses 0 to 23, so its
    // first entry is switched by 24.
    int controlChannel = enableChannel + added++;
    if (w < 1 || h < 1 || start < 0 || (int64_t)start + (int64_t)w * h * 3 > QLXD_MAX_CHANNELS) {
        std::string text = "Sub-matrix " + std::to_string(w) + "x" + std::to_string(h) + " from channel " +
                           std::to_string((int64_t)start + 1) + " lies outside the channel buffer and is ignored";
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s\n", text.c_str());
        WarningHolder::AddWarning(text);
        return false;
    }
    subMatrix s{enabled, start, w, h, xOffset, yOffset, controlChannel};
    clip(xOffset, w, width, s.firstColumn, s.visibleWidth);
    clip(yOffset, h, height, s.firstRow, s.visibleHeight);
    subMatrices.push_back(s);
    return true;
}

void Matrix::OverlaySubMatrices(unsigned char* channelData) {
    if (subMatrices.empty() || buffer.empty())
        return;
    unsigned char* area = channelData + startChannel;
    // Overlays read channelData but write only to buffer, so a source overlapping the matrix is
    // read unmodified. Where entries overlap, the later one wins.
    memcpy(buffer.data(), area, buffer.size());
    for (int i = 0; i < (int)subMatrices.size(); i++)
        OverlaySubMatrix(channelData, i);
    memcpy(area, buffer.data(), buffer.size());
}

void Matrix::OverlaySubMatrix(unsigned char* channelData, int index) {
    const subMatrix& s = subMatrices[index];
    // A control channel outside the channel buffer reads as off.
    if (!s.enabled && (s.controlChannel >= QLXD_MAX_CHANNELS || !channelData[s.controlChannel]))
        return;
    for (int r = 0; r < s.visibleHeight; r++) {
        int row = s.firstRow + r;
        // Source rows are s.width pixels apart, destination rows width apart. With yOffset -2,
        // firstRow is 2, so source row 2 lands on matrix row 0.
        const unsigned char* from = channelData + s.startChannel + ((size_t)row * s.width + s.firstColumn) * 3;
        unsigned char* to = buffer.data() + ((size_t)(s.yOffset + row) * width + s.xOffset + s.firstColumn) * 3;
        memcpy(to, from, (size_t)s.visibleWidth * 3);
    }
}
