/*
 * Checks the status page at three levels: the text lines and change detection it derives from a
 * report, the commands its test buttons post, and complete rendered frames. Two fake servers
 * surround the page: the one on port 80 logs commands, and the one on port 32322 supplies reports
 * under /qlxd/status. Render tests set up the reply first, wait until the page has received it,
 * run a number of iterations and compare the panel with a golden picture. The image reader test at
 * the end works on plain strings and needs neither display nor servers.
 */
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "OLEDFiles.h"
#include "OLEDFixture.h"
#include "QLXStatusOLEDPage.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

// Text that does not parse marks the test as failed but does not stop it.
Json::Value Report(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(LoadJsonFromString(text, value));
    return value;
}

const char* PLAYING = R"({"mode_name":"player","status_name":"playing","current_sequence":"show.vseq",
    "current_song":"song.mp3","time_elapsed":"00:12","time_remaining":"02:48",
    "current_playlist":{"playlist":"Main Show"},"sensors":[]})";

class StatusPageTest : public OLEDFixture {
protected:
    // Both ports are fixed and bound anew for each test, so two of these tests cannot run side by
    // side in the same network namespace. Binding port 80 usually needs extra privileges on Linux.
    FakeWebServer web{80};
    FakeWebServer daemon{32322};
};

TEST_F(StatusPageTest, StatusLinesFromReports) {
    startDisplay(1);
    QLXStatusOLEDPage page;
    // `most` is the value getLinesPage0() returns, which is not the number of lines it fills: the
    // idle player yields one line and 6, the bridge six lines and 5. The last case cuts the text
    // after 21 characters.
    struct Case {
        const char* report;
        std::vector<std::string> lines;
        int most;
    } cases[] = {
        {R"({"mode_name":"player","status_name":"idle","current_sequence":"x"})", {"Player: idle"}, 6},
        {PLAYING,
         {"Player: playing", "show.vseq", "song.mp3", "Elapsed: 00:12", "Remaining: 02:48", "PL: Main Show"},
         6},
        {R"({"mode_name":"bridge","status_name":"idle","current_sequence":"","current_song":"",
             "time_elapsed":"","time_remaining":"","current_playlist":{"playlist":""}})",
         {"Bridge", "", "", "", "", ""},
         5},
        {R"({"mode_name":"remote","status_name":"a status far longer than a line"})",
         {"Remote: a status far ", "", "", "", "", ""},
         6},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        EXPECT_EQ(page.getLinesPage0(lines, Report(c.report), true), c.most);
        EXPECT_EQ(lines, c.lines) << c.report;
    }
    // One page object serves all the cases, so it holds the mode of the last report.
    EXPECT_EQ(page.modeName, "Remote");

    std::vector<std::string> sensors;
    // A temperature is also shown in Fahrenheit: 25 * 9 / 5 + 32 = 77. One space follows the
    // colon, whether the label brings it ("CPU: ") or not ("Volts:").
    EXPECT_EQ(page.getLinesPage1(sensors, Report(R"({"sensors":[
        {"label":"CPU: ","formatted":"25.0","valueType":"Temperature","value":25},
        {"label":"Volts:","formatted":"5.1","valueType":"Voltage","value":5.1}]})"),
                                 true),
              6);
    EXPECT_EQ(sensors, (std::vector<std::string>{"CPU: 25.0C (77.0F)", "Volts: 5.1"}));
}

TEST_F(StatusPageTest, OnlyTimesChangingIsNoChange) {
    startDisplay(1);
    QLXStatusOLEDPage page;
    // The page compares a report with what it kept from earlier calls, so the order matters here.
    // The same report counts as changed before and once after getLinesPage0(), and only then as
    // unchanged.
    EXPECT_TRUE(page.checkIfStatusChanged(Report(PLAYING)));
    std::vector<std::string> lines;
    page.getLinesPage0(lines, Report(PLAYING), true);
    EXPECT_TRUE(page.checkIfStatusChanged(Report(PLAYING)));
    EXPECT_FALSE(page.checkIfStatusChanged(Report(PLAYING)));
    // Differs from the settled report in its two times only; the song changed further down must
    // count again.
    Json::Value later = Report(PLAYING);
    later["time_elapsed"] = "00:13";
    later["time_remaining"] = "02:47";
    EXPECT_FALSE(page.checkIfStatusChanged(later));
    later["current_song"] = "next.mp3";
    EXPECT_TRUE(page.checkIfStatusChanged(later));
}

TEST_F(StatusPageTest, TestButtonsSendCommands) {
    startDisplay(1);
    QLXStatusOLEDPage page;
    page.doAction("Test");
    // Each Down halves the interval and each Up doubles it, with 100 as the lower limit: 500, 250,
    // 125, then 100 instead of 62, and back up to 200.
    for (const char* a : {"Down", "Down", "Down", "Up"})
        page.doAction(a);
    // Each further press moves to the next test at the starting speed of 500. After the fourth
    // test comes a stop, and the fifth press begins again with the first.
    for (int i = 0; i < 5; i++)
        page.doAction("Test");
    std::vector<std::string> bodies;
    // One start, four speed changes and five more presses make the ten requests awaited.
    for (const std::string& request : web.logOf(10)) {
        ASSERT_EQ(request.rfind("POST /api/command ", 0), 0u) << request;
        // 18 is the length of "POST /api/command ", which leaves the JSON body.
        bodies.push_back(request.substr(18));
    }
    auto start = [](int speed, const char* pattern, const char* colours) {
        return std::string(R"({"command":"Test Start","args":[")") + std::to_string(speed) + R"(",")" + pattern +
               R"(","",")" + colours + R"("],"multisyncCommand":false,"multisyncHosts":""})";
    };
    std::vector<std::string> expected = {
        start(500, "RGB Cycle", "R-G-B"),
        start(250, "RGB Cycle", "R-G-B"),
        start(125, "RGB Cycle", "R-G-B"),
        start(100, "RGB Cycle", "R-G-B"),
        start(200, "RGB Cycle", "R-G-B"),
        start(500, "RGB Cycle", "R-G-B-All-None"),
        start(500, "RGB Chase", "R-G-B"),
        start(500, "RGB Chase", "R-G-B-All-None"),
        R"({"command":"Test Stop","args":[],"multisyncCommand":false,"multisyncHosts":""})",
        start(500, "RGB Cycle", "R-G-B")};
    EXPECT_EQ(bodies, expected);
    EXPECT_EQ(page.getCurrentTest(), "R-G-B Cycle");

    web.clearLog();
    // A name outside the cycle above sends no command but is still remembered as the current test.
    page.runTest("Purple", false);
    EXPECT_TRUE(web.log().empty());
    EXPECT_EQ(page.getCurrentTest(), "Purple");
}

class StatusRenderTest : public StatusPageTest {
protected:
    // Runs the page's iterations for a report (empty: a silent daemon) and compares the shown frame with its golden.
    // A report is awaited first, however slow the machine, so the frame shows it at the given iteration.
    void render(int type, const std::string& report, const std::string& golden, int iterations = 1) {
        startDisplay(type);
        daemon.reply("/qlxd/status", report);
        // Set on each call, so a normal report also ends the silence left by an earlier one.
        daemon.setSilent(report.empty());
        QLXStatusOLEDPage page;
        if (!report.empty()) {
            // A failed ASSERT leaves only this helper; the calling test carries on with its next
            // line.
            ASSERT_TRUE(answered(page)) << "no status report reached the page";
        }
        // The number of iterations decides which screen is up at the end, so a golden picture is
        // valid only for its own count.
        for (int i = 0; i < iterations; i++) {
            bool flag = true;
            page.doIteration(flag);
        }
        ExpectGolden(golden, panel().pgm());
    }
    // Returns a bool instead of asserting, because ASSERT macros work only in functions that
    // return void.
    static bool answered(QLXStatusOLEDPage& page) {
        Json::Value status;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!page.getCurrentStatus(status)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
        }
        return true;
    }
};

TEST_F(StatusRenderTest, PlayingAndBridging) {
    render(1, PLAYING, "status-playing-type1");
    render(9, PLAYING, "status-playing-type9");
    render(3, PLAYING, "status-playing-type3");
    render(7, R"({"mode_name":"bridge","status_name":"idle","current_sequence":"","current_song":"",
        "time_elapsed":"","time_remaining":"","current_playlist":{"playlist":"Bridge PL"}})",
           "status-bridge-type7");
}

// Each iteration waits only a moment for the daemon; a reply slower than that still reaches the page, and while
// the next one is on its way the last report stands rather than a booting message.
TEST_F(StatusRenderTest, SlowDaemonsReportIsShown) {
    daemon.setDelay(300);
    // Uses the golden frame of the undelayed test: a slow daemon must not alter the picture.
    render(1, PLAYING, "status-playing-type1");
    startDisplay(1);
    QLXStatusOLEDPage page;
    ASSERT_TRUE(answered(page));
    Json::Value status;
    // These calls come faster than the 300 ms replies, so each must succeed with the report
    // already received.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(page.getCurrentStatus(status)) << "pass " << i;
        EXPECT_EQ(status["current_song"].asString(), "song.mp3");
    }
}

TEST_F(StatusRenderTest, BootingWithTheCapePicture) {
    std::string xbm = getQLXMediaDir("/tmp/cape-image.xbm");
    PutFile(getQLXMediaDir("/tmp/keep"), "");
    // Draws a black frame four pixels thick, from 2 to 6 and from 33 to 37 across, on a 40 x 20
    // picture. It needs GraphicsMagick's `gm` on the path; without it the command's status is not
    // 0 and the test stops.
    ASSERT_EQ(system(("gm convert -size 40x20 xc:white -fill black -draw 'rectangle 2,2 37,17' "
                      "-fill white -draw 'rectangle 6,6 33,13' xbm:" +
                      xbm)
                         .c_str()),
              0);
    render(1, "", "status-booting-type1", 3);
    // Removed so that later tests do not find the picture.
    unlink(xbm.c_str());
}

TEST_F(StatusRenderTest, WiFiQRPage) {
    std::string qr;
    // Writes 21 x 21 modules, two characters each, in a fixed pattern that is not a readable code.
    // Row 1, column 1 gives (7 + 3) % 5 = 0 and is filled; column 2 gives 13 % 5 = 3 and is blank.
    for (int row = 0; row < 21; row++) {
        for (int col = 0; col < 21; col++)
            qr += ((row * 7 + col * 3) % 5 < 2 || row == 0 || col == 0) ? "##" : "  ";
        qr += "\n";
    }
    PutFile(getQLXMediaDir("/tmp/wifi-L.ascii"), qr);
    render(1, PLAYING, "status-qr-type1", 16);
    unlink(getQLXMediaDir("/tmp/wifi-L.ascii").c_str());
}

TEST(OLEDImages, XBMAndQRReaders) {
    OLEDBitmap image;
    EXPECT_TRUE(
        ReadXBM("#define a_width 10\n#define a_height 2\nstatic char a_bits[] = {\n 0x01, 0x02,\n0xFF,0x0}", image));
    EXPECT_EQ(image.width, 10);
    EXPECT_EQ(image.height, 2);
    // XBM stores the leftmost pixel in the lowest bit with 1 as black; the result has it in the
    // highest bit, inverted. So 0x01 becomes 0x80 and then 0x7F. Ten pixels take two bytes a row.
    EXPECT_EQ(image.bytes, (std::vector<uint8_t>{0x7F, 0xBF, 0x00, 0xFF}));
    EXPECT_TRUE(image.drawable());
    EXPECT_FALSE(ReadXBM("#define a_width 8\n#define a_height 1\nstatic char a_bits[] = { 0xZZ };", image));
    // A failed read must also clear the picture left by the previous call.
    EXPECT_EQ(image.width, 0);
    // 16 x 4 pixels need 2 * 4 = 8 bytes and only one is given.
    ReadXBM("#define a_width 16\n#define a_height 4\nstatic char a_bits[] = { 0x01 };", image);
    EXPECT_FALSE(image.drawable()) << "too few bytes";

    bool tooWide = false;
    ReadQRText(std::string(60, '#') + "\n" + std::string(60, ' ') + "\n", 66, image, tooWide);
    EXPECT_FALSE(tooWide);
    EXPECT_EQ(image.width, 60);
    // Each text line becomes two pixel rows, so two lines give four. At 8 bytes a row, byte 8 * 3
    // starts the last row, which belongs to the blank line.
    EXPECT_EQ(image.height, 4);
    EXPECT_EQ(image.bytes[0], 0xFF);
    EXPECT_EQ(image.bytes[8 * 3], 0x00);
    ReadQRText(std::string(70, '#') + "\n", 66, image, tooWide);
    EXPECT_TRUE(tooWide);
    // 70 characters exceed the limit of 66, so the picture is reduced to one pixel per two
    // characters and one row per line, and tooWide reports it.
    EXPECT_EQ(image.width, 35);
    EXPECT_EQ(image.height, 1);
}

} // namespace
