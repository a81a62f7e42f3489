/*
 * Walks the menus with button actions and checks the entries shown, the requests sent and the
 * programs run. Enter on the status page opens the main menu, and choose() then moves from page to
 * page through the shared OLEDPage::currentPage. Pages that have been left wait until
 * ReleasePendingPages(), which choose() calls itself; a test that calls doAction() directly has to
 * call it when it is done with the old page. The mode and the multisync flag live in the status
 * page, which therefore outlasts the menus.
 */
#include <unistd.h>

#include <chrono>

#include "BridgeStatsPage.h"
#include "OLEDFiles.h"
#include "OLEDFixture.h"
#include "QLXMainMenu.h"
#include "QLXStatusOLEDPage.h"
#include "ResetPage.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

class MenuTest : public OLEDFixture {
protected:
    void SetUp() override {
        startDisplay(1);
        status = std::make_unique<QLXStatusOLEDPage>();
    }
    void TearDown() override {
        // Menus lead back to the status page, so whatever page the test ended on is let go before
        // status is destroyed.
        OLEDPage::SetCurrentPage(nullptr);
        OLEDPage::ReleasePendingPages();
        status.reset();
        OLEDFixture::TearDown();
    }

    // Shows the main menu as the status page does, for a daemon in the given mode.
    MenuOLEDPage* mainMenu(const std::string& mode) {
        // Set directly, where no daemon has to report it. It must come before Enter, because the
        // entries depend on it.
        status->modeName = mode;
        status->doAction("Enter");
        return dynamic_cast<MenuOLEDPage*>(OLEDPage::currentPage);
    }

    // Picks an entry of the current menu by its text.
    void choose(const std::string& entry) {
        auto* menu = dynamic_cast<MenuOLEDPage*>(OLEDPage::currentPage);
        ASSERT_NE(menu, nullptr);
        const auto& items = menu->getLines();
        // The whole text has to match, with its mark or indent: \" Remote\" is found where
        // \"Remote\" is not.
        auto at = std::find(items.begin(), items.end(), entry);
        ASSERT_NE(at, items.end()) << entry;
        // Ends when the selection lands on the entry, so the check above matters: a text that is
        // not in the menu would keep this loop pressing Down for ever.
        while (menu->getSelected() != at - items.begin())
            menu->doAction("Down");
        menu->doAction("Enter");
        // Enter may have left the menu, so menu, items and at must not be used from here on.
        OLEDPage::ReleasePendingPages();
    }

    // The current page must be a list, as the cast is not checked. The lines are copied and so
    // outlast the page.
    std::vector<std::string> entries() { return dynamic_cast<ListOLEDPage*>(OLEDPage::currentPage)->getLines(); }

    FakeWebServer web{80};
    FakeWebServer daemon{32322};
    std::unique_ptr<QLXStatusOLEDPage> status;
};

TEST_F(MenuTest, EntriesFollowModeAndControls) {
    // The mode is compared with its case: \"Bridge\" offers Bridge Stats, while \"bridge\" gets
    // Start Playlist like the empty mode. \"Remote\" offers neither. Four-direction controls add
    // Network after QLX Mode.
    struct Case {
        const char* mode;
        bool controls;
        std::vector<std::string> entries;
    } cases[] = {
        {"Bridge",
         false,
         {"Bridge Stats", "QLX Mode", "Tethering", "Testing", "Reboot", "Shutdown", "Reset", "About", "Back"}},
        {"bridge",
         false,
         {"Start Playlist", "QLX Mode", "Tethering", "Testing", "Reboot", "Shutdown", "Reset", "About", "Back"}},
        {"Remote",
         true,
         {"QLX Mode", "Network", "Tethering", "Testing", "Reboot", "Shutdown", "Reset", "About", "Back"}},
        {"",
         true,
         {"Start Playlist", "QLX Mode", "Network", "Tethering", "Testing", "Reboot", "Shutdown", "Reset", "About",
          "Back"}},
    };
    for (const auto& c : cases) {
        OLEDPage::has4DirectionControls = c.controls;
        ASSERT_NE(mainMenu(c.mode), nullptr);
        EXPECT_EQ(entries(), c.entries) << c.mode;
        // Back to the status page, from which the next case opens its menu.
        choose("Back");
        EXPECT_EQ(OLEDPage::currentPage, status.get());
    }
    OLEDPage::has4DirectionControls = false;
}

TEST_F(MenuTest, PlaylistsModeAndTethering) {
    // The object in the list is not a name and gets no entry. The space and the slash show that
    // names are encoded in the request: \"x/y\" is sent as x%2Fy.
    web.reply("/api/playlists/playable", R"(["Main Show", "x/y", {"a":1}])");
    mainMenu("Player");
    choose("Start Playlist");
    EXPECT_EQ(entries(), (std::vector<std::string>{"-Stop Now-", "-Stop Gracefully-", "Main Show", "x/y", "Back"}));
    choose("Main Show");
    EXPECT_EQ(OLEDPage::currentPage, status.get());
    // Starting a playlist leads to the status page, so the menu is opened anew. Each opening of
    // the playlist menu asks for the list again, hence four such requests in the log.
    mainMenu("Player");
    choose("Start Playlist");
    choose("x/y");
    mainMenu("Player");
    choose("Start Playlist");
    choose("-Stop Now-");
    mainMenu("Player");
    choose("Start Playlist");
    OLEDPage::currentPage->doAction("Back");
    EXPECT_EQ(entries()[0], "Start Playlist") << "the Back button returns to the main menu";

    choose("QLX Mode");
    // The star marks the mode in use, and the others are indented by a space to line up with it.
    EXPECT_EQ(entries(), (std::vector<std::string>{"*Player", " Remote", " Back"}));
    choose(" Remote");
    EXPECT_EQ(OLEDPage::currentPage, status.get());

    // With 2 stored, On is not the current choice and carries a space instead of the star.
    PutFile(getQLXMediaDir("/settings"), "EnableTethering = \"2\"\n");
    mainMenu("Remote");
    choose("Tethering");
    choose(" On");
    auto* prompt = dynamic_cast<PromptOLEDPage*>(OLEDPage::currentPage);
    ASSERT_NE(prompt, nullptr);
    prompt->doAction("Up");
    // Cancelling does not take the choice back: the log still ends with EnableTethering 1 and
    // rebootFlag 1.
    prompt->doAction("Enter"); // Cancel
    OLEDPage::ReleasePendingPages();
    EXPECT_EQ(entries()[0], "QLX Mode");

    // The full log is compared, so an extra request or a changed order fails too. The mode is sent
    // in lower case and before the restart.
    EXPECT_EQ(web.log(),
              (std::vector<std::string>{
                  "GET /api/playlists/playable", "GET /api/playlist/Main%20Show/start", "GET /api/playlists/playable",
                  "GET /api/playlist/x%2Fy/start", "GET /api/playlists/playable", "GET /api/playlists/stop",
                  "GET /api/playlists/playable", "PUT /api/settings/qlxMode remote", "GET /api/system/qlxd/restart",
                  "PUT /api/settings/EnableTethering 1", "PUT /api/settings/rebootFlag 1"}));
}

TEST_F(MenuTest, AboutPageIsKept) {
    mainMenu("Player");
    choose("About");
    OLEDPage* about = OLEDPage::currentPage;
    // rfind() from position 0 tests whether the line starts with this text.
    EXPECT_EQ(dynamic_cast<ListOLEDPage*>(about)->getLines()[0].rfind("Version: ", 0), 0u);
    about->doAction("Back");
    // choose() releases pending pages, so finding the same address again shows that the page was
    // not among them.
    choose("About");
    EXPECT_EQ(OLEDPage::currentPage, about);
}

TEST_F(MenuTest, TestingMenu) {
    mainMenu("Player");
    choose("Testing");
    choose(" Enable Multisync");
    EXPECT_TRUE(status->testMultisync);
    EXPECT_EQ(entries()[0], "*Enable Multisync");
    choose("Red");
    choose("White");
    EXPECT_EQ(entries()[0], "*Enable Multisync") << "the testing menu stays after a pattern";
    choose("Back");
    choose("Testing");
    // The menu was left and opened again: the mark comes from the flag in the status page and not
    // from the menu itself.
    EXPECT_EQ(entries()[0], "*Enable Multisync");
    // Switched off before Off is chosen, so the first request carries multisync true and the stop
    // command carries false.
    choose("*Enable Multisync");
    EXPECT_FALSE(status->testMultisync);
    choose("Off");
    EXPECT_EQ(OLEDPage::currentPage, status.get());
    // Red, White and Off make three requests, in that order.
    auto log = web.logOf(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find(R"("args":["500","RGB Single Color","","#ff0000"],"multisyncCommand":true)"),
              std::string::npos);
    EXPECT_NE(log[2].find(R"("command":"Test Stop","args":[],"multisyncCommand":false)"), std::string::npos);
}

TEST_F(MenuTest, BridgeStatisticsRows) {
    Json::Value reply;
    LoadJsonFromString(R"({"universes":[{"id":1,"packetsReceived":1234,"errors":0},
        {"id":"1234567","packetsReceived":5,"errors":2}]})",
                       reply);
    // The columns are 8 and 7 characters wide: \"1:\" takes 6 spaces and \"1234\" takes 3. A
    // seven-digit id with its colon fills the first column exactly. Ids may be numbers or strings.
    EXPECT_EQ(BridgeStatsPage::StatsLines(reply),
              (std::vector<std::string>{"Univ    Pckts  Err", "1:      1234   0", "1234567:5      2"}));
    // A reply that is not an object gives a single line and no rows.
    EXPECT_EQ(BridgeStatsPage::StatsLines(Json::Value("x")).size(), 1u);

    // Set before the page is opened, because its rows are checked without a further iteration.
    daemon.reply("/qlxd/e131stats", R"({"universes":[{"id":7,"packetsReceived":3,"errors":1}]})");
    mainMenu("Bridge");
    choose("Bridge Stats");
    EXPECT_EQ(entries()[1], "7:      3      1");
    daemon.setSilent(true);
    bool flag = false;
    auto started = std::chrono::steady_clock::now();
    OLEDPage::currentPage->doIteration(flag);
    // A silent daemon must not hold the loop past the daemon's own 1.5 s wait for the bus.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(entries()[1], "7:      3      1") << "a silent daemon keeps the last lines";
    daemon.setSilent(false);
}

TEST_F(MenuTest, ResetMarksAndConfirms) {
    web.reply("/resetConfig.php", "done");
    mainMenu("Player");
    choose("Reset");
    choose("  Schedule");
    choose("  Networking");
    // Choosing the separator marks nothing.
    choose("-------------");
    auto* reset = dynamic_cast<ResetPage*>(OLEDPage::currentPage);
    ASSERT_NE(reset, nullptr);
    // Areas come in a fixed order, not in the order of choosing: Schedule was marked first and is
    // listed last.
    EXPECT_EQ(reset->markedAreas(), "networking,schedule");
    // Choosing a marked entry, which shows a star, takes the mark off again.
    choose("* Schedule");
    EXPECT_EQ(reset->markedAreas(), "networking");
    // Networking is marked already and stays so: All sets marks and does not flip them.
    choose("All");
    choose("Perform Reset");
    auto* prompt = dynamic_cast<PromptOLEDPage*>(OLEDPage::currentPage);
    ASSERT_NE(prompt, nullptr);
    // This prompt starts on No, so a plain Enter refuses, as the second round below does. The log
    // therefore holds one reset request.
    prompt->doAction("Down");
    prompt->doAction("Enter"); // Yes
    OLEDPage::ReleasePendingPages();
    EXPECT_EQ(entries()[0], "Start Playlist");
    choose("Reset");
    choose("Perform Reset");
    OLEDPage::currentPage->doAction("Enter"); // No
    OLEDPage::ReleasePendingPages();
    EXPECT_EQ(entries()[0], "Start Playlist") << "No returns to the main menu";
    EXPECT_EQ(web.log(), (std::vector<std::string>{"GET /resetConfig.php?areas=networking,config,channeloutputs,"
                                                   "settings,sequences,media,playlists,schedule"}));
}

TEST_F(MenuTest, PowerPromptsRunTheCommands) {
    for (const char* tool : {"/sbin/reboot", "/sbin/shutdown"}) {
        // A script takes the tool's place under the tests' root and writes its arguments to a .ran
        // file beside it. Without arguments echo leaves a bare newline, which is what the reboot
        // check expects.
        PutRootFile(tool, std::string("#!/bin/sh\necho \"$@\" > ") + SystemRootPath(tool) + ".ran\n");
        // A file written by PutFile() is not executable yet.
        chmod(SystemRootPath(tool).c_str(), 0755);
    }
    mainMenu("Player");
    choose("Reboot");
    OLEDPage::currentPage->doAction("Back");
    EXPECT_NE(dynamic_cast<PromptOLEDPage*>(OLEDPage::currentPage), nullptr) << "Back does nothing on a prompt";
    OLEDPage::currentPage->doAction("Enter");
    // With no current page, nothing draws over the message.
    EXPECT_EQ(OLEDPage::currentPage, nullptr);
    EXPECT_TRUE(panel().lit(4, 18)) << "Rebooting... is shown";
    OLEDPage::ReleasePendingPages();
    // Read without waiting, so the command has to be finished when Enter returns.
    EXPECT_EQ(RootFile("/sbin/reboot.ran"), "\n");

    mainMenu("Player");
    choose("Shutdown");
    OLEDPage::currentPage->doAction("Enter");
    OLEDPage::ReleasePendingPages();
    EXPECT_EQ(RootFile("/sbin/shutdown.ran"), "-h now\n");
}

} // namespace
