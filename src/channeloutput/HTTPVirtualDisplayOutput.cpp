/*
 * Turns each frame into one text event of changed pixels and streams it over HTTP to the connected
 * clients. An accept thread adds clients and a select thread reads from them and removes closed
 * ones, while PrepData builds the event and SendData sends it. The client list and its changed
 * flag are shared under connListLock. PrepData compares the frame with the canvas in
 * virtualDisplay, and SendData alone writes the sent colours back, so PrepData has to come first.
 * A new client gets the response head at once but no events until a frame has been computed
 * against a black canvas.
 */
#include "channeloutput/HTTPVirtualDisplayOutput.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "SafeJson.h"
#include "log.h"
#include "qlx-version.h"

namespace {

// The event counter, shared by every output of this type in the process.
std::atomic<unsigned int> eventId{0};

const char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";

// Writes a position as base-64 digits, high digit first. The value of x sets the width for both
// numbers: two digits each below 4095, three each from there on, so a reader can tell the form
// from the length of 4 or 6 characters. For x = 70 and y = 5, 70 is 1 * 64 + 6, which gives
// "1605".
void AppendPosition(std::string& out, unsigned int x, unsigned int y) {
    if (x >= 4095) {
        out += DIGITS[(x / 4096) % 64];
    }
    out += DIGITS[(x / 64) % 64];
    out += DIGITS[x % 64];
    if (x >= 4095) {
        out += DIGITS[(y / 4096) % 64];
    }
    out += DIGITS[(y / 64) % 64];
    out += DIGITS[y % 64];
}

} // namespace

HTTPVirtualDisplayOutput::HTTPVirtualDisplayOutput(unsigned int start, unsigned int count)
    : VirtualDisplayBaseOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "HTTPVirtualDisplayOutput::HTTPVirtualDisplayOutput(%u, %u)\n", start,
             count);
}

HTTPVirtualDisplayOutput::~HTTPVirtualDisplayOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "HTTPVirtualDisplayOutput::~HTTPVirtualDisplayOutput()\n");
    Close();
    // The flag has to drop before the joins, since both loops test it once per pass. The accept
    // loop notices after its 100 ms sleep, the select loop after a poll of up to a second.
    running = false;
    if (connectionThread.joinable())
        connectionThread.join();
    if (selectThread.joinable())
        selectThread.join();
    // The sockets are closed only after both threads have ended, because those threads still use
    // the descriptors.
    for (auto it = connList.rbegin(); it != connList.rend(); ++it)
        close(it->fd);
    if (listenSocket >= 0)
        close(listenSocket);
}

int HTTPVirtualDisplayOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "HTTPVirtualDisplayOutput::Init()\n");
    if (!VirtualDisplayBaseOutput::Init(config))
        return 0;
    port = intOf(memberOf(config, "port"), port);
    width = -1;
    height = -1;
    // The canvas comes only from the map's size line: without one there is nothing to compare colours against.
    if (!InitializePixelMap() || !virtualDisplay) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error, unable to initialize pixel map\n");
        return 0;
    }
    // Three bytes per pixel, so a 64 x 32 canvas takes 6144 bytes. TakeRefresh uses the same size
    // to blacken it again.
    bufferSize = width * height * 3;
    memset(virtualDisplay, 0, bufferSize);

    // The socket does not block, so accept4 returns at once when nobody is waiting and the accept
    // loop can see running change. A failure further down leaves the socket open for the
    // destructor to close.
    listenSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenSocket < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Could not create socket: %s\n", strerror(errno));
        return 0;
    }
    int on = 1;
    if (setsockopt(listenSocket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error turning on SO_REUSEPORT; %s\n", strerror(errno));
        return 0;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons((uint16_t)port);
    if (bind(listenSocket, (sockaddr*)&addr, sizeof(addr)) < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Could not bind socket: %s\n", strerror(errno));
        return 0;
    }
    if (listen(listenSocket, 5) < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Could not listen on socket: %s\n", strerror(errno));
        return 0;
    }
    // The threads start last, once the socket listens and the canvas exists, so a failed Init
    // leaves no thread to join.
    connectionThread = std::thread(&HTTPVirtualDisplayOutput::RunConnectionThread, this);
    selectThread = std::thread(&HTTPVirtualDisplayOutput::RunSelectThread, this);
    return 1;
}

int HTTPVirtualDisplayOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "HTTPVirtualDisplayOutput::Close()\n");
    return ChannelOutput::Close();
}

// Builds the head each client gets before its first event. The body has no stated length: it is
// chunked, and WriteSSEPacket supplies the chunks for as long as the client stays. The empty line
// at the end separates head from body.
std::string HTTPVirtualDisplayOutput::ResponseHead() const {
    char date[128];
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    strftime(date, sizeof(date), "%a %b %d %H:%M:%S %Z %Y", &local);
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream;charset=UTF-8\r\nTransfer-Encoding: "
                       "chunked\r\nConnection: close\r\nDate: ") +
           date + "\r\nServer: qlxd\r\nX-Powered-By: QLX/" + getQLXVersion() +
           "\r\nCache-Control: no-cache, private\r\nAccess-Control-Allow-Origin: "
           "*\r\nAccess-Control-Allow-Credentials: "
           "true\r\n\r\n";
}

void HTTPVirtualDisplayOutput::RunConnectionThread() {
    pthread_setname_np(pthread_self(), "qlx-vd-accept");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Started ConnectionThread()\n");
    ConnectionThread();
}

void HTTPVirtualDisplayOutput::ConnectionThread() {
    while (running) {
        int fd = accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            // The refresh flag and the new client are set under one lock, so TakeRefresh sees
            // either both or neither. The client starts with streaming false, which keeps SendData
            // from giving it an event that was prepared before it joined.
            std::lock_guard<std::mutex> lock(connListLock);
            refreshAll = true;
            connList.push_back(Client{fd, ResponseHead(), false, false});
            Flush(connList.back());
            connListChanged = true;
        }
        // One client at most is accepted per pass, so a burst of five connections takes about half
        // a second to be taken in.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void HTTPVirtualDisplayOutput::RunSelectThread() {
    pthread_setname_np(pthread_self(), "qlx-vd-select");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Started SelectThread()\n");
    SelectThread();
}

void HTTPVirtualDisplayOutput::SelectThread() {
    std::vector<pollfd> fds;
    std::vector<int> readable;
    while (running) {
        {
            // The lock covers only the rebuilding of the poll set. Holding it during the poll
            // would stall the frames for up to a second.
            std::lock_guard<std::mutex> lock(connListLock);
            if (connListChanged) {
                LogDebug(QLXLogger::INSTANCE.ChannelOut, "Connection list changed, rebuilding active_fd-set\n");
                fds.clear();
                for (const Client& c : connList)
                    fds.push_back(pollfd{c.fd, POLLIN, 0});
                connListChanged = false;
            }
        }
        // The timeout also bounds how long a new client stays out of the poll set and how long the
        // destructor waits. With no clients the call is just a one second sleep.
        int rc = poll(fds.data(), fds.size(), 1000);
        if (rc == 0 || (rc < 0 && errno == EINTR))
            continue;
        if (rc < 0)
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Main select() failed\n");
        readable.clear();
        for (const pollfd& p : fds) {
            if (rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
                readable.push_back(p.fd);
        }
        ReadClients(readable);
    }
}

// Reads and discards what clients send, since the reply is the same whatever they ask for. Its
// real use is to notice the end of a connection, including one that Flush shut down: recv then
// returns 0 or an error and the client is removed here.
void HTTPVirtualDisplayOutput::ReadClients(const std::vector<int>& readable) {
    char buf[1024];
    std::lock_guard<std::mutex> lock(connListLock);
    // Runs from the back so that erasing entry i does not shift the entries still to be visited.
    for (int i = (int)connList.size() - 1; i >= 0; i--) {
        int fd = connList[i].fd;
        if (std::find(readable.begin(), readable.end(), fd) == readable.end())
            continue;
        ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) {
            LogDebug(QLXLogger::INSTANCE.ChannelOut, "Data read from socket %d, connection %d \n", fd, i);
            // One read per pass is enough: poll reports the socket again while bytes remain.
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n == 0)
            LogDebug(QLXLogger::INSTANCE.ChannelOut, "Closing socket %d, connection %d\n", fd, i);
        else
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Read failed for socket %d, connection %d.  Closing connection.\n",
                   fd, i);
        close(fd);
        connList.erase(connList.begin() + i);
        connListChanged = true;
    }
}

void HTTPVirtualDisplayOutput::Flush(Client& client) {
    while (!client.pending.empty() && !client.dead) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where the
        // default would be a SIGPIPE that can end the process.
        ssize_t n = send(client.fd, client.pending.data(), client.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            client.pending.erase(0, (size_t)n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket buffer is full. The rest stays in pending and goes out ahead of the next
            // event.
            break;
        } else {
            client.dead = true;
        }
    }
    if (client.pending.size() > MAX_CLIENT_BACKLOG)
        client.dead = true;
    if (client.dead) {
        // Swapping with an empty string releases the memory, which clear() need not do. The socket
        // is shut down but not closed, so its descriptor number cannot be reused while it is still
        // in the list and the poll set.
        std::string().swap(client.pending);
        shutdown(client.fd, SHUT_RDWR);
    }
}

// Sends one event as an HTTP chunk: the length in hex, the data, then a line end, so 300 bytes
// start with "12c". The caller holds connListLock, which also protects the chunk buffer shared by
// all clients.
void HTTPVirtualDisplayOutput::WriteSSEPacket(Client& client, const std::string& data) {
    char len[32];
    snprintf(len, sizeof(len), "%zx\r\n", data.size());
    chunk.assign(len);
    chunk += data;
    chunk += "\r\n";
    // A direct send is allowed only with nothing waiting, or the new chunk would overtake older
    // bytes. If 100 of 306 bytes are taken, the other 206 go to pending, so the chunk is never cut
    // short.
    if (client.pending.empty()) {
        ssize_t n = send(client.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == (ssize_t)chunk.size())
            return;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            client.dead = true;
            // With dead set, Flush skips its sending loop and only frees the backlog and shuts the
            // socket down.
            Flush(client);
            return;
        }
        client.pending.append(chunk, n > 0 ? (size_t)n : 0, std::string::npos);
    } else {
        client.pending += chunk;
    }
    Flush(client);
}

void HTTPVirtualDisplayOutput::PrepData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "HTTPVirtualDisplayOutput::PrepData(%p)\n", channelData);
    if (!TakeRefresh())
        return;
    sseData.clear();
    // Changes left from an event that was never sent are dropped here. The canvas does not have
    // them yet, so the comparison below finds those pixels again if they still differ.
    changes.clear();
    for (size_t i = 0; i < pixels.size(); i++) {
        const virtualDisplayPixel& p = pixels[i];
        uint8_t r, g, b;
        GetPixelRGB(p, channelData, r, g, b);
        // Six bits per colour fit one base-64 digit: 255 becomes 63, written as '/'. The canvas
        // holds these reduced values, so a change from 252 to 255 counts as none.
        r >>= 2;
        g >>= 2;
        b >>= 2;
        if (virtualDisplay[p.rOffset] == r && virtualDisplay[p.gOffset] == g && virtualDisplay[p.bOffset] == b)
            continue;
        // The key is the colour code's own characters, so sorting it orders the groups by their text.
        uint32_t key = ((uint32_t)(uint8_t)DIGITS[r] << 16) | ((uint32_t)(uint8_t)DIGITS[g] << 8) | (uint8_t)DIGITS[b];
        changes.push_back(Change{key, (uint32_t)i, r, g, b});
    }
    if (!changes.empty())
        AppendEvent(changes.size());
    // The number rises for unchanged frames too, so the ids a client sees can have gaps.
    eventId++;
}

bool HTTPVirtualDisplayOutput::TakeRefresh() {
    std::lock_guard<std::mutex> lock(connListLock);
    if (connList.empty())
        return false;
    // Clients that came since the last frame start from black: this frame resends every lit pixel, and they get
    // events from this one on, never one computed against colours they were not sent.
    if (refreshAll.exchange(false)) {
        memset(virtualDisplay, 0, bufferSize);
        for (Client& c : connList)
            c.streaming = true;
    }
    return true;
}

void HTTPVirtualDisplayOutput::AppendEvent(size_t changed) {
    // Sorting brings equal colours together, so each colour code is written once, as in
    // "/00:0102;0103|0/0:0205". Within a colour the pixels keep their map order.
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return a.key != b.key ? a.key < b.key : a.pixel < b.pixel; });
    sseData += "id: ";
    sseData += std::to_string(eventId.load());
    sseData += "\r\nevent: message\r\ndata: ";
    int groups = 0;
    for (size_t i = 0; i < changes.size(); i++) {
        uint32_t key = changes[i].key;
        if (i == 0 || key != changes[i - 1].key) {
            if (i > 0)
                sseData += '|';
            // The key holds the three characters of the code, red in the highest byte, so shifting
            // unpacks the text without another table lookup.
            sseData += (char)(key >> 16);
            sseData += (char)(key >> 8);
            sseData += (char)key;
            sseData += ':';
            groups++;
        } else {
            sseData += ';';
        }
        const virtualDisplayPixel& p = pixels[changes[i].pixel];
        // The vertical position is counted from the opposite edge: with a previewHeight of 100, a
        // y of 30 is sent as 70.
        AppendPosition(sseData, (unsigned int)p.x, (unsigned int)(previewHeight - p.y));
    }
    // The empty line is what ends an event in the Server-Sent Events format.
    sseData += "\r\n\r\n";
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "PixelsChanged: %d, Colors: %d, Data Size: %d\n", (int)changed, groups,
              (int)sseData.size());
}

int HTTPVirtualDisplayOutput::SendData(unsigned char*) {
    if (changes.empty())
        return (int)channelCount;
    {
        std::lock_guard<std::mutex> lock(connListLock);
        for (Client& c : connList) {
            if (c.streaming && !c.dead)
                WriteSSEPacket(c, sseData);
        }
    }
    // The canvas holds what the clients were sent: an event prepared but replaced before it went out (a blanking
    // frame from another thread) leaves it alone, so the next event still carries those pixels.
    for (const Change& c : changes) {
        const virtualDisplayPixel& p = pixels[c.pixel];
        DrawPixel(p.rOffset, p.gOffset, p.bOffset, c.r, c.g, c.b);
    }
    // Emptying the list keeps a second call without a new PrepData from sending the same event
    // again.
    changes.clear();
    return (int)channelCount;
}
