#pragma once

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>

#include "common.h"

// One batch of datagrams per system call, into buffers reused from call to call. The E1.31, DDP and Art-Net receive
// loops share the one instance: they all run on the main loop, one at a time, so it needs no lock.
class ReceiveBatch {
public:
    static constexpr int SIZE = 64;
    static constexpr int DATAGRAM_BYTES = 1500;
    // The kernel's receive buffer of every socket drained through the batch.
    static constexpr int SOCKET_BUFFER_BYTES = 524288;

    static ReceiveBatch INSTANCE;

    ReceiveBatch();
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    // The number of datagrams received, 0 when none is waiting.
    int receive(int sock);
    uint8_t* data(int i) { return buffers[i]; }
    size_t length(int i) const { return msgs[i].msg_len; }
    const sockaddr_in& sender(int i) const { return senders[i]; }

    // Drains the socket through the store function, with one receive time for the whole call; the OR of its results.
    template <class Store> bool drain(int sock, Store store) {
        long long now = GetTimeMS();
        bool force = false;
        while (int n = receive(sock)) {
            for (int i = 0; i < n; i++)
                force |= store(data(i), length(i), now);
        }
        return force;
    }

private:
    uint8_t buffers[SIZE][DATAGRAM_BYTES + 1];
    iovec iov[SIZE];
    mmsghdr msgs[SIZE] = {};
    sockaddr_in senders[SIZE] = {};
};
