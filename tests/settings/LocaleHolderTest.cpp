/*
 * Runs the probe program against two locale files and checks which locale it reports for a given
 * Locale setting, and when the file is read again. The fixture writes the files before a test body
 * starts, and ProbeLocale passes their root folder to the probe as QLX_ROOT. Results come back in
 * command order, one per command whatever its number of arguments.
 */
#include "SettingsProbe.h"

namespace {

const char* const LOCALE_DIR = "root/opt/qlx/etc/locale/";

} // namespace

// Locale files live under a fixed system folder, which the programs look for under QLX_ROOT.
class LocaleHolderTest : public SettingsProbeTest {
protected:
    LocaleHolderTest() {
        inst.WriteFile(LocaleFile("Global"), ReadWholeFile(std::string(QLX_BUILD_DIR) + "/etc/locale/Global.json"));
        inst.WriteFile(LocaleFile("Fr"), R"({"name": "Fr", "holidays": [{"shortName": "Bastille", "month": 7}]})");
    }

    static std::string LocaleFile(const std::string& name) { return LOCALE_DIR + name + ".json"; }

    Json::Value ProbeLocale(const std::vector<std::string>& args) {
        return Probe(args, {"QLX_ROOT=" + inst.Path("root")});
    }

    Json::Value Global() const { return LoadJsonFromString(inst.ReadFile(LocaleFile("Global"))); }
};

TEST_F(LocaleHolderTest, ChosenLocaleOrGlobal) {
    struct Case {
        const char* settings;
        const char* expectedName;
    } cases[] = {
        {"", "Global"},
        {"Locale = \"\"\n", "Global"},
        {"Locale = \"Fr\"\n", "Fr"},
        {"Locale = \"Xx\"\n", "Global"},
        {"Locale = \"../../locale/Fr\"\n", "Global"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // Clearing the log lets the Xx.json check below judge this case's run alone.
        inst.RemoveFile("probe.log");
        WriteSettings(c.settings);
        Json::Value locale = ProbeLocale({"locale"})["results"][0];
        EXPECT_EQ(locale["name"].asString(), c.expectedName);
        EXPECT_EQ(Log().find("Xx.json"), std::string::npos);
    }
    EXPECT_TRUE(Global()["holidays"].isArray());
}

TEST_F(LocaleHolderTest, MissingGlobalGivesNull) {
    WriteSettings("Locale = \"Xx\"\n");
    // With neither Xx nor Global on disk there is nothing left to fall back on, so the result is
    // null and the log names the Global file.
    inst.RemoveFile(LocaleFile("Global"));
    Json::Value r = ProbeLocale({"locale"});
    EXPECT_TRUE(r["results"][0].isNull());
    EXPECT_NE(Log().find("JSON File " + inst.Path(LocaleFile("Global")) + " does not exist"), std::string::npos);
}

TEST_F(LocaleHolderTest, LoadedLocaleSurvivesDeletion) {
    WriteSettings("Locale = \"Fr\"\n");
    // The file is already gone at the second "locale", so result 2 can equal result 0 only if the
    // locale was kept in memory.
    Json::Value r = ProbeLocale({"locale", "remove", inst.Path(LocaleFile("Fr")), "locale"});
    EXPECT_EQ(r["results"][1].asBool(), true);
    EXPECT_EQ(r["results"][0]["name"].asString(), "Fr");
    EXPECT_EQ(r["results"][2], r["results"][0]);
}

TEST_F(LocaleHolderTest, EmptyLocaleIsReadAgain) {
    inst.WriteFile(LocaleFile("Global"), "{}");
    // Result 1 belongs to "write". An empty object does not count as loaded, so the next "locale"
    // goes back to the file and finds "Later".
    Json::Value r =
        ProbeLocale({"locale", "write", inst.Path(LocaleFile("Global")), R"({"name": "Later"})", "locale", "locale"});
    EXPECT_EQ(r["results"][0], Json::Value(Json::objectValue));
    EXPECT_EQ(r["results"][2]["name"].asString(), "Later");
    EXPECT_EQ(r["results"][3]["name"].asString(), "Later");
}
