/*
 * Runs the whole cape detection against a fake system, whose sources are an i2cdetect answer, a
 * sysfs EEPROM file, a copy in the config folder, a vendor image or an image chosen from old
 * settings. The tests place these first, then call CapeUtils and compare the status, the messages
 * and the hand-over files in the media tmp folder. The status is 2 when an image was found, 1 when
 * its container is corrupt and 0 when there is no cape. initCape(true) asks for query mode, which
 * normally holds back the unpacked files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "CapeWorld.h"
#include "cape/CapeInfo.h"
#include "cape/CapeUtils.h"

namespace {

// The data members are JSON texts inside JSON, hence the escaped quotes; once unpacked they are
// the cape description and a string configuration named F16.
const char* const SIMPLE_CAPE = R"({"name": "Pixel Cape", "serial": "S1", "records": [
    {"type": 0, "path": "tmp/cape-info.json", "data": "{\"id\": \"PC\", \"name\": \"Pixel Cape\"}"},
    {"type": 0, "path": "tmp/strings/F16.json", "data": "{\"outputs\": []}"}]})";

class CapeDetectTest : public CapeWorld {
protected:
    std::string sysfsEEPROM() { return path("/sys/bus/i2c/devices/1-0050/eeprom"); }
    std::string configCopy() { return media("config/cape-eeprom.bin"); }
};

TEST_F(CapeDetectTest, StatusFollowsWhatIsFound) {
    struct Case {
        const char* name;
        bool answers;
        const char* eepromBytes; // null: no sysfs file
        const char* configCopy;  // container description, or "blank"; null: none
        int status;
    } cases[] = {
        {"nothing", false, nullptr, nullptr, 0},
        {"blank eeprom", true, "\xff\xff\xff\xff\xff\xff\xff\xff", nullptr, 0},
        {"blank eeprom, config copy", true, "\xff\xff\xff\xff\xff\xff\xff\xff", "blank", 2},
        {"config copy only", false, nullptr, SIMPLE_CAPE, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest ran SetUp once already; running it again empties the fake system so that no file
        // of the previous case is found.
        SetUp();
        eepromAnswers(c.answers);
        if (c.eepromBytes)
            write(sysfsEEPROM(), c.eepromBytes);
        // The word blank writes a file without a container header. The status is still 2, since
        // the copy exists, but no cape-info.json comes out of it.
        if (c.configCopy && std::string(c.configCopy) == "blank")
            write(configCopy(), "nothing here");
        else if (c.configCopy)
            writeContainer(configCopy(), c.configCopy);
        CapeUtils utils;
        std::string out = printedBy([&] { EXPECT_EQ(utils.initCape(false), c.status); });
        if (!c.answers) {
            EXPECT_NE(out.find("Did not find eeprom on i2c.\nEEPROM file doesn't exist .\n"), std::string::npos);
            EXPECT_EQ(out.find("Could not detect any cape") != std::string::npos, c.status == 0);
            EXPECT_FALSE(exists(media("tmp/eeprom.bin")));
        } else {
            EXPECT_NE(out.find("EEPROM header miss-match\n"), std::string::npos);
            EXPECT_EQ(read(media("tmp/eeprom.bin")), c.eepromBytes);
            EXPECT_EQ(read(media("tmp/eeprom_location.txt")), sysfsEEPROM());
            EXPECT_EQ(read(bus("delete_device")), "0x50");
        }
        // The second comparison runs only for status 2, where configCopy is set; comparing a
        // std::string with a null pointer would be undefined.
        EXPECT_EQ(utils.hasFile("/tmp/cape-info.json"), c.status == 2 && c.configCopy != std::string("blank"));
        EXPECT_TRUE(utils.getFile("/tmp/missing").empty());
    }
}

TEST_F(CapeDetectTest, DeclaredEEPROMIsWaitedForAndCopied) {
    writeContainer(path("/image.bin"), SIMPLE_CAPE);
    eepromAnswers(true);
    // SetUp put an empty wait in place. Here another process delivers the file, so detection needs
    // the real wait to give it time.
    CapeInfo::i2cWait = realI2CWait;
    // The kernel's part: the eeprom file appears once the device is declared.
    std::string watcher = "python3 -c 'import os, shutil, time\n"
                          "for _ in range(3000):\n"
                          "    if open(\"" +
                          bus("new_device") +
                          "\").read() == \"24c256 0x50\":\n"
                          "        os.makedirs(\"" +
                          path("/sys/bus/i2c/devices/1-0050") +
                          "\", exist_ok=True)\n"
                          "        shutil.copy(\"" +
                          path("/image.bin") + "\", \"" + sysfsEEPROM() +
                          "\")\n"
                          "        break\n"
                          "    time.sleep(0.005)\n' &";
    ASSERT_EQ(system(watcher.c_str()), 0);
    CapeUtils utils;
    std::string out = printedBy([&] { EXPECT_EQ(utils.initCape(true), 2); });
    EXPECT_EQ(read(bus("new_device")), "24c256 0x50");
    EXPECT_NE(out.find("Copyng eeprom " + sysfsEEPROM() + " -> " + media("tmp/eeprom.bin") + "\n"), std::string::npos);
    EXPECT_EQ(read(media("tmp/eeprom.bin")), read(path("/image.bin")));
    EXPECT_EQ(read(media("tmp/eeprom_location.txt")), sysfsEEPROM());
    EXPECT_EQ(read(bus("delete_device")), "0x50");
    EXPECT_EQ(utils.initCapeInfo(true).capeName, "Pixel Cape");
    EXPECT_EQ(utils.initCapeInfo(true).eepromLocation, sysfsEEPROM());
    // Query mode hands over only the EEPROM copy.
    EXPECT_FALSE(exists(media("tmp/cape-info.json")));
}

TEST_F(CapeDetectTest, LinksPlantedAtHandOverFilesAreReplaced) {
    write(path("/outside/keep"), "mine");
    write(sysfsEEPROM(), "blank");
    eepromAnswers(true);
    for (const char* name : {"tmp/eeprom.bin", "tmp/eeprom_location.txt"})
        symlink(path("/outside/keep").c_str(), media(name).c_str());
    CapeUtils utils;
    printedBy([&] { utils.initCape(true); });
    EXPECT_EQ(read(path("/outside/keep")), "mine");
    EXPECT_EQ(read(media("tmp/eeprom.bin")), "blank");
    EXPECT_EQ(read(media("tmp/eeprom_location.txt")), sysfsEEPROM());
}

TEST_F(CapeDetectTest, QueryFirstThenInstallInstallsNothing) {
    writeContainer(path("/opt/qlx-vendor/cape-eeprom.bin"), SIMPLE_CAPE);
    CapeUtils utils;
    printedBy([&] {
        // hasFile comes first and triggers detection in query mode. initCape(false) then still
        // reports 2, but works from that result and installs nothing.
        EXPECT_TRUE(utils.hasFile("/tmp/cape-info.json"));
        EXPECT_EQ(utils.initCape(false), 2);
    });
    EXPECT_FALSE(exists(media("tmp/cape-info.json")));
    EXPECT_TRUE(utils.initCapeInfo(false).readOnly);
}

TEST_F(CapeDetectTest, CorruptContainerStillHandsOverWhatWasUnpacked) {
    // Without the closing length the reader fails after both records are unpacked, so the status
    // is 1 while the two files can still be served.
    writeContainer(path("/opt/qlx-vendor/cape-eeprom.bin"), R"({"serial": "S9", "end": false, "records": [
        {"type": 0, "path": "tmp/cape-info.json", "data": "{\"id\": \"X\"}"},
        {"type": 0, "path": "tmp/strings/F8.json", "data": "{\"outputs\": []}"}]})");
    CapeUtils utils;
    std::string out = printedBy([&] { EXPECT_EQ(utils.initCape(false), 1); });
    EXPECT_NE(out.find("Corrupt EEPROM: stoi\n"), std::string::npos);
    EXPECT_EQ(read(media("tmp/cape-info.json")), R"({"id": "X"})");
    Json::Value config;
    EXPECT_TRUE(utils.getStringConfig("F8", config));
    // asBool gives false for a missing member as well, so this shows just that the mark, which a
    // sound cape gets as true, was not set.
    EXPECT_FALSE(config["supportsSmartReceivers"].asBool());
}

TEST_F(CapeDetectTest, StringConfigsComeFromTheCapeThenThePlatformFolder) {
    writeContainer(path("/opt/qlx-vendor/cape-eeprom.bin"), SIMPLE_CAPE);
    write(path("/opt/qlx/capes/pi/strings/Other.json"), R"({"supportsSmartReceivers": false, "n": 3})");
    CapeUtils utils;
    Json::Value fromCape, fromPlatform, none = "untouched";
    printedBy([&] { utils.initCape(true); });
    ASSERT_TRUE(utils.getStringConfig("F16", fromCape));
    EXPECT_TRUE(fromCape["supportsSmartReceivers"].asBool());
    EXPECT_TRUE(fromCape["outputs"].isArray());
    ASSERT_TRUE(utils.getStringConfig("Other", fromPlatform));
    EXPECT_FALSE(fromPlatform["supportsSmartReceivers"].asBool());
    EXPECT_EQ(fromPlatform["n"].asInt(), 3);
    EXPECT_FALSE(utils.getStringConfig("Missing", none));
    EXPECT_EQ(none.asString(), "untouched");
}

TEST_F(CapeDetectTest, OldStringConfigurationPicksAVirtualImage) {
    // The first case meets all the conditions, enabled, type, subType and pinoutVersion 2.x, and
    // so leads to Morvekv2-eeprom.bin. The others lack the version, are switched off or hold
    // arrays, objects or text where other values belong; they must give 0 without an exception.
    struct Case {
        const char* config;
        int status;
    } cases[] = {
        {R"({"channelOutputs": [{"enabled": 1, "type": "RPIWS281X", "subType": "Morvek", "pinoutVersion": "2.x"}]})",
         2},
        {R"({"channelOutputs": [{"enabled": 1, "type": "RPIWS281X", "subType": "Morvek"}]})", 0},
        {R"({"channelOutputs": [{"enabled": 0, "type": "RPIWS281X", "subType": "Morvek", "pinoutVersion": "2.x"}]})",
         0},
        {R"({"channelOutputs": [{"enabled": "x", "type": [], "subType": {}}]})", 0},
        {R"({"channelOutputs": [{"enabled": 1, "type": ["RPIWS281X"], "subType": "Morvek", "pinoutVersion": ["2.x"]}]})",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        SetUp();
        writeContainer(path("/opt/qlx/capes/pi/Morvekv2-eeprom.bin"), SIMPLE_CAPE);
        write(media("config/co-pixelStrings.json"), c.config);
        CapeUtils utils;
        std::string out = printedBy([&] { EXPECT_EQ(utils.initCape(true), c.status); });
        EXPECT_EQ(out.find("Installing new virtual eeprom based on prior string configuration: Morvekv2\n") !=
                      std::string::npos,
                  c.status == 2);
        // The chosen image is copied to the config folder, one of the places where detection looks
        // for a cape.
        EXPECT_EQ(exists(configCopy()), c.status == 2);
        // The installed image switches the run to install mode.
        EXPECT_EQ(exists(media("tmp/cape-info.json")), c.status == 2);
    }
}

} // namespace
