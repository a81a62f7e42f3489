#include <cstring>

#include "SequenceFixture.h"

namespace {

using OutputThread = SequenceFixture;
using Bridge = SequenceFixture;

std::vector<uint8_t> filled(size_t count, uint8_t value) {
    return std::vector<uint8_t>(count, value);
}

// The value of every channel in [first, first + count) of the buffer, or -1 when they differ.
int valueOver(uint32_t first, uint32_t count) {
    const char* buffer = sequence->getChannelBuffer();
    for (uint32_t c = first + 1; c < first + count; c++) {
        if (buffer[c] != buffer[first])
            return -1;
    }
    return (uint8_t)buffer[first];
}

void setBridge(uint32_t first, uint32_t count, uint8_t value, int64_t expiresInMs) {
    auto data = filled(count, value);
    sequence->SetBridgeData(data.data(), (int)first, (int)count, (uint64_t)(GetTimeMS() + expiresInMs));
}

TEST_F(OutputThread, AnIdleThreadStopsAfterItsWaitUnlessStartedAgain) {
    StartChannelOutputThread();
    EXPECT_EQ(ChannelOutputThreadIsRunning(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(ChannelOutputThreadIsRunning(), 1);
    StartChannelOutputThread(); // inside the 2.5 s wait: the thread stays
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(ChannelOutputThreadIsRunning(), 1);
    EXPECT_TRUE(waitFor([] { return !ChannelOutputThreadIsRunning(); }, 4000));
    // Outputs are told once per thread, in order.
    std::string events = ReadWholeFile(log());
    EXPECT_LT(events.find("T starting"), events.find("T stopping"));
}

TEST_F(OutputThread, AFrameForcedDuringTheIdleWaitGoesOutAndKeepsTheThread) {
    StartChannelOutputThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // two idle periods, then the wait
    size_t before = sent().size();
    ASSERT_EQ(ChannelOutputThreadIsRunning(), 1);
    sequence->SendBlankingData();
    EXPECT_TRUE(waitFor([&] { return sent().size() > before; }, 1000));
    EXPECT_EQ(ChannelOutputThreadIsRunning(), 1);
    // Idle again afterwards, it still stops by itself.
    EXPECT_TRUE(waitFor([] { return !ChannelOutputThreadIsRunning(); }, 5000));
}

TEST_F(OutputThread, PeriodFollowsTheLeaderAndRefusesBadRates) {
    ASSERT_EQ(ChannelOutputThreadIsRunning(), 0);
    struct Case {
        int expected;
        int frameSkip;
        int lightDelay;
    };
    // At frame 100, 20 frames per second, a base of 50 ms.
    const Case cases[] = {
        {110, 10, 50000}, // half a second behind: skip to the leader
        {106, 4, 49000},  // six behind: skip four, shorten by 2 %
        {97, -1, 51000},  // three ahead: repeat one, lengthen by 2 %
        {100, 0, 50000},  // in step
        {101, 0, 50000},  // one behind: no change from the base
    };
    for (const auto& c : cases) {
        SetChannelOutputRefreshRate(20.0f);
        FrameSkip = 0;
        SetChannelOutputFrameNumber(100);
        CalculateNewChannelOutputDelayForFrame(c.expected);
        EXPECT_EQ(FrameSkip, c.frameSkip) << c.expected;
        EXPECT_EQ(LightDelay, c.lightDelay) << c.expected;
    }
    FrameSkip = 0;

    SetChannelOutputRefreshRate(25.0f);
    EXPECT_EQ(LightDelay, 40000);
    EXPECT_EQ(SequenceLightDelay, 40000);
    for (float bad : {0.0f, -5.0f}) {
        SetChannelOutputRefreshRate(bad);
        EXPECT_EQ(GetChannelOutputRefreshRate(), 25.0f);
        EXPECT_EQ(LightDelay, 40000);
    }
    SetChannelOutputRefreshRate(20.0f);

    StopForcingChannelOutput();
    EXPECT_EQ(outputForced, 0);
}

TEST_F(Bridge, LiveRangesMergeAsRunsAndExpiredOnesDrop) {
    // The whole area once, already expired: its bytes stay in the store but must never reach the buffer.
    setBridge(0, 64, 0x44, -1);
    setBridge(0, 10, 0x11, 10000);
    setBridge(5, 10, 0x22, 10000);
    setBridge(20, 5, 0x33, 10000);
    EXPECT_TRUE(sequence->hasBridgeData());
    sequence->BlankSequenceData(false);
    sequence->ProcessSequenceData(0);
    EXPECT_EQ(valueOver(0, 5), 0x11);
    EXPECT_EQ(valueOver(5, 10), 0x22);
    EXPECT_EQ(valueOver(15, 5), 0);
    EXPECT_EQ(valueOver(20, 5), 0x33);
    EXPECT_EQ(valueOver(25, 39), 0);

    // A long range that expires first leaves the shorter one of the same start.
    sequence->BlankSequenceData(true);
    EXPECT_FALSE(sequence->hasBridgeData());
    setBridge(0, 512, 0xAA, 60);
    setBridge(0, 100, 0xBB, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sequence->BlankSequenceData(false);
    sequence->ProcessSequenceData(0);
    EXPECT_EQ(valueOver(0, 100), 0xBB);
    EXPECT_EQ(valueOver(100, 412), 0);
}

TEST_F(Bridge, BridgedDataGoesOutWhileNoSequencePlays) {
    setBridge(0, 8, 0x5A, 10000);
    StartChannelOutputThread();
    EXPECT_TRUE(waitFor([] { return !sent().empty() && sent().back().hex == "5a5a5a5a5a5a5a5a"; }));
    sequence->SendBlankingData();
    EXPECT_FALSE(sequence->hasBridgeData());
    EXPECT_TRUE(waitFor([] { return sent().back().hex == "0000000000000000"; }));
}

TEST_F(Bridge, APrioritisedSequenceDropsBridgedData) {
    SetSetting("bridgeDataPriority", "Prioritize Sequence");
    own = std::make_unique<Sequence>();
    sequence = own.get();
    SetSetting("bridgeDataPriority", "Prioritize Bridge");
    SampleSpec spec;
    spec.frames = 200;
    writeSequence(spec, "prio.vseq");
    ASSERT_EQ(sequence->StartSequence("prio.vseq", 0), 0);
    setBridge(0, 8, 1, 10000);
    EXPECT_FALSE(sequence->hasBridgeData());
    sequence->CloseSequenceFile();
    setBridge(0, 8, 1, 10000);
    EXPECT_TRUE(sequence->hasBridgeData());
}

} // namespace
