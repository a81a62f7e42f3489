#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "ChannelOutput.h"
#include "RateLimitedError.h"
#include "UDPOutputData.h"
#include "UDPOutputMessages.h"

// Sends every network destination of the process (E1.31, Art-Net, DDP, KiNet, Twinkly and
// generic UDP targets) over UDP, batched per send key with
// sendmmsg, on the channel-output thread or on sender workers. A ping thread takes silent controllers out of the
// frame and puts them back when they answer.
class UDPOutput : public ChannelOutput {
public:
    static UDPOutput* INSTANCE;

    UDPOutput(unsigned int startChannel, unsigned int channelCount);
    ~UDPOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void StartingOutput() override;
    void StoppingOutput() override;
    void DumpConfig() override;

    void addOutput(UDPOutputData* destination);
    bool InitNetwork();
    void CloseNetwork();
    int createSocket(int port, bool broadcast);
    // nullptr for the broadcast key until InitNetwork has given it its socket.
    SendSocketInfo* findOrCreateSocket(uint32_t key, int count);
    int SendMessages(uint32_t key, SendSocketInfo* info, UDPOutputMessages::MessageList& list);
    bool PingControllers(bool failedOnly);

    void BackgroundOutputWork();
    void BackgroundThreadPing();
    void NetworkChanged(int type, int flag, const std::string& interfaceName);

    const std::string& interfaceName() const { return interface; }
    const std::vector<std::unique_ptr<UDPOutputData>>& destinations() const { return outputs; }

private:
    struct WorkItem {
        uint32_t key;
        SendSocketInfo* info;
        UDPOutputMessages::MessageList* list;
    };

    void chooseInterface();
    void disableSelfTargets();
    // Appends a destination; one whose channels reach outside the channel buffer is skipped with a warning.
    void keepDestination(std::unique_ptr<UDPOutputData> destination);
    std::vector<UDPOutputData*> monitoredDestinations();
    void sendUnthreaded();
    void sendThreaded();
    // Non-empty lists that workers would send (every key but the special ones).
    int workerLists();
    void sendKey(uint32_t key, SendSocketInfo* info, UDPOutputMessages::MessageList& list);
    void checkBadSends(SendSocketInfo* info);
    using Deadline = std::chrono::steady_clock::time_point;
    bool waitForWorkers(Deadline deadline = Deadline::max());
    void openNetwork();
    bool isNetworkUp();
    void wakePingThread();
    void stopPingThread();

    sockaddr_in localAddress{};
    std::string interface;
    std::mutex messageLock;
    UDPOutputMessages messages; // guarded by messageLock
    bool enabled = false;
    std::mutex outputsLock; // guards appending to outputs against the ping thread's walk
    std::vector<std::unique_ptr<UDPOutputData>> outputs;
    int networkCallbackId = -1;
    bool threaded = true;

    std::mutex pingLock;
    std::condition_variable pingSignal;
    bool pingThreadRunning = true; // guarded by pingLock
    bool pingWake = false;         // guarded by pingLock
    std::thread pingThread;

    std::mutex workLock;
    std::condition_variable workSignal;
    std::condition_variable doneSignal;
    // The frame's jobs; workers take them in order. Kept between frames so that queueing allocates nothing.
    std::vector<WorkItem> workQueue; // guarded by workLock
    size_t workTaken = 0;            // guarded by workLock
    std::atomic<int> completedJobs{0};
    std::atomic<int> queuedJobs{0};
    std::atomic<int> liveWorkers{0};
    std::atomic<bool> running{true};
    // Send failures can repeat every frame (a controller that refuses, a full socket): they are summed up.
    RateLimitedError sendErrors{QLXLogger::INSTANCE.ChannelOut, "UDP Output: packets could not be sent (see the log)"};
};
