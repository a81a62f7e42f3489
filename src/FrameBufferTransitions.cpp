/*
 * Brings outputBuffer onto the write page, either in one copy or in timed steps. CopyRows moves
 * bands of rows and DrawSquare moves rectangles; both clip to the image, so the transitions may
 * step over its edges. FBDrawNormal turns to the next page and shows it, while the stepped
 * transitions draw into the current write page. Draw must set stepDeadline before a transition
 * calls Pause.
 */
#include "FrameBuffer.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Rows (or columns) a transition walks in steps, always ending exactly at `last` so the whole image is shown
// whatever the size's parity.
template <typename Step> void walk(int first, int last, int step, Step draw) {
    if (step > 0) {
        for (int v = first;; v += step) {
            v = std::min(v, last);
            draw(v);
            if (v >= last)
                break;
        }
    } else {
        for (int v = first;; v += step) {
            v = std::max(v, last);
            draw(v);
            if (v <= last)
                break;
        }
    }
}

} // namespace

// Sleeps until an absolute time that moves on by each pause, so the time spent copying is absorbed
// rather than added. Nanoseconds past a full second are carried into the seconds.
void FrameBuffer::Pause(int microseconds) {
    stepDeadline.tv_nsec += (long)(microseconds % 1000000) * 1000;
    stepDeadline.tv_sec += microseconds / 1000000 + stepDeadline.tv_nsec / 1000000000;
    stepDeadline.tv_nsec %= 1000000000;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &stepDeadline, nullptr);
}

// A negative target means the rows keep their place. Rows outside the image are skipped one by
// one, so a band may overlap an edge.
void FrameBuffer::CopyRows(int first, int count, int target) {
    int to = target < 0 ? first : target;
    uint8_t* page = WritePageBuffer();
    for (int i = 0; i < count; i++) {
        int s = first + i;
        int t = to + i;
        if (s >= 0 && s < height && t >= 0 && t < height)
            memcpy(page + (size_t)t * rowStride, outputBuffer.data() + (size_t)s * rowStride, rowStride);
    }
}

void FrameBuffer::DrawSquare(int dx, int dy, int w, int h, int srcX, int srcY) {
    if (srcX == -1)
        srcX = dx;
    if (srcY == -1)
        srcY = dy;
    // Clip so that both the source and the target columns lie inside the image.
    int skip = std::max({0, -dx, -srcX});
    w = std::min({w, width - dx, width - srcX});
    if (w <= skip)
        return;
    int bytes = bitsPerPixel / 8;
    uint8_t* page = WritePageBuffer();
    for (int j = 0; j < h; j++) {
        int s = srcY + j;
        int t = dy + j;
        if (s < 0 || s >= height || t < 0 || t >= height)
            continue;
        memcpy(page + (size_t)t * rowStride + (size_t)(dx + skip) * bytes,
               outputBuffer.data() + (size_t)s * rowStride + (size_t)(srcX + skip) * bytes, (size_t)(w - skip) * bytes);
    }
}

int FrameBuffer::RowStep() const {
    return height % 4 == 0 ? 4 : 2;
}

// The copy takes a whole page, so outputBuffer must hold at least pageSize bytes. With a single
// page it overwrites the visible image, and SyncDisplay does nothing.
void FrameBuffer::FBDrawNormal() {
    NextPage(false);
    memcpy(WritePageBuffer(), outputBuffer.data(), pageSize);
    SyncDisplay(true);
}

// The image's top edge rises from the bottom: each step draws the first height - r rows at row r,
// until r is 0 and the whole image is in place.
void FrameBuffer::FBDrawSlideUp() {
    int s = RowStep();
    walk(height - s, 0, -s, [&](int r) {
        CopyRows(0, height - r, r);
        Pause(1600000 / height);
    });
}

void FrameBuffer::FBDrawSlideDown() {
    int s = RowStep();
    // Each step puts the image's last r rows at the top, so its bottom edge comes in first.
    walk(s, height, s, [&](int r) {
        CopyRows(height - r, r, 0);
        Pause(1600000 / height);
    });
}

void FrameBuffer::FBDrawSlideLeft() {
    walk(width - 2, 0, -2, [&](int c) {
        DrawSquare(c, 0, width - c, height, 0, 0);
        Pause(1600000 / width);
    });
}

void FrameBuffer::FBDrawSlideRight() {
    walk(2, width, 2, [&](int w) {
        // The source starts at width - w, so the image's right edge enters first.
        DrawSquare(0, 0, w, height, width - w, 0);
        Pause(1600000 / width);
    });
}

// Steps of four rows pause twice as long as steps of two, so a wipe takes about 0.8 seconds either
// way: 480 rows make 120 steps of 6666 microseconds, 482 rows make 241 steps of 3319.
int FrameBuffer::WipePause() const {
    return height % 4 == 0 ? 3200000 / height : 1600000 / height;
}

void FrameBuffer::FBDrawWipeUp() {
    int s = RowStep();
    walk(height - s, 0, -s, [&](int r) {
        CopyRows(r, s);
        Pause(WipePause());
    });
}

void FrameBuffer::FBDrawWipeDown() {
    int s = RowStep();
    for (int r = 0; r < height; r += s) {
        CopyRows(r, s);
        Pause(WipePause());
    }
}

void FrameBuffer::FBDrawWipeLeft() {
    // There is no pause here; copying a column at a time sets the pace.
    for (int c = width - 1; c >= 0; c--)
        DrawSquare(c, 0, 1, height);
}

void FrameBuffer::FBDrawWipeRight() {
    for (int c = 0; c < width; c++)
        DrawSquare(c, 0, 1, height);
}

void FrameBuffer::FBDrawWipeToHCenter() {
    int s = RowStep();
    // Up to the middle row, rounded up, so an odd height leaves no row behind.
    for (int r = 0; r < (height + 1) / 2; r += s) {
        // Two bands close in from top and bottom. For 10 rows they cover 0-1 and 8-9, then 2-3 and
        // 6-7, then both 4-5. Half as many steps are needed, hence the doubled pause.
        CopyRows(r, s);
        CopyRows(height - r - s, s);
        Pause(2 * WipePause());
    }
}

void FrameBuffer::FBDrawWipeFromHCenter() {
    // The upper band may start one row above the image: its remaining row is still drawn.
    for (int l = height / 2, u = height / 2 - 2; l < height; l += 2, u -= 2) {
        CopyRows(l, 2);
        if (u + 1 >= 0)
            CopyRows(u, 2);
        Pause(2 * 1600000 / height);
    }
}

void FrameBuffer::FBDrawHorzBlindsOpen() {
    // Bands repeat every 32 rows and grow upwards by 2 rows a step; 16 steps of 50 milliseconds
    // make 0.8 seconds.
    for (int k = 31; k >= 1; k -= 2) {
        for (int r = k; r < height; r += 32)
            CopyRows(r, 2);
        // The bands start one row down; the top row joins the last step.
        if (k == 1)
            CopyRows(0, 1);
        Pause(50000);
    }
}

void FrameBuffer::FBDrawHorzBlindsClose() {
    for (int k = 0; k <= 30; k += 2) {
        for (int r = k; r < height; r += 32)
            CopyRows(r, 2);
        Pause(50000);
    }
}

// Draws 32 pixel squares in random order. 800 by 480 gives 26 * 16 = 416 squares; the extra column
// and row cover any remainder, and DrawSquare drops those that fall outside.
void FrameBuffer::FBDrawMosaic() {
    constexpr int SQUARE = 32;
    int cols = width / SQUARE + 1;
    int rows = height / SQUARE + 1;
    int n = cols * rows;
    std::vector<bool> drawn(n, false);
    auto square = [&](int q) {
        if (drawn[q])
            return;
        drawn[q] = true;
        DrawSquare((q % cols) * SQUARE, (q / cols) * SQUARE, SQUARE, SQUARE);
        Pause(800000 / n);
    };
    // With one square the modulo would be by zero. A repeated pick returns without a pause, and
    // the sweep below draws what chance missed, including the last square, which the picks cannot
    // reach.
    if (n > 1)
        for (int i = 0; i < 10 * n; i++)
            square(Random() % (n - 1));
    for (int q = 0; q < n; q++)
        square(q);
}
