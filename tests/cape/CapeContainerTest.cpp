/*
 * Checks how a container image is read. Each test describes a container in JSON, has it built as a
 * file, lets CapeInfo parse it, and looks at the printed messages and the files unpacked under
 * dir. readRecords joins the build and the parse, so most tests just supply records. The image is
 * rebuilt in place for a new parse, while the cape object and the unpacked files live on through
 * one test, so later steps can see what earlier ones left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "CapeWorld.h"
#include "cape/CapeFiles.h"
#include "cape/CapeInfo.h"

namespace {

class CapeContainerTest : public CapeWorld {
protected:
    void SetUp() override {
        CapeWorld::SetUp();
        dir = path("/tmp/cape");
        write(dir + "/tmp/.keep", "");
        image = path("/image.bin");
    }

    // Reads a container built from the records (a JSON array) and returns what the reader printed.
    std::string readRecords(const std::string& records, bool end = true) {
        // Passing end as false leaves out the closing zero length, so the reader meets the end of
        // the file where it looks for the next length.
        writeContainer(image, R"({"name": "Test Cape", "version": "1.2", "serial": "SN-77", "end": )" +
                                  std::string(end ? "true" : "false") + R"(, "records": )" + records + "}");
        return printedBy([&] { cape.parseEEPROM(); });
    }

    std::vector<std::string> listing() const {
        std::vector<std::string> items;
        CapeInfo::getFileList(dir, "", items);
        std::sort(items.begin(), items.end());
        return items;
    }

    std::string dir;
    std::string image;
    // Built with the fixture, before SetUp runs. dir and image are still empty strings then, so
    // the paths are spelled out again and must stay equal to the ones in SetUp.
    CapeInfo cape{path("/image.bin"), path("/tmp/cape"), exec};
};

TEST_F(CapeContainerTest, HeaderOnlyNamesTheCapeAndUnpacksNothing) {
    std::string out = readRecords("[]");
    EXPECT_EQ(cape.capeName, "Test Cape");
    EXPECT_EQ(cape.capeVersion, "1.2");
    EXPECT_EQ(cape.serialNumber, "SN-77");
    EXPECT_EQ(out, "Found cape Test Cape, Version 1.2, Serial Number: SN-77\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"/", "/tmp/", "/tmp/.keep"}));
}

TEST_F(CapeContainerTest, WrongMagicOrMissingImageUnpackNothing) {
    writeContainer(image, R"({"magic": "QLX01", "records": [{"type": 0, "path": "tmp/a", "data": "x"}]})");
    EXPECT_EQ(printedBy([&] { cape.parseEEPROM(); }), "");
    EXPECT_FALSE(exists(dir + "/tmp/a"));
    CapeInfo missing(path("/nothing.bin"), dir, exec);
    EXPECT_EQ(printedBy([&] { missing.parseEEPROM(); }),
              "Failed to open eeprom: " + path("/nothing.bin") + "\n   error: No such file or directory\n");
}

TEST_F(CapeContainerTest, LengthFieldsDecodeLikeStoi) {
    // Both texts give 12, the number of characters in the data: std::stoi skips leading blanks and
    // stops at the first character that is no digit.
    for (const char* text : {" 12 ", "12ab"}) {
        SCOPED_TRACE(text);
        readRecords(R"([{"type": 0, "path": "tmp/f", "data": "0123456789AB", "lengthText": ")" + std::string(text) +
                    R"("}])");
        EXPECT_EQ(read(dir + "/tmp/f"), "0123456789AB");
    }
    // Blanks, or the end of the file where a length belongs (no closing zero length).
    struct Case {
        const char* records;
        bool end;
    } cases[] = {{R"([{"type": 0, "path": "tmp/f", "data": "x", "lengthText": "      "}])", true},
                 {R"([{"type": 0, "path": "tmp/g", "data": "x"}])", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        try {
            readRecords(c.records, c.end);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            // std::stoi throws invalid_argument on text without a number, and "stoi" is the
            // message libstdc++ gives it, so this line ties the test to that library.
            EXPECT_STREQ(e.what(), "stoi");
        }
    }
    EXPECT_EQ(read(dir + "/tmp/g"), "x"); // what came before the error stays
}

TEST_F(CapeContainerTest, UnknownKindsAreSkippedAndReported) {
    // The unknown records carry 3 and 2 bytes of data; tmp/after comes out right only if the
    // reader steps over exactly those bytes. The second record has no path, so nothing stands
    // between the dashes in its message.
    std::string out = readRecords(R"([{"type": -1, "typeText": "-1", "path": "tmp/odd", "data": "abc"},
                                     {"type": 55, "data": "zz"},
                                     {"type": 0, "path": "tmp/after", "data": "ok"}])");
    EXPECT_NE(out.find("Don't know how to handle -" + dir + "/tmp/odd- with type -1 and length 3\n"),
              std::string::npos);
    EXPECT_NE(out.find("Don't know how to handle -- with type 55 and length 2\n"), std::string::npos);
    EXPECT_FALSE(exists(dir + "/tmp/odd"));
    EXPECT_EQ(read(dir + "/tmp/after"), "ok");
}

TEST_F(CapeContainerTest, KeyValuesCollectInOrder) {
    readRecords(R"([{"type": 97, "key": "leds", "value": "first"}, {"type": 97, "key": "other", "value": "x"},
                    {"type": 97, "key": "leds", "value": "second"}])");
    EXPECT_EQ(cape.keyValues["leds"], (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(cape.keyValues["other"], (std::vector<std::string>{"x"}));
}

TEST_F(CapeContainerTest, KeyValueShorterThanItsKeyIsCorrupt) {
    writeContainer(image, R"({"records": [{"type": 97, "data": "short"}]})");
    EXPECT_THROW(printedBy([&] { cape.parseEEPROM(); }), std::length_error);
}

TEST_F(CapeContainerTest, ArchivesAreExtractedBesideThemselvesAndDeleted) {
    for (const char* kind : {"zip", "tgz", "tbz"}) {
        SCOPED_TRACE(kind);
        std::string archive = std::string("tmp/pack.") + kind;
        // The type follows from the letters of the kind: zip starts with z and gives 1, tgz has g
        // second and gives 2, and tbz is left with 3.
        std::string out = readRecords(R"([{"type": )" +
                                      std::to_string(kind[0] == 'z'   ? 1
                                                     : kind[1] == 'g' ? 2
                                                                      : 3) +
                                      R"(, "path": ")" + archive + R"(", ")" + kind +
                                      R"(": [{"name": "strings/a.json", "data": "{}"}, {"name": "b", "data": "B"}]}])");
        EXPECT_NE(out.find("- extracted file: " + dir + "/" + archive + "\n"), std::string::npos);
        EXPECT_FALSE(exists(dir + "/" + archive));
        EXPECT_EQ(read(dir + "/tmp/strings/a.json"), "{}");
        EXPECT_EQ(read(dir + "/tmp/b"), "B");
        // The next kind unpacks the same strings/a.json, so the folder goes first; otherwise a
        // failed extraction could pass on the old file.
        removeTree(dir + "/tmp/strings");
    }
}

TEST_F(CapeContainerTest, NothingIsWrittenOutsideTheFolder) {
    write(path("/outside/keep"), "mine");
    // Three routes out are tried: a record's own path, archive entry names that climb, and a link
    // followed by an entry written through it. Archives unpack in /tmp/cape/tmp, so
    // ../../../outside/keep climbs over tmp, cape and tmp to the test root and would hit the kept
    // file.
    std::string escapes[] = {
        R"({"type": 0, "path": "../outside/keep", "data": "bad"})",
        R"({"type": 0, "path": "/outside/keep", "data": "bad"})",
        R"({"type": 2, "path": "tmp/up.tgz", "tgz": [{"name": "../../../outside/keep", "data": "bad"}]})",
        R"({"type": 1, "path": "tmp/up.zip", "zip": [{"name": "../../../outside/keep", "data": "bad"}]})",
        R"({"type": 2, "path": "tmp/l.tgz", "tgz": [{"name": "l", "link": ")" + path("/outside") +
            R"("}, {"name": "l/keep", "data": "bad"}]})",
        R"({"type": 3, "path": "tmp/l.tbz", "tbz": [{"name": "l", "link": "../../../outside"},
            {"name": "l/keep", "data": "bad"}]})",
        R"({"type": 1, "path": "tmp/l.zip", "zip": [{"name": "l", "link": ")" + path("/outside") +
            R"("}, {"name": "l/keep", "data": "bad"}]})",
    };
    for (const auto& record : escapes) {
        SCOPED_TRACE(record);
        readRecords("[" + record + "]");
        EXPECT_EQ(read(path("/outside/keep")), "mine");
        // exists looks at the link itself, so a link that was created would count even if its
        // target were missing.
        EXPECT_FALSE(exists(dir + "/tmp/l"));
    }
    // A link inside the folder is kept, and a record is never written through one.
    readRecords(R"([{"type": 2, "path": "tmp/in.tgz", "tgz": [{"name": "sub/x", "data": "x"},
                    {"name": "sub/y", "link": "x"}]}])");
    EXPECT_EQ(read(dir + "/tmp/sub/y"), "x");
    // Planted directly, not through a container, to check a plain record whose parent folder is
    // already a link.
    symlink(path("/outside").c_str(), (dir + "/tmp/planted").c_str());
    readRecords(R"([{"type": 0, "path": "tmp/planted/keep", "data": "bad"}])");
    EXPECT_EQ(read(path("/outside/keep")), "mine");
}

TEST_F(CapeContainerTest, LargeRecordIsWrittenWhole) {
    readRecords(R"([{"type": 0, "path": "tmp/big", "size": 40000}])");
    EXPECT_EQ(read(dir + "/tmp/big"), std::string(40000, 'x'));
}

TEST_F(CapeContainerTest, MissingFoldersOfARecordPathAreMade) {
    readRecords(R"([{"type": 0, "path": "tmp/deep/er/f", "data": "f"}])");
    EXPECT_EQ(read(dir + "/tmp/deep/er/f"), "f");
}

} // namespace
