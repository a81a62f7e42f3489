// Video decoding for an overlay model: the SDL output's decoder taking a 1080p clip to a 64×32 model, beside a bare
// libavformat + libavcodec + sws_scale loop doing the same work on the same file, as CPU per second of video; and
// drawing the current frame into a model (ProcessVideoOverlay) beside a memcpy of the same bytes. The clip is made
// by ffmpeg when the program starts.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ChannelOutputThread.h"
#include "log.h"
#include "mediaoutput/SDLOut.h"
#include "overlays/PixelOverlayManager.h"

namespace {

// Sets both the length of the generated clip and the video time that the CPU figures are divided
// by. Keep it a whole number: the ffmpeg command casts it to int, so 4.5 would make a 4-second
// clip that is counted as 4.5 seconds.
constexpr double CLIP_SECONDS = 4;

// A private folder, removed when the program ends.
struct ScratchFolder {
    ScratchFolder() {
        // A writable array, because mkdtemp puts the generated name over the X characters in
        // place.
        char name[] = "/tmp/qlx-bench-media-XXXXXX";
        if (!mkdtemp(name))
            abort();
        path = name;
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

// The first call makes the clip and later calls return the same path. The folder is declared
// before the path because the path's initialiser writes into it; as a static it stays until the
// program exits.
const std::string& Clip() {
    static ScratchFolder dir;
    static std::string path = [] {
        std::string p = dir.path + "/clip1080.mkv";
        std::string cmd =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=" + std::to_string((int)CLIP_SECONDS) +
            " -c:v mpeg4 -q:v 4 '" + p + "'";
        if (system(cmd.c_str()) != 0)
            abort();
        return p;
    }();
    return path;
}

// The name comes from the size, so 64 by 32 gives "Bench-64x32". A second call with that size
// finds the registered model instead of adding a duplicate, which matters because the library may
// run a benchmark function several times.
std::shared_ptr<PixelOverlayModel> Model(int w, int h) {
    std::string name = "Bench-" + std::to_string(w) + "x" + std::to_string(h);
    if (!PixelOverlayManager::INSTANCE.getModel(name)) {
        Json::Value config;
        config["Name"] = name;
        config["Type"] = "Rectangle";
        config["Width"] = w;
        config["Height"] = h;
        PixelOverlayManager::INSTANCE.addModel(config);
    }
    return PixelOverlayManager::INSTANCE.getModelShared(name);
}

// The rate flag divides the seconds of video by the CPU time and the invert flag turns the result
// over. Ten iterations of the 4-second clip that take 2 seconds of CPU report 2 / 40 = 0.05.
void reportPerMediaSecond(benchmark::State& state) {
    state.counters["cpu_per_video_s"] = benchmark::Counter(double(state.iterations()) * CLIP_SECONDS,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Reference_BareDecodeScale(benchmark::State& state) {
    const int w = 64, h = 32;
    std::vector<uint8_t> rgb(w * h * 3);
    for (auto _ : state) {
        AVFormatContext* fc = nullptr;
        avformat_open_input(&fc, Clip().c_str(), nullptr, nullptr);
        avformat_find_stream_info(fc, nullptr);
        int idx = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(fc->streams[idx]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fc->streams[idx]->codecpar);
        // One thread more than the cores, at most 16: 8 cores give 9. An unknown core count is
        // reported as 0 and gives 1.
        ctx->thread_count = std::min((int)std::thread::hardware_concurrency() + 1, 16);
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* sws = nullptr;
        // One packet may yield no frame or several, so this takes frames until the decoder wants
        // more input or has reached its end.
        auto drain = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                // Starts from null and is reused while the frame size and format stay the same, so
                // the scaler is set up once per pass.
                sws = sws_getCachedContext(sws, frame->width, frame->height, (AVPixelFormat)frame->format, w, h,
                                           AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
                uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
                // Packed RGB uses only the first plane, at 64 * 3 = 192 bytes a row.
                int stride[4] = {w * 3, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
            }
        };
        while (av_read_frame(fc, pkt) >= 0) {
            if (pkt->stream_index == idx) {
                avcodec_send_packet(ctx, pkt);
                drain();
            }
            av_packet_unref(pkt);
        }
        // A null packet marks the end of input; without it, the frames still held in the decoder
        // would never be scaled.
        avcodec_send_packet(ctx, nullptr);
        drain();
        benchmark::DoNotOptimize(rgb.data());
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        avformat_close_input(&fc);
    }
    reportPerMediaSecond(state);
}

void BM_DecodeToModel(benchmark::State& state) {
    auto model = Model(64, 32);
    for (auto _ : state) {
        SDLInternalData rec(44100, 2, 2, false);
        rec.openFile(Clip());
        rec.openVideo(model);
        // Steps the decoder by hand to the end of the clip. Making the newest frame the current
        // one after each step takes the place of playback, so this loop waits for no frame's
        // display time.
        while (!rec.doneRead) {
            rec.decodeStep();
            rec.curVideoFrame = rec.lastVideoFrame;
            rec.freeShownFrames();
        }
        benchmark::DoNotOptimize(rec.curVideoFrame.load());
    }
    reportPerMediaSecond(state);
}

void BM_Reference_Memcpy(benchmark::State& state) {
    const size_t n = state.range(0) * state.range(1) * 3;
    std::vector<uint8_t> from(n, 3), to(n);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// Only the drawing call is timed; opening and starting the clip happen before the loop. The output
// gets the model by name, so the model has to be registered first.
void BM_ProcessVideoOverlay(benchmark::State& state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    auto model = Model(w, h);
    SDLOutput out(Clip(), &mediaOutputStatus, model->getName());
    if (!out.Start(0)) {
        state.SkipWithError("the clip did not start");
        return;
    }
    for (auto _ : state) {
        SDLOutput::ProcessVideoOverlay(0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 3);
    out.Close();
    // Started for the video; it must not run on into the program's exit.
    StopChannelOutputThread();
}

// Initialised before main, so the benchmarks are registered by the time the library runs them. The
// dummy audio driver is set here, before SDL opens any audio, so no sound device is needed.
const bool registered = [] {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    QLXLogger::INSTANCE.MediaOut.level = LOG_ERR;
    // Both decoders run threads of their own, so the whole process's CPU is counted.
    benchmark::RegisterBenchmark("BM_Reference_BareDecodeScale", BM_Reference_BareDecodeScale)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeToModel", BM_DecodeToModel)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    for (auto [w, h] : {std::pair{64, 32}, std::pair{512, 256}}) {
        benchmark::RegisterBenchmark("BM_Reference_Memcpy", BM_Reference_Memcpy)->Args({w, h});
        benchmark::RegisterBenchmark("BM_ProcessVideoOverlay", BM_ProcessVideoOverlay)->Args({w, h});
    }
    return true;
}();

} // namespace
