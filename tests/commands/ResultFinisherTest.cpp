#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "commands/ResultFinisher.h"

namespace {

// Done after a number of polls (never for -1); counts deletions and abandons in shared counters.
class CountingResult : public Command::Result {
public:
    CountingResult(int polls, std::atomic<int>& deleted, std::atomic<int>& abandoned)
        : Result(""), polls(polls), deleted(deleted), abandoned(abandoned) {}
    ~CountingResult() override { deleted++; }
    bool isDone() override { return polls >= 0 && ++asked > polls; }
    void abandon() override { abandoned++; }

private:
    int polls;
    int asked = 0;
    std::atomic<int>& deleted;
    std::atomic<int>& abandoned;
};

bool WaitFor(const std::atomic<int>& value, int expected) {
    for (int i = 0; i < 5000 && value != expected; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return value == expected;
}

} // namespace

TEST(ResultFinisher, CarriesPendingResultsToTheirEnd) {
    std::atomic<int> deleted{0}, abandoned{0};
    ResultFinisher finisher;
    finisher.Drop(std::make_unique<CountingResult>(0, deleted, abandoned));
    EXPECT_EQ(deleted, 1) << "a finished result is deleted at once";
    finisher.Drop(std::make_unique<CountingResult>(20, deleted, abandoned));
    EXPECT_TRUE(WaitFor(deleted, 2));
    EXPECT_EQ(finisher.Pending(), 0u);
    EXPECT_EQ(abandoned, 0);
}

TEST(ResultFinisher, IsBoundedAndAbandonsWhatIsLeftWhenStopped) {
    std::atomic<int> deleted{0}, abandoned{0};
    ResultFinisher finisher;
    for (size_t i = 0; i < ResultFinisher::MAX_PENDING; i++)
        finisher.Drop(std::make_unique<CountingResult>(-1, deleted, abandoned));
    EXPECT_EQ(finisher.Pending(), ResultFinisher::MAX_PENDING);
    EXPECT_EQ(deleted, 0);
    // Past the bound the caller deletes the result itself.
    finisher.Drop(std::make_unique<CountingResult>(-1, deleted, abandoned));
    EXPECT_EQ(deleted, 1);
    finisher.Stop();
    EXPECT_EQ(abandoned, (int)ResultFinisher::MAX_PENDING);
    EXPECT_EQ(deleted, (int)ResultFinisher::MAX_PENDING + 1);
    EXPECT_EQ(finisher.Pending(), 0u);
    finisher.Drop(std::make_unique<CountingResult>(-1, deleted, abandoned));
    EXPECT_EQ(deleted, (int)ResultFinisher::MAX_PENDING + 2) << "after Stop results are deleted by the caller";
}

TEST(ResultFinisher, StopLetsResultsDroppedJustBeforeItFinish) {
    std::atomic<int> deleted{0}, abandoned{0};
    ResultFinisher finisher;
    finisher.Drop(std::make_unique<CountingResult>(20, deleted, abandoned));
    finisher.Stop();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(abandoned, 0);
}
