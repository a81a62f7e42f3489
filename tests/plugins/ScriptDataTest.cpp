/*
 * Checks the JSON that ScriptQLXPlugin hands to scripts for media and playlist events. Both
 * functions are called without a plugin instance, and their results are compared as compact text,
 * in which members stand in alphabetical order.
 */
#include <gtest/gtest.h>

#include "mediaoutput/MediaDetails.h"
#include "ScriptQLXPlugin.h"
#include "jsonutils.h"

namespace {

std::string compact(const Json::Value& v) {
    return SaveJsonToString(v, "");
}

TEST(ScriptPluginData, MediaDataNamesSequenceAndMediaOfTheEntry) {
    MediaDetails none;
    EXPECT_EQ(compact(ScriptQLXPlugin::MediaData(
                  LoadJsonFromString(R"({"currentEntry":{"type":"both","sequence":{"sequenceName":"s.vseq"},
                                         "media":{"mediaFilename":"m.mp3"}}})"),
                  none)),
              R"({"Media":"m.mp3","Sequence":"s.vseq","type":"both"})");
    // A plain media entry holds its file name directly instead of in a nested object. Sequence is
    // still present, as an empty string.
    EXPECT_EQ(compact(ScriptQLXPlugin::MediaData(
                  LoadJsonFromString(R"({"currentEntry":{"type":"media","mediaFilename":"v.mp4"}})"), none)),
              R"({"Media":"v.mp4","Sequence":"","type":"media"})");
    // Members of the wrong kind read as missing.
    EXPECT_EQ(
        compact(ScriptQLXPlugin::MediaData(LoadJsonFromString(R"({"currentEntry":{"type":"both","media":7}})"), none)),
        R"({"Media":"","Sequence":"","type":"both"})");
}

TEST(ScriptPluginData, MediaDetailsOnlyWhenPresentNumbersAsText) {
    MediaDetails d;
    d.title = "T";
    d.genre = "G";
    d.year = 1999;
    d.length = 125;
    d.seconds = 5;
    d.minutes = 2;
    d.sampleRate = 44100;
    // Details that were not set, such as the artist, are left out, and the numbers that were set
    // become strings: 125 turns into "125".
    EXPECT_EQ(compact(ScriptQLXPlugin::MediaData(
                  LoadJsonFromString(R"({"currentEntry":{"type":"media","mediaFilename":"a.mp3"}})"), d)),
              R"({"Media":"a.mp3","Sequence":"","genre":"G","length":"125","minutes":"2","sampleRate":"44100",)"
              R"("seconds":"5","title":"T","type":"media","year":"1999"})");
}

TEST(ScriptPluginData, PlaylistDataAddsActionSectionAndItem) {
    // The Item already in the playlist is overwritten, and here the number stays a number, unlike
    // the media details.
    EXPECT_EQ(compact(ScriptQLXPlugin::PlaylistData(LoadJsonFromString(R"({"name":"p","Item":"old"})"), "start",
                                                    "mainPlaylist", 3)),
              R"({"Action":"start","Item":3,"Section":"mainPlaylist","name":"p"})");
}

} // namespace
