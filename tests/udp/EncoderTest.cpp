/*
 * Checks, mostly byte by byte, the packets the E1.31, Art-Net and DDP outputs queue for a frame,
 * and which configured destinations UDPOutput accepts. A test builds an output from JSON, lets
 * PrepareData queue packets in UDPOutputMessages under a key, and reads them back with queued.
 * Tests over several frames clear the messages before each PrepareData, so that a count covers one
 * frame only. Art-Net also needs a socket under its key, and PostPrepareData to add the ArtSync.
 */
#include <gtest/gtest.h>

#include "UDPPackets.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ArtNetOutput.h"
#include "ArtNetSocket.h"
#include "DDPOutput.h"
#include "E131Output.h"
#include "Sequence.h"
#include "UDPOutput.h"

namespace {

// Nothing is checked here: from + n must not exceed the size of the vector.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return {v.begin() + from, v.begin() + from + n};
}

TEST(E131Output, MulticastUniversesCarryTheirChannels) {
    // Ten of the sixteen id bytes are given and the other six become zero. The check at offset 22
    // therefore builds its string with an explicit length of 16, as a plain literal would end at
    // the first zero.
    E131SetSourceId({'V', 'A', 'N', 'T', 'O', 'R', ' ', 'Q', 'L', 'X'});
    E131OutputData d(destination(R"({"type":0,"id":1,"universeCount":2,"channelCount":512,"startChannel":1})"));
    auto data = channelBuffer(2048, 3);
    UDPOutputMessages m;
    d.PrepareData(data.data(), m);
    auto p = queued(m, UDPOutputMessages::MULTICAST_KEY);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].to, "239.255.0.1");
    EXPECT_EQ(p[1].to, "239.255.0.2");
    for (int u = 0; u < 2; u++) {
        const auto& b = p[u].bytes;
        EXPECT_EQ(p[u].port, 5568);
        // 126 header bytes and 512 channels.
        ASSERT_EQ(b.size(), 638u);
        EXPECT_EQ(slice(b, 0, 16),
                  (std::vector<uint8_t>{0, 0x10, 0, 0, 'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0}));
        // The low 12 bits of the first two bytes are the length from this offset to the packet's
        // end: 0x26e is 622, or 638 - 16. In the same way 0x258 at offset 38 is 600, and 0x20b at
        // offset 115 is 523.
        EXPECT_EQ(slice(b, 16, 6), (std::vector<uint8_t>{0x72, 0x6e, 0, 0, 0, 4}));
        EXPECT_EQ(std::string(b.begin() + 22, b.begin() + 38), std::string("VANTOR QLX\0\0\0\0\0\0", 16));
        EXPECT_EQ(slice(b, 38, 6), (std::vector<uint8_t>{0x72, 0x58, 0, 0, 0, 2}));
        // From offset 108 come the priority, two zero bytes, the sequence number, the options and
        // the universe, high byte first. The value count near the end is 0x201, or 513, because
        // the zero start code in front of the channels is counted too.
        EXPECT_EQ(slice(b, 108, 18), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, static_cast<uint8_t>(u + 1), 0x72, 0x0b, 2,
                                                           0xa1, 0, 0, 0, 1, 2, 1, 0}));
        EXPECT_EQ(slice(b, 126, 512), slice(data, 512 * u, 512));
    }
}

// Universe 300 is 0x012c, so the group address ends in 1.44. The sequence number is a plain byte
// that passes through zero: frame 255 carries 255 and frame 256 carries 0.
TEST(E131Output, GroupAddressAndSequenceWrap) {
    E131OutputData d(destination(R"({"type":0,"id":300,"channelCount":4,"startChannel":1,"priority":100})"));
    auto data = channelBuffer(4, 0);
    UDPOutputMessages m;
    for (int frame = 1; frame <= 256; frame++) {
        m.clearMessages();
        d.PrepareData(data.data(), m);
        sentAll(m);
        auto p = queued(m, UDPOutputMessages::MULTICAST_KEY);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].to, "239.255.1.44");
        EXPECT_EQ(p[0].bytes[108], 100);
        EXPECT_EQ(p[0].bytes[111], frame % 256);
    }
}

TEST(E131Output, UnicastUsesTheAddressAsKeyAndRange) {
    E131OutputData d(destination(
        R"({"type":1,"address":"10.1.2.3","id":1,"universeCount":3,"channelCount":510,"startChannel":513})"));
    int first = 0, last = 0;
    d.GetRequiredChannelRange(first, last);
    // The configured start channel counts from 1, the range from 0 with an exclusive end: 513
    // becomes 512, and three universes of 510 channels end at 512 + 1530 = 2042.
    EXPECT_EQ(first, 512);
    EXPECT_EQ(last, 2042);
    EXPECT_TRUE(d.IsPingable());
    auto data = channelBuffer(2100, 1);
    UDPOutputMessages m;
    d.PrepareData(data.data(), m);
    // Unicast packets are queued under the address as inet_addr returns it, so the key must be
    // built the same way.
    auto p = queued(m, inet_addr("10.1.2.3"));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(slice(p[2].bytes, 126, 510), slice(data, 512 + 1020, 510));
}

TEST(E131Output, DeDuplicationResendsAfterTenSkippedFrames) {
    E131OutputData d(destination(R"({"type":0,"id":1,"universeCount":2,"channelCount":8,"startChannel":1,
                                    "deDuplicate":1})"));
    auto data = channelBuffer(16, 0);
    UDPOutputMessages m;
    auto frame = [&]() {
        m.clearMessages();
        d.PrepareData(data.data(), m);
        return m.GetMessages(UDPOutputMessages::MULTICAST_KEY).size();
    };
    EXPECT_EQ(frame(), 2u);
    // Universes are 8 channels wide here, so index 9 lies in the second one.
    data[9]++;
    EXPECT_EQ(frame(), 1u); // only the changed universe
    for (int i = 1; i <= 9; i++)
        EXPECT_EQ(frame(), 0u) << i;
    // Ten frames have passed since the last full one: the frame with a single changed universe and
    // the nine silent ones. The next frame sends one universe although nothing changed, and the
    // one after it is silent again.
    EXPECT_EQ(d.skippedFrames, 10);
    EXPECT_EQ(frame(), 1u); // the first universe tested goes out whatever its data
    EXPECT_EQ(frame(), 0u);
}

// A universe of no channels keeps no frame to compare; de-duplication must not copy into the empty store.
TEST(E131Output, DeDuplicationOfAnEmptyUniverse) {
    E131OutputData d(destination(R"({"type":0,"id":1,"channelCount":0,"startChannel":1,"deDuplicate":1})"));
    auto data = channelBuffer(8, 0);
    UDPOutputMessages m;
    auto frame = [&]() {
        m.clearMessages();
        d.PrepareData(data.data(), m);
        return m.GetMessages(UDPOutputMessages::MULTICAST_KEY).size();
    };
    // Whether an empty universe is sent at all is left open. The test only asks that a second,
    // equal frame gives the same count as the first.
    size_t first = frame();
    EXPECT_EQ(frame(), first);
}

TEST(ArtNetOutput, BroadcastDmxThenOneSync) {
    ArtNetOutputData a(destination(R"({"type":2,"id":0,"universeCount":2,"channelCount":510,"startChannel":1})"));
    ArtNetOutputData b(destination(R"({"type":2,"id":300,"channelCount":2,"startChannel":1})"));
    auto data = channelBuffer(1020, 5);
    UDPOutputMessages m;
    // Without a socket under this key Art-Net queues nothing, so the test puts one there itself.
    m.ForceSocket(UDPOutputMessages::ARTNET_KEY, socket(AF_INET, SOCK_DGRAM, 0)); // nothing is sent here
    // Every PrepareData runs before the first PostPrepareData, as the sync must follow the data of
    // all destinations. The second PostPrepareData adds no other sync, so the count is 2 + 1 + 1 =
    // 4.
    for (auto* d : {&a, &b})
        d->PrepareData(data.data(), m);
    for (auto* d : {&a, &b})
        d->PostPrepareData(data.data(), m);
    auto p = queued(m, UDPOutputMessages::ARTNET_KEY);
    ASSERT_EQ(p.size(), 4u);
    for (int u = 0; u < 2; u++) {
        EXPECT_EQ(p[u].to, "255.255.255.255");
        EXPECT_EQ(p[u].port, 6454);
        ASSERT_EQ(p[u].bytes.size(), 528u);
        // The opcode 0x5000 and the universe stand low byte first, the version 14 and the length
        // 0x01fe, or 510, high byte first. Byte 12 is the sequence number. 18 header bytes and 510
        // channels make the 528.
        EXPECT_EQ(slice(p[u].bytes, 0, 18), (std::vector<uint8_t>{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0, 0x50, 0, 14,
                                                                  1, 0, static_cast<uint8_t>(u), 0, 1, 0xfe}));
        EXPECT_EQ(slice(p[u].bytes, 18, 510), slice(data, 510 * u, 510));
    }
    // Universe 300 is 0x012c, low byte first.
    EXPECT_EQ(p[2].bytes[14], 0x2c);
    EXPECT_EQ(p[2].bytes[15], 0x01);
    EXPECT_EQ(p[3].bytes, (std::vector<uint8_t>{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0, 0x52, 0, 14, 0, 0}));
}

// In Art-Net a sequence number of 0 means that sequencing is off, so the count goes from 255 back
// to 1: index 254 holds 255 and index 255 holds 1.
TEST(ArtNetOutput, SequenceSkipsZeroAndSyncSurvivesDeDuplication) {
    ArtNetOutputData a(destination(R"({"type":2,"channelCount":4,"startChannel":1,"deDuplicate":1})"));
    auto data = channelBuffer(4, 0);
    UDPOutputMessages m;
    m.ForceSocket(UDPOutputMessages::ARTNET_KEY, socket(AF_INET, SOCK_DGRAM, 0));
    std::vector<int> sequences;
    for (int frame = 0; frame < 300; frame++) {
        // The first channel differs from the frame before, also at the wrap from 255 to 0.
        // De-duplication therefore lets each data packet through, and every frame has two packets,
        // data and sync.
        data[0] = static_cast<uint8_t>(frame);
        m.clearMessages();
        a.PrepareData(data.data(), m);
        a.PostPrepareData(data.data(), m);
        sentAll(m);
        auto p = queued(m, UDPOutputMessages::ARTNET_KEY);
        ASSERT_EQ(p.size(), 2u);
        sequences.push_back(p[0].bytes[12]);
    }
    EXPECT_EQ(sequences[0], 1);
    EXPECT_EQ(sequences[254], 255);
    EXPECT_EQ(sequences[255], 1);
    m.clearMessages();
    a.PrepareData(data.data(), m);
    a.PostPrepareData(data.data(), m);
    EXPECT_EQ(queued(m, UDPOutputMessages::ARTNET_KEY).size(), 1u); // unchanged data: only the ArtSync
}

// The process cannot open another descriptor while this lives, so the Art-Net socket cannot be made.
class NoFreeDescriptors {
public:
    // dup returns the lowest free number, and the soft limit is one above the highest number
    // allowed. With 0 to 4 open, dup gives 5, and a limit of 5 leaves no number for a new
    // descriptor, while those already open keep working.
    NoFreeDescriptors() {
        getrlimit(RLIMIT_NOFILE, &saved);
        int lowest = dup(0);
        close(lowest);
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &low);
    }
    // Raising the limit again is permitted because only the soft limit was lowered and the hard
    // one left as it was.
    ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved); }

private:
    rlimit saved{};
};

TEST(ArtNetOutput, NoSocketQueuesNothingAndIsNotRetriedEveryFrame) {
    // Closes any shared socket an earlier test left open, which would otherwise be used without a
    // new one being opened.
    CloseArtNetSocket();
    ArtNetOutputData a(destination(R"({"type":2,"channelCount":4,"startChannel":1})"));
    auto data = channelBuffer(4, 0);
    UDPOutputMessages m;
    m.SetNetworkUp(true);
    {
        // The guard lives only in this block, so the limit is back to normal for the frames that
        // follow.
        NoFreeDescriptors full;
        a.PrepareData(data.data(), m);
        a.PostPrepareData(data.data(), m);
    }
    // The port is free again, but the next frames do not try again at once either.
    for (int frame = 0; frame < 3; frame++) {
        a.PrepareData(data.data(), m);
        a.PostPrepareData(data.data(), m);
    }
    EXPECT_TRUE(queued(m, UDPOutputMessages::ARTNET_KEY).empty());
    EXPECT_EQ(ArtNetSocketDescriptor(), -1);
    EXPECT_FALSE(m.HasSocket(UDPOutputMessages::ARTNET_KEY));
    // Nor does the sender fall back to ordinary sockets, which would send from the wrong port.
    UDPOutput output(1, 1);
    // Asking for five sockets under the Art-Net key gives none at all.
    EXPECT_EQ(output.findOrCreateSocket(UDPOutputMessages::ARTNET_KEY, 5), nullptr);
    CloseArtNetSocket();
}

// The bridge closes the shared Art-Net socket at shutdown before the outputs close: the UDP output must not close
// the same number again, which may by then belong to another file.
TEST(ArtNetOutput, SocketListsForgetTheSharedSocketWithoutClosingIt) {
    int shared = socket(AF_INET, SOCK_DGRAM, 0);
    {
        // The socket is dropped in both ways a list can lose it: by clearSockets, and, after being
        // forced in again, by the destructor at the end of the block.
        UDPOutputMessages m;
        m.ForceSocket(UDPOutputMessages::ARTNET_KEY, shared);
        m.clearSockets();
        m.ForceSocket(UDPOutputMessages::ARTNET_KEY, shared);
    }
    // fcntl returns -1 for a closed number, so any other result shows that the descriptor is still
    // open.
    EXPECT_NE(fcntl(shared, F_GETFD), -1);
    close(shared);
}

// One destination and the packets expected of it: entry k of offsets and lengths belongs to packet
// k, so both lists must be equally long.
struct DDPCase {
    int type;
    int startChannel;
    int channelCount;
    std::vector<uint32_t> offsets;
    std::vector<int> lengths;
};

TEST(DDPOutput, PacketsOffsetsAndPush) {
    // Type 4 puts the zero-based channel number in the offset, so start channel 1001 begins at
    // 1000, while type 5 begins at 0 wherever its channels lie. 3000 channels split into 1440 +
    // 1440 + 120. The 2880 case is an exact multiple and must not end with an empty third packet.
    for (const DDPCase& c : std::vector<DDPCase>{{4, 1, 3000, {0, 1440, 2880}, {1440, 1440, 120}},
                                                 {5, 1001, 3000, {0, 1440, 2880}, {1440, 1440, 120}},
                                                 {4, 1001, 3000, {1000, 2440, 3880}, {1440, 1440, 120}},
                                                 {4, 1, 2880, {0, 1440}, {1440, 1440}}}) {
        // Names the failing case in one number: type 4 with start channel 1001 shows as 401001.
        SCOPED_TRACE(c.type * 100000 + c.startChannel);
        Json::Value config;
        config["type"] = c.type;
        config["address"] = "10.0.0.9";
        config["startChannel"] = c.startChannel;
        config["channelCount"] = c.channelCount;
        DDPOutputData d(config);
        auto data = channelBuffer(c.startChannel + c.channelCount, 9);
        UDPOutputMessages m;
        d.PrepareData(data.data(), m);
        auto p = queued(m, inet_addr("10.0.0.9"));
        ASSERT_EQ(p.size(), c.offsets.size());
        for (size_t k = 0; k < p.size(); k++) {
            const auto& b = p[k].bytes;
            EXPECT_EQ(p[k].port, 4048);
            // Only the last packet of a frame has the push bit, the 1 in 0x41, set.
            EXPECT_EQ(b[0], k + 1 == p.size() ? 0x41 : 0x40);
            EXPECT_EQ(b[1], k + 1);
            EXPECT_EQ(b[3], 1);
            EXPECT_EQ(static_cast<uint32_t>(b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7]), c.offsets[k]);
            EXPECT_EQ(b[8] << 8 | b[9], c.lengths[k]);
            // The data is taken from the start channel on for both types, so the type changes only
            // the offset in the header.
            EXPECT_EQ(slice(b, 10, c.lengths[k]), slice(data, c.startChannel - 1 + 1440 * k, c.lengths[k]));
        }
    }
}

// The sequence number counts packets, not frames, and runs from 1 to 15 without 0, which in DDP
// means unused. Six frames of three packets give 18 numbers, the last three being 1, 2 and 3
// again.
TEST(DDPOutput, FirstHeaderBytesAndSequenceWrap) {
    DDPOutputData d(destination(R"({"type":4,"address":"10.0.0.9","startChannel":1,"channelCount":3000})"));
    auto data = channelBuffer(3000, 0);
    UDPOutputMessages m;
    std::vector<int> sequences;
    for (int frame = 0; frame < 6; frame++) {
        m.clearMessages();
        d.PrepareData(data.data(), m);
        sentAll(m);
        for (const auto& p : queued(m, inet_addr("10.0.0.9")))
            sequences.push_back(p.bytes[1]);
        if (frame == 0) {
            // The last two bytes are the length, high byte first: 0x05a0 is 1440.
            EXPECT_EQ(slice(queued(m, inet_addr("10.0.0.9"))[0].bytes, 0, 10),
                      (std::vector<uint8_t>{0x40, 1, 0, 1, 0, 0, 0, 0, 0x05, 0xa0}));
        }
    }
    EXPECT_EQ(sequences, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2, 3}));
}

TEST(DDPOutput, DeDuplicationAlwaysEndsWithThePushPacket) {
    DDPOutputData d(destination(R"({"type":4,"address":"10.0.0.9","startChannel":1,"channelCount":3000,
                                   "deDuplicate":1})"));
    auto data = channelBuffer(3000, 0);
    UDPOutputMessages m;
    auto frame = [&]() {
        m.clearMessages();
        d.PrepareData(data.data(), m);
        std::vector<int> flags;
        // Packs the flag byte and the upper three offset bytes into one number. Offset 1440 is
        // 0x5a0 and shows as 05, offset 2880 is 0xb40 and shows as 0b.
        for (const auto& p : queued(m, inet_addr("10.0.0.9")))
            flags.push_back(p.bytes[0] << 24 | p.bytes[4] << 16 | p.bytes[5] << 8 | p.bytes[6]);
        return flags;
    };
    EXPECT_EQ(frame().size(), 3u);
    // Index 1500 lies in the second packet, 1440 to 2879. The unchanged third packet is sent along
    // with it, as it carries the push bit.
    data[1500]++;
    EXPECT_EQ(frame(), (std::vector<int>{0x40000005, 0x4100000b}));
    data[2990]++;
    EXPECT_EQ(frame(), (std::vector<int>{0x4100000b}));
    // With no change at all, not even the push packet is sent.
    EXPECT_TRUE(frame().empty());
}

TEST(UDPOutputData, UnresolvableHostDisablesWithWarning) {
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails on any
    // network.
    DDPOutputData d(destination(R"({"type":4,"address":"no-such-host.invalid","channelCount":3,"startChannel":1})"));
    EXPECT_FALSE(d.active);
    EXPECT_FALSE(d.valid);
    // A unicast destination without an address still queues its packet, under the broadcast key.
    E131OutputData empty(destination(R"({"type":1,"channelCount":3,"startChannel":1})"));
    auto data = channelBuffer(3, 0);
    UDPOutputMessages m;
    empty.PrepareData(data.data(), m);
    EXPECT_EQ(queued(m, UDPOutputMessages::BROADCAST_KEY).size(), 1u);
}

// Packets point straight into the channel buffer, so a destination reaching outside it would send (or compare)
// bytes that are not channels. Entries of the wrong kind or size are skipped before anything is sized for them.
TEST(UDPOutputData, DestinationsOutsideTheChannelBufferOrOfTheWrongKindAreSkipped) {
    // The last start channel, counted from 1, at which 512 channels still fit: its range ends
    // exactly at QLXD_MAX_CHANNELS. One channel further must be refused.
    const int lastFit = QLXD_MAX_CHANNELS - 512 + 1;
    // Only the first two entries may survive. Two billion universes of no channels reach no
    // channel outside the buffer, so the channel range alone would not rule them out.
    const std::string universes = R"([
        {"type":0,"id":1,"startChannel":1,"channelCount":512},
        {"type":0,"id":2,"startChannel":)" +
                                  std::to_string(lastFit) + R"(,"channelCount":512},
        {"type":0,"id":3,"startChannel":)" +
                                  std::to_string(lastFit + 1) + R"(,"channelCount":512},
        {"type":0,"id":4,"startChannel":0,"channelCount":512},
        {"type":2,"id":5,"startChannel":1,"channelCount":-3},
        {"type":2,"id":6,"startChannel":1,"channelCount":512,"universeCount":16385},
        {"type":0,"id":7,"startChannel":1,"channelCount":0,"universeCount":2000000000},
        {"type":2,"id":8,"startChannel":1,"channelCount":0,"universeCount":2000000000},
        {"type":4,"startChannel":"one","channelCount":512,"address":"10.0.0.1"},
        {"type":5,"startChannel":1,"channelCount":2147483647,"address":"10.0.0.1"},
        {"type":"E1.31","id":[9],"startChannel":{},"channelCount":"lots","universeCount":"many"},
        "not an object", 7, null])";
    UDPOutput output(1, 1);
    // Refused entries do not make Init fail; the others still work.
    ASSERT_TRUE(output.Init(destination(R"({"type":"universes","enabled":1,"universes":)" + universes + "}")));
    std::vector<int> starts;
    for (const auto& d : output.destinations())
        starts.push_back(d->startChannel);
    EXPECT_EQ(starts, (std::vector<int>{1, lastFit}));
    std::vector<std::pair<int, int>> ranges;
    output.GetRequiredChannelRanges([&](int first, int last) { ranges.emplace_back(first, last); });
    // The ranges count from 0 and exclude their end, so the second one may end at
    // QLXD_MAX_CHANNELS itself.
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 512}, {lastFit - 1, QLXD_MAX_CHANNELS}}));
    output.Close();
}

TEST(UDPOutputData, KeysOfTheWrongKindReadAsMissing) {
    UDPOutput output(1, 1);
    // Each key holds a value of the wrong kind. Init still succeeds, and an object in place of the
    // universe list gives no destinations.
    EXPECT_TRUE(output.Init(destination(R"({"type":"universes","enabled":"yes","threaded":[1],"interface":7,
                                           "universes":{"a":1}})")));
    EXPECT_TRUE(output.destinations().empty());
    output.Close();
}

} // namespace
