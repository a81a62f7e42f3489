/*
 * Passes frames from the caller of SendData to a send thread that calls RawSendData. SendData
 * stores the frame, sets dataWaiting and signals; OutputThread wakes, and SendOutputBuffer clears
 * the flag and writes. Without double buffering only the caller's pointer is handed over; with it,
 * bufferMutex guards a copy. wakeMutex orders the flags with the wait, and where both locks are
 * needed it is taken first.
 */
#include "channeloutput/ThreadedChannelOutput.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "common.h"
#include "log.h"

namespace {

const char* threadErrorText(const std::system_error& e) {
    switch (e.code().value()) {
    case EAGAIN:
        return "Insufficient Resources";
    case EINVAL:
        return "Invalid settings";
    case EPERM:
        return "Invalid Permissions";
    // Other codes give an empty text, so the log line then ends after its colon.
    default:
        return "";
    }
}

} // namespace

ThreadedChannelOutput::ThreadedChannelOutput(unsigned int start, unsigned int count) : ChannelOutput(start, count) {}

// A derived class's Close stops the thread before its own members go; this only keeps a forgotten thread from
// outliving the object.
ThreadedChannelOutput::~ThreadedChannelOutput() {
    StopOutputThread();
}

int ThreadedChannelOutput::Init(Json::Value config) {
    if (!ChannelOutput::Init(config))
        return 0;
    return Init();
}

int ThreadedChannelOutput::Init() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ThreadedChannelOutput::Init()\n");
    // The buffers must exist before the thread starts. doubleBuffered therefore has to be set
    // before Init and left alone until Close, which tests it again to free them.
    if (doubleBuffered) {
        pendingFrame = std::make_unique<unsigned char[]>(channelCount);
        ownSendingFrame = std::make_unique<unsigned char[]>(channelCount);
        sendingFrame = ownSendingFrame.get();
    }
    StartOutputThread();
    DumpConfig();
    return 1;
}

int ThreadedChannelOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ThreadedChannelOutput::Close()\n");
    // The thread must be joined before the buffers go, as it may still be copying or sending from
    // them.
    StopOutputThread();
    if (doubleBuffered) {
        sendingFrame = nullptr;
        pendingFrame.reset();
        ownSendingFrame.reset();
    }
    return ChannelOutput::Close();
}

void ThreadedChannelOutput::DumpConfig() {
    ChannelOutput::DumpConfig();
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Thread Running   : %u\n", (unsigned)threadRunning.load());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Run Thread       : %u\n", (unsigned)runThread.load());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    Data Waiting     : %u\n", (unsigned)dataWaiting.load());
}

void ThreadedChannelOutput::WaitTimedOut() {}

int ThreadedChannelOutput::StartOutputThread() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ThreadedChannelOutput::StartOutputThread()\n");
    // Set before the thread exists: OutputThread tests it at once and would leave its loop if it
    // were still 0.
    runThread = 1;
    try {
        sendThread = std::thread([this]() {
            SetThreadName("qlx-out-send");
            LogDebug(QLXLogger::INSTANCE.ChannelOut, "ThreadedChannelOutput::RunChannelOutputThread()\n");
            OutputThread();
        });
    } catch (const std::system_error& e) {
        runThread = 0;
        LogErr(QLXLogger::INSTANCE.ChannelOut, "ERROR creating ChannelOutput thread: %s\n", threadErrorText(e));
        return 0;
    }
    // Returns only once the thread has reported itself running, so the DumpConfig that follows in
    // Init shows it as such.
    while (!threadRunning)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

bool ThreadedChannelOutput::frameWaiting() {
    if (!doubleBuffered)
        return dataWaiting;
    // OutputThread calls this while holding wakeMutex, so code that holds bufferMutex must not go
    // on to lock wakeMutex: the two threads could then block each other.
    std::lock_guard<std::mutex> lock(bufferMutex);
    return dataWaiting;
}

void ThreadedChannelOutput::OutputThread() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ThreadedChannelOutput::OutputThread()\n");
    long long t = GetTime();
    threadRunning = 1;
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ThreadedChannelOutput thread started\n");
    while (runThread) {
        {
            std::unique_lock<std::mutex> lock(wakeMutex);
            long long now = GetTime();
            LogExcess(QLXLogger::INSTANCE.ChannelOut, "ThreadedChannelOutput thread: sent: %lld, elapsed: %lld\n", now,
                      now - t);
            // A stop that came after the loop's check has already signalled: waiting now would wait for ever.
            if (!runThread)
                break;
            // A frame handed over during the last send has already used up its signal, so the wait
            // gets a limit: idleWaitMs, or 200 ms if that is 0. With no frame and no idle time,
            // the thread sleeps until it is signalled.
            if (frameWaiting() || idleWaitMs) {
                auto wait = std::chrono::milliseconds(idleWaitMs ? idleWaitMs : 200);
                wakeSignal.wait_until(lock, std::chrono::system_clock::now() + wait);
            } else {
                wakeSignal.wait(lock);
            }
        }
        // Checked again after the wait, because StopOutputThread wakes the thread with the same
        // signal as a new frame.
        if (!runThread)
            break;
        t = GetTime();
        LogExcess(QLXLogger::INSTANCE.ChannelOut, "ThreadedChannelOutput thread: woke: %lld\n", t);
        // The wait has no predicate, so the flag decides what the wake meant. A spurious wake also
        // ends in WaitTimedOut, and an override must cope with being called early.
        if (frameWaiting())
            SendOutputBuffer();
        else
            WaitTimedOut();
    }
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ThreadedChannelOutput thread complete\n");
    threadRunning = 0;
}

int ThreadedChannelOutput::SendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "ThreadedChannelOutput::SendData(%p)\n", channelData);
    if (doubleBuffered) {
        // This lock is released at the end of the block, before wakeMutex is taken below, which
        // keeps the lock order described above.
        std::lock_guard<std::mutex> lock(bufferMutex);
        memcpy(pendingFrame.get(), channelData, channelCount);
        dataWaiting = 1;
    } else {
        // Only the pointer is kept, so the caller's buffer must stay valid until the send is over.
        // It is stored before the flag, so a thread that sees dataWaiting also sees this frame.
        sendingFrame = channelData;
        dataWaiting = 1;
    }
    // Passing through wakeMutex orders this hand-over with the thread's check of dataWaiting: without it the
    // signal could fall between that check and the wait, and the frame would sit until the next one arrives.
    { std::lock_guard<std::mutex> lock(wakeMutex); }
    wakeSignal.notify_one();
    return 0;
}

int ThreadedChannelOutput::SendOutputBuffer() {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "ChannelOutput::SendOutputBuffer()\n");
    if (doubleBuffered) {
        std::lock_guard<std::mutex> lock(bufferMutex);
        // Copying under the lock and sending after it lets SendData replace the pending frame
        // while a slow device is still being written.
        memcpy(ownSendingFrame.get(), pendingFrame.get(), channelCount);
        dataWaiting = 0;
    } else {
        // Cleared before the write, not after: a frame that arrives during RawSendData sets the
        // flag again and is not lost.
        dataWaiting = 0;
    }
    RawSendData(sendingFrame);
    return channelCount;
}

int ThreadedChannelOutput::StopOutputThread() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ChannelOutput::StopOutputThread()\n");
    // A thread that never started or was already joined gives -1, so Close and the destructors can
    // each call this in turn.
    if (!sendThread.joinable())
        return -1;
    runThread = 0;
    { std::lock_guard<std::mutex> lock(wakeMutex); }
    wakeSignal.notify_one();
    // Waits at most 11 * 10 = 110 ms for a waiting frame to be taken, and stops early if the
    // thread ends. The join then lasts as long as any RawSendData still running.
    for (int i = 0; i < 11 && dataWaiting && threadRunning; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sendThread.join();
    return 0;
}
