// Arbitrary bytes sent as one client connection to the HTTP server on loopback: request heads, pipelined requests,
// Content-Length and chunked bodies (over and under the size limit, with and without "Expect: 100-continue"),
// URL decoding, query arguments and path pieces, reaching resources registered as families and as single paths.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzInstall.h"
#include "httpserver.hpp"

namespace {

// Small enough that inputs reach the refusal paths, large enough for ordinary bodies.
constexpr size_t BODY_LIMIT = 4096;
constexpr int CONNECTION_TIMEOUT_S = 1;
// How long the client waits for more of a reply before it ends its side.
constexpr int QUIET_MS = 3;

// Answers with what it was handed, and copies one request header into the reply.
class EchoResource : public httpserver::http_resource {
public:
    explicit EchoResource(std::string name) : name(std::move(name)) {}
    std::shared_ptr<httpserver::http_response> render(const httpserver::http_request& req) override {
        std::string text = name + " " + req.get_method() + " " + req.get_path() + req.get_querystring() + "\n";
        for (const auto& piece : req.get_path_pieces())
            text += "piece " + piece + "\n";
        text += "piece1 " + req.get_path_piece(1) + "\n";
        for (const auto& [key, value] : req.get_args())
            text += "arg " + key + "=" + value + "\n";
        for (const auto& [key, value] : req.get_headers())
            text += "header " + key + ": " + value + "\n";
        text += "body " + std::to_string(req.get_content().size()) + "\n";
        auto reply = std::make_shared<httpserver::string_response>(text, req.get_content().size() % 2 ? 201 : 200);
        reply->with_header("X-Echo", req.get_header("x-echo"));
        return reply;
    }

private:
    std::string name;
};

// Answers nothing, throws, or renders only GET: the router's own replies.
class AwkwardResource : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override {
        if (req.get_arg("throw") == "1")
            throw std::runtime_error("thrown by the resource");
        return nullptr;
    }
};

struct Server {
    EchoResource root{"root"}, api{"api"}, single{"single"}, deep{"deep"};
    AwkwardResource awkward;
    httpserver::webserver web{httpserver::create_webserver(0)
                                  .bind_address("127.0.0.1")
                                  .max_threads(2)
                                  .connection_timeout(CONNECTION_TIMEOUT_S)
                                  .content_size_limit(BODY_LIMIT)};
    Server() {
        web.register_resource("/", &root, false);
        web.register_resource("/api", &api, true);
        web.register_resource("/single", &single, false);
        web.register_resource("/api/a/b/c", &deep, true);
        web.register_resource("/awkward", &awkward, true);
        if (!web.start())
            abort();
    }
};

Server& server() {
    static Server* s = new Server;
    return *s;
}

// Reads what arrives until the connection is quiet for the given time; false once the server has closed it.
bool readUntilQuiet(int fd, int quietMs) {
    char reply[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, quietMs) > 0) {
        if (recv(fd, reply, sizeof(reply), 0) <= 0)
            return false;
    }
    return true;
}

// The fuzzer's own timer signal can interrupt connect(); the connection then goes on being made in the background,
// so a retry waits for it to finish (EALREADY, EINPROGRESS) or finds it made (EISCONN).
bool connectLoopback(int fd, const sockaddr_in& address) {
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            return true;
        if (errno == EISCONN)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EALREADY && errno != EINPROGRESS)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR)
            return false;
    }
}

void exchange(uint16_t port, const uint8_t* data, size_t size) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (!connectLoopback(fd, address))
        abort();
    // The server may answer and close before it has read everything; the rest is then simply not sent.
    for (size_t sent = 0; sent < size;) {
        ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    // The end of the input is sent once the server has taken the requests in: an end that arrives with the last
    // request is only noticed at the connection timeout.
    if (readUntilQuiet(fd, QUIET_MS)) {
        shutdown(fd, SHUT_WR);
        readUntilQuiet(fd, CONNECTION_TIMEOUT_S * 1000 + 500);
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exchange(server().web.get_bound_port(), data, size);
    return 0;
}
