/*
 * Ties each message header to its own buffer and sender once, for every later receive.
 */
#include "ReceiveBatch.h"

#include <algorithm>

ReceiveBatch ReceiveBatch::INSTANCE;

ReceiveBatch::ReceiveBatch() {
    for (int i = 0; i < SIZE; i++) {
        iov[i] = {buffers[i], DATAGRAM_BYTES};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &senders[i];
    }
}

int ReceiveBatch::receive(int sock) {
    // The kernel overwrites these lengths on return.
    for (auto& m : msgs)
        m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    int n = recvmmsg(sock, msgs, SIZE, MSG_DONTWAIT, nullptr);
    // An error (-1) becomes 0, which ends drain()'s loop.
    return std::max(n, 0);
}
