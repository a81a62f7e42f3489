/*
 * Checks what installing a cape does to the system once its container is unpacked, from settings
 * and boot configuration to modules, copied files and defaults. install builds a vendor image
 * around a given cape-info.json and constructs a CapeInfo, whose constructor does all the work.
 * The tests then read the resulting files in the media folder and the fake root. Files persist
 * between calls in one test, so a repeated install acts like another start on the same system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <json/json.h>

#include "CapeWorld.h"
#include "cape/CapeInfo.h"

namespace {

class CapeInstallTest : public CapeWorld {
protected:
    // Installs a vendor image whose cape-info.json is the given JSON, with extra records appended.
    std::string install(const std::string& info, const std::string& extraRecords = "", bool readOnly = false) {
        // cape-info.json travels as text within the container description, so it is wrapped in a
        // JSON string value, and writeString escapes its quotes.
        Json::Value text(info);
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        std::string records = R"([{"type": 0, "path": "tmp/cape-info.json", "data": )" + Json::writeString(b, text) +
                              "}" + (extraRecords.empty() ? "" : ", " + extraRecords) + "]";
        writeContainer(path("/opt/qlx-vendor/cape-eeprom.bin"), R"({"serial": "SER-1", "records": )" + records + "}");
        return printedBy([&] { cape = std::make_unique<CapeInfo>(readOnly); });
    }

    Json::Value handedOverInfo() {
        Json::Value value;
        Json::Reader().parse(read(media("tmp/cape-info.json")), value);
        return value;
    }

    std::unique_ptr<CapeInfo> cape;
};

TEST_F(CapeInstallTest, KeyValuesAndSerialNumberAreRecorded) {
    // single holds a plain string and is replaced, while many holds an array and grows to a, b, c.
    // A new key becomes a string for one value, like fresh, and an array for two, like fresh2.
    install(R"({"id": "PX", "single": "old", "many": ["a"]})",
            R"({"type": 97, "key": "single", "value": "new"}, {"type": 97, "key": "many", "value": "b"},
               {"type": 97, "key": "many", "value": "c"}, {"type": 97, "key": "fresh", "value": "1"},
               {"type": 97, "key": "fresh2", "value": "1"}, {"type": 97, "key": "fresh2", "value": "2"})");
    Json::Value info = handedOverInfo();
    EXPECT_EQ(info["single"], "new");
    EXPECT_EQ(info["many"].size(), 3u);
    EXPECT_EQ(info["many"][2], "c");
    EXPECT_EQ(info["fresh"], "1");
    EXPECT_EQ(info["fresh2"][1], "2");
    EXPECT_EQ(info["serialNumber"], "SER-1");
    EXPECT_EQ(info["eepromLocation"], path("/opt/qlx-vendor/cape-eeprom.bin"));
    for (const char* id : {"Unsupported", "Unknown"}) {
        SCOPED_TRACE(id);
        install(std::string(R"({"id": ")") + id + "\"}");
        EXPECT_FALSE(handedOverInfo().isMember("serialNumber"));
    }
}

TEST_F(CapeInstallTest, SettingsAreRemovedAndDefaulted) {
    // The first case loses one Led line and keeps the other, and LedPanelsLayout is no match for
    // Led. BootActions is added when the settings change; a case without a change expects its file
    // byte for byte. With MaxLevel already at 1, its default 7 is ignored, while Max, Name and On
    // are added in name order.
    struct Case {
        const char* settings;
        const char* info;
        const char* expected; // null: the file is left alone
    } cases[] = {
        // Only a line naming exactly the setting goes, once however often it is listed.
        {"LedPanelsLayout = \"1\"\nLed = \"2\"\nLed = \"3\"\n", R"({"removeSettings": ["Led", "Led", ""]})",
         "LedPanelsLayout = \"1\"\nLed = \"3\"\nBootActions = \"settings\"\n"},
        {"LedPanelsLayout = \"1\"\n", R"({"removeSettings": ["Led"]})", nullptr},
        {"MaxLevel = \"1\"\n\n", R"({"defaultSettings": {"Max": 5, "MaxLevel": 7, "On": true, "Name": "x"}})",
         "MaxLevel = \"1\"\nMax = \"5\"\nName = \"x\"\nOn = \"true\"\nBootActions = \"settings\"\n"},
        {"Max = \"9\"\n", R"({"defaultSettings": {"Max": 5}})", nullptr},
        {nullptr, R"({"defaultSettings": {"Max": 5}})", "Max = \"5\"\nBootActions = \"settings\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        unlink(media("settings").c_str());
        if (c.settings)
            write(media("settings"), c.settings);
        install(c.info);
        EXPECT_EQ(read(media("settings")), c.expected ? c.expected : c.settings ? c.settings : "");
    }
}

TEST_F(CapeInstallTest, BootConfigUnchangedLeavesFileAndDropsMarker) {
    write(path("/boot/config.txt"), "dtparam=i2c_arm=on\n");
    write(path("/.qlxcapereboot"), " ");
    install(R"({"bootConfig": {"remove": ["dtoverlay=gone", ""], "append": ["dtparam=i2c_arm=on"]}})");
    EXPECT_EQ(read(path("/boot/config.txt")), "dtparam=i2c_arm=on\n");
    EXPECT_FALSE(exists(path("/.qlxcapereboot")));
    EXPECT_FALSE(exists(path("/restart-requested")));
    EXPECT_TRUE(exists(media("tmp/cape-info.json")));
}

TEST_F(CapeInstallTest, BootConfigChangeRestartsOnce) {
    write(path("/boot/config.txt"), "a=1\nold=1old=1\n");
    const char* info = R"({"bootConfig": {"remove": ["old=1"], "append": ["spi=on"]}})";
    // The restart ends the process, so EXPECT_EXIT runs the install in a child. Its file changes
    // remain on disk for the checks below, but the parent's cape pointer stays unset.
    EXPECT_EXIT(install(info), testing::ExitedWithCode(0), "");
    // Both old=1 go, which leaves an empty line after a=1; the append brings its own leading
    // newline, which makes the second empty line before spi=on.
    EXPECT_EQ(read(path("/boot/config.txt")), "a=1\n\n\nspi=on\n");
    EXPECT_EQ(read(path("/.qlxcapereboot")), " ");
    EXPECT_EQ(read(path("/restart-requested")), "restart\n");
    // After the restart the file is as the cape wants it: the marker goes.
    install(info);
    EXPECT_FALSE(exists(path("/.qlxcapereboot")));
    EXPECT_EQ(read(path("/restart-requested")), "restart\n");
}

TEST_F(CapeInstallTest, BootConfigChangeWithMarkerIsWrittenWithoutRestart) {
    write(path("/boot/config.txt"), "a=1\n");
    // The marker says that a restart was already tried, so the change is written but the process
    // goes on. Without this rule a boot file that never settles would restart the machine again
    // and again.
    write(path("/.qlxcapereboot"), " ");
    install(R"({"bootConfig": {"append": ["b=2"]}})");
    EXPECT_EQ(read(path("/boot/config.txt")), "a=1\n\nb=2\n");
    EXPECT_TRUE(exists(path("/.qlxcapereboot")));
    EXPECT_FALSE(exists(path("/restart-requested")));
    EXPECT_TRUE(exists(media("tmp/cape-info.json")));
}

TEST_F(CapeInstallTest, ModulesCopiesAndDevicesAreInstalled) {
    // Takes the place of the real modprobe and logs its arguments, one line per call. The missing
    // -r shows that a name starting with a dash isn't passed on, where it would act as an option.
    write(path("/sbin/modprobe"), "#!/bin/sh\necho \"$@\" >> \"" + path("/modprobe.log") + "\"\n");
    chmod(path("/sbin/modprobe").c_str(), 0755);
    write(path("/etc/src.txt"), "absolute");
    // Relative targets land in the media folder and absolute paths stay under the test root. The
    // entries with .. are passed over without keeping the others from being copied.
    install(R"({"modules": ["i2c-dev", "-r", "spi bcm"],
                "copyFiles": {"tmp/a.txt": "config/a.txt", "/etc/src.txt": "/etc/dst.txt",
                              "tmp/b.txt": "../escape.txt", "../x": "config/x"},
                "i2cDevices": ["mcp23017 0x20"]})",
            R"({"type": 0, "path": "tmp/a.txt", "data": "A"}, {"type": 0, "path": "tmp/b.txt", "data": "B"})");
    EXPECT_EQ(read(path("/modprobe.log")), "i2c-dev\nspi bcm\n");
    EXPECT_EQ(read(media("config/a.txt")), "A");
    EXPECT_EQ(read(path("/etc/dst.txt")), "absolute");
    EXPECT_FALSE(exists(media("../escape.txt")));
    EXPECT_EQ(read(bus("new_device")), "mcp23017 0x20");
}

TEST_F(CapeInstallTest, DefaultsFillOnlyMissingOrEmptyFiles) {
    write(media("config/empty.json"), "");
    write(media("config/kept.json"), "mine");
    // The part after tmp/defaults/ names the target in the media folder. An empty file counts as
    // missing, and the folder new is made on the way.
    install(R"({"id": "D"})", R"({"type": 0, "path": "tmp/defaults/config/empty.json", "data": "E"},
                                 {"type": 0, "path": "tmp/defaults/config/kept.json", "data": "K"},
                                 {"type": 0, "path": "tmp/defaults/new/sensors.json", "data": "N"})");
    EXPECT_EQ(read(media("config/empty.json")), "E");
    EXPECT_EQ(read(media("config/kept.json")), "mine");
    EXPECT_EQ(read(media("new/sensors.json")), "N");
}

TEST_F(CapeInstallTest, StringConfigsAreMarkedAndStyled) {
    install(R"({"id": "S"})", R"({"type": 0, "path": "tmp/strings/F4.json", "data": "{\"outputs\": [1]}"},
                                 {"type": 0, "path": "tmp/strings/bad.json", "data": "{not json"})");
    // The tabs and line breaks come from jsoncpp's styled output, so the file was parsed, marked
    // and written again. Text that doesn't parse is handed over unchanged.
    EXPECT_EQ(read(media("tmp/strings/F4.json")), "{\n\t\"outputs\" : \n\t[\n\t\t1\n\t],\n"
                                                  "\t\"supportsSmartReceivers\" : true\n}");
    EXPECT_EQ(read(media("tmp/strings/bad.json")), "{not json");
}

TEST_F(CapeInstallTest, WrongMemberTypeMarksTheCapeCorrupt) {
    write(media("settings"), "A = \"1\"\n");
    // modules has to be an array; the string raises an error that is reported as corruption. The
    // removal of A was asked for too, but settings are written later than modules are handled, so
    // they stay as they were.
    std::string out = install(R"({"removeSettings": ["A"], "modules": "i2c-dev"})");
    EXPECT_NE(out.find("Corrupt EEPROM: "), std::string::npos);
    // Processing stopped before the settings were written.
    EXPECT_EQ(read(media("settings")), "A = \"1\"\n");
}

TEST_F(CapeInstallTest, QueryModeProcessesOnlyInTheTemporaryFolder) {
    write(media("settings"), "A = \"1\"\n");
    install(R"({"removeSettings": ["A"]})", R"({"type": 0, "path": "tmp/strings/F4.json", "data": "{}"})", true);
    EXPECT_EQ(read(media("settings")), "A = \"1\"\n");
    EXPECT_FALSE(exists(media("tmp/cape-info.json")));
    // What the daemon is served is the processed version.
    auto& files = cape->files;
    std::string info(files["/tmp/cape-info.json"].begin(), files["/tmp/cape-info.json"].end());
    EXPECT_NE(info.find("\"serialNumber\" : \"SER-1\""), std::string::npos);
    std::string strings(files["/tmp/strings/F4.json"].begin(), files["/tmp/strings/F4.json"].end());
    EXPECT_NE(strings.find("\"supportsSmartReceivers\" : true"), std::string::npos);
}

} // namespace
