/*
 * Checks that the JSON readers turn a missing or unsuitable value into the caller's default.
 */
#include <gtest/gtest.h>

#include "SafeJson.h"
#include "jsonutils.h"

TEST(SafeJson, ReadsNeverThrowAndMissingValuesGiveTheDefault) {
    Json::Value doc = LoadJsonFromString(R"({"n": 5, "b": true, "r": 2.5, "s": "x", "o": {}, "z": null})");
    struct Case {
        const char* key;
        int asInt;
        float asFloat;
    } cases[] = {{"n", 5, 5.0f},   {"b", 1, 1.0f},   {"r", 2, 2.5f},        {"s", -1, -1.0f},
                 {"o", -1, -1.0f}, {"z", -1, -1.0f}, {"missing", -1, -1.0f}};
    for (const auto& c : cases) {
        // 2.5 is cut to 2 and true counts as 1, while text, objects and null give -1.
        EXPECT_EQ(intOf(memberOf(doc, c.key), -1), c.asInt) << c.key;
        EXPECT_EQ(floatOf(memberOf(doc, c.key), -1.0f), c.asFloat) << c.key;
    }
    // Looking up a member in a plain number gives null.
    EXPECT_TRUE(memberOf(Json::Value(3), "n").isNull());
    // An object is returned as its JSON text, not as the default.
    EXPECT_EQ(textOf(memberOf(doc, "o")), "{}");
    EXPECT_EQ(textOf(memberOf(doc, "z"), "none"), "none");
}
