#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Sends one ICMP echo request to host (dotted IPv4 address or name) and waits at most timeoutMs for its reply.
// Returns the round trip in microseconds (at least 1), 0 when no reply came in time, -1 on failure; failures are
// reported on standard error. As superuser a raw ICMP socket is used, otherwise an ICMP datagram socket.
int ping(const std::string& host, int timeoutMs);

// Whether the received bytes are the echo reply to the request whose identifier and sequence bytes are given.
// A raw socket delivers the IP header first; a datagram socket delivers only the ICMP message and has the kernel
// choose the identifier and hand it only replies for its own, so there the identifier is not compared.
bool PingReplyMatches(const uint8_t* packet, size_t length, const uint8_t identifier[2], const uint8_t sequence[2],
                      bool rawSocket);
