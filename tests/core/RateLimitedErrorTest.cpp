// A failure repeated every frame makes one log line, then one line with a count per interval, and keeps a warning
// up that expires on its own once the failures stop.
#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "RateLimitedError.h"
#include "TestSupport.h"
#include "Warnings.h"

namespace {

RateLimitedError::Clock::time_point fakeNow;

RateLimitedError::Clock::time_point fakeClock() {
    return fakeNow;
}

// The lines the test's own logger wrote.
std::vector<std::string> errorLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find("[Test]") != std::string::npos)
            lines.push_back(line);
    return lines;
}

bool warned(const std::string& text) {
    auto warnings = WarningHolder::GetWarnings();
    return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

TEST(RateLimitedError, OneLineThenACountPerInterval) {
    LogCapture log;
    QLXLoggerInstance logger("Test");
    RateLimitedError errors(logger, "Test output: sending failed");
    errors.setClock(fakeClock);
    fakeNow = RateLimitedError::Clock::now();
    WarningHolder::RemoveWarning("Test output: sending failed");

    for (int i = 0; i < 40; i++) {
        errors.Failed("send failed: %d\n", i);
        errors.Passed(); // the interval has not passed: nothing
        fakeNow += std::chrono::milliseconds(100);
    }
    EXPECT_TRUE(warned("Test output: sending failed"));
    fakeNow += std::chrono::seconds(7);
    errors.Passed(); // 11 s after the first line: the count follows
    errors.Passed(); // nothing left to count
    fakeNow += std::chrono::seconds(10);
    errors.Failed("send failed: %d\n", 99); // a new spell after a quiet interval starts with its own line
    errors.Failed("send failed: %d\n", 100);
    fakeNow += std::chrono::seconds(10);
    errors.Failed("send failed: %d\n", 101);

    auto lines = errorLines(log.Text());
    ASSERT_EQ(lines.size(), 4u) << log.Text();
    EXPECT_NE(lines[0].find("send failed: 0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Test output: sending failed: 39 more failures in the last 11 s"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("send failed: 99"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("send failed: 101 (and 1 more since the last report)"), std::string::npos) << lines[3];
}

} // namespace
