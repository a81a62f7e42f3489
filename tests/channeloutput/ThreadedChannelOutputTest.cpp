/*
 * Checks how a threaded output passes frames from SendData to its writing thread, using a subclass
 * whose write can be held at a gate. The thread notes its writes and idle timeouts under one mutex
 * and signals a condition variable, which the tests wait on before they check the record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "channeloutput/ThreadedChannelOutput.h"

namespace {

using namespace std::chrono_literals;

// Records the first byte of every frame it writes; while the gate is closed, writing blocks.
class GateOutput : public ThreadedChannelOutput {
public:
    GateOutput(int doubleBuffer, int idleWait) : ThreadedChannelOutput(0, 4) {
        doubleBuffered = doubleBuffer;
        idleWaitMs = idleWait;
    }
    // The output thread calls the overrides below and uses the members they lock and fill, so it
    // has to stop before those are destroyed.
    ~GateOutput() override { Close(); }

    void GetRequiredChannelRanges(const std::function<void(int, int)>&) override {}
    void RawSendData(unsigned char* data) override {
        std::unique_lock<std::mutex> lock(m);
        // Recorded before blocking, so a test can see that a write has begun while the gate still
        // holds it.
        written.push_back(data[0]);
        changed.notify_all();
        // The wait releases the mutex, which lets setOpen and waitFor in while this write is held.
        changed.wait(lock, [&] { return open; });
    }
    void WaitTimedOut() override {
        std::lock_guard<std::mutex> lock(m);
        timeouts++;
        changed.notify_all();
    }

    void setOpen(bool o) {
        std::lock_guard<std::mutex> lock(m);
        open = o;
        changed.notify_all();
    }
    // Waits (at most 10 s) until the condition holds.
    template <class Pred> bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, 10s, [&] { return pred(); });
    }

    std::mutex m;
    std::condition_variable changed;
    std::vector<int> written;
    int timeouts = 0;
    bool open = true;
};

TEST(ThreadedChannelOutput, OnlyTheNewestWaitingFrameIsWritten) {
    for (int doubleBuffer : {1, 0}) {
        GateOutput out(doubleBuffer, 0);
        ASSERT_EQ(out.Init(Json::Value(Json::objectValue)), 1);
        unsigned char frames[3][4] = {{1}, {2}, {3}};
        out.setOpen(false);
        out.SendData(frames[0]);
        ASSERT_TRUE(out.waitFor([&] { return out.written.size() == 1; }));
        // Frame 1 is still being written, so 2 and 3 both arrive before the thread can take
        // another. 3 replaces 2, and the record ends as 1, 3.
        out.SendData(frames[1]);
        out.SendData(frames[2]);
        out.setOpen(true);
        // The frame that arrived while the thread was writing goes out at the latest one idle wait later.
        ASSERT_TRUE(out.waitFor([&] { return out.written.size() == 2; }));
        EXPECT_EQ(out.written, (std::vector<int>{1, 3})) << "doubleBuffered " << doubleBuffer;
        EXPECT_EQ(out.timeouts, 0);
        EXPECT_EQ(out.Close(), 1);
    }
}

TEST(ThreadedChannelOutput, IdleWaitDecidesWhetherTheThreadTimesOut) {
    GateOutput ticking(1, 20);
    ASSERT_EQ(ticking.Init(Json::Value(Json::objectValue)), 1);
    EXPECT_TRUE(ticking.waitFor([&] { return ticking.timeouts >= 3; }));

    GateOutput sleeping(1, 0);
    ASSERT_EQ(sleeping.Init(Json::Value(Json::objectValue)), 1);
    // Fifteen times the 20 ms used above: an idle wait of 0 has to mean sleeping until a frame
    // comes.
    std::this_thread::sleep_for(300ms);
    unsigned char frame[4] = {9};
    sleeping.SendData(frame);
    ASSERT_TRUE(sleeping.waitFor([&] { return sleeping.written.size() == 1; }));
    EXPECT_EQ(sleeping.timeouts, 0);
}

TEST(ThreadedChannelOutput, CloseWithoutAThread) {
    GateOutput out(1, 0);
    // Without Init there is no thread to stop, which gives -1, yet Close still reports success.
    EXPECT_EQ(out.StopOutputThread(), -1);
    EXPECT_EQ(out.Close(), 1);
}

} // namespace
