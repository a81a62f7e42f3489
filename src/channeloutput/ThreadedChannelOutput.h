#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "channeloutput/ChannelOutput.h"

// An output that writes to its device from a thread of its own, so a slow device never delays the channel-output
// thread. SendData hands the frame over; frames handed over faster than the device takes them replace each
// other, and only the newest waiting frame is written. A derived class implements RawSendData, calls this
// class's Init(JSON) from its own and this class's Close from its own; Close must run before deletion.
class ThreadedChannelOutput : public ChannelOutput {
public:
    ThreadedChannelOutput(unsigned int startChannel, unsigned int channelCount);
    ~ThreadedChannelOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    int SendData(unsigned char* channelData) override;
    void DumpConfig() override;

    // Writes channelCount bytes of one frame to the device.
    virtual void RawSendData(unsigned char* channelData) = 0;
    // Runs when the send thread waited idleWaitMs without receiving a frame.
    virtual void WaitTimedOut();

    int Init();
    int StartOutputThread();
    int StopOutputThread();
    int SendOutputBuffer();
    void OutputThread();

protected:
    int idleWaitMs = 0;
    int doubleBuffered = 0;

private:
    bool frameWaiting();

    std::atomic<int> threadRunning{0};
    std::atomic<int> runThread{0};
    std::atomic<int> dataWaiting{0};
    std::thread sendThread;
    std::mutex bufferMutex;
    std::mutex wakeMutex;
    std::condition_variable wakeSignal;
    std::unique_ptr<unsigned char[]> pendingFrame;
    std::unique_ptr<unsigned char[]> ownSendingFrame;
    std::atomic<unsigned char*> sendingFrame{nullptr};
};
