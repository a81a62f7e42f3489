#include <gtest/gtest.h>

#include "commands/Command.h"
#include "jsonutils.h"

namespace {
class TestCommand : public Command {
public:
    using Command::Command;
    std::unique_ptr<Result> run(const std::vector<std::string>&) override { return std::make_unique<Result>("ok"); }
};
} // namespace

TEST(CommandModel, BareCommandDescribesOnlyItsName) {
    TestCommand c("Bare");
    EXPECT_EQ(SaveJsonToString(c.getDescription(), ""), "{\"name\":\"Bare\"}");
}

TEST(CommandModel, ArgumentDescriptions) {
    TestCommand c("Full", "Does things");
    Command::CommandArg plain("plain", "string", "", false);
    Command::CommandArg ranged("level", "int", "Level", true);
    ranged.min = 0;
    ranged.max = 100;
    ranged.defaultValue = "50";
    Command::CommandArg listed("playlist", "datalist", "Playlist", false);
    listed.contentListUrl = "api/playlists";
    listed.allowBlanks = true;
    listed.contents = {"ignored"};
    Command::CommandArg fixed("mode", "string", "Mode", false);
    fixed.contents = {"a", "b"};
    fixed.min = fixed.max = 7;
    Command::CommandArg adjustable("volume", "range", "Volume", false);
    adjustable.adjustable = true;
    Command::CommandArg adjustableUrl("volume2", "range", "Volume", false);
    adjustableUrl.adjustable = true;
    adjustableUrl.adjustableGetValueURL = "api/system/volume";
    c.args = {plain, ranged, listed, fixed, adjustable, adjustableUrl};

    EXPECT_EQ(c.getDescription(), LoadJsonFromString(R"({"name":"Full","description":"Does things","args":[
        {"name":"plain","type":"string","description":"","optional":false},
        {"name":"level","type":"int","description":"Level","optional":true,"min":0,"max":100,"default":"50"},
        {"name":"playlist","type":"datalist","description":"Playlist","optional":false,
         "contentListUrl":"api/playlists","allowBlanks":true},
        {"name":"mode","type":"string","description":"Mode","optional":false,"contents":["a","b"]},
        {"name":"volume","type":"range","description":"Volume","optional":false,"adjustable":true},
        {"name":"volume2","type":"range","description":"Volume","optional":false,"adjustable":true,
         "adjustableGetValueURL":"api/system/volume"}]})"));
    EXPECT_FALSE(c.hidden());
}

TEST(CommandModel, Results) {
    Command::Result r("done");
    EXPECT_TRUE(r.isDone());
    EXPECT_FALSE(r.isError());
    EXPECT_EQ(r.get(), "done");
    EXPECT_EQ(r.contentType(), "text/plain");
    std::unique_ptr<Command::Result> e = std::make_unique<Command::ErrorResult>("done");
    EXPECT_TRUE(e->isDone());
    EXPECT_TRUE(e->isError());
    EXPECT_EQ(e->get(), "done");
    EXPECT_EQ(e->contentType(), "text/plain");
}
