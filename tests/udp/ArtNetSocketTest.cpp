/*
 * Checks how Art-Net packets are dispatched to opcode handlers and how poll replies are built. The
 * dispatch test registers handlers, feeds them hand-made packets and tells from the return value
 * and a call counter which handler ran. The reply tests compare fixed byte offsets of the built
 * reply, first without ports and then with a group of port addresses. Grouping is tested on its
 * own, as it decides which ports share one reply.
 */
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "ArtNetSocket.h"
#include "qlx-version.h"

namespace {

// Builds a 14-byte packet: the identifier with its 0 terminator, the opcode low byte first, the
// version high byte first, and two zero bytes. Opcode 0x9900 becomes 0x00, 0x99.
std::vector<uint8_t> artnet(int opcode, uint8_t version) {
    std::vector<uint8_t> p = {'A',
                              'r',
                              't',
                              '-',
                              'N',
                              'e',
                              't',
                              0,
                              static_cast<uint8_t>(opcode & 0xFF),
                              static_cast<uint8_t>(opcode >> 8),
                              0,
                              version,
                              0,
                              0};
    return p;
}

TEST(ArtNetSocket, DispatchChecksIdentifierVersionAndOpcode) {
    int calls = 0;
    size_t seenLength = 0;
    // The comma operator counts the call and then returns false. The counter is therefore what
    // shows that a handler ran, since a refused packet gives false as well. The handlers add 1 and
    // 10, so the total also tells which one it was.
    AddArtNetOpcodeHandler(ARTNET_OPCODE_DMX, [&](unsigned char*, size_t, long long) { return calls++, false; });
    AddArtNetOpcodeHandler(ARTNET_OPCODE_DMX, [&](unsigned char*, size_t length, long long) {
        seenLength = length;
        return calls += 10, false;
    });
    AddArtNetOpcodeHandler(ARTNET_OPCODE_SYNC, Bridge_HandleArtNetSync);
    auto dmx = artnet(ARTNET_OPCODE_DMX, 14);
    EXPECT_FALSE(DispatchArtNetPacket(dmx.data(), dmx.size(), 0));
    EXPECT_EQ(calls, 10); // the second handler replaced the first
    EXPECT_EQ(seenLength, dmx.size());
    auto old = artnet(ARTNET_OPCODE_DMX, 13);
    EXPECT_FALSE(DispatchArtNetPacket(old.data(), old.size(), 0));
    EXPECT_FALSE(DispatchArtNetPacket(dmx.data(), 8, 0)); // too short to carry an opcode
    EXPECT_EQ(calls, 10);
    auto sync = artnet(ARTNET_OPCODE_SYNC, 14);
    // This true comes from the sync handler. The same packet gives false once the handler is
    // removed below.
    EXPECT_TRUE(DispatchArtNetPacket(sync.data(), sync.size(), 0));
    auto unknown = artnet(0x9900, 14);
    EXPECT_FALSE(DispatchArtNetPacket(unknown.data(), unknown.size(), 0));
    RemoveArtNetOpcodeHandler(ARTNET_OPCODE_SYNC);
    EXPECT_FALSE(DispatchArtNetPacket(sync.data(), sync.size(), 0));
    CloseArtNetSocket();
}

TEST(ArtNetSocket, PollReplyFields) {
    uint8_t r[ARTNET_POLL_REPLY_LEN];
    BuildArtPollReply(r, inet_addr("192.168.7.2"), "");
    // memcmp is used because the expected bytes contain zeros. The last two are opcode 0x2100, low
    // byte first.
    EXPECT_EQ(memcmp(r, "Art-Net\0\x00\x21", 10), 0);
    // The address is followed by port 6454, which is 0x1936 and stands low byte first as 0x36,
    // 0x19, and then by the version.
    EXPECT_EQ(std::vector<uint8_t>(r + 10, r + 18),
              (std::vector<uint8_t>{192, 168, 7, 2, 0x36, 0x19, static_cast<uint8_t>(getQLXMajorVersion()),
                                    static_cast<uint8_t>(getQLXMinorVersion())}));
    // An empty name falls back to "QLX" in both name fields.
    EXPECT_STREQ(reinterpret_cast<char*>(r + 26), "QLX");
    EXPECT_STREQ(reinterpret_cast<char*>(r + 44), "QLX");
    EXPECT_EQ(std::vector<uint8_t>(r + 172, r + 178), (std::vector<uint8_t>{0, 4, 0xC0, 0xC0, 0xC0, 0xC0}));
    for (int i : {18, 25, 108, 171, 178, 239})
        EXPECT_EQ(r[i], 0) << i;

    // The short name field runs from 26 to 43, 18 bytes with its terminator, so 17 of the 30
    // letters remain. The long name keeps them all.
    std::string longName(30, 'n');
    BuildArtPollReply(r, 0, longName);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 26)), longName.substr(0, 17));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 44)), longName);
}

TEST(ArtNetSocket, PollReplyPortGroups) {
    struct Case {
        std::vector<int> universes;
        std::vector<ArtPollReplyPorts> groups;
    };
    // Groups come out sorted and without duplicates, and hold at most four addresses: 0 to 4 give
    // one group of four and one of a single address.
    for (const Case& c : {
             Case{{}, {}},
             Case{{6, 5, 5}, {{5, 6}}},
             Case{{0, 1, 2, 3, 4}, {{0, 1, 2, 3}, {4}}},
             // 15 and 16 differ in their Sub-Net; 0x7FFF is the last port address, -1 and 0x8000 are none.
             Case{{15, 16, 0x7FFF, -1, 0x8000, 0x1234}, {{15}, {16}, {0x1234}, {0x7FFF}}},
         }) {
        EXPECT_EQ(GroupArtPollReplyPorts(c.universes), c.groups);
    }
    // 1200 consecutive addresses would fill 300 groups of four, but grouping stops at 255.
    std::vector<int> many(4 * 300);
    for (size_t i = 0; i < many.size(); i++)
        many[i] = (int)i;
    EXPECT_EQ(GroupArtPollReplyPorts(many).size(), 255u) << "a bind index is one byte";
}

TEST(ArtNetSocket, PollReplyNamesItsPorts) {
    uint8_t r[ARTNET_POLL_REPLY_LEN];
    // Net 0x12, Sub-Net 3, universes 4 and 9.
    BuildArtPollReply(r, inet_addr("192.168.7.2"), "", {0x1234, 0x1239}, 2);
    // The fields expected to differ are checked one by one and copied into the plain reply. The
    // final comparison of both buffers then catches a change at any other offset.
    uint8_t plain[ARTNET_POLL_REPLY_LEN];
    BuildArtPollReply(plain, inet_addr("192.168.7.2"), "");
    struct Field {
        int offset;
        std::vector<uint8_t> bytes;
    };
    // Two ports give a count of 2 and two 0x80 entries. Offset 190 holds the low bytes of the port
    // addresses, and 207 repeats the IP address, followed by the bind index 2.
    for (const Field& f :
         {Field{18, {0x12, 0x03}}, Field{172, {0, 2, 0x80, 0x80, 0, 0}}, Field{178, std::vector<uint8_t>(12, 0)},
          Field{190, {0x34, 0x39, 0, 0}}, Field{207, {192, 168, 7, 2, 2, 0x08}}}) {
        EXPECT_EQ(std::vector<uint8_t>(r + f.offset, r + f.offset + f.bytes.size()), f.bytes) << f.offset;
        std::copy(f.bytes.begin(), f.bytes.end(), plain + f.offset);
    }
    // Everything else is the reply without ports.
    EXPECT_EQ(std::vector<uint8_t>(r, r + sizeof(r)), std::vector<uint8_t>(plain, plain + sizeof(plain)));
}

} // namespace
