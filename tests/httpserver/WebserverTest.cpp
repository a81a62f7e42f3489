/*
 * Exercises the web server over real loopback connections: routing, request contents, body and
 * connection limits, timeouts, refusal of doubtful requests, concurrency and shutdown. The fixture
 * starts a server on a free port with one set of resources, and tests that need other settings
 * destroy it and call Start again. Well-formed requests mostly go through CurlClient, while
 * RawExchange and RawConnection send exact bytes where the framing, the timing or the state of the
 * connection matters. The resources answer with what they received or count their calls, so a test
 * can tell which one was reached and with what.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httpserver.hpp>

#include "CurlClient.h"
#include "TestResources.h"

using httpserver::create_webserver;
using httpserver::webserver;

namespace {

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

// Every byte value, repeated to the given size.
std::string BinaryBody(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; i++) {
        // 7 shares no factor with 256, so any 256 bytes in a row hold each value once: i = 36
        // gives 252 and i = 37 wraps to 3. Shorter bodies hold just the start of that cycle.
        body[i] = static_cast<char>(i * 7 % 256);
    }
    return body;
}

struct RawResult {
    std::string received;
    // True after an orderly close only. It stays false when connecting or sending fails, on a
    // timeout and on a reset.
    bool closedByServer = false;
};

// Sends bytes on a plain TCP connection and reads until the server closes it or 10 seconds pass.
RawResult RawExchange(uint16_t port, const std::string& bytes) {
    RawResult result;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The limit applies to each recv, so it starts anew after every piece that arrives.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
            result.received.append(buffer, n);
        }
        result.closedByServer = n == 0;
    }
    close(fd);
    return result;
}

// A plain TCP connection from a chosen loopback address, for clients that misbehave on purpose.
class RawConnection {
public:
    explicit RawConnection(uint16_t port, const char* from = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawConnection() { close(fd); }
    // The destructor closes fd, so a copy would close the same descriptor a second time.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Send(const std::string& bytes) {
        // MSG_NOSIGNAL makes a send on a connection the server has ended return an error. Without
        // it SIGPIPE would end the test process, and some tests count on seeing that failure.
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives within the time, up to the end of one answer with a body of Content-Length bytes, or until the
    // server closes the connection.
    std::string Receive(int milliseconds) {
        // 300 ms becomes 0 s and 300000 µs. A time of 0 would switch the timeout off and let recv
        // block without end.
        timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::string received;
        char buffer[4096];
        ssize_t n;
        // A kept-alive connection is not closed after an answer, so the completeness check has to
        // come before each recv. Otherwise the loop would sit out the whole timeout after the last
        // byte.
        while (!AnswerComplete(received) && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
            received.append(buffer, n);
        }
        return received;
    }
    // True when the server has ended the connection (nothing more to read, or a reset).
    bool ClosedByServer(int milliseconds) {
        timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
        }
        // A timeout also makes recv return -1, but with another errno, so a connection that is
        // merely silent counts as open. Data still arriving is read and dropped first, because the
        // end of the stream shows only after it.
        return n == 0 || errno == ECONNRESET;
    }

    bool connected = false;

private:
    // The answer is complete once the head, its 4-byte blank-line ending and the declared body are
    // there: with head_end at 80 and a length of 1000 that takes 1084 bytes. The header name has
    // to match in exactly this spelling.
    static bool AnswerComplete(const std::string& received) {
        size_t head_end = received.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            return false;
        }
        size_t length_at = received.find("Content-Length: ");
        // npos is the largest size_t, so a missing header fails the comparison and counts as
        // length 0, as does a match inside the body. 16 is the length of "Content-Length: ", and
        // stoul stops at the line end.
        size_t length = length_at < head_end ? std::stoul(received.substr(length_at + 16)) : 0;
        return received.size() >= head_end + 4 + length;
    }

    int fd;
};

// Owns the resources and the server that points to them. Port 0 lets the system choose a free
// port, so tests have to build addresses from port, which Start sets anew for each server.
class WebserverTest : public ::testing::Test {
protected:
    void SetUp() override { Start(create_webserver(0).bind_address("127.0.0.1").max_threads(10)); }

    void Start(const create_webserver& params) {
        server = std::make_unique<webserver>(params);
        // The third argument extends a registration to the paths below it. Without it "/exact"
        // answers for that path alone, and "/exact/below" is a 404.
        ASSERT_TRUE(server->register_resource("/qlxd", &qlxd, true));
        ASSERT_TRUE(server->register_resource("/qlxd/ports", &ports, true));
        ASSERT_TRUE(server->register_resource("/exact", &exact));
        ASSERT_TRUE(server->register_resource("/body", &body));
        ASSERT_TRUE(server->register_resource("/faulty", &faulty));
        ASSERT_TRUE(server->register_resource("/gate", &gate));
        ASSERT_TRUE(server->register_resource("/counted", &counted));
        ASSERT_TRUE(server->start());
        port = server->get_bound_port();
        ASSERT_NE(port, 0);
    }

    // Lets go of requests that a failed test left waiting in the gate, which would otherwise hold
    // a worker for up to 30 seconds while the server is being destroyed.
    void TearDown() override { gate.Release(); }

    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port) + path;
    }

    // The name of the resource a GET of the path reaches, "" for a 404.
    std::string ReachedBy(const std::string& path) {
        CurlReply reply = CurlClient::Run({"--path-as-is", Url(path)});
        return reply.status == 404 ? "" : ParseJson(reply.body)["name"].asString();
    }

    EchoResource qlxd{"qlxd"};
    EchoResource ports{"ports"};
    EchoResource exact{"exact"};
    BodyResource body;
    FaultyResource faulty;
    GateResource gate;
    CountingResource counted;
    // Declared after the resources, so it is destroyed before them and no worker can reach a
    // resource that is already gone.
    std::unique_ptr<webserver> server;
    uint16_t port = 0;
};

TEST(HttpUtils, TokenizeUrlDropsEmptyPieces) {
    using httpserver::http::http_utils;
    EXPECT_EQ(http_utils::tokenize_url(""), std::vector<std::string>{});
    EXPECT_EQ(http_utils::tokenize_url("/"), std::vector<std::string>{});
    EXPECT_EQ(http_utils::tokenize_url("//a//b c/"), (std::vector<std::string>{"a", "b c"}));
    EXPECT_EQ(http_utils::tokenize_url("a/b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(http_utils::tokenize_url("a,b,,c", ','), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(WebserverTest, RoutesToTheLongestRegisteredLeadingPath) {
    // Matching goes by whole path pieces and is case-sensitive. "/qlxd/portsx" is not below
    // "/qlxd/ports" and falls back to "/qlxd", while "/qlxdx" matches nothing. Doubled and
    // trailing slashes make no difference.
    const std::pair<std::string, std::string> cases[] = {
        {"/qlxd", "qlxd"},
        {"/qlxd/", "qlxd"},
        {"/qlxd/status", "qlxd"},
        {"/qlxd/ports", "ports"},
        {"/qlxd/ports/3/x", "ports"},
        {"//qlxd//ports/", "ports"},
        {"/qlxd/portsx", "qlxd"},
        {"/qlxdx", ""},
        {"/QLXD", ""},
        {"/exact", "exact"},
        {"/exact/", "exact"},
        {"/exact/below", ""},
        {"/", ""},
        {"/nothing/here", ""},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(ReachedBy(path), expected) << path;
    }
}

TEST_F(WebserverTest, AnswersCarryStatusContentTypeAndBody) {
    const CurlReply expected[] = {
        {404, "text/plain", "Not Found"},
        {201, "application/json", "{\"made\": true}"},
    };
    const char* paths[] = {"/nothing", "/faulty"};
    for (size_t i = 0; i < std::size(paths); i++) {
        CurlReply reply = CurlClient::Fetch("GET", Url(paths[i]));
        EXPECT_EQ(reply.status, expected[i].status) << paths[i];
        EXPECT_EQ(reply.contentType, expected[i].contentType) << paths[i];
        EXPECT_EQ(reply.body, expected[i].body) << paths[i];
    }
}

TEST_F(WebserverTest, RequestShowsDecodedPathArgumentsAndHeaders) {
    // The path and the arguments arrive decoded, while the query string stays as sent, with its
    // question mark. Of the two names arguments the first is the one seen, and flag without a
    // value becomes an empty string. EchoResource asks for the header in lower case, so finding it
    // also shows that the lookup ignores case.
    CurlReply reply =
        CurlClient::Fetch("GET", Url("/qlxd/Start%20Playlist/my%20list?names=true&b=two%20words&flag&names=dup"), "",
                          {"x-QLX-test: hello"});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json");
    Json::Value seen = ParseJson(reply.body);
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["path"], "/qlxd/Start Playlist/my list");
    EXPECT_EQ(seen["pieces"], ParseJson(R"(["qlxd", "Start Playlist", "my list"])"));
    EXPECT_EQ(seen["piece1"], "Start Playlist");
    EXPECT_EQ(seen["querystring"], "?names=true&b=two%20words&flag&names=dup");
    EXPECT_EQ(seen["args"], ParseJson(R"({"names": "true", "b": "two words", "flag": ""})"));
    EXPECT_EQ(seen["header"], "hello");
    EXPECT_EQ(seen["content"], "");
}

TEST_F(WebserverTest, PostAndPutBodiesArriveWhole) {
    server.reset();
    Start(
        create_webserver(0).bind_address("127.0.0.1").content_size_limit(16 << 20).total_content_size_limit(16 << 20));
    const std::pair<std::string, std::vector<std::string>> ways[] = {
        {"POST", {}},
        {"PUT", {}},
        {"POST", {"Transfer-Encoding: chunked"}},
    };
    for (size_t size : {size_t(1), size_t(70000), size_t(8 * 1024 * 1024)}) {
        std::string sent = BinaryBody(size);
        for (const auto& [method, headers] : ways) {
            CurlReply reply = CurlClient::Fetch(method, Url("/body"), sent, headers);
            EXPECT_EQ(reply.status, 200) << method << " " << size;
            // Compared inside EXPECT_TRUE so that a mismatch reports the sizes instead of printing
            // megabytes of binary data.
            EXPECT_TRUE(reply.body == sent) << method << " " << size << " got " << reply.body.size();
        }
    }
}

TEST_F(WebserverTest, MethodsAResourceDoesNotRenderAnswer405) {
    for (const char* method : {"DELETE", "OPTIONS"}) {
        CurlReply reply = CurlClient::Fetch(method, Url("/faulty"));
        EXPECT_EQ(reply.status, 405) << method;
        EXPECT_EQ(reply.body, "") << method;
    }
    EXPECT_EQ(CurlClient::Fetch("GET", Url("/body")).status, 405);
    // A resource that overrides render() takes every method, unknown ones too.
    EXPECT_EQ(ParseJson(CurlClient::Fetch("BREW", Url("/qlxd")).body)["method"], "BREW");
}

TEST_F(WebserverTest, FailingResourceAnswers500AndServerGoesOn) {
    // The three methods fail differently: POST throws a std::exception, PUT throws an int and
    // PATCH returns a null response. A handler that caught std::exception alone would miss the
    // second.
    for (const char* method : {"POST", "PUT", "PATCH"}) {
        CurlReply reply = CurlClient::Fetch(method, Url("/faulty"), "x");
        EXPECT_EQ(reply.status, 500) << method;
        EXPECT_EQ(reply.body, "Internal Error") << method;
    }
    EXPECT_EQ(CurlClient::Fetch("GET", Url("/faulty")).status, 201);
}

TEST_F(WebserverTest, BodyOverTheLimitAnswers413) {
    server.reset();
    Start(create_webserver(0).bind_address("127.0.0.1").content_size_limit(1000));
    // Exactly 1000 bytes still pass; 1001 is the first size refused.
    EXPECT_EQ(CurlClient::Fetch("POST", Url("/body"), BinaryBody(1000)).body, BinaryBody(1000));
    // Chunked bodies declare no length, so their size shows only while they arrive. The empty
    // "Expect:" takes away the header with which curl waits for a go-ahead, so that body is sent
    // at once.
    const std::pair<size_t, std::vector<std::string>> refused[] = {
        {1001, {}},
        {5000, {"Transfer-Encoding: chunked"}},
        {2 * 1024 * 1024, {"Transfer-Encoding: chunked"}},
        {2 * 1024 * 1024, {"Expect:"}},
    };
    for (const auto& [size, headers] : refused) {
        CurlReply reply = CurlClient::Fetch("POST", Url("/body"), BinaryBody(size), headers);
        EXPECT_EQ(reply.status, 413) << size;
        EXPECT_EQ(reply.body, "Request body too large") << size;
    }
    EXPECT_EQ(CurlClient::Fetch("PUT", Url("/body"), "still here").body, "still here");
}

TEST_F(WebserverTest, RefusedBodyIsDrainedOnlySoFar) {
    server.reset();
    Start(create_webserver(0).bind_address("127.0.0.1").content_size_limit(1000));
    // A refused body of no declared length that goes on past the drain bound ends the connection without a final
    // answer (curl reports the interim 100 Continue, if anything).
    CurlReply reply =
        CurlClient::Fetch("POST", Url("/body"), BinaryBody(17 * 1024 * 1024), {"Transfer-Encoding: chunked"});
    // Both 0, for no answer, and an interim 100 pass this check. The PUT that follows shows that
    // just the one connection was given up, not the server.
    EXPECT_LT(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(CurlClient::Fetch("PUT", Url("/body"), "still here").body, "still here");
}

TEST_F(WebserverTest, DeclaredBodyOverALimitIsRefusedBeforeItIsSent) {
    server.reset();
    // 1000 bounds a single body and 1500 the sum over connections, so a 600-byte body is
    // acceptable alone but not beside a parked one of 1000.
    Start(create_webserver(0).bind_address("127.0.0.1").content_size_limit(1000).total_content_size_limit(1500));
    const std::string head = "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: ";
    const std::string waiting = "POST /body HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: ";

    // Over the request's own limit, from a client waiting for the go-ahead: answered without a byte of body.
    RawConnection large(port);
    ASSERT_TRUE(large.Send(waiting + "5000\r\n\r\n"));
    // 12 characters cover the version and the status code, as in "HTTP/1.1 413".
    EXPECT_EQ(large.Receive(5000).substr(0, 12), "HTTP/1.1 413");

    // A client that sends at once is answered after its body, so no reset on unread bytes can hide the answer.
    RawConnection sending(port);
    ASSERT_TRUE(sending.Send(head + "5000\r\n\r\n" + std::string(4000, 's')));
    // 4000 of the 5000 declared bytes are sent, so silence is right here; the next 1000 complete
    // the body and bring the answer.
    EXPECT_EQ(sending.Receive(300), "");
    ASSERT_TRUE(sending.Send(std::string(1000, 's')));
    EXPECT_EQ(sending.Receive(5000).substr(0, 12), "HTTP/1.1 413");

    // Within it, but more than the bytes all connections may still hold while another body is parked.
    RawConnection parked(port);
    // Room is taken by declared length, not by bytes received: 1000 + 600 = 1600 goes over 1500,
    // whereas the 10 bytes sent so far plus 600 would fit.
    ASSERT_TRUE(parked.Send(head + "1000\r\n\r\n" + std::string(10, 'p')));
    RawConnection second(port);
    // Nothing orders the two connections for the server, so this gives it time to read the parked
    // head first. If the second head came first, it would find the room still free.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(second.Send(waiting + "600\r\n\r\n"));
    EXPECT_EQ(second.Receive(5000).substr(0, 12), "HTTP/1.1 413");

    // The parked body completes, and its room is free again afterwards.
    ASSERT_TRUE(parked.Send(std::string(990, 'p')));
    std::string answer = parked.Receive(5000);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(answer.substr(answer.size() - 1000), std::string(1000, 'p'));
    // Two full bodies in a row would need 2000 bytes if the first one's room were not given back,
    // so the second success shows that it was.
    EXPECT_EQ(CurlClient::Fetch("POST", Url("/body"), std::string(1000, 'x')).status, 200);
    EXPECT_EQ(CurlClient::Fetch("POST", Url("/body"), std::string(1000, 'y')).status, 200);
}

TEST_F(WebserverTest, SlowRequestHeadsAreCutIdleKeptAliveConnectionsAreNot) {
    server.reset();
    // The idle timeout of 30 seconds is far beyond the length of this test, so a cut within it has
    // to come from the one-second head deadline.
    Start(create_webserver(0).bind_address("127.0.0.1").request_head_timeout(1).connection_timeout(30));
    RawConnection trickling(port);
    RawConnection kept(port);
    ASSERT_TRUE(kept.Send("GET /qlxd HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(kept.Receive(5000).substr(0, 12), "HTTP/1.1 200");

    // One header byte now and then keeps the library's idle timeout from firing, but not the head deadline.
    ASSERT_TRUE(trickling.Send("GET /qlxd HTTP/1.1\r\nX-Slow: "));
    bool cut = false;
    // 40 rounds of 100 ms give the server 4 seconds for a deadline of 1. A send just after the
    // server has closed can still succeed, and only a later one fails, which is why the connection
    // is also probed after the loop.
    for (int i = 0; i < 40 && !cut; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cut = !trickling.Send("a");
    }
    EXPECT_TRUE(cut || trickling.ClosedByServer(100)) << "still open after 4 seconds";

    // The connection that finished its request stayed open past the head deadline and serves the next one.
    ASSERT_TRUE(kept.Send("GET /qlxd/again HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(kept.Receive(5000).substr(0, 12), "HTTP/1.1 200");
}

TEST_F(WebserverTest, ConnectionsPerAddressAreLimited) {
    server.reset();
    Start(create_webserver(0).bind_address("127.0.0.1").per_ip_connection_limit(2));
    RawConnection first(port), second(port), third(port);
    // The system can complete the handshake before the server looks at the connection, so
    // connecting proves nothing. The limit shows in the connection being closed afterwards.
    EXPECT_TRUE(third.ClosedByServer(2000));
    // Another address still gets in, and the first two still work.
    RawConnection other(port, "127.0.0.2");
    ASSERT_TRUE(other.Send("GET /qlxd HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(other.Receive(5000).substr(0, 12), "HTTP/1.1 200");
    ASSERT_TRUE(first.Send("GET /qlxd HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(first.Receive(5000).substr(0, 12), "HTTP/1.1 200");
}

TEST_F(WebserverTest, IdleKeptAliveConnectionsGoAfterTheKeepAliveTime) {
    server.reset();
    // The general timeout of 60 seconds cannot be what closes the connection within the 4 seconds
    // allowed below, so the keep-alive time has to be.
    Start(create_webserver(0).bind_address("127.0.0.1").connection_timeout(60).keep_alive_timeout(1));
    RawConnection kept(port);
    ASSERT_TRUE(kept.Send("GET /qlxd HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(kept.Receive(5000).substr(0, 12), "HTTP/1.1 200");
    EXPECT_TRUE(kept.ClosedByServer(4000)) << "still open long past the keep-alive time";
}

TEST_F(WebserverTest, AFullServerClosesTheLongestIdleConnectionForANewOne) {
    server.reset();
    Start(create_webserver(0).bind_address("127.0.0.1").max_connections(3));
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Each connection gets its answer before the next one opens, which makes idle[0] the longest
    // idle. Separate addresses keep the count per address at one, so the total of 3 is what is put
    // to the test.
    for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        idle.push_back(std::make_unique<RawConnection>(port, from));
        ASSERT_TRUE(idle.back()->Send("GET /qlxd HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_EQ(idle.back()->Receive(5000).substr(0, 12), "HTTP/1.1 200");
    }
    RawConnection fresh(port, "127.0.0.4");
    ASSERT_TRUE(fresh.Send("GET /qlxd HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(fresh.Receive(5000).substr(0, 12), "HTTP/1.1 200");
    EXPECT_TRUE(idle[0]->ClosedByServer(2000));
    // The others were idle for less time and stay.
    ASSERT_TRUE(idle[2]->Send("GET /qlxd HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(idle[2]->Receive(5000).substr(0, 12), "HTTP/1.1 200");
}

// A web page of another host cannot change state; the same host on any port, and clients that name no page, can.
TEST_F(WebserverTest, RequestsFromAnotherSiteThatChangeStateAreRefused) {
    struct Case {
        std::string method, host, headers;
        int status;
    };
    // The page's host is compared without its port, user part or letter case, and it has to match
    // in full: "127.0.0.1.evil.example" merely begins like the Host. The IPv6 pair differs only
    // inside the brackets, so cutting at the first colon would make both look alike. "Origin:
    // null" names no host and is refused, unlike a request with neither header.
    const std::vector<Case> cases = {
        {"POST", "127.0.0.1:32322", "", 200},
        {"POST", "127.0.0.1:32322", "Origin: http://127.0.0.1\r\n", 200},
        {"POST", "player.local:32322", "Origin: http://PLAYER.local:8080\r\n", 200},
        {"POST", "[::1]:32322", "Referer: http://[::1]/ui/index.html\r\n", 200},
        {"PUT", "127.0.0.1", "Referer: http://user@127.0.0.1:81/page?x=1\r\n", 200},
        {"POST", "127.0.0.1:32322", "Origin: http://evil.example\r\n", 403},
        {"POST", "127.0.0.1:32322", "Origin: null\r\n", 403},
        {"POST", "127.0.0.1:32322", "Referer: https://127.0.0.1.evil.example/\r\n", 403},
        {"PUT", "[::1]:32322", "Origin: http://[::2]:32322\r\n", 403},
        // Its own Origin counts before a Referer.
        {"POST", "127.0.0.1", "Origin: http://evil.example\r\nReferer: http://127.0.0.1/\r\n", 403},
    };
    for (const auto& c : cases) {
        RawConnection client(port);
        ASSERT_TRUE(client.Send(c.method + " /body HTTP/1.1\r\nHost: " + c.host + "\r\n" + c.headers +
                                "Content-Length: 2\r\n\r\nok"));
        EXPECT_EQ(client.Receive(5000).substr(0, 12), "HTTP/1.1 " + std::to_string(c.status))
            << c.method << " " << c.host << " " << c.headers;
    }
    // Reading is not changing.
    RawConnection reader(port);
    ASSERT_TRUE(reader.Send("GET /qlxd HTTP/1.1\r\nHost: x\r\nOrigin: http://evil.example\r\n\r\n"));
    EXPECT_EQ(reader.Receive(5000).substr(0, 12), "HTTP/1.1 200");
}

TEST_F(WebserverTest, DefaultBodyLimitIsBounded) {
    // The fixture's default server sets no content size limit of its own, so one byte more than
    // the constant is enough for a refusal.
    size_t limit = create_webserver::DEFAULT_CONTENT_SIZE_LIMIT;
    EXPECT_EQ(CurlClient::Fetch("POST", Url("/body"), BinaryBody(limit + 1)).status, 413);
}

TEST_F(WebserverTest, MalformedRequestsAreRefused) {
    // The requests are C strings, so none of them may contain a zero byte. The huge Content-Length
    // is a valid number that exceeds 64 bits, and it is answered as too large rather than as
    // malformed; "zz" is no hexadecimal chunk size.
    const std::pair<const char*, const char*> cases[] = {
        {"\x16\x03\x01\x02\x05 garbage\r\n\r\n", "HTTP/1.1 400"},
        {"GET /qlxd HTTP/1.1\r\nHost: x\r\nNo colon in this line\r\n\r\n", "HTTP/1.1 400"},
        {"POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n", "HTTP/1.1 400"},
        {"POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n", "HTTP/1.1 413"},
        {"POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400"},
    };
    for (const auto& [request, answer] : cases) {
        RawResult result = RawExchange(port, request);
        EXPECT_EQ(result.received.substr(0, 12), answer) << request;
        EXPECT_TRUE(result.closedByServer) << request;
    }
    EXPECT_EQ(CurlClient::Fetch("GET", Url("/qlxd")).status, 200);
}

// A request whose body length two parsers could read differently would carry a second request past whatever reads
// it the other way: it is refused and its connection closed, so nothing of it runs.
TEST_F(WebserverTest, AmbiguousBodyFramingIsRefusedAndTheConnectionClosed) {
    // These are 34 bytes. A reader that takes Content-Length as 0 sees them as a second request,
    // and one that takes it as 34 sees them as a body.
    const std::string hidden = "GET /counted HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string head = "POST /counted HTTP/1.1\r\nHost: x\r\n";
    // The zero chunk ends the body after 5 bytes and leaves the hidden request behind it. By
    // Content-Length, which is 39 here, the hidden request would be part of the body.
    const std::string chunked = "0\r\n\r\n" + hidden;
    const std::string ambiguous[] = {
        head + "Content-Length: 0\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
        head + "Content-Length: " + std::to_string(hidden.size()) + "\r\nContent-Length: 0\r\n\r\n" + hidden,
        head + "Content-Length: " + std::to_string(chunked.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
        head + "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(chunked.size()) + "\r\n\r\n" + chunked,
        head + "Content-Length : " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
        head + "Transfer-Encoding\t: chunked\r\n\r\n" + chunked,
    };
    for (const auto& request : ambiguous) {
        RawResult result = RawExchange(port, request);
        EXPECT_EQ(result.received.substr(0, 12), "HTTP/1.1 400") << request;
        // The search starts behind the first status line, so a match would be the answer to a
        // second request.
        EXPECT_EQ(result.received.find("HTTP/1.1", 12), std::string::npos) << request;
        EXPECT_TRUE(result.closedByServer) << request;
        // The resource counts any method, so 0 means that neither the outer POST nor the hidden
        // GET reached it.
        EXPECT_EQ(counted.calls, 0) << request;
    }
    // Repeating the same length leaves no doubt, and the next request on the connection is served as sent.
    RawResult repeated = RawExchange(port, head + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nok" +
                                               hidden.substr(0, 32) + "Connection: close\r\n\r\n");
    EXPECT_EQ(repeated.received.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(counted.calls, 2);
}

TEST_F(WebserverTest, WorkersServeTenRequestsAtOnce) {
    std::vector<std::thread> clients;
    std::vector<CurlReply> replies(10);
    for (int i = 0; i < 10; i++) {
        clients.emplace_back([&, i] { replies[i] = CurlClient::Fetch("GET", Url("/gate")); });
        // Each request waits inside before the next starts, so only a free worker can take the next one.
        EXPECT_TRUE(gate.WaitForInside(i + 1)) << "request " << i + 1 << " never got in";
    }
    gate.Release();
    for (std::thread& t : clients) {
        t.join();
    }
    for (const CurlReply& reply : replies) {
        EXPECT_EQ(reply.body, "released");
    }
}

TEST_F(WebserverTest, ManyConcurrentClientsEachGetTheirOwnAnswer) {
    constexpr int clients = 12, requests = 8;
    std::vector<std::thread> threads;
    // One int per client lets the threads write without a lock, as each touches its own element.
    // Elements of a vector<bool> can share a byte and would not allow that.
    std::vector<int> correct(clients, 0);
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            for (int r = 0; r < requests; r++) {
                std::string path = "/qlxd/" + std::to_string(c) + "/" + std::to_string(r);
                CurlReply reply = CurlClient::Fetch("POST", Url(path), path);
                Json::Value seen = ParseJson(reply.body);
                // Adds 1 only when both the path and the body are this request's own, so answers
                // swapped between clients lower the count. 12 clients share 10 workers, so
                // requests also have to queue.
                correct[c] += seen["path"] == path && seen["content"] == path;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(correct, std::vector<int>(clients, requests));
}

TEST_F(WebserverTest, DualStackServesIPv4AndIPv6Clients) {
    server.reset();
    Start(create_webserver(0).use_dual_stack());
    EXPECT_EQ(ReachedBy("/qlxd"), "qlxd");
    CurlReply reply = CurlClient::Fetch("GET", Url("/qlxd/ports", "[::1]"));
    EXPECT_EQ(ParseJson(reply.body)["name"], "ports");
}

TEST_F(WebserverTest, IdleConnectionsAreClosedAfterTheTimeout) {
    server.reset();
    Start(create_webserver(0).bind_address("127.0.0.1").connection_timeout(1));
    // Sending zero bytes succeeds, so the exchange goes straight to reading. The server's
    // one-second timeout then closes the connection well before the 10 seconds of the client run
    // out.
    EXPECT_TRUE(RawExchange(port, "").closedByServer);
}

TEST_F(WebserverTest, RegistrationRules) {
    // A trailing slash does not make a new path, so "/qlxd/" is already taken. In the same way
    // "qlxd" without its slash removes "/qlxd" below, while the separately registered
    // "/qlxd/ports" stays.
    EXPECT_FALSE(server->register_resource("/qlxd/", &exact)) << "taken";
    EXPECT_FALSE(server->register_resource("/other", nullptr));
    server->unregister_resource("qlxd");
    EXPECT_EQ(ReachedBy("/qlxd/status"), "");
    EXPECT_EQ(ReachedBy("/qlxd/ports/1"), "ports");
    EXPECT_TRUE(server->register_resource("/", &qlxd, true));
    EXPECT_EQ(ReachedBy("/anything/at/all"), "qlxd");
    // "/exact" does not cover paths below it, so the search goes on to the shorter "/"
    // registration.
    EXPECT_EQ(ReachedBy("/exact/below"), "qlxd");
}

TEST_F(WebserverTest, QuiescedServerFinishesOpenRequestsThenStops) {
    CurlReply reply;
    std::thread client([&] { reply = CurlClient::Fetch("GET", Url("/gate")); });
    // The request has to be inside the resource before sweet_kill, or it could arrive too late to
    // count as open.
    ASSERT_TRUE(gate.WaitForInside(1));
    server->sweet_kill();
    gate.Release();
    client.join();
    EXPECT_EQ(reply.body, "released");
    // Quiescing alone does not end the server: it runs until stop(), and a second stop() reports
    // false because nothing is left to stop. Status 0 at the end means that curl got no answer.
    EXPECT_TRUE(server->is_running());
    EXPECT_TRUE(server->stop());
    EXPECT_FALSE(server->is_running());
    EXPECT_FALSE(server->stop());
    EXPECT_EQ(CurlClient::Fetch("GET", Url("/qlxd")).status, 0);
}

TEST(Webserver, InvalidListeningAddressFailsToStart) {
    webserver server(create_webserver(0).bind_address("not-an-address"));
    EXPECT_FALSE(server.start());
    EXPECT_FALSE(server.is_running());
    EXPECT_EQ(server.get_bound_port(), 0);
}

} // namespace
