#include <gtest/gtest.h>

#include "PtyPeer.h"
#include "channeloutput/SerialOutputPort.h"

TEST(SerialOutputPort, DeviceNamesThatStayInDev) {
    struct Case {
        const char* name;
        bool safe;
    };
    for (Case c : {Case{"ttyUSB0", true}, Case{"pts/3", true}, Case{"serial/by-id/usb-FTDI_FT232R-if00-port0", true},
                   Case{"tty..USB", true}, Case{"...", true}, Case{"", true}, Case{"..", false}, Case{"../sda", false},
                   Case{"pts/..", false}, Case{"serial/../../etc/passwd", false}, Case{"a//../b", false}})
        EXPECT_EQ(SerialOutputPort::IsSafeDeviceName(c.name), c.safe) << c.name;
}

TEST(SerialOutputPort, OwnsItsDescriptor) {
    PtyPeer peer;
    {
        SerialOutputPort port;
        ASSERT_TRUE(port.Open("Test", peer.device(), 9600, "8N1", SerialOutputPort::OpenWarning::None));
        EXPECT_EQ(port.path(), peer.path());
        EXPECT_EQ(peer.openDescriptors(), 2);
        EXPECT_EQ(port.Write("ab", 2), 2);
        EXPECT_EQ(peer.read(2), B({'a', 'b'}));
    }
    EXPECT_EQ(peer.openDescriptors(), 1);
}

// Packets that do not fit a full line go out whole or not at all, so the device always finds a packet's first byte
// where the last one ended; the rest of a packet the line took in part goes out before the next packet.
TEST(SerialOutputPort, PacketsGoOutWholeOrNotAtAll) {
    PtyPeer peer;
    SerialOutputPort port;
    ASSERT_TRUE(port.Open("Test", peer.device(), 230400, "8N1", SerialOutputPort::OpenWarning::None));
    constexpr size_t SIZE = 1001;
    Bytes packet(SIZE);
    Bytes wire;
    size_t sent = 0;
    auto send = [&](int marker) {
        std::fill(packet.begin(), packet.end(), (unsigned char)marker);
        return port.WritePacket(packet.data(), SIZE);
    };
    for (int k = 1; k <= 200; k++) {
        sent += send(k);
        // A peer that reads nothing at first, then less than a packet a frame.
        if (k > 100) {
            Bytes some = peer.read(777, std::chrono::milliseconds(20));
            wire.insert(wire.end(), some.begin(), some.end());
        }
    }
    ASSERT_LT(sent, 200u) << "the line took everything; the test proves nothing";
    // Frames go on once the peer keeps up: the rest of a packet cut last goes out before the next packet.
    for (bool last = false; !last;) {
        Bytes some = peer.readUntilQuiet(std::chrono::milliseconds(20));
        wire.insert(wire.end(), some.begin(), some.end());
        last = send(250);
        sent += last;
    }
    Bytes rest = peer.readUntilQuiet();
    wire.insert(wire.end(), rest.begin(), rest.end());
    ASSERT_EQ(wire.size(), sent * SIZE);
    for (size_t p = 0; p < sent; p++) {
        Bytes one(wire.begin() + p * SIZE, wire.begin() + (p + 1) * SIZE);
        ASSERT_EQ(std::count(one.begin(), one.end(), one[0]), (long)SIZE) << "packet " << p << " is cut";
        if (p > 0) {
            ASSERT_GT(one[0], wire[(p - 1) * SIZE]) << "packet " << p;
        }
    }
    EXPECT_EQ(wire.back(), 250);
}
