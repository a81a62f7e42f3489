/*
 * Runs an HTTPVirtualDisplayOutput on loopback and checks the event stream it sends.
 * BrowserDisplay writes a map, starts the output and pushes frames; Client gathers the bytes and
 * NextEvent picks an id and its data out of them. An event groups positions behind a
 * three-character colour, with numbers in base 64 using the digits 0-9, A-Z, a-z, + and /. Tests
 * that compare single events read one before causing the next, because taking the text empties the
 * client.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include "TestSupport.h"
#include "VirtualDisplayTestSupport.h"
#include "Warnings.h"
#include "channeloutput/HTTPVirtualDisplayOutput.h"
#include "qlx-version.h"

namespace {

using namespace std::chrono_literals;

// A plain TCP client on loopback that keeps everything the server sent.
class Client {
public:
    // The receive buffer is set before connect, since the TCP window is negotiated while
    // connecting. 0 keeps the system default.
    explicit Client(int port, int receiveBuffer = 0) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, (sockaddr*)&a, sizeof(a)) == 0;
    }
    ~Client() { Close(); }
    void Close() {
        if (fd >= 0)
            close(fd);
        // With fd at -1 the destructor does nothing after an early Close.
        fd = -1;
    }
    // Reads until text holds needle, the peer closes or the time is up; true when the needle came.
    bool ReadUntil(const std::string& needle, std::chrono::milliseconds limit = 3000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        // Text from earlier reads counts, so a needle that is already there returns without
        // touching the socket.
        while (text.find(needle) == std::string::npos) {
            if (!ReadSome(end))
                return false;
        }
        return true;
    }
    // True when the server closed the connection within the time.
    bool ReadToEnd(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (ReadSome(end)) {
        }
        // ReadSome also fails when the time is up; only a recv of 0 or less sets closedByPeer,
        // which tells the two apart.
        return closedByPeer;
    }
    std::string Take() { return std::exchange(text, std::string()); }
    bool ReadSome(std::chrono::steady_clock::time_point end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0)
            return false;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        // A reset connection gives -1 and counts as closed, like the orderly 0.
        if (n <= 0) {
            closedByPeer = true;
            return false;
        }
        text.append(buf, (size_t)n);
        return true;
    }
    int fd = -1;
    bool connected = false;
    bool closedByPeer = false;
    std::string text;
};

// One chunk of HTTP chunked encoding: hex length, CRLF, event, CRLF. The event itself ends in two
// CRLFs, so a complete chunk ends in three, which is what the tests wait for.
std::string Chunk(const std::string& event) {
    char len[16];
    snprintf(len, sizeof(len), "%zx\r\n", event.size());
    return len + event + "\r\n";
}

class BrowserDisplay : public testing::Test {
protected:
    void Start(const std::string& map) {
        WriteMap(map);
        port = FreeLoopbackPort();
        Json::Value config;
        config["port"] = port;
        out = std::make_unique<HTTPVirtualDisplayOutput>(0, 0);
        ASSERT_EQ(out->Init(config), 1);
    }
    // Returns once the response head has arrived, so a later frame meets a client the server has
    // already answered. The head stays in the client's text.
    std::unique_ptr<Client> Connect() {
        auto c = std::make_unique<Client>(port);
        EXPECT_TRUE(c->connected);
        EXPECT_TRUE(c->ReadUntil("\r\n\r\n"));
        return c;
    }
    // Tests that need something to happen between preparing and sending call the two steps
    // themselves.
    void Frame() {
        out->PrepData(channels);
        out->SendData(channels);
    }
    // The id of the next event the client reads, and that event's data line.
    static std::pair<unsigned long, std::string> NextEvent(Client& c) {
        EXPECT_TRUE(c.ReadUntil("\r\n\r\n\r\n"));
        std::smatch m;
        // The head may still stand before the event, hence the search below. Anything behind the
        // first event is dropped here, so events must be read one at a time.
        std::string t = c.Take();
        EXPECT_TRUE(std::regex_search(t, m, std::regex("id: (\\d+)\r\nevent: message\r\ndata: ([^\r]*)\r\n\r\n"))) << t;
        return {m.empty() ? 0 : std::stoul(m[1]), m.empty() ? "" : m[2].str()};
    }

    int port = 0;
    std::unique_ptr<HTTPVirtualDisplayOutput> out;
    unsigned char channels[64] = {};
};

// Positions on this 600-row layout: (10, 20) becomes x 10 = 0A and y 600 - 20 = 580 = 9 * 64 + 4 =
// 94. (300, 5) becomes 4 * 64 + 44 = 4i and 595 = 9 * 64 + 19 = 9J. A colour byte keeps its top
// six bits: 255 gives 63, the digit /.
TEST_F(BrowserDisplay, HeadThenChangedPixelsGroupedByColour) {
    Start("800,600\n10,20,0,3,RGB\n11,20,3,3,RGB\n300,5,6,3,RGB\n");
    Client c(port);
    ASSERT_TRUE(c.ReadUntil("\r\n\r\n"));
    std::string head = c.Take();
    // The whole text has to match, so nothing may follow the head before the first frame. The
    // version is escaped so that a dot in it stands for itself.
    std::regex shape("HTTP/1\\.1 200 OK\r\nContent-Type: text/event-stream;charset=UTF-8\r\nTransfer-Encoding: "
                     "chunked\r\nConnection: close\r\nDate: [A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d "
                     "\\S+ \\d{4}\r\nServer: qlxd\r\nX-Powered-By: QLX/" +
                     std::regex_replace(std::string(getQLXVersion()), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                     "\r\nCache-Control: no-cache, private\r\nAccess-Control-Allow-Origin: \\*\r\n"
                     "Access-Control-Allow-Credentials: true\r\n\r\n");
    EXPECT_TRUE(std::regex_match(head, shape)) << head;

    channels[0] = channels[3] = 255;
    channels[8] = 255;
    Frame();
    ASSERT_TRUE(c.ReadUntil("\r\n\r\n\r\n"));
    std::string got = c.Take();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got, m, std::regex("id: (\\d+)")));
    EXPECT_EQ(got, Chunk("id: " + m[1].str() + "\r\nevent: message\r\ndata: /00:0A94;0B94|00/:4i9J\r\n\r\n"));

    // The top six bits unchanged: nothing goes out, but the id moves on.
    unsigned long first = std::stoul(m[1]);
    channels[0] = 252;
    Frame();
    channels[8] = 0;
    Frame();
    auto [id, data] = NextEvent(c);
    // One step for the frame that sent nothing, one for the frame that blackened the third pixel.
    EXPECT_EQ(id, first + 2);
    EXPECT_EQ(data, "000:4i9J");
}

// 4094 = 63 * 64 + 62 is written with two digits, /+. At 4095 both coordinates switch to three,
// 0// and 094. Channel value 4 is the smallest that survives the cut to six bits, as digit 1.
TEST_F(BrowserDisplay, LongPositionsFromX4095) {
    Start("5000,600\n4094,20,0,3,RGB\n4095,20,3,3,RGB\n");
    auto c = Connect();
    channels[0] = channels[3] = 4;
    Frame();
    EXPECT_EQ(NextEvent(*c).second, "100:/+94;0//094");
}

TEST_F(BrowserDisplay, IdleWithoutClientsAndFullRefreshForANewClient) {
    Start("800,600\n10,20,0,3,RGB\n11,20,3,3,RGB\n");
    channels[0] = 255;
    auto a = Connect();
    Frame();
    unsigned long first = NextEvent(*a).first;
    a.reset();
    std::this_thread::sleep_for(1500ms); // the select thread notices the close within a second
    for (int i = 0; i < 5; i++)
        Frame();
    // The stored event still carries the old id, so the five frames neither built an event nor
    // used up an id.
    EXPECT_EQ(out->GetSSEData().find("id: " + std::to_string(first)), 0u) << "no work without clients";

    auto b = Connect();
    Frame();
    auto [id, data] = NextEvent(*b);
    EXPECT_EQ(id, first + 1);
    // The colour is the one already sent to the first client, yet the newcomer gets it.
    EXPECT_EQ(data, "/00:0A94");

    // A second client makes the next event carry every lit pixel, for both.
    channels[3] = 128;
    auto c = Connect();
    Frame();
    EXPECT_EQ(NextEvent(*b).second, "/00:0A94|W00:0B94");
    EXPECT_EQ(NextEvent(*c).second, "/00:0A94|W00:0B94");
}

// Blanking frames come from other threads, so a prepared event can be replaced before it goes out, and a client can
// join between a frame's preparing and its sending. Neither may leave a client's picture wrong.
TEST_F(BrowserDisplay, EventsAreComputedAgainstWhatClientsWereSent) {
    Start("800,600\n10,20,0,3,RGB\n11,20,3,3,RGB\n");
    auto a = Connect();
    channels[0] = 255;
    Frame();
    EXPECT_EQ(NextEvent(*a).second, "/00:0A94");

    channels[0] = 0;
    channels[3] = 255;
    out->PrepData(channels); // never sent
    channels[3] = 0;
    // The second pixel was lit only in the unsent event. Comparing with that event instead of the
    // last one sent would give 000:0B94.
    Frame();
    EXPECT_EQ(NextEvent(*a).second, "000:0A94") << "the first pixel's black was not sent before";

    channels[3] = 255;
    out->PrepData(channels);
    auto b = Connect();
    // This event holds only the change since the last one, so it cannot serve as the newcomer's
    // first picture.
    out->SendData(channels);
    EXPECT_EQ(NextEvent(*a).second, "/00:0B94");
    channels[0] = 4;
    Frame();
    EXPECT_EQ(NextEvent(*b).second, "/00:0B94|100:0A94") << "the newcomer's first event is the whole picture";
    EXPECT_EQ(NextEvent(*a).second, "/00:0B94|100:0A94");
}

TEST_F(BrowserDisplay, ASilentClientIsDroppedWhileAReaderGetsEveryEvent) {
    // All pixels share channel 0, so each flip resends 2000 positions of four characters plus a
    // separator: about 10000 bytes an event and 6 MB over 600 frames, far beyond the silent
    // client's small buffer.
    std::string map = "2000,600\n";
    for (int i = 0; i < 2000; i++)
        map += std::to_string(i) + ",1,0,3,RGB\n";
    Start(map);
    Client silent(port, 4096);
    ASSERT_TRUE(silent.ReadUntil("\r\n\r\n"));
    auto reader = Connect();
    std::atomic<bool> stop{false};
    std::string received;
    // Until the join only this thread touches reader and received. The 50 ms limit lets it notice
    // stop when no data comes.
    std::thread readThread([&] {
        while (!stop) {
            if (reader->ReadSome(std::chrono::steady_clock::now() + 50ms))
                received += reader->Take();
        }
    });
    const int frames = 600;
    for (int i = 0; i < frames; i++) {
        channels[0] = (i % 2) ? 0 : 255;
        Frame();
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(300ms);
    stop = true;
    readThread.join();
    size_t events = 0;
    for (size_t p = received.find("event: message"); p != std::string::npos; p = received.find("event: message", p + 1))
        events++;
    EXPECT_EQ(events, (size_t)frames);
    EXPECT_TRUE(silent.ReadToEnd(5000ms)) << "the silent client is closed";
    EXPECT_LT(silent.text.size(), (size_t)frames * 2000 * 5);
}

// Boards run with many descriptors open, and browsers vanish without closing: sockets numbered past 1023 are served
// and a peer that resets its connection neither stops the others nor raises SIGPIPE (left at its default here, so it
// would end the test).
TEST_F(BrowserDisplay, DescriptorsPast1023AndResettingPeers) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "the hard descriptor limit is below 1200";
    rlimit raised{std::max<rlim_t>(limit.rlim_cur, 1200), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> fillers;
    // open returns the lowest free number, so occupying the low ones pushes the sockets opened
    // later past 1023, the server's included, as it runs in this process.
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd < 1030; fd = open("/dev/null", O_RDONLY))
        fillers.push_back(fd);
    auto previous = std::signal(SIGPIPE, SIG_DFL);

    Start("800,600\n10,20,0,3,RGB\n");
    auto reader = Connect();
    ASSERT_GE(reader->fd, 1024);
    for (int round = 0; round < 20; round++) {
        Client gone(port);
        ASSERT_TRUE(gone.ReadUntil("\r\n\r\n"));
        // Linger switched on with zero seconds makes close send a reset instead of an orderly end.
        linger reset{1, 0};
        setsockopt(gone.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        gone.Close();
        for (int i = 0; i < 5; i++) {
            // Counting on across rounds keeps the values alternating: round 0 ends at index 4 with
            // 255 and round 1 starts at 5 with 128. Each frame thus changes the pixel and yields
            // an event to read.
            channels[0] = (uint8_t)((round * 5 + i) % 2 ? 128 : 255);
            Frame();
            EXPECT_EQ(NextEvent(*reader).second, channels[0] == 255 ? "/00:0A94" : "W00:0A94");
        }
    }

    reader.reset();
    // The server goes first, while the raised limit is still in force.
    out.reset();
    std::signal(SIGPIPE, previous);
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(BrowserDisplay, CurlSeesTheSameChunks) {
    Start("800,600\n10,20,0,3,RGB\n");
    std::string curlOut;
    // --raw keeps the chunk lengths in the output and -N turns buffering off. The 30 frames take
    // about 1.5 s, within curl's two seconds.
    std::thread curl(
        [&] { curlOut = RunCapture("curl -sN --raw --max-time 2 http://127.0.0.1:" + std::to_string(port) + "/"); });
    for (int i = 0; i < 30; i++) {
        channels[0] = (i % 2) ? 255 : 0;
        Frame();
        std::this_thread::sleep_for(50ms);
    }
    curl.join();
    EXPECT_NE(curlOut.find("\r\nevent: message\r\ndata: /00:0A94\r\n\r\n\r\n"), std::string::npos) << curlOut;
    // The chunk is 40 bytes plus the digits of the id: 41, or 29 in hex, for a one-digit id, and
    // 2f at seven digits.
    EXPECT_TRUE(std::regex_search(curlOut, std::regex("(^|\n)2[0-9a-f]\r\nid: \\d+\r\n")));
}

// 10000 * 9000 * 3 bytes are 257.5 MB, reported rounded up as 258. A null warning means that only
// the result of Init is checked.
TEST(BrowserDisplayInit, MapsWithoutAUsableSizeLineFail) {
    struct Case {
        const char* map;
        const char* warning;
    } cases[] = {
        {"# nothing\n", nullptr},
        {"10000,9000\n0,0,0,3,RGB\n", "Virtual display of 10000x9000 pixels would need 258 MB of buffers, more than "
                                      "the 256 MB an output may use: not started"},
    };
    for (const Case& c : cases) {
        WriteMap(c.map);
        HTTPVirtualDisplayOutput out(0, 0);
        Json::Value config;
        config["port"] = FreeLoopbackPort();
        EXPECT_EQ(out.Init(config), 0) << c.map;
        auto warnings = WarningHolder::GetWarnings();
        if (c.warning) {
            EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warning), warnings.end());
        }
    }
}

} // namespace
