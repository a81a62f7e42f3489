/*
 * Get opens the connection when there is none, sends the request text and lets ReadReply collect
 * the answer in received, which Body later cuts from. With keepAlive the socket stays open for the
 * next Get; otherwise, or after a failed exchange, it is closed and the next Get connects anew.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// One loopback connection sending GETs one after another, for the HTTP benchmarks.
class LoopbackHttpClient {
public:
    explicit LoopbackHttpClient(uint16_t port) : port(port) {}
    ~LoopbackHttpClient() { Disconnect(); }
    LoopbackHttpClient(const LoopbackHttpClient&) = delete;
    LoopbackHttpClient& operator=(const LoopbackHttpClient&) = delete;

    // False when the server did not answer 200 with a whole body.
    bool Get(const std::string& path, bool keepAlive) {
        if (fd < 0 && !Connect()) {
            return false;
        }
        // Made once for a run of the same request, so the client's own work stays small beside the server's.
        if (path != requestPath || keepAlive != requestKeepAlive) {
            requestPath = path;
            requestKeepAlive = keepAlive;
            request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n";
            request += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
        }
        // MSG_NOSIGNAL turns a connection the server has closed into a failed send instead of a
        // SIGPIPE that would end the program.
        bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size() && ReadReply();
        if (!ok || !keepAlive) {
            Disconnect();
        }
        return ok;
    }

    // Length of the last reply's body.
    size_t BodySize() const { return bodySize; }
    // The last reply's body.
    std::string Body() const { return received.substr(received.size() - bodySize); }

private:
    bool Connect() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Without Nagle's delay a small request leaves at once, so waiting for acknowledgements
        // does not distort the timing.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }

    void Disconnect() {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    bool ReadReply() {
        received.clear();
        size_t headerEnd;
        while ((headerEnd = received.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore()) {
                return false;
            }
        }
        // The leading line break ties the match to the start of a header line; header names may
        // come in any case.
        const char* length = strcasestr(received.c_str(), "\r\nContent-Length:");
        if (received.compare(0, 12, "HTTP/1.1 200") != 0 || length == nullptr) {
            return false;
        }
        // 17 is the line break (2) plus "Content-Length:" (15); strtoul skips the space that
        // follows.
        bodySize = std::strtoul(length + 17, nullptr, 10);
        // With the blank line found at 100 and a body of 20 bytes, the reply is complete at 100 +
        // 4 + 20 = 124.
        size_t total = headerEnd + 4 + bodySize;
        while (received.size() < total) {
            if (!ReadMore()) {
                return false;
            }
        }
        // Surplus bytes fail the reply: only one request is outstanding, and Body counts back from
        // the end of received.
        return received.size() == total;
    }

    bool ReadMore() {
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        // 0 means the server closed the connection, so a reply cut short fails instead of looping.
        if (n <= 0) {
            return false;
        }
        received.append(buffer, n);
        return true;
    }

    uint16_t port;
    int fd = -1;
    std::string request;
    std::string requestPath;
    bool requestKeepAlive = false;
    std::string received;
    size_t bodySize = 0;
};
