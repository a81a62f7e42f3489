/*
 * Checks how AddUptimeMembers turns a number of seconds into the text and number members of a JSON
 * report.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include "QLXDStatus.h"

TEST(StatusReport, UptimeMembersOfADayAndAHourAndAMinuteAndASecond) {
    Json::Value report;
    // 90061 is 86400 + 3600 + 60 + 1. Each fraction counts what the larger units leave, so the
    // hours are 3661 / 3600 = 1.0169.
    AddUptimeMembers(report, 90061);
    EXPECT_EQ(report["uptimeStr"].asString(), "1 days, 1 hours, 1 minutes, 1 seconds");
    EXPECT_EQ(report["uptimeTotalSeconds"].asInt64(), 90061);
    EXPECT_EQ(report["uptimeSeconds"].asInt(), 1);
    EXPECT_NEAR(report["uptimeDays"].asDouble(), 1.0424, 1e-4);
    EXPECT_NEAR(report["uptimeHours"].asDouble(), 1.0169, 1e-4);
    EXPECT_NEAR(report["uptimeMinutes"].asDouble(), 1.0167, 1e-4);
    EXPECT_EQ(report["uptime"].asString(), "1 day, 01:01:01");
}

TEST(StatusReport, UptimeTextCutsTowardZero) {
    Json::Value report;
    // One second short of a day must still read as 0 days.
    AddUptimeMembers(report, 86399);
    EXPECT_EQ(report["uptimeStr"].asString(), "0 days, 23 hours, 59 minutes, 59 seconds");
    EXPECT_TRUE(report["uptimeDays"].isDouble());
}
