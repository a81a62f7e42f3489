// A full socket (EAGAIN) moves the rest of a key's batch to the key's next socket. Datagram socket pairs stand in
// for the UDP sockets: their sender gets a real EAGAIN once its peer queue or its own small send buffer is full, and
// the peer side shows which socket carried how many packets.
#include <array>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestSupport.h"
#include "UDPOutput.h"
#include "Warnings.h"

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

// n packets, without a name for connected sockets.
struct Batch {
    explicit Batch(int n, sockaddr_in* name = nullptr, size_t bytes = PACKET_BYTES)
        : iov(n, iovec{payload.data(), bytes}), list(n) {
        for (int i = 0; i < n; i++) {
            list[i].msg_hdr.msg_iov = &iov[i];
            list[i].msg_hdr.msg_iovlen = 1;
            list[i].msg_hdr.msg_name = name;
            list[i].msg_hdr.msg_namelen = name ? sizeof(*name) : 0;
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

TEST(SendMessages, EverySocketFullGivesUpAfterTenFailedCalls) {
    UDPOutput output(1, 1);
    SocketPair a(TINY_BUFFER), b(TINY_BUFFER);
    SendSocketInfo info;
    info.sockets = {a.sender(), b.sender()};
    Batch batch(200);
    int sent = output.SendMessages(UNICAST_KEY, &info, batch.list);
    EXPECT_LT(sent, 200);
    EXPECT_EQ(sent, a.received() + b.received());
    info.sockets.clear();
}

TEST(SendMessages, AnEmptyEntryIsReplacedByANewSocket) {
    UDPOutput output(1, 1);
    SocketPair a(TINY_BUFFER);
    SendSocketInfo info;
    info.sockets = {a.sender(), -1};
    Batch batch(200);
    int sent = output.SendMessages(UNICAST_KEY, &info, batch.list);
    EXPECT_GT(sent, a.received()); // the rest went through the socket that replaced the empty entry
    ASSERT_GE(info.sockets[1], 0);
    close(info.sockets[1]);
    info.sockets.clear();
}

// A UDP socket on loopback with room for every packet of a large batch.
class LoopbackReceiver {
public:
    LoopbackReceiver() {
        int big = 64 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    }
    ~LoopbackReceiver() { close(fd); }
    // Reads until expected packets came or nothing more arrives for a second.
    int receive(int expected) {
        int n = 0;
        char buffer[PACKET_BYTES];
        pollfd p{fd, POLLIN, 0};
        while (n < expected && poll(&p, 1, 1000) > 0)
            while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0)
                n++;
        return n;
    }
    sockaddr_in address{};

private:
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
};

int linesWith(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(SendMessages, LargeBatchesGoOutInCallsOfTheKernelsLimitWithoutComplaint) {
    LogCapture log;
    UDPOutput output(1, 1);
    LoopbackReceiver receiver;
    SendSocketInfo info;
    info.sockets = {socket(AF_INET, SOCK_DGRAM, 0)};
    Batch batch(4000, &receiver.address, 16);
    EXPECT_EQ(output.SendMessages(UNICAST_KEY, &info, batch.list), 4000);
    EXPECT_EQ(receiver.receive(4000), 4000);
    EXPECT_EQ(linesWith(log.Text(), "sendmmsg() failed"), 0) << log.Text();
    close(info.sockets[0]);
    info.sockets.clear();
}

// A controller that refuses (ICMP port unreachable) fails one send of every frame; the log gets one line for the
// whole run and the user a warning.
TEST(SendMessages, ARefusingDestinationIsLoggedOnceAndWarned) {
    LogCapture log;
    UDPOutput output(1, 1);
    sockaddr_in refusing{};
    {
        LoopbackReceiver gone; // a port that was free a moment ago: nothing listens there now
        refusing = gone.address;
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&refusing), sizeof(refusing)), 0);
    SendSocketInfo info;
    info.sockets = {s};
    Batch batch(2);
    for (int frame = 0; frame < 20; frame++) {
        output.SendMessages(UNICAST_KEY, &info, batch.list);
        usleep(5000); // the refusal comes back before the next frame
    }
    std::string text = log.Text();
    EXPECT_EQ(linesWith(text, "sendmmsg() failed"), 1) << text;
    EXPECT_EQ(linesWith(text, "Connection refused"), 1) << text;
    EXPECT_EQ(linesWith(text, "error: 0 "), 0) << text;
    auto warnings = WarningHolder::GetWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "UDP Output: packets could not be sent (see the log)"),
              warnings.end());
    close(s);
    info.sockets.clear();
}

} // namespace
