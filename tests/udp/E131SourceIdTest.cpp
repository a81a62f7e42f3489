/*
 * Checks that source ids are parsed from UUID text and written back in lower case, and that
 * malformed texts are refused.
 */
#include <gtest/gtest.h>

#include "E131SourceId.h"

TEST(E131SourceId, TextFormRoundTrips) {
    E131SourceId id{};
    ASSERT_TRUE(ParseE131SourceId(" 0123abcd-EF01-4567-89ab-cdef01234567\n", id));
    EXPECT_EQ(id, (E131SourceId{0x01, 0x23, 0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23,
                                0x45, 0x67}));
    EXPECT_EQ(E131SourceIdText(id), "0123abcd-ef01-4567-89ab-cdef01234567");
}

TEST(E131SourceId, TextsThatAreNoUUIDAreRefused) {
    // In order: empty, a digit short, a digit too many, a wrong separator, a letter beyond f, and
    // a hyphen in a digit's place at the right total length.
    for (const char* text : {"", "0123abcd-ef01-4567-89ab-cdef0123456", "0123abcd-ef01-4567-89ab-cdef012345678",
                             "0123abcdxef01-4567-89ab-cdef01234567", "0123abcd-ef01-4567-89ab-cdef0123456g",
                             "0123abcd-ef01-4567-89ab-cdef-1234567"}) {
        E131SourceId id{};
        EXPECT_FALSE(ParseE131SourceId(text, id)) << text;
    }
}
