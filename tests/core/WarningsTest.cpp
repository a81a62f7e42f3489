/*
 * Checks that warnings come back sorted and without duplicates, and that a timed warning goes or
 * stays according to the call that set it last. The set is shared by the whole process, so the
 * fixture empties it around each test.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "Warnings.h"

namespace {

// Starts from an empty process-wide set (other tests leave theirs, an MQTT client's "MQTT Disconnected" among them)
// and leaves it empty.
struct WarningsFixture : public ::testing::Test {
    WarningsFixture() { clear(); }
    ~WarningsFixture() override { clear(); }
    static void clear() {
        for (const std::string& w : WarningHolder::GetWarnings())
            WarningHolder::RemoveWarning(w);
    }
    using List = std::list<std::string>;
};

} // namespace

TEST_F(WarningsFixture, TextsAreUniqueAndOrdered) {
    for (const char* text : {"c", "a", "b", "a"})
        WarningHolder::AddWarning(text);
    // Four adds leave three entries, as the second "a" adds none.
    EXPECT_EQ(WarningHolder::GetWarnings(), (List{"a", "b", "c"}));
    WarningHolder::RemoveWarning("b");
    WarningHolder::RemoveWarning("absent");
    EXPECT_EQ(WarningHolder::GetWarnings(), (List{"a", "c"}));
}

TEST_F(WarningsFixture, ExpiryFollowsTheLastAdd) {
    WarningHolder::AddWarningTimeout("zero", 0);
    EXPECT_EQ(WarningHolder::GetWarnings(), List{});

    // The later call wins: "permanent" loses its expiry, while "expiring" gets one of 0 seconds
    // and is gone at once.
    WarningHolder::AddWarningTimeout("permanent", 0);
    WarningHolder::AddWarning("permanent");
    WarningHolder::AddWarning("expiring");
    WarningHolder::AddWarningTimeout("expiring", 0);
    WarningHolder::AddWarningTimeout("later", 3600);
    EXPECT_EQ(WarningHolder::GetWarningsAndNotify(false), (List{"later", "permanent"}));
}
