/*
 * Checks what the program takes from its installation folder besides the settings file: defaults
 * from www/settings.json, the media folder from www/media_root.txt and the identifier printed by
 * scripts/get_uuid. A test changes or removes one of these files and then starts the probe, which
 * picks up the change because it is a new process. The last test covers how values that are read
 * appear in the log.
 */
#include "SettingsProbe.h"

TEST_F(SettingsProbeTest, DescriptionDefaults) {
    // Without a default, a checkbox or number becomes "0" and other types become empty. Defaults
    // of any JSON type are stored as text, such as 5 as "5" and true as "true". An entry whose
    // type is not a string, or which is no object at all, still gets an empty value.
    inst.WriteFile("www/settings.json", R"({"settings": {
        "cb": {"type": "checkbox"},
        "cbOn": {"type": "checkbox", "default": 1},
        "num": {"type": "number"},
        "num5": {"type": "number", "default": 5},
        "txt": {"type": "text"},
        "sel": {"type": "select", "default": "x"},
        "flag": {"type": "text", "default": true},
        "odd": {"type": ["checkbox"]},
        "notAnObject": 7
    }})");
    Json::Value r = Probe({"--no-load"});
    Json::Value expected = LoadJsonFromString(R"({"cb": "0", "cbOn": "1", "num": "0", "num5": "5", "txt": "",
        "sel": "x", "flag": "true", "odd": "", "notAnObject": ""})");
    EXPECT_EQ(r["values"], expected);
}

TEST_F(SettingsProbeTest, MissingDescriptionGivesNoDefaults) {
    inst.RemoveFile("www/settings.json");
    WriteSettings("HostName = \"show\"\n");
    Json::Value r = Probe();
    EXPECT_EQ(r["load"].asInt(), 0);
    EXPECT_EQ(r["values"]["HostName"].asString(), "show");
    EXPECT_FALSE(r["values"].isMember("Locale"));
    // This message is looked for on standard output because the description is read during static
    // initialisation, before the log file is named.
    EXPECT_NE(lastRun.out.find("JSON File " + inst.Path("www/settings.json") + " does not exist"), std::string::npos);
}

TEST_F(SettingsProbeTest, MediaRootFile) {
    // A missing or blank file selects the default folder; otherwise surrounding white space is
    // removed from the path.
    struct Case {
        const char* name;
        bool present;
        std::string contents;
        std::string mediaDir;
    } cases[] = {
        {"missing", false, "", "/home/qlx/media"},
        {"blank", true, " \n", "/home/qlx/media"},
        {"line feed", true, inst.MediaDir() + "\n", inst.MediaDir()},
        {"spaces", true, "  " + inst.MediaDir() + "\t\n", inst.MediaDir()},
        {"exact", true, inst.MediaDir(), inst.MediaDir()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.present)
            inst.WriteFile("www/media_root.txt", c.contents);
        else
            inst.RemoveFile("www/media_root.txt");
        Json::Value r = Probe({"--no-load"});
        EXPECT_EQ(r["mediaDir"].asString(), c.mediaDir);
        EXPECT_EQ(r["installDir"].asString(), inst.Root());
        // The file is checked after the run as well: it must now hold the chosen folder without
        // white space, and it is created if it was missing.
        EXPECT_EQ(inst.ReadFile("www/media_root.txt"), c.mediaDir);
    }
}

TEST_F(SettingsProbeTest, SystemIdentifier) {
    // Only the first line printed counts. Whatever goes wrong, the identifier becomes "Unknown"
    // with a warning, but the second message is expected only when the script exists and cannot be
    // started.
    struct Case {
        const char* name;
        const char* script; // nullptr: no get_uuid at all
        const char* uuid;
        bool warned;
        bool notStarted;
    } cases[] = {
        {"first line", "#!/bin/sh\nprintf 'abc-123\\nsecond\\n'\n", "abc-123", false, false},
        {"no line feed", "#!/bin/sh\nprintf 'abc-456'\n", "abc-456", false, false},
        {"prints nothing", "#!/bin/sh\nexit 0\n", "Unknown", true, false},
        {"missing", nullptr, "Unknown", true, false},
        {"not runnable", "", "Unknown", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inst.RemoveFile("probe.log");
        // An empty script text makes the last argument false, which leaves a get_uuid file that is
        // present but not executable.
        if (c.script)
            inst.WriteFile("scripts/get_uuid", c.script, c.script[0] != '\0');
        else
            inst.RemoveFile("scripts/get_uuid");
        Json::Value r = Probe();
        EXPECT_EQ(r["values"]["SystemUUID"].asString(), c.uuid);
        EXPECT_EQ(Log().find("Couldn't find UUID\n") != std::string::npos, c.warned);
        EXPECT_EQ(Log().find("Couldn't execute get_uuid\n") != std::string::npos, c.notStarted);
    }
}

TEST_F(SettingsProbeTest, SecretValuesAreMaskedInTheLog) {
    WriteSettings("LogLevel_Settings = \"excess\"\nMQTTPassword = \"hunter2\"\nApiToken = \"t0k3n\"\n"
                  "ClientSecret = \"s3cr3t\"\nPinToken = \"4321\"\nHostName = \"show\"\n");
    // The caller must still receive the real values; only the log is masked. PinToken is read as
    // an integer to cover that path too.
    Json::Value r = Probe({"get", "MQTTPassword", "", "get", "ApiToken", "", "get", "ClientSecret", "", "int",
                           "PinToken", "0", "get", "HostName", ""});
    EXPECT_EQ(r["results"], LoadJsonFromString(R"(["hunter2", "t0k3n", "s3cr3t", 4321, "show"])"));
    std::string log = Log();
    for (const char* secret : {"hunter2", "t0k3n", "s3cr3t", "4321"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // An empty log would pass the checks above, so these make sure the reads were logged, and
    // HostName shows that ordinary values stay readable.
    EXPECT_NE(log.find("getSetting(MQTTPassword) returning '********'"), std::string::npos) << log;
    EXPECT_NE(log.find("getSettingInt(PinToken) returning ********"), std::string::npos) << log;
    EXPECT_NE(log.find("getSetting(HostName) returning 'show'"), std::string::npos) << log;
}
