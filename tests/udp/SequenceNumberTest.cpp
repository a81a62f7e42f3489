// A sequence number belongs to a packet that went out: frames prepared and never sent (a loop point, a seek, a
// restart) and packets a send left behind take none, so receivers never count a loss that did not happen.
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "UDPPackets.h"

#include "ArtNetOutput.h"
#include "DDPOutput.h"
#include "E131Output.h"
#include "KiNetOutput.h"

namespace {

struct Protocol {
    const char* name;
    std::function<std::unique_ptr<UDPOutputData>()> make;
    uint32_t key;
    size_t sequenceByte;
};

const Protocol PROTOCOLS[] = {
    {"E1.31",
     [] {
         return std::make_unique<E131OutputData>(
             destination(R"({"type":0,"id":1,"universeCount":2,"channelCount":8,"startChannel":1})"));
     },
     UDPOutputMessages::MULTICAST_KEY, 111},
    {"Art-Net",
     [] {
         return std::make_unique<ArtNetOutputData>(
             destination(R"({"type":2,"universeCount":2,"channelCount":8,"startChannel":1})"));
     },
     UDPOutputMessages::ARTNET_KEY, 12},
    {"DDP",
     [] {
         return std::make_unique<DDPOutputData>(
             destination(R"({"type":4,"address":"10.0.0.9","startChannel":1,"channelCount":3000})"));
     },
     inet_addr("10.0.0.9"), 1},
    {"KiNet",
     [] {
         return std::make_unique<KiNetOutputData>(
             destination(R"({"type":7,"address":"10.0.0.7","universeCount":2,"startChannel":1,"channelCount":8})"));
     },
     inet_addr("10.0.0.7"), 8},
};

// The sequence numbers of the packets that went out, frame by frame: each frame is prepared, then sent when the
// pattern says so.
std::vector<int> numbersOnTheWire(const Protocol& p, const std::vector<bool>& sendFrame) {
    auto d = p.make();
    auto data = channelBuffer(4096, 0);
    UDPOutputMessages m;
    m.ForceSocket(UDPOutputMessages::ARTNET_KEY, socket(AF_INET, SOCK_DGRAM, 0));
    std::vector<int> numbers;
    for (bool send : sendFrame) {
        m.clearMessages();
        d->PrepareData(data.data(), m);
        if (!send)
            continue;
        m.PacketsSent(p.key, static_cast<int>(m.GetMessages(p.key).size()));
        for (const auto& q : queued(m, p.key))
            numbers.push_back(q.bytes[p.sequenceByte]);
    }
    int s = m.GetSocket(UDPOutputMessages::ARTNET_KEY);
    close(s);
    return numbers;
}

TEST(SequenceNumbers, FramesNeverSentTakeNone) {
    for (const auto& p : PROTOCOLS) {
        SCOPED_TRACE(p.name);
        std::vector<int> steady = numbersOnTheWire(p, {true, true, true, true});
        std::vector<int> withUnsent = numbersOnTheWire(p, {true, false, false, true, false, true, true});
        EXPECT_EQ(withUnsent, steady);
        EXPECT_EQ(steady[0], 1);
    }
}

TEST(SequenceNumbers, PacketsASendLeftBehindTakeNone) {
    E131OutputData d(destination(R"({"type":0,"id":1,"universeCount":3,"channelCount":8,"startChannel":1})"));
    auto data = channelBuffer(24, 0);
    UDPOutputMessages m;
    auto frame = [&](int sent) {
        m.clearMessages();
        d.PrepareData(data.data(), m);
        m.PacketsSent(UDPOutputMessages::MULTICAST_KEY, sent);
        std::vector<int> numbers;
        for (const auto& q : queued(m, UDPOutputMessages::MULTICAST_KEY))
            numbers.push_back(q.bytes[111]);
        return numbers;
    };
    EXPECT_EQ(frame(3), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(frame(1), (std::vector<int>{2, 2, 2})); // only the first universe's packet went out
    EXPECT_EQ(frame(3), (std::vector<int>{3, 2, 2}));
}

} // namespace
