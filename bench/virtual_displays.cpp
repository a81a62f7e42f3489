// The display outputs' per-frame work, each beside a memcpy of the same bytes: the browser virtual display's frame
// (PrepData and SendData) over 50,000 mapped RGB pixels (150,000 channels) to a client that reads every event, every
// pixel changed and 1 % of them changed; and the desktop-window matrix scaling a 64 × 32 frame at scale 10 into its
// image, alone and with the image put into an Xvfb window of the benchmark's own (its reference copies the image's
// bytes). The map is read from the media directory, so the program first re-runs itself from a temporary
// installation, inside a network namespace of its own when it may create one. Allocations per frame come from a
// counter of malloc.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "BenchInstall.h"
#include "OwnXServer.h"
#include "FreeLoopbackPort.h"
#include "Sequence.h"
#include "channeloutput/HTTPVirtualDisplayOutput.h"
#include "channeloutput/X11MatrixOutput.h"
#include "log.h"

namespace {

constexpr int MAP_W = 250, MAP_H = 200;
constexpr int PIXELS = MAP_W * MAP_H;
constexpr int MAP_CHANNELS = PIXELS * 3;
constexpr int MATRIX_W = 64, MATRIX_H = 32, SCALE = 10;
constexpr int MATRIX_CHANNELS = MATRIX_W * MATRIX_H * 3;
constexpr int IMAGE_BYTES = MATRIX_W * SCALE * MATRIX_H * SCALE * 4;

void WriteMap(const std::filesystem::path& media) {
    std::ofstream map(media / "config" / "virtualdisplaymap");
    map << MAP_W << "," << MAP_H << "\n";
    for (int i = 0; i < PIXELS; i++)
        map << i % MAP_W << "," << i / MAP_W << "," << i * 3 << ",3,RGB\n";
}

// Two channel buffers the frames alternate between: every mapped pixel's 6-bit colour differs between the first
// and the second, and only every hundredth pixel's between the first and the third.
struct Frames {
    std::vector<uint8_t> base, allChanged, fewChanged;
    Frames() : base(QLXD_MAX_CHANNELS + 8), allChanged(base.size()), fewChanged(base.size()) {
        for (size_t i = 0; i < base.size(); i++)
            base[i] = (uint8_t)(i * 7 + i / 1000);
        for (size_t i = 0; i < base.size(); i++)
            allChanged[i] = base[i] ^ 0x80;
        fewChanged = base;
        for (int p = 0; p < PIXELS; p += 100)
            fewChanged[p * 3] ^= 0x80;
    }
};

const Frames& TheFrames() {
    static const Frames frames;
    return frames;
}

void Reference(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> to(bytes);
    for (auto _ : state) {
        memcpy(to.data(), TheFrames().base.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_Reference_Memcpy(benchmark::State& state) {
    Reference(state, state.range(0));
}

// A client that has read the response head, so that the output counts it as connected.
int ConnectClient(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    if (connect(fd, (sockaddr*)&addr, sizeof(addr)) < 0) {
        close(fd);
        return -1;
    }
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1)
        head += c;
    return fd;
}

// The output with a client connected that reads everything it is sent, made once: loading a map of 50,000 pixels
// checks each line against every line before it.
class ConnectedDisplay {
public:
    ConnectedDisplay() : port(FreeLoopbackPort()) {
        Json::Value config;
        config["port"] = port;
        if (out.Init(config))
            client = ConnectClient(port);
        if (client >= 0)
            reader = std::thread([fd = client] {
                char buf[65536];
                while (read(fd, buf, sizeof(buf)) > 0) {
                }
            });
    }
    ~ConnectedDisplay() {
        if (client >= 0) {
            shutdown(client, SHUT_RDWR);
            reader.join();
            close(client);
        }
        out.Close();
    }
    bool connected() const { return client >= 0; }

    HTTPVirtualDisplayOutput out{0, MAP_CHANNELS};

private:
    int port;
    int client = -1;
    std::thread reader;
};

// One frame per iteration, alternating between the base frame and the other one: the canvas only takes a frame's
// colours once its event went out.
void FrameBench(benchmark::State& state, const std::vector<uint8_t>& other) {
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    static ConnectedDisplay display;
    if (!display.connected()) {
        state.SkipWithError("no virtual display");
        return;
    }
    unsigned char* frames[2] = {const_cast<uint8_t*>(TheFrames().base.data()), const_cast<uint8_t*>(other.data())};
    display.out.PrepData(frames[1]);
    display.out.SendData(frames[1]);
    long long before = Allocations();
    size_t n = 0;
    for (auto _ : state) {
        unsigned char* frame = frames[n++ % 2];
        display.out.PrepData(frame);
        display.out.SendData(frame);
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = double(Allocations() - before) / double(state.iterations());
    state.counters["event_bytes"] = double(display.out.GetSSEData().size());
    state.SetBytesProcessed(int64_t(state.iterations()) * MAP_CHANNELS);
}

void BM_HTTPVirtualDisplayFrame_AllChanged(benchmark::State& state) {
    FrameBench(state, TheFrames().allChanged);
}

void BM_HTTPVirtualDisplayFrame_OnePercentChanged(benchmark::State& state) {
    FrameBench(state, TheFrames().fewChanged);
}

void BM_Reference_MemcpyImage(benchmark::State& state) {
    Reference(state, IMAGE_BYTES);
}

// The matrix in a window of its own; show: also put each frame into the window.
void MatrixBench(benchmark::State& state, bool show) {
    static OwnXServer server;
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    if (!server.running()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    X11MatrixOutput out(0, MATRIX_CHANNELS);
    Json::Value config;
    config["width"] = MATRIX_W;
    config["height"] = MATRIX_H;
    config["scale"] = SCALE;
    if (!out.Init(config)) {
        state.SkipWithError("no window");
        return;
    }
    unsigned char* frame = const_cast<uint8_t*>(TheFrames().base.data());
    long long before = Allocations();
    for (auto _ : state) {
        if (show)
            out.RawSendData(frame);
        else
            out.ScaleFrame(frame);
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] = double(Allocations() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_BYTES);
    out.Close();
}

void BM_X11MatrixScale(benchmark::State& state) {
    MatrixBench(state, false);
}

void BM_X11MatrixRawSendData(benchmark::State& state) {
    MatrixBench(state, true);
}

} // namespace

int main(int argc, char** argv) {
    if (!InBenchInstall())
        return RunInBenchInstall(argv, "virtual-displays", WriteMap);
    TheFrames();
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_Reference_Memcpy", BM_Reference_Memcpy)->Arg(MAP_CHANNELS);
    benchmark::RegisterBenchmark("BM_HTTPVirtualDisplayFrame_AllChanged", BM_HTTPVirtualDisplayFrame_AllChanged);
    benchmark::RegisterBenchmark("BM_HTTPVirtualDisplayFrame_OnePercentChanged",
                                 BM_HTTPVirtualDisplayFrame_OnePercentChanged);
    benchmark::RegisterBenchmark("BM_Reference_MemcpyImage", BM_Reference_MemcpyImage);
    benchmark::RegisterBenchmark("BM_X11MatrixScale", BM_X11MatrixScale);
    benchmark::RegisterBenchmark("BM_X11MatrixRawSendData", BM_X11MatrixRawSendData);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
