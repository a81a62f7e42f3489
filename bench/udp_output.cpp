// 1000 E1.31 universes of 512 channels per frame through the UDP output (encode, batch and send, unthreaded and on
// sender workers) beside a plain sendmmsg loop of the same 1000 packets in the same run, on a socket made by the
// output; then the same for four KiNet supplies of 255 ports and for 200 generic UDP targets with a token layout.
// items_per_second is packets per second; CPU is process CPU time per frame, workers included; allocs_per_frame
// comes from an allocation counter. The whole set runs again, up to a few times, until the references' own
// spread over their repetitions is under 5 %: a figure beside a reference that varied more says little.
//
// The output refuses loopback interfaces, so the program sends into the veth pair of BenchNetwork.h. Both sides
// send the same packets down the same path; wire time is not part of either figure.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "AllocCounter.h"
#include "BenchNetwork.h"
#include "E131Output.h"
#include "GenericUDPOutput.h"
#include "KiNetOutput.h"
#include "UDPOutput.h"
#include "log.h"
#include "settings.h"

namespace {

constexpr int UNIVERSES = 1000;
constexpr int CHANNELS = 512;
const char* CONTROLLER = BENCH_CONTROLLER;
const char* NO_NETWORK = BENCH_NO_NETWORK;

bool OwnNetwork() {
    static const bool ready = EnterBenchNetwork();
    return ready;
}

std::vector<unsigned char>& Channels() {
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(2 * UNIVERSES * CHANNELS); // room for every workload below
        for (size_t i = 0; i < d.size(); i++)
            d[i] = static_cast<unsigned char>(i * 7);
        return d;
    }();
    return data;
}

constexpr int KINET_SUPPLIES = 4;
constexpr int KINET_PACKETS = KINET_SUPPLIES * KINET_MAX_PORTS;
constexpr int GENERIC_TARGETS = 200;
constexpr int GENERIC_CHANNELS = 510;
constexpr int GENERIC_PORT = 9000;
const char* GENERIC_TOKENS = "0x01 0x02 {S2} {data} #FF";

std::unique_ptr<UDPOutput> MakeOutput(const Json::Value& universes, bool threaded) {
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    SetSetting("DisableFakeNetworkBridges", 1);
    Json::Value config;
    config["enabled"] = 1;
    config["threaded"] = threaded ? 1 : 0;
    config["interface"] = "eth0";
    config["universes"] = universes;
    auto output = std::make_unique<UDPOutput>(1, 1);
    output->Init(config);
    return output;
}

Json::Value Destination(int type, int universeCount, int startChannel) {
    Json::Value u;
    u["type"] = type;
    u["address"] = CONTROLLER;
    u["id"] = type == 1 ? 1 : 0;
    u["universeCount"] = universeCount;
    u["channelCount"] = CHANNELS;
    u["startChannel"] = startChannel;
    u["monitor"] = 0;
    return u;
}

std::unique_ptr<UDPOutput> MakeE131Output(bool threaded) {
    Json::Value universes(Json::arrayValue);
    universes.append(Destination(1, UNIVERSES, 1));
    return MakeOutput(universes, threaded);
}

std::unique_ptr<UDPOutput> MakeKiNetOutput(bool threaded) {
    Json::Value universes(Json::arrayValue);
    for (int s = 0; s < KINET_SUPPLIES; s++)
        universes.append(Destination(7, KINET_MAX_PORTS, 1 + s * KINET_MAX_PORTS * CHANNELS));
    return MakeOutput(universes, threaded);
}

std::unique_ptr<UDPOutput> MakeGenericOutput(bool threaded) {
    auto output = MakeOutput(Json::Value(Json::arrayValue), threaded);
    for (int t = 0; t < GENERIC_TARGETS; t++) {
        Json::Value g;
        g["address"] = CONTROLLER;
        g["port"] = GENERIC_PORT + t;
        g["startChannel"] = 1 + t * GENERIC_CHANNELS;
        g["channelCount"] = GENERIC_CHANNELS;
        g["tokens"] = GENERIC_TOKENS;
        g["monitor"] = 0;
        output->addOutput(new GenericUDPOutputData(g));
    }
    return output;
}

void Report(benchmark::State& state, int packets, int64_t bytes) {
    state.SetItemsProcessed(state.iterations() * packets);
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_OutputFrame(benchmark::State& state, const std::function<std::unique_ptr<UDPOutput>(bool)>& make, int packets,
                    int64_t bytes) {
    if (!OwnNetwork()) {
        state.SkipWithError(NO_NETWORK);
        return;
    }
    auto output = make(state.range(0) != 0);
    auto& data = Channels();
    output->PrepData(data.data()); // the first frame sizes the message lists
    output->SendData(data.data());
    const long long allocationsBefore = Allocations();
    for (auto _ : state) {
        data[0]++;
        output->PrepData(data.data());
        if (!output->SendData(data.data()))
            state.SkipWithError("no socket");
    }
    state.counters["allocs_per_frame"] = double(Allocations() - allocationsBefore) / double(state.iterations());
    Report(state, packets, bytes);
    output->Close();
}

// The same packets built by hand once: headers or literal runs, and the channel data straight from the buffer;
// perFrame changes the headers as the output does every frame.
struct RawPackets {
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<sockaddr_in> to;
    std::vector<std::vector<iovec>> iov;
    std::vector<mmsghdr> msgs;
    std::function<void(RawPackets&)> perFrame = [](RawPackets&) {};

    void add(int port, std::vector<iovec> packet) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = inet_addr(CONTROLLER);
        to.push_back(a);
        iov.push_back(std::move(packet));
    }
    void finish() {
        msgs.resize(iov.size());
        for (size_t i = 0; i < iov.size(); i++) {
            msgs[i].msg_hdr.msg_name = &to[i];
            msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            msgs[i].msg_hdr.msg_iov = iov[i].data();
            msgs[i].msg_hdr.msg_iovlen = iov[i].size();
        }
    }
};

// One piece per packet: its header, followed by CHANNELS channels of the packet's own.
RawPackets HeaderedPackets(int count, int headerLength, int port, const std::function<void(uint8_t*, int)>& fill) {
    RawPackets raw;
    raw.pieces.assign(count, std::vector<uint8_t>(headerLength));
    for (int p = 0; p < count; p++) {
        fill(raw.pieces[p].data(), p);
        raw.add(port, {iovec{raw.pieces[p].data(), static_cast<size_t>(headerLength)},
                       iovec{Channels().data() + p * CHANNELS, CHANNELS}});
    }
    raw.finish();
    return raw;
}

RawPackets E131Packets() {
    RawPackets raw = HeaderedPackets(UNIVERSES, E131_HEADER_LEN, E131_PORT,
                                     [](uint8_t* h, int p) { E131FillHeader(h, p + 1, CHANNELS, 0); });
    raw.perFrame = [](RawPackets& r) {
        for (auto& header : r.pieces)
            header[111]++;
    };
    return raw;
}

RawPackets KiNetPackets() {
    RawPackets raw = HeaderedPackets(KINET_PACKETS, KINET_V2_HEADER_LEN, KINET_PORT,
                                     [](uint8_t* h, int p) { KiNetFillV2Header(h, p % KINET_MAX_PORTS); });
    raw.perFrame = [](RawPackets& r) {
        for (auto& header : r.pieces)
            KiNetNextSequence(header.data());
    };
    return raw;
}

RawPackets GenericPackets() {
    RawPackets raw;
    raw.pieces = GenericUDPLayout::Parse(GENERIC_TOKENS, GENERIC_CHANNELS).segments;
    for (int t = 0; t < GENERIC_TARGETS; t++) {
        std::vector<iovec> packet;
        for (auto& piece : raw.pieces)
            packet.push_back(piece.empty() ? iovec{Channels().data() + t * GENERIC_CHANNELS, GENERIC_CHANNELS}
                                           : iovec{piece.data(), piece.size()});
        raw.add(GENERIC_PORT + t, std::move(packet));
    }
    raw.finish();
    return raw;
}

void BM_RawSendmmsg(benchmark::State& state, const std::function<RawPackets()>& build, int packets, int64_t bytes) {
    if (!OwnNetwork()) {
        state.SkipWithError(NO_NETWORK);
        return;
    }
    auto output = MakeOutput(Json::Value(Json::arrayValue), false);
    int s = output->createSocket(0, false);
    auto& data = Channels();
    RawPackets raw = build();
    for (auto _ : state) {
        data[0]++;
        raw.perFrame(raw);
        for (int sent = 0; sent < packets;) {
            int r = sendmmsg(s, raw.msgs.data() + sent, packets - sent, MSG_DONTWAIT);
            if (r <= 0) {
                state.SkipWithError("sendmmsg failed");
                break;
            }
            sent += r;
        }
    }
    Report(state, packets, bytes);
    close(s);
    output->Close();
}

constexpr int64_t E131_BYTES = int64_t(UNIVERSES) * (CHANNELS + E131_HEADER_LEN);
constexpr int64_t KINET_BYTES = int64_t(KINET_PACKETS) * (CHANNELS + KINET_V2_HEADER_LEN);
constexpr int64_t GENERIC_BYTES = int64_t(GENERIC_TARGETS) * (GENERIC_CHANNELS + 5);

BENCHMARK_CAPTURE(BM_OutputFrame, E131, MakeE131Output, UNIVERSES, E131_BYTES)
    ->ArgName("threaded")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RawSendmmsg, E131, E131Packets, UNIVERSES, E131_BYTES)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_OutputFrame, KiNet, MakeKiNetOutput, KINET_PACKETS, KINET_BYTES)
    ->ArgName("threaded")
    ->Arg(0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RawSendmmsg, KiNet, KiNetPackets, KINET_PACKETS, KINET_BYTES)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OutputFrame, GenericUDP, MakeGenericOutput, GENERIC_TARGETS, GENERIC_BYTES)
    ->ArgName("threaded")
    ->Arg(0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RawSendmmsg, GenericUDP, GenericPackets, GENERIC_TARGETS, GENERIC_BYTES)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

namespace {

constexpr double STEADY_SPREAD = 0.05;
constexpr int MOST_ROUNDS = 5;

// Prints as usual and keeps the CPU times of every repetition of the references.
class ReferenceSpread : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred &&
                run.run_name.function_name.rfind("BM_RawSendmmsg", 0) == 0)
                times[run.benchmark_name()].push_back(run.GetAdjustedCPUTime());
        ConsoleReporter::ReportRuns(runs);
    }

    // (largest - smallest) / median of each reference; true when every one is under the bound.
    bool Steady() const {
        bool steady = true;
        for (auto [name, values] : times) {
            std::sort(values.begin(), values.end());
            double median = values[values.size() / 2];
            double spread = median > 0 ? (values.back() - values.front()) / median : 0;
            printf("%s: spread %.1f %%\n", name.c_str(), 100 * spread);
            steady = steady && spread < STEADY_SPREAD;
        }
        return steady;
    }

    void Clear() { times.clear(); }

private:
    std::map<std::string, std::vector<double>> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ReferenceSpread reporter;
    // Each round rewrites the results file, so it holds the round that counted.
    for (int round = 1;; round++) {
        reporter.Clear();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        if (reporter.Steady())
            break;
        if (round == MOST_ROUNDS) {
            printf("The references still varied by 5 %% or more after %d rounds: the last one stands\n", round);
            break;
        }
        printf("The references varied by 5 %% or more: round %d of at most %d\n", round + 1, MOST_ROUNDS);
    }
    benchmark::Shutdown();
    return 0;
}
