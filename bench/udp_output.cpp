// 1000 E1.31 universes of 512 channels per frame through the UDP output (encode, batch and send, unthreaded and on
// sender workers) beside a plain sendmmsg loop of the same 1000 packets in the same run, on a socket made by the
// output. items_per_second is packets per second; CPU is process CPU time per frame, workers included;
// allocs_per_frame comes from an allocation counter.
//
// The output refuses loopback interfaces, so the program sends into the veth pair of BenchNetwork.h. Both sides
// send the same packets down the same path; wire time is not part of either figure.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include <arpa/inet.h>

#include "AllocCounter.h"
#include "BenchNetwork.h"
#include "E131Output.h"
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
        std::vector<unsigned char> d(UNIVERSES * CHANNELS);
        for (size_t i = 0; i < d.size(); i++)
            d[i] = static_cast<unsigned char>(i * 7);
        return d;
    }();
    return data;
}

std::unique_ptr<UDPOutput> MakeOutput(bool threaded) {
    QLXLogger::INSTANCE.ChannelOut.level = LOG_WARN;
    SetSetting("DisableFakeNetworkBridges", 1);
    Json::Value config;
    config["enabled"] = 1;
    config["threaded"] = threaded ? 1 : 0;
    config["interface"] = "eth0";
    Json::Value u;
    u["type"] = 1;
    u["address"] = CONTROLLER;
    u["id"] = 1;
    u["universeCount"] = UNIVERSES;
    u["channelCount"] = CHANNELS;
    u["startChannel"] = 1;
    u["monitor"] = 0;
    config["universes"].append(u);
    auto output = std::make_unique<UDPOutput>(1, 1);
    output->Init(config);
    return output;
}

void Report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * UNIVERSES);
    state.SetBytesProcessed(state.iterations() * UNIVERSES * (CHANNELS + E131_HEADER_LEN));
}

void BM_UDPOutputFrame(benchmark::State& state) {
    if (!OwnNetwork()) {
        state.SkipWithError(NO_NETWORK);
        return;
    }
    auto output = MakeOutput(state.range(0) != 0);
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
    Report(state);
    output->Close();
}
BENCHMARK(BM_UDPOutputFrame)->ArgName("threaded")->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime();

// The same packets, built by hand once, sent with one sendmmsg per frame.
void BM_RawSendmmsg(benchmark::State& state) {
    if (!OwnNetwork()) {
        state.SkipWithError(NO_NETWORK);
        return;
    }
    auto output = MakeOutput(false);
    int s = output->createSocket(0, false);
    auto& data = Channels();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(E131_PORT);
    to.sin_addr.s_addr = inet_addr(CONTROLLER);
    std::vector<std::array<uint8_t, E131_HEADER_LEN>> headers(UNIVERSES);
    std::vector<std::array<iovec, 2>> iov(UNIVERSES);
    std::vector<mmsghdr> msgs(UNIVERSES);
    for (int u = 0; u < UNIVERSES; u++) {
        E131FillHeader(headers[u].data(), u + 1, CHANNELS, 0);
        iov[u] = {iovec{headers[u].data(), E131_HEADER_LEN}, iovec{data.data() + u * CHANNELS, CHANNELS}};
        msgs[u].msg_hdr.msg_name = &to;
        msgs[u].msg_hdr.msg_namelen = sizeof(to);
        msgs[u].msg_hdr.msg_iov = iov[u].data();
        msgs[u].msg_hdr.msg_iovlen = 2;
    }
    for (auto _ : state) {
        data[0]++;
        for (int u = 0; u < UNIVERSES; u++)
            headers[u][111]++;
        for (int sent = 0; sent < UNIVERSES;) {
            int r = sendmmsg(s, msgs.data() + sent, UNIVERSES - sent, MSG_DONTWAIT);
            if (r <= 0) {
                state.SkipWithError("sendmmsg failed");
                break;
            }
            sent += r;
        }
    }
    Report(state);
    close(s);
    output->Close();
}
BENCHMARK(BM_RawSendmmsg)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
