/*
 * Captures what display code sends over I2C and HTTP and turns it into data a test can compare.
 * I2CWriteRecorder collects the raw writes, PanelModel replays them in order into panel memory and
 * renders that as a PGM, and ExpectGolden checks the PGM against a stored file. Separately,
 * FakeWebServer accepts connections on its own thread, one at a time, and shares its replies, log
 * and switches with the test thread under one mutex.
 */
#include "OLEDTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

// The backend is global, so keep one recorder alive at a time: the destructor sets it to null,
// whichever recorder is installed by then.
I2CWriteRecorder::I2CWriteRecorder() {
    I2CUtils::SetBackend(this);
}

I2CWriteRecorder::~I2CWriteRecorder() {
    I2CUtils::SetBackend(nullptr);
}

int I2CWriteRecorder::open(const std::string& busDevice, int a) {
    device = busDevice;
    address = a;
    return 7;
}

// Failed writes are not stored, so the count stays at failFrom and later writes fail too. With
// failFrom = 2, two writes succeed and the third and following ones return -1, until the test
// clears `writes`.
int I2CWriteRecorder::write(int, const uint8_t* data, int length) {
    if (writes.size() >= failFrom)
        return -1;
    writes.emplace_back(data, data + length);
    return length;
}

// Takes one command byte. A command with operands collects in `pending`, which outlives the call,
// so its bytes may arrive in separate writes: 0x21, 0x00, 0x7F takes effect on the third byte
// only.
void PanelModel::command(uint8_t byte) {
    if (!pending.empty()) {
        pending.push_back(byte);
        size_t need = pending[0] == 0x21 || pending[0] == 0x22 || pending[0] == 0x15 || pending[0] == 0x75 ? 3 : 1;
        if (pending.size() < need)
            return;
        if (pending[0] == 0x21 || pending[0] == 0x15) {
            // Setting a window also moves the write position to its start, so the next data byte
            // lands in the corner.
            colStart = column = pending[1];
            colEnd = pending[2];
        } else if (pending[0] == 0x22 || pending[0] == 0x75) {
            pageStart = page = pending[1];
            pageEnd = pending[2];
        }
        pending.clear();
        return;
    }
    if (byte == 0x21 || byte == 0x22 || ((byte == 0x15 || byte == 0x75) && kind == 2)) {
        pending.push_back(byte);
    } else if (kind == 1 && byte >= 0xB0 && byte <= 0xB7) {
        page = byte - 0xB0;
    } else if (kind == 1 && byte < 0x10) {
        // The column arrives in two halves, each keeping the other: 0x05 followed by 0x13 gives
        // 0x35, column 53.
        column = (column & 0xF0) | byte;
    } else if (kind == 1 && byte >= 0x10 && byte < 0x20) {
        column = (column & 0x0F) | ((byte & 0x0F) << 4);
    }
}

void PanelModel::data(uint8_t byte) {
    if (kind == 2) {
        // Rows of 64 bytes, two pixels each, inside the column/row window.
        ram[page * 64 + column] = byte;
        // The window end counts pixels while `column` counts bytes. With the initial colEnd of
        // 127, the row ends after byte 63.
        if (++column > colEnd / 2) {
            column = colStart;
            page++;
        }
        return;
    }
    if (kind == 1) {
        // Memory column 2 is the first visible one. On a panel 128 wide, columns 0, 1 and 130
        // upwards are dropped, and the column does not wrap, so each page needs its own position
        // commands.
        int x = column - 2;
        if (x >= 0 && x < width)
            ram[page * width + x] = byte;
        column++;
        return;
    }
    ram[page * width + column] = byte;
    // Column first, then page, then back to the window's start. The initial window of 128 columns
    // and 8 pages is full after 1024 bytes.
    if (++column > colEnd) {
        column = colStart;
        if (++page > pageEnd)
            page = pageStart;
    }
}

void PanelModel::apply(const std::vector<std::vector<uint8_t>>& writes) {
    for (const auto& w : writes) {
        if (w.empty())
            continue;
        // The first byte of a write says what the rest is: 0x00 commands, 0x40 data. Position and
        // window carry over between writes, so they must be replayed in the order recorded.
        for (size_t i = 1; i < w.size(); i++) {
            if (w[0] == 0x00)
                command(w[i]);
            else if (w[0] == 0x40)
                data(w[i]);
        }
    }
}

bool PanelModel::lit(int x, int y) const {
    // For kind 2 the even pixel is the high nibble, and a grey level above zero counts as lit. For
    // the others a byte holds eight rows, lowest bit on top: (3, 10) is bit 2 of byte width + 3.
    if (kind == 2)
        return (ram[y * 64 + x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
    return ram[(y / 8) * width + x] & (1 << (y % 8));
}

std::string PanelModel::pgm() const {
    std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++)
            out.push_back(lit(x, y) ? (char)255 : 0);
    }
    return out;
}

void ExpectGolden(const std::string& name, const std::string& pgm) {
    std::string path = std::string(QLX_SOURCE_DIR) + "/tests/oled/golden/" + name + ".pgm";
    const char* update = getenv("QLX_UPDATE_GOLDEN");
    // Updating compares nothing, so such a run passes whatever was drawn.
    if (update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << pgm;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    // A missing golden file reads as empty and so fails here. Comparing inside EXPECT_TRUE keeps
    // the binary pictures out of the failure message.
    EXPECT_TRUE(golden.str() == pgm) << "frame differs from " << path;
}

FakeWebServer::FakeWebServer(int port) {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd, (sockaddr*)&address, sizeof(address)) != 0 || listen(listenFd, 16) != 0)
        ADD_FAILURE() << "cannot listen on port " << port;
    // Started last, when the socket already listens, so clients can connect as soon as the
    // constructor returns.
    thread = std::thread([this] { serve(); });
}

FakeWebServer::~FakeWebServer() {
    {
        std::lock_guard<std::mutex> l(lock);
        stopping = true;
    }
    // Joined without holding the lock, which serve() needs to see `stopping`. The descriptors are
    // closed only after that, when no other thread uses them.
    thread.join();
    setSilent(false);
    ::close(listenFd);
}

void FakeWebServer::reply(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> l(lock);
    replies[path] = body;
}

std::vector<std::string> FakeWebServer::log() {
    std::lock_guard<std::mutex> l(lock);
    return requests;
}

std::vector<std::string> FakeWebServer::logOf(size_t count) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Running out of time is no failure here; the caller gets the shorter log and has to check it.
    while (log().size() < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return log();
}

void FakeWebServer::clearLog() {
    std::lock_guard<std::mutex> l(lock);
    requests.clear();
}

void FakeWebServer::setSilent(bool s) {
    std::lock_guard<std::mutex> l(lock);
    silent = s;
    if (!silent) {
        for (int fd : held)
            ::close(fd);
        held.clear();
    }
}

void FakeWebServer::setDelay(int ms) {
    std::lock_guard<std::mutex> l(lock);
    delayMs = ms;
}

void FakeWebServer::serve() {
    for (;;) {
        {
            std::lock_guard<std::mutex> l(lock);
            if (stopping)
                return;
        }
        pollfd p = {listenFd, POLLIN, 0};
        // The 20 ms limit is what lets the loop notice `stopping` when no client connects.
        if (poll(&p, 1, 20) <= 0)
            continue;
        int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            answer(client);
    }
}

void FakeWebServer::answer(int client) {
    std::string request;
    char buffer[4096];
    size_t bodyStart = std::string::npos, length = 0;
    // Reads until the header's blank line and the announced body have arrived, however they are
    // split, or until a second passes without data.
    while (bodyStart == std::string::npos || request.size() < bodyStart + length) {
        pollfd p = {client, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            break;
        ssize_t got = read(client, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        request.append(buffer, got);
        size_t end = request.find("\r\n\r\n");
        if (bodyStart == std::string::npos && end != std::string::npos) {
            bodyStart = end + 4;
            size_t at = request.find("Content-Length: ");
            // 16 is the length of "Content-Length: ". A match beyond `end` belongs to the body and
            // is ignored; without the header the length is 0 and reading stops.
            length = at != std::string::npos && at < end ? strtoul(request.c_str() + at + 16, nullptr, 10) : 0;
        }
    }
    std::istringstream head(request);
    std::string method, path;
    head >> method >> path;
    std::string body = bodyStart == std::string::npos ? "" : request.substr(bodyStart);
    std::string reply;
    bool quiet;
    int delay;
    {
        std::lock_guard<std::mutex> l(lock);
        // Logged before the delay and the answer, so a request shows up even if its sender has
        // given up.
        requests.push_back(method + " " + path + (body.empty() ? "" : " " + body));
        quiet = silent;
        delay = delayMs;
        // An unregistered path gets an empty body, still with status 200.
        reply = replies.count(path) ? replies[path] : "";
    }
    // Slept without the lock, so the test can go on using the server meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (quiet) {
        std::lock_guard<std::mutex> l(lock);
        held.push_back(client);
        return;
    }
    {
        std::string text = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) +
                           "\r\nConnection: close\r\n\r\n" + reply;
        ssize_t ignored = ::write(client, text.data(), text.size());
        (void)ignored;
    }
    ::close(client);
}
