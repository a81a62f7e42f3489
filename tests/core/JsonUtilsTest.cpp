#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "TestSupport.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "qlx-version.h"

TEST(Json, ParseDropsCommentsAndRejectsTruncatedText) {
    Json::Value v;
    ASSERT_TRUE(LoadJsonFromString("{ // a comment\n \"a\": 1 /* another */ }", v));
    EXPECT_EQ(v["a"].asInt(), 1);
    EXPECT_EQ(v.getMemberNames().size(), 1u);

    v["keep"] = 1;
    EXPECT_FALSE(LoadJsonFromString("{\"a\": [1, 2", v));
    EXPECT_TRUE(v.isNull());
    EXPECT_TRUE(LoadJsonFromString("{\"a\":").isNull());
}

TEST(Json, TextAfterTheValueIsRefused) {
    const std::pair<const char*, bool> cases[] = {
        {"{\"a\": 1}", true},   {"{\"a\": 1}\n\t \r\n", true},    {"{\"a\": 1} // a comment\n", true}, {"[1, 2]", true},
        {"{\"a\": 1}}", false}, {"{\"a\": 1} {\"b\": 2}", false}, {"{\"a\": 1}garbage", false},        {"[1] 2", false},
        {"\"text\" x", false},
    };
    for (const auto& [text, ok] : cases) {
        Json::Value v;
        EXPECT_EQ(LoadJsonFromString(text, v), ok) << text;
    }
}

TEST(Json, ParseErrorsLogOnlyTheStartOfTheText) {
    TempDir dir;
    std::string log = dir.file("qlx.log");
    SetLogFile(log.c_str(), false);
    QLXLogger::INSTANCE.SetAllLevel(LOG_DEBUG);
    std::string body = "{\"broken\": " + std::string(100000, 'z');
    EXPECT_FALSE(LoadJsonFromString(body).isObject());
    EXPECT_TRUE(
        LoadJsonFromString(R"({"args": ["http://user:secret@host/x"], "pad": ")" + std::string(5000, 'p') + "\"}")
            .isObject());
    QLXLogger::INSTANCE.SetAllLevel(LOG_INFO);
    SetLogFile("", true);
    std::string logged = ReadWholeFile(log);
    EXPECT_LT(logged.size(), 2000u) << "neither text is logged whole";
    EXPECT_NE(logged.find("{\"broken\": zzz"), std::string::npos);
    EXPECT_NE(logged.find("(100011 bytes)"), std::string::npos);
    EXPECT_NE(logged.find("http://****@host/x"), std::string::npos);
    EXPECT_EQ(logged.find("secret"), std::string::npos);
}

TEST(Json, CredentialsInUrlsAreRedacted) {
    const std::pair<std::string, std::string> cases[] = {
        {"see http://u:p@host:80/a?b=c@d", "see http://****@host:80/a?b=c@d"},
        {"[\"https://tok@h\", \"ftp://x@y/z\"]", "[\"https://****@h\", \"ftp://****@y/z\"]"},
        {"mailto:a@b and http://host/@x", "mailto:a@b and http://host/@x"},
        {"trailing ://", "trailing ://"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(RedactURLCredentials(text), expected);
    }
}

TEST(Json, FileRoundTripAndMissingFile) {
    TempDir dir;
    Json::Value v;
    v["name"] = "show";
    v["list"].append(1);
    ASSERT_TRUE(SaveJsonToFile(v, dir.file("x.json"), "\t"));
    EXPECT_EQ(LoadJsonFromFile(dir.file("x.json")), v);
    // Writers kept per indentation give each its own layout, also when they alternate.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(SaveJsonToString(v, ""), "{\"list\":[1],\"name\":\"show\"}");
        EXPECT_EQ(SaveJsonToString(v, "  "), "{\n  \"list\" : \n  [\n    1\n  ],\n  \"name\" : \"show\"\n}");
    }

    Json::Value untouched = 5;
    EXPECT_FALSE(LoadJsonFromFile(dir.file("missing.json"), untouched));
    EXPECT_EQ(untouched.asInt(), 5);
}

TEST(Json, MergeReplacesArraysAndScalarsAndMergesObjects) {
    Json::Value target = LoadJsonFromString(R"({"arr":[1,2,3],"obj":{"a":1,"b":{"x":1}},"only":true,"s":"old"})");
    Json::Value source = LoadJsonFromString(R"({"arr":[9],"obj":{"b":{"y":2},"c":3},"s":{"now":"object"},"n":1})");
    MergeJsonValues(target, source);
    EXPECT_EQ(target, LoadJsonFromString(R"({"arr":[9],"obj":{"a":1,"b":{"x":1,"y":2},"c":3},"only":true,
                                              "s":{"now":"object"},"n":1})"));
    Json::Value scalar = 3;
    MergeJsonValues(scalar, source);
    EXPECT_EQ(scalar.asInt(), 3);
}

TEST(Keywords, UserKeysThenTimeAndVersion) {
    std::string out = ReplaceKeywords("Sequence %NAME% started at %TIME% on %DATE% v%QLX_VERSION%", {{"NAME", "show"}});
    EXPECT_TRUE(
        std::regex_match(out, std::regex(R"(Sequence show started at \d\d:\d\d:\d\d on \d{4}-\d\d-\d\d v)" +
                                         std::regex_replace(getQLXVersionTriplet(), std::regex(R"(\.)"), R"(\.)"))))
        << out;
}

TEST(Keywords, OnePassNeverExpandsInsertedValues) {
    const struct {
        const char* text;
        std::map<std::string, std::string> keywords;
        const char* expected;
    } cases[] = {
        // A crafted value that would rebuild its own keyword for ever.
        {"%%SEQUENCE_NAME%", {{"SEQUENCE_NAME", "SEQUENCE_NAME%%SEQUENCE_NAME"}}, "%SEQUENCE_NAME%%SEQUENCE_NAME"},
        {"%A%", {{"A", "%QLX_BRANCH%"}}, "%QLX_BRANCH%"},
        {"%A%%B%", {{"A", "%B"}, {"B", "x"}}, "%Bx"},
        {"100% of %A% and %unknown%A%", {{"A", "a"}}, "100% of a and %unknowna"},
        {"%A", {{"A", "a"}}, "%A"},
        {"%%", {{"", "empty"}}, "empty"},
        {"%QLX_BRANCH%", {{"QLX_BRANCH", "mine"}}, "mine"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceKeywords(c.text, c.keywords), c.expected) << c.text;
    }
}

TEST(Keywords, ReplaceStringIsOneLeftToRightPass) {
    std::string a = "aaaa", b = "aaaa";
    replaceAll(a, "aa", "a");
    ReplaceString(b, "aa", "a");
    EXPECT_EQ(a, "aa");
    EXPECT_EQ(b, "aa");
    std::string crafted = "%%SEQUENCE_NAME%";
    ReplaceString(crafted, "%SEQUENCE_NAME%", "SEQUENCE_NAME%%SEQUENCE_NAME");
    EXPECT_EQ(crafted, "%SEQUENCE_NAME%%SEQUENCE_NAME");

    // Replacements that hold the search text, and empty search texts, must terminate.
    std::string c = "x-x";
    ReplaceString(c, "x", "xx");
    EXPECT_EQ(c, "xx-xx");
    ReplaceString(c, "", "y");
    replaceAll(c, "", "y");
    EXPECT_EQ(c, "xx-xx");

    std::string d = "prefix.body.suffix";
    EXPECT_TRUE(replaceStart(d, "prefix", "P"));
    EXPECT_FALSE(replaceStart(d, "prefix", "P"));
    EXPECT_TRUE(replaceEnd(d, "suffix", "S"));
    EXPECT_FALSE(replaceEnd(d, "nope", "S"));
    EXPECT_EQ(d, "P.body.S");
}

TEST(Markup, SimpleTags) {
    EXPECT_EQ(getSimpleXMLTag("<root><name>  Player 1 </name></root>", "name"), "Player 1");
    EXPECT_EQ(getSimpleXMLTag("<name id=\"1\">x</name>", "name"), "");
    EXPECT_EQ(getSimpleXMLTag("</name><name>", "name"), "");

    std::string page = "<td>Model</td><td> Big   Board </td><td>Version</td><td>2</td>";
    EXPECT_EQ(getSimpleHTMLTTag(page, "Model", "<td>", "</td>"), "Big  Board");
    EXPECT_EQ(getSimpleHTMLTTag(page, "Version</td>", "", "</td>"), "<td>2");
    EXPECT_EQ(getSimpleHTMLTTag(page, "Missing", "<td>", "</td>"), "");
    EXPECT_EQ(getSimpleHTMLTTag(page, "Model", "<td>", ""), "");
    EXPECT_EQ(getSimpleHTMLTTag("<a></a>", "", "<a>", "</a>"), "");
}

TEST(HostSpecificFile, PrefersDashThenUnderscoreVariants) {
    TempDir dir;
    std::string name = dir.file("show.vseq");
    WriteWholeFile(dir.file("show_stage.vseq"), "x");
    EXPECT_TRUE(CheckForHostSpecificFile("stage", name));
    EXPECT_EQ(name, dir.file("show_stage.vseq"));

    WriteWholeFile(dir.file("show-stage.vseq"), "x");
    name = dir.file("show.vseq");
    EXPECT_TRUE(CheckForHostSpecificFile("stage", name));
    EXPECT_EQ(name, dir.file("show-stage.vseq"));

    WriteWholeFile(dir.file("show-stage.js"), "x");
    std::string js = dir.file("show.js");
    EXPECT_FALSE(CheckForHostSpecificFile("stage", js));
    std::string bare = ".vseq";
    EXPECT_FALSE(CheckForHostSpecificFile("stage", bare));

    char small[128];
    snprintf(small, sizeof(small), "%s", dir.file("show.vseq").c_str());
    size_t needed = dir.file("show-stage.vseq").size() + 1;
    EXPECT_FALSE(CheckForHostSpecificFile("stage", small, needed - 1));
    EXPECT_TRUE(CheckForHostSpecificFile("stage", small, needed));
    EXPECT_EQ(std::string(small), dir.file("show-stage.vseq"));
}
