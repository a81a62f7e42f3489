// Jitter of the frame period on the wire over 2000 frames at 40 frames per second: qlxd plays a sequence to one
// E1.31 universe, in the network namespace of BenchNetwork.h, and a packet socket on the far end of the veth pair
// takes each packet with the kernel's receive timestamp. Beside it, in the same run, a bare sender with absolute
// deadlines sends a packet of the same size each period to another port through the same pair, taken and timed the
// same way, so both see the same load. Counters: mean period, and the median, 99th percentile and largest distance
// from the period (µs), each also for the bare sender ("bare_").
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include "BenchDaemon.h"
#include "BenchNetwork.h"

namespace fs = std::filesystem;

namespace {

constexpr int FRAMES = 2000;
constexpr int PERIOD_US = 25000;
constexpr int CHANNELS = 512;
constexpr int E131_PACKET_BYTES = 126 + CHANNELS;
constexpr uint16_t E131_PORT = 5568;
constexpr uint16_t BARE_PORT = 5569;
// Longer than the measurement and its start, so the playlist never starts the sequence again meanwhile.
constexpr int SHOW_FRAMES = FRAMES + 800;

struct PrivateNetwork {
    PrivateNetwork() { ready = EnterBenchNetwork(); }
    bool ready;
} privateNetwork;

// One universe to the controller through the veth pair, and a playlist of a long sequence.
void writeShow(const fs::path& media) {
    BenchDaemon::WriteFile(media / "config/co-universes.json",
                           R"({"channelOutputs":[{"type":"universes","enabled":1,"threaded":0,"interface":"eth0",
                 "startChannel":1,"channelCount":-1,"universes":[{"type":1,"address":")" +
                               std::string(BENCH_CONTROLLER) + R"(","id":1,"universeCount":1,"channelCount":)" +
                               std::to_string(CHANNELS) + R"(,"startChannel":1,"monitor":0,"active":1}]}]})");
    BenchDaemon::WriteFile(media / "playlists/show.json", R"({"name":"show","repeat":0,"leadIn":[],"leadOut":[],
              "mainPlaylist":[{"type":"sequence","sequenceName":"show.vseq"}]})");
    fs::create_directories(media / "sequences");
    std::string make = std::string(QLX_BUILD_DIR) + "/tests/vseq_make " + (media / "sequences/show.vseq").string() +
                       " --compression zstd --channels " + std::to_string(CHANNELS) + " --frames " +
                       std::to_string(SHOW_FRAMES) + " --step " + std::to_string(PERIOD_US / 1000);
    if (std::system(make.c_str()) != 0)
        fprintf(stderr, "could not write the show\n");
}

// A packet socket on the far end of the pair ("eth1", no address): it sees every IP packet that crosses, each with
// the kernel's receive time.
int wireSocket() {
    int s = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (s < 0)
        return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_IP);
    address.sll_ifindex = (int)if_nametoindex("eth1");
    if (address.sll_ifindex == 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The next packet: its UDP destination port (0 for anything else) and receive time in µs; false when none waits.
bool receivePacket(int s, uint16_t& port, int64_t& micros) {
    std::array<uint8_t, 2048> data;
    std::array<char, CMSG_SPACE(sizeof(timespec))> control;
    iovec iov{data.data(), data.size()};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t length = recvmsg(s, &message, MSG_DONTWAIT);
    if (length < 0)
        return false;
    size_t header = (size_t)(data[0] & 0x0f) * 4;
    port = (length >= (ssize_t)header + 4 && data[9] == IPPROTO_UDP)
               ? (uint16_t)(data[header + 2] << 8 | data[header + 3])
               : 0;
    micros = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t;
            memcpy(&t, CMSG_DATA(c), sizeof(t));
            micros = (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
        }
    }
    return true;
}

// Takes FRAMES + 1 receive times for each port (the daemon's first), or gives up after twice the time.
void receiveBoth(int s, std::array<std::vector<int64_t>, 2>& times) {
    pollfd wait{s, POLLIN, 0};
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::microseconds(2LL * FRAMES * PERIOD_US);
    auto done = [&](int i) { return times[i].size() > (size_t)FRAMES; };
    while (!(done(0) && done(1)) && std::chrono::steady_clock::now() < giveUp) {
        if (poll(&wait, 1, PERIOD_US / 1000 * 2) <= 0)
            continue;
        uint16_t port;
        int64_t micros;
        while (receivePacket(s, port, micros)) {
            int i = port == E131_PORT ? 0 : port == BARE_PORT ? 1 : -1;
            if (i >= 0 && micros >= 0 && !done(i))
                times[i].push_back(micros);
        }
    }
}

void bareSender(const std::atomic<bool>& stop) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(BARE_PORT);
    inet_pton(AF_INET, BENCH_CONTROLLER, &to.sin_addr);
    std::vector<uint8_t> packet(E131_PACKET_BYTES, 0x55);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop) {
        sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        next.tv_nsec += PERIOD_US * 1000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    close(s);
}

void report(benchmark::State& state, const std::vector<int64_t>& times, const std::string& prefix) {
    if (times.size() < 2)
        return;
    std::vector<double> off;
    for (size_t i = 1; i < times.size(); i++)
        off.push_back(std::fabs((double)(times[i] - times[i - 1]) - PERIOD_US));
    std::sort(off.begin(), off.end());
    state.counters[prefix + "mean_us"] = (double)(times.back() - times.front()) / (double)off.size();
    state.counters[prefix + "p50_us"] = off[off.size() / 2];
    state.counters[prefix + "p99_us"] = off[off.size() * 99 / 100];
    state.counters[prefix + "max_us"] = off.back();
}

void BM_WirePeriod(benchmark::State& state) {
    if (!privateNetwork.ready) {
        state.SkipWithError(BENCH_NO_NETWORK);
        return;
    }
    int s = wireSocket();
    if (s < 0) {
        state.SkipWithError("could not open a packet socket on the pair");
        return;
    }
    BenchDaemon daemon(writeShow);
    std::array<std::vector<int64_t>, 2> times;
    for (auto _ : state) {
        if (!daemon.Serving() || !daemon.Get("/command/Start%20Playlist/show")) {
            state.SkipWithError("qlxd did not play the show");
            break;
        }
        // The first second settles the output's rate; what came before (idle and blank frames) is dropped.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        uint16_t port;
        int64_t micros;
        while (receivePacket(s, port, micros)) {
        }
        std::atomic<bool> stop{false};
        std::thread bare(bareSender, std::cref(stop));
        receiveBoth(s, times);
        stop = true;
        bare.join();
    }
    close(s);
    if (times[0].size() <= (size_t)FRAMES || times[1].size() <= (size_t)FRAMES) {
        std::string missing = "packets missing: " + std::to_string(times[0].size()) + " from qlxd, " +
                              std::to_string(times[1].size()) + " from the bare sender";
        state.SkipWithError(missing.c_str());
    }
    report(state, times[0], "");
    report(state, times[1], "bare_");
}

BENCHMARK(BM_WirePeriod)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
