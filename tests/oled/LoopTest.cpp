/*
 * Steps the display loop by hand and checks what it sends, shows and reads. A test writes its
 * config files first and then calls start(), because setup() turns those files into inputs and
 * control pins. Actions, blanking and page turns take the time as an argument, so minutes pass
 * without waiting, while waitForActions() runs on the real clock. Results are read from three
 * places: the recorded display writes, the fake web server's log and the shared hand-over block.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "OLEDFiles.h"
#include "OLEDFixture.h"
#include "QLXOLEDUtils.h"
#include "QLXStatusOLEDPage.h"
#include "common.h"
#include "pins/DisplayHandOverBlock.h"
#include "pins/TmpFilePinCapabilities.h"
#include "settings.h"

namespace {

// Times are in microseconds, so 70 * MS is 70000.
constexpr int64_t MS = 1000;
constexpr int64_t MINUTE = 60 * 1000 * MS;

// File-backed pins "TF-1".."TF-20", plus "CHIP12" on line 3 of GPIO chip 12.
class TestPins : public TmpFilePinProvider {
public:
    TestPins() { chip12.setGPIO(12, 3); }
    const PinCapabilities& getPinByName(const std::string& name) override {
        return name == "CHIP12" ? chip12 : TmpFilePinProvider::getPinByName(name);
    }
    TmpFilePinCapabilities chip12{"CHIP12", 99};
};

class LoopTest : public OLEDFixture {
protected:
    void SetUp() override {
        // Static because InitGPIO() is given a bare pointer: the provider has to outlive this
        // call, and tests also hold references to its pins.
        static TestPins pins;
        PinCapabilities::InitGPIO("QLXOLED", &pins);
        // The process id keeps parallel runs apart. The name must be set before start() or a test
        // opens a block, and TearDown() builds the same name again to remove it.
        DisplayHandOverBlock::SetName("qlxoled-test-" + std::to_string(getpid()));
        // Files left by an earlier test would add inputs to this one. unlink() merely fails when
        // there is none.
        for (const char* f : {"/config/gpio.json", "/tmp/cape-inputs.json", "/tmp/cape-info.json"})
            unlink(getQLXMediaDir(f).c_str());
        PutRootFile("/tmp/.keep", ""); // where the file-backed pins keep their levels
        startDisplay(1);
    }
    void TearDown() override {
        utils.reset();
        // Shared memory outlives its users until it is unlinked, so without this the next test
        // would meet this one's values.
        shm_unlink(("/qlxoled-test-" + std::to_string(getpid())).c_str());
        OLEDFixture::TearDown();
    }

    void start() {
        utils = std::make_unique<QLXOLEDUtils>(1);
        ASSERT_TRUE(utils->setup());
        // A minute ahead of the real clock, the first action falls well outside the 70 ms gap
        // after anything setup() may have timed, yet within the 3 minute inactivity limit.
        now = GetTime() + MINUTE;
    }

    // The commands sent so far, once the expected number has arrived (or after a generous deadline).
    size_t commandsSent(size_t expected) { return web.logOf(expected).size(); }

    // The panel is rebuilt from the writes since the last recorder.writes.clear(), so clear first
    // to judge one step alone.
    bool panelDark() {
        PanelModel shown = panel();
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 128; x++)
                if (shown.lit(x, y))
                    return false;
        return true;
    }

    // Each test gets a new fixture, so the log starts empty and commandsSent() counts from the
    // start of the test, not from its last call.
    FakeWebServer web{80};
    FakeWebServer daemon{32322};
    std::unique_ptr<QLXOLEDUtils> utils;
    int64_t now = 0;
};

TEST_F(LoopTest, BlockFieldsAtStart) {
    start();
    EXPECT_EQ(utils->getBlock().displayActive(), 1);
    EXPECT_EQ(utils->getBlock().bus(), 1);
    EXPECT_EQ(utils->getBlock().releaseRequest(), 0);
    EXPECT_EQ(OLEDPage::currentPage, utils->getStatusPage());
}

TEST_F(LoopTest, ActionGapBlankingAndTheWakingPress) {
    start();
    utils->handleAction("Test", now);
    utils->handleAction("Test", now + 50 * MS); // within 70 ms: dropped, and the window stays where it was
    // 80 ms after the accepted press but 30 ms after the dropped one: had the dropped press moved
    // the window, this one would be lost too and the count would stay at 1.
    utils->handleAction("Test", now + 80 * MS);
    EXPECT_EQ(commandsSent(2), 2u);

    // Inactivity counts from the last accepted action. The limit is strict: exactly 3 minutes
    // leaves the display on, one microsecond more blanks it.
    int64_t last = now + 80 * MS;
    utils->checkInactivity(last + 3 * MINUTE);
    EXPECT_EQ(utils->getBlock().displayActive(), 1);
    recorder.writes.clear();
    utils->checkInactivity(last + 3 * MINUTE + 1);
    EXPECT_EQ(utils->getBlock().displayActive(), 0);
    EXPECT_TRUE(panelDark());
    EXPECT_EQ(OLEDPage::currentPage, utils->getStatusPage());

    int64_t wake = last + 4 * MINUTE;
    utils->handleAction("Test", wake);
    EXPECT_EQ(commandsSent(2), 2u) << "the first press only lights the display";
    EXPECT_EQ(utils->getBlock().displayActive(), 1);
    // 100 ms after the waking press is past the 70 ms gap, so this one is carried out and becomes
    // the third command.
    utils->handleAction("Test", wake + 100 * MS);
    EXPECT_EQ(commandsSent(3), 3u);
}

TEST_F(LoopTest, HandOverReleasesAndTakesBackTheBus) {
    // Names TF-3 as the pin that is high while the program holds the bus and low while it is lent.
    // It has to be written before start().
    PutFile(getQLXMediaDir("/tmp/cape-info.json"), R"({"controls":{"I2CEnable":"TF-3"}})");
    start();
    const PinCapabilities& control = PinCapabilities::getPinByName("TF-3");
    EXPECT_TRUE(control.getValue());
    // A second block opened under the name set in SetUp() plays the daemon: what it writes is seen
    // by the one inside utils.
    DisplayHandOverBlock daemonSide;
    daemonSide.setReleaseRequest(1);
    recorder.writes.clear();
    utils->handOver();
    EXPECT_EQ(daemonSide.displayActive(), 0);
    EXPECT_TRUE(OLEDPage::oledForcedOff);
    EXPECT_FALSE(control.getValue());
    EXPECT_TRUE(panelDark());

    recorder.writes.clear();
    // The presses are 100 ms apart, so the 70 ms gap cannot be what drops Down and Enter.
    utils->handleAction("Down", now);
    utils->handleAction("Enter", now + 100 * MS);
    utils->handleAction("Test", now + 200 * MS);
    EXPECT_EQ(commandsSent(1), 1u) << "only Test passes while the bus is lent";
    utils->pageIteration(now + 300 * MS);
    // Counted from the Test press at 200 ms, this is the first microsecond at which blanking would
    // be due.
    utils->checkInactivity(now + 200 * MS + 3 * MINUTE + 1);
    EXPECT_TRUE(recorder.writes.empty()) << "nothing is sent on a lent bus, not even the inactivity blanking";

    daemonSide.setReleaseRequest(0);
    utils->handOver();
    EXPECT_EQ(daemonSide.displayActive(), 1);
    EXPECT_FALSE(OLEDPage::oledForcedOff);
    EXPECT_TRUE(control.getValue());
    EXPECT_EQ(OLEDPage::currentPage, utils->getStatusPage());
}

TEST_F(LoopTest, PolledButtonFiresOnAChangeOnly) {
    // Two of the four entries become inputs, TF-1 and CHIP12: TF-2 is disabled and the command of
    // TF-4 is not OLED Navigation.
    PutFile(getQLXMediaDir("/config/gpio.json"), R"([
        {"pin":"TF-1","enabled":true,"mode":"gpio",
         "rising":{"command":"OLED Navigation","args":["Up"]},
         "falling":{"command":"OLED Navigation","args":["Down"]}},
        {"pin":"TF-2","enabled":false,"rising":{"command":"OLED Navigation","args":["Back"]}},
        {"pin":"TF-4","enabled":true,"falling":{"command":"Other","args":["Enter"]}},
        {"pin":"CHIP12","enabled":true,"falling":{"command":"OLED Navigation","args":["Enter"]}}])");
    // The pin's level is whether this file exists. Removing it before start() makes low the
    // resting level, so creating it later is a rising edge.
    RemoveRootFile("/tmp/GPIO-TF-1");
    start();
    ASSERT_EQ(utils->getInputs().size(), 2u);
    const auto* input = utils->getInputs()[0];
    ASSERT_EQ(input->actions.size(), 2u);
    EXPECT_EQ(input->actions[0]->name, "Up");
    EXPECT_EQ(input->actions[0]->minValue, 1);
    EXPECT_EQ(input->actions[1]->name, "Down");
    EXPECT_EQ(input->fd, -1);
    EXPECT_EQ(utils->getInputs()[1]->chip, 12) << "chips numbered past ten";
    EXPECT_EQ(utils->getInputFlags(), 0x0B);
    EXPECT_FALSE(OLEDPage::has4DirectionControls);

    for (int turn = 0; turn < 3; turn++)
        EXPECT_TRUE(utils->waitForActions().empty()) << "an untouched button never fires";
    PutRootFile("/tmp/GPIO-TF-1", "");
    EXPECT_EQ(utils->waitForActions(), (std::vector<std::string>{"Up"}));
    EXPECT_EQ(utils->waitForActions(), (std::vector<std::string>{"Up"})) << "held: repeats after 100 ms";
    RemoveRootFile("/tmp/GPIO-TF-1");
    // Takes up the release without checking what it yields. The next call must be empty, since a
    // button at rest does not repeat.
    utils->waitForActions();
    EXPECT_TRUE(utils->waitForActions().empty());
}

TEST_F(LoopTest, CapeInputs) {
    PutRootFile("/sys/bus/iio/devices/iio:device0/in_voltage2_raw", "950\n");
    // Five entries give three inputs: AIN2, TF-6 and TF-7, at indexes 0 to 2. AIN5 has no
    // in_voltage5_raw file, and the second AIN2 repeats a pin.
    PutFile(getQLXMediaDir("/tmp/cape-inputs.json"), R"({"inputs":[
        {"pin":"AIN2","mode":"ain","input":2,"actions":[
            {"action":"Up","minValue":0,"maxValue":100},{"action":"Down","minValue":900,"maxValue":1023}]},
        {"pin":"AIN5","mode":"ain","input":5,"actions":[{"action":"Back","minValue":0,"maxValue":10}]},
        {"pin":"AIN2","mode":"ain","input":2,"actions":[]},
        {"pin":"TF-6","mode":"gpio_pu","edge":"falling","type":"Enter"},
        {"pin":"TF-7","mode":"gpio","type":"gpiod","chip":"no-such-chip","actions":[{"line":0,"action":"Test"}]}]})");
    start();
    const auto& inputs = utils->getInputs();
    ASSERT_EQ(inputs.size(), 3u) << "missing sysfs file dropped, repeated pin skipped";
    // An entry without an action list gets one action named by its type, and the falling edge
    // makes it match the value 0.
    EXPECT_EQ(inputs[1]->actions[0]->name, "Enter");
    EXPECT_EQ(inputs[1]->actions[0]->maxValue, 0);
    EXPECT_TRUE(inputs[2]->actions.empty()) << "an unknown expander chip keeps the input without actions";

    // The reading 950 lies within 900 to 1023, the range of Down.
    EXPECT_EQ(utils->waitForActions(), (std::vector<std::string>{"Down"}));
    EXPECT_TRUE(utils->waitForActions().empty()) << "analog actions repeat after 250 ms";
    PutRootFile("/sys/bus/iio/devices/iio:device0/in_voltage2_raw", "500\n");
    // Outlasts the 250 ms repeat interval, so the empty result comes from 500 lying in neither
    // range and not from the interval.
    usleep(300 * 1000);
    EXPECT_TRUE(utils->waitForActions().empty());
}

TEST(InputAction, RepeatIntervalAndRange) {
    QLXOLEDUtils::InputAction::Action action("Up", 0, 100, 250000);
    EXPECT_FALSE(action.checkAction(101, 1000000));
    // The refused value just before, at the same time, did not start the interval. This match
    // does: 1000000 + 250000 = 1250000 is still too early and 1250001 fires.
    EXPECT_TRUE(action.checkAction(50, 1000000));
    EXPECT_FALSE(action.checkAction(50, 1250000)) << "equal means not yet";
    EXPECT_TRUE(action.checkAction(50, 1250001));
}

} // namespace
