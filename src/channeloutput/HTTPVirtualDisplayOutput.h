#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channeloutput/VirtualDisplayBaseOutput.h"

// Streams the virtual display to web browsers as Server-Sent Events: a TCP server of its own answers every
// connection with an endless chunked response, and each frame every client gets one event listing the mapped
// pixels whose 6-bit colour changed, grouped by colour.
class HTTPVirtualDisplayOutput : public VirtualDisplayBaseOutput {
public:
    HTTPVirtualDisplayOutput(unsigned int startChannel, unsigned int channelCount);
    ~HTTPVirtualDisplayOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    int SendData(unsigned char* channelData) override;

    const std::string& GetSSEData() const { return sseData; }

    // Bytes a client may leave unread before it is dropped.
    static constexpr size_t MAX_CLIENT_BACKLOG = 1 << 20;

private:
    // A connected client and the bytes its socket has not taken yet.
    struct Client {
        int fd = -1;
        std::string pending;
        bool dead = false;
        // Set by the frame that refreshes for it: events before that one were computed against colours it lacks.
        bool streaming = false;
    };
    // A changed pixel of the prepared event: the sort key of its colour code, its map index, its 6-bit colour.
    struct Change {
        uint32_t key;
        uint32_t pixel;
        uint8_t r, g, b;
    };

    void RunConnectionThread();
    void ConnectionThread();
    void RunSelectThread();
    void SelectThread();
    std::string ResponseHead() const;
    void WriteSSEPacket(Client& client, const std::string& data);
    // Sends what the client has waiting; a client that fails or falls too far behind is shut down, and the
    // select thread then closes and removes it.
    void Flush(Client& client);
    void ReadClients(const std::vector<int>& readable);
    void AppendEvent(size_t changed);
    // False without clients; otherwise starts the refresh that new clients wait for.
    bool TakeRefresh();

    int port = 32328;
    int bufferSize = 0;
    int listenSocket = -1;
    std::string sseData;
    std::atomic<bool> running{true};
    bool connListChanged = true;
    std::thread connectionThread;
    std::thread selectThread;
    std::mutex connListLock;
    std::vector<Client> connList;
    // Set when a client joins: the next frame sends every pixel that is not black.
    std::atomic<bool> refreshAll{false};

    // The prepared event's pixels, not sent yet; reused between frames.
    std::vector<Change> changes;
    std::string chunk;
};
