#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mediaoutput/SDLInternalData.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

constexpr uint8_t GUARD = 0xA5;
constexpr size_t GUARD_BYTES = 256;

struct Size {
    int width;
    int height;
};

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Picture = std::unique_ptr<AVFrame, FrameFree>;

// A decoded picture as h264 gives it: YUV 4:2:0, here a flat red (Y 81, U 90, V 240 in limited range).
Picture redPicture(Size s) {
    Picture p(av_frame_alloc());
    AVFrame* f = p.get();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = s.width;
    f->height = s.height;
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    for (int y = 0; y < s.height; y++)
        memset(f->data[0] + y * f->linesize[0], 81, s.width);
    for (int y = 0; y < (s.height + 1) / 2; y++) {
        memset(f->data[1] + y * f->linesize[1], 90, (s.width + 1) / 2);
        memset(f->data[2] + y * f->linesize[2], 240, (s.width + 1) / 2);
    }
    return p;
}

} // namespace

// libswscale writes whole blocks of pixels, past the end of a line as wide as the model; the frame handed to the
// model must keep every byte after it (the memory checker does not see writes made inside the library).
TEST(VideoScalingTest, ScaledFramesStayInsideTheModelsBytes) {
    const Size models[] = {{8, 4}, {12, 12}, {24, 12}, {30, 10}, {16, 8}, {20, 10}, {1, 1}, {96, 64}};
    const Size pictures[] = {{0, 0}, {64, 48}, {7, 5}}; // {0, 0}: the model's own size
    for (Size model : models) {
        for (Size source : pictures) {
            if (source.width == 0)
                source = model;
            SCOPED_TRACE(std::to_string(source.width) + "x" + std::to_string(source.height) + " onto " +
                         std::to_string(model.width) + "x" + std::to_string(model.height));
            SDLInternalData data(44100, 2, 2, false);
            data.videoWidth = model.width;
            data.videoHeight = model.height;
            Picture picture = redPicture(source);
            size_t bytes = (size_t)model.width * model.height * 3;
            // Twice: the second conversion reuses what the first set up.
            for (int pass = 0; pass < 2; pass++) {
                std::vector<uint8_t> dst(bytes + GUARD_BYTES, GUARD);
                ASSERT_TRUE(data.scaleFrame(picture.get(), dst.data()));
                size_t spoiled = 0;
                for (size_t i = bytes; i < dst.size(); i++)
                    spoiled += dst[i] != GUARD;
                EXPECT_EQ(spoiled, 0u) << "bytes written past the frame";
                for (size_t i = 0; i < bytes; i += 3) {
                    ASSERT_NEAR(dst[i], 255, 24) << "pixel " << i / 3;
                    ASSERT_NEAR(dst[i + 1], 0, 24) << "pixel " << i / 3;
                    ASSERT_NEAR(dst[i + 2], 0, 24) << "pixel " << i / 3;
                }
            }
        }
    }
}
