/*
 * Checks trimwhitespace on a table of texts, with and without the stripping of quotes.
 */
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "settings.h"

TEST(Settings, TrimWhitespace) {
    // Stripping removes whole runs of quotes and blanks at both ends, but keeps the inner quote in
    // a "b.
    struct Case {
        const char* text;
        int stripQuotes;
        const char* expected;
    } cases[] = {
        {"  \t\"value\" \n", 1, "value"},
        {"\" \"a \"b\" \" \"", 1, "a \"b"},
        {"  \"value\" \n", 0, "\"value\""},
        {"\"\"", 1, ""},
        {" \r\n", 0, ""},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        // The returned string is allocated for the caller, who releases it with free.
        std::unique_ptr<char, decltype(&free)> out(trimwhitespace(c.text, c.stripQuotes), free);
        EXPECT_STREQ(out.get(), c.expected) << "[" << c.text << "] " << c.stripQuotes;
    }
}
