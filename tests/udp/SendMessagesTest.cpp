// A full socket (EAGAIN) moves the rest of a key's batch to the key's next socket. Datagram socket pairs stand in
// for the UDP sockets: their sender gets a real EAGAIN once its peer queue or its own small send buffer is full, and
// the peer side shows which socket carried how many packets.
#include <array>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "UDPOutput.h"

namespace {

constexpr int PACKET_BYTES = 1000;

class SocketPair {
public:
    explicit SocketPair(int sendBuffer = 0) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds.data()), 0);
        if (sendBuffer)
            setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    }
    ~SocketPair() {
        for (int fd : fds)
            close(fd);
    }
    int sender() const { return fds[0]; }
    int received() const {
        int n = 0;
        char buffer[PACKET_BYTES];
        while (recv(fds[1], buffer, sizeof(buffer), MSG_DONTWAIT) > 0)
            n++;
        return n;
    }

private:
    std::array<int, 2> fds{-1, -1};
};

// n packets without a name: the socket pairs are connected.
struct Batch {
    explicit Batch(int n) : iov(n, iovec{payload.data(), payload.size()}), list(n) {
        for (int i = 0; i < n; i++) {
            list[i].msg_hdr.msg_iov = &iov[i];
            list[i].msg_hdr.msg_iovlen = 1;
        }
    }
    std::array<char, PACKET_BYTES> payload{};
    std::vector<iovec> iov;
    UDPOutputMessages::MessageList list;
};

constexpr int TINY_BUFFER = 1; // raised by the kernel to its minimum: room for a few packets only
constexpr uint32_t UNICAST_KEY = 0x0100000A;

TEST(SendMessages, EagainMovesTheRestToTheNextSocket) {
    UDPOutput output(1, 1);
    SocketPair full(TINY_BUFFER), spare;
    SendSocketInfo info;
    info.sockets = {full.sender(), spare.sender()};
    Batch batch(8);
    EXPECT_EQ(output.SendMessages(UNICAST_KEY, &info, batch.list), 8);
    int first = full.received();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 8);
    EXPECT_EQ(spare.received(), 8 - first);
    EXPECT_EQ(info.nextIndex, 1); // the next batch starts on the following socket
    info.sockets.clear();         // the pairs close their own descriptors
}

TEST(SendMessages, BroadcastKeyStopsAtTheFirstEagain) {
    UDPOutput output(1, 1);
    SocketPair full(TINY_BUFFER), spare;
    SendSocketInfo info;
    info.sockets = {full.sender(), spare.sender()};
    Batch batch(8);
    int sent = output.SendMessages(UDPOutputMessages::BROADCAST_KEY, &info, batch.list);
    EXPECT_EQ(sent, full.received());
    EXPECT_LT(sent, 8);
    EXPECT_EQ(spare.received(), 0);
    info.sockets.clear();
}

TEST(SendMessages, EverySocketFullGivesUpAfterTenCallsAndReplacesEmptyEntries) {
    UDPOutput output(1, 1);
    SocketPair a(TINY_BUFFER), b(TINY_BUFFER);
    SendSocketInfo info;
    info.sockets = {a.sender(), -1, b.sender()};
    Batch batch(200);
    int sent = output.SendMessages(UNICAST_KEY, &info, batch.list);
    int carried = a.received() + b.received();
    EXPECT_LT(sent, 200);
    EXPECT_GE(sent, carried); // the rest went through the socket that replaced the empty entry
    ASSERT_GE(info.sockets[1], 0);
    close(info.sockets[1]);
    info.sockets.clear();
}

} // namespace
