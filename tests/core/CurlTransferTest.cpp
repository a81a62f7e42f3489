#include <gtest/gtest.h>

#include "CurlTransfer.h"

TEST(CurlTransfer, RedactURLDropsCredentials) {
    struct Case {
        const char* url;
        const char* logged;
    } cases[] = {
        {"http://user:secret@host:8080/path?q=1", "http://host:8080/path?q=1"},
        {"https://user@host/", "https://host/"},
        {"http://us@er:p@ss@host/x", "http://host/x"},
        {"http://host/path@not-credentials", "http://host/path@not-credentials"},
        {"http://host?mail=a@b", "http://host?mail=a@b"},
        {"http://host#frag@x", "http://host#frag@x"},
        {"user:secret@host/x", "host/x"},
        {"http://host", "http://host"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CurlTransfer::RedactURL(c.url), c.logged) << c.url;
}

TEST(CurlTransfer, JsonBodyIsABracedText) {
    EXPECT_TRUE(CurlTransfer::IsJsonBody("{}"));
    EXPECT_TRUE(CurlTransfer::IsJsonBody("{\"a\": 1}"));
    EXPECT_FALSE(CurlTransfer::IsJsonBody("[1]"));
    EXPECT_FALSE(CurlTransfer::IsJsonBody("{\"a\": 1}\n"));
    EXPECT_FALSE(CurlTransfer::IsJsonBody(""));
    EXPECT_FALSE(CurlTransfer::IsJsonBody("{"));
}
