/*
 * Checks the batched UDP receiver against real loopback sockets: datagrams are queued first and
 * then read back with drain or receive. Everything runs in one thread, so the sends must come
 * before the reads, and the receiving socket has to be non-blocking for an empty queue to end a
 * read instead of hanging the test.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "ReceiveBatch.h"

namespace {

// A non-blocking UDP socket on a free loopback port.
struct LoopbackSocket {
    LoopbackSocket() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // Port 0 in the zeroed address lets the kernel choose a free port; getsockname then reads
        // it back, because sendTo needs it as its target.
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        int size = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    ~LoopbackSocket() { close(fd); }
    void sendTo(const LoopbackSocket& to, const std::vector<uint8_t>& datagram) const {
        ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to.address),
                         sizeof(to.address)),
                  (ssize_t)datagram.size());
    }
    int fd;
    sockaddr_in address{};
};

TEST(ReceiveBatch, DrainsBeyondOneBatchWithOneTimeAndCutsLongDatagrams) {
    LoopbackSocket receiver, sender;
    const int count = ReceiveBatch::SIZE + 6;
    // Datagram i carries i + 1 bytes of value i, so order and length can both be checked; number 3
    // is 1600 bytes long to exceed the limit per datagram.
    for (int i = 0; i < count; i++)
        sender.sendTo(receiver, std::vector<uint8_t>(i == 3 ? 1600 : i + 1, (uint8_t)i));
    std::vector<size_t> lengths;
    std::set<long long> times;
    bool forced = ReceiveBatch::INSTANCE.drain(receiver.fd, [&](uint8_t* data, size_t length, long long now) {
        EXPECT_EQ(data[0], (uint8_t)lengths.size());
        lengths.push_back(length);
        times.insert(now);
        // True for datagram 66, so SIZE must be at least 61 for the count to reach it; drain has
        // to hand that answer back as its result.
        return data[0] == 66;
    });
    EXPECT_TRUE(forced);
    ASSERT_EQ(lengths.size(), (size_t)count);
    EXPECT_EQ(lengths[3], (size_t)ReceiveBatch::DATAGRAM_BYTES);
    EXPECT_EQ(lengths[count - 1], (size_t)count);
    EXPECT_EQ(times.size(), 1u);
    EXPECT_EQ(ReceiveBatch::INSTANCE.receive(receiver.fd), 0);
}

TEST(ReceiveBatch, TellsEachDatagramsSender) {
    LoopbackSocket receiver, first, second;
    first.sendTo(receiver, {1});
    second.sendTo(receiver, {2});
    ReceiveBatch& batch = ReceiveBatch::INSTANCE;
    ASSERT_EQ(batch.receive(receiver.fd), 2);
    // Both ports are in network byte order, so they compare without conversion.
    EXPECT_EQ(batch.sender(0).sin_port, first.address.sin_port);
    EXPECT_EQ(batch.sender(1).sin_port, second.address.sin_port);
    EXPECT_EQ(batch.sender(1).sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

} // namespace
