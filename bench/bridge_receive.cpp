// E1.31 bridge input beside a bare recvmmsg loop: batches of 64 datagrams of 512 channels for configured
// universes, sent to 127.0.0.1 with sendmmsg, then drained by the bridge's receive handler (batch receive, lookup,
// sequence check, store into the sequence's bridge store) or by recvmmsg alone. The bridge reads its table from
// the media directory, so the program first re-runs itself from a temporary installation, inside a network
// namespace of its own when it may create one (so that UDP port 5568 is free).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BenchInstall.h"
#include "Sequence.h"
#include "e131bridge.h"
#include "log.h"
#include "settings.h"

namespace {

constexpr int BATCH = 64;
constexpr int CHANNELS = 512;
constexpr int E131_PORT = 5568;

std::vector<std::vector<uint8_t>> Packets() {
    std::vector<std::vector<uint8_t>> packets;
    for (int u = 1; u <= BATCH; u++) {
        std::vector<uint8_t> p(126 + CHANNELS, (uint8_t)u);
        memset(p.data(), 0, 126);
        p[21] = 4;
        p[113] = (uint8_t)(u >> 8);
        p[114] = (uint8_t)u;
        p[125] = 0;
        packets.push_back(p);
    }
    return packets;
}

class Sender {
public:
    explicit Sender(int port) : packets(Packets()) {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < BATCH; i++) {
            iov[i] = {packets[i].data(), packets[i].size()};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &to;
            msgs[i].msg_hdr.msg_namelen = sizeof(to);
        }
    }
    ~Sender() { close(sock); }
    void Send() {
        for (int sent = 0; sent < BATCH;)
            sent += std::max(0, sendmmsg(sock, msgs + sent, BATCH - sent, 0));
    }

private:
    std::vector<std::vector<uint8_t>> packets;
    int sock;
    sockaddr_in to{};
    iovec iov[BATCH];
    mmsghdr msgs[BATCH] = {};
};

void BM_Reference_Recvmmsg(benchmark::State& state) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &length);
    Sender sender(ntohs(addr.sin_port));
    static uint8_t buffers[BATCH][1501];
    iovec iov[BATCH];
    mmsghdr msgs[BATCH] = {};
    for (int i = 0; i < BATCH; i++) {
        iov[i] = {buffers[i], 1500};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    for (auto _ : state) {
        sender.Send();
        while (recvmmsg(sock, msgs, BATCH, MSG_DONTWAIT, nullptr) > 0) {
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * BATCH);
    close(sock);
}

void BM_BridgeReceiveE131(benchmark::State& state) {
    Sender sender(E131_PORT);
    long long before = Allocations();
    for (auto _ : state) {
        sender.Send();
        Bridge_ReceiveE131Data();
        benchmark::ClobberMemory();
    }
    state.counters["allocs/batch"] = double(Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * BATCH);
}

} // namespace

int main(int argc, char** argv) {
    // The bridge reads its table of 64 unicast universes of 512 channels from the media directory.
    if (!InBenchInstall())
        return RunInBenchInstall(argv, "bridge", [](const std::filesystem::path& media) {
            std::ofstream(media / "config" / "ci-universes.json")
                << R"({"channelInputs": [{"type": "universes", "enabled": 1, "universes": [{"active": 1, "id": 1, )"
                << R"("universeCount": 64, "startChannel": 1, "channelCount": 512, "type": 1}]}]})";
        });
    QLXLogger::INSTANCE.E131Bridge.level = LOG_WARN;
    Sequence bridgeStore;
    sequence = &bridgeStore;
    Bridge_Initialize_Internal();
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_Reference_Recvmmsg", BM_Reference_Recvmmsg);
    benchmark::RegisterBenchmark("BM_BridgeReceiveE131", BM_BridgeReceiveE131);
    benchmark::RunSpecifiedBenchmarks();
    Bridge_Shutdown();
    sequence = nullptr;
    return 0;
}
