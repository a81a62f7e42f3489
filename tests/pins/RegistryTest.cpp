/*
 * Exercises the pin registry with pins whose level is the existence of a file: setting a pin high
 * creates the file, setting it low removes it. One PinWorld with 20 such pins, TF-1 to TF-20,
 * serves all the tests, and SetUp deletes the files so that each test starts with these pins low.
 * The last test drives the same pins through the command socket's text requests.
 */
#include <gtest/gtest.h>

#include "CommandSocket.h"
#include "PinWorld.h"
#include "common.h"
#include "pins/GPIODCapabilities.h"
#include "pins/TmpFilePinCapabilities.h"
#include "settings.h"

// The registry over file-backed pins: every pin file lives under a temporary root.
namespace {

class FilePins : public ::testing::Test {
protected:
    static PinWorld& world() {
        // Built on first use and kept until the program ends, since the registry is global and its
        // pins are shared by the tests.
        static PinWorld w("", FakeMCP23S17::Bus::NoPort, std::make_unique<TmpFilePinProvider>());
        return w;
    }
    void SetUp() override {
        world();
        // The world outlives a test, so a file left behind would make its pin start high in the
        // next one.
        for (const std::string& name : PinCapabilities::getPinNames())
            unlink(pinFile(name).c_str());
    }
    static std::string pinFile(const std::string& name) { return world().root.path() + "/tmp/GPIO-" + name; }
    static const PinCapabilities& pin(const std::string& name) { return PinCapabilities::getPinByName(name); }
};

bool hasGpioChips() {
    return FileExists("/dev/gpiochip0");
}

} // namespace

TEST_F(FilePins, LookupsByNameNumberAndUart) {
    const PinCapabilities& tf7 = pin("TF-7");
    ASSERT_NE(tf7.ptr(), nullptr);
    EXPECT_EQ(tf7.kernelGpio, 7u);
    EXPECT_EQ(&PinCapabilities::getPinByGPIO(7), &tf7);
    EXPECT_EQ(PinCapabilities::getPinByGPIO(20).name, "TF-20");
    // Numbers run from 1 to 20 and names are case-sensitive, so 0, 21, -7 and "tf-7" all miss. A
    // miss gives the file provider's own null pin, not the general one.
    for (const PinCapabilities* p :
         {&PinCapabilities::getPinByGPIO(0), &PinCapabilities::getPinByGPIO(21), &PinCapabilities::getPinByGPIO(-7),
          &pin("TF-21"), &pin("tf-7"), &PinCapabilities::getPinByUART("ttyS0-tx")}) {
        EXPECT_EQ(p, &NULL_TMPFILE_INSTANCE);
        EXPECT_EQ(p->ptr(), nullptr);
    }
}

TEST_F(FilePins, NamesInOrder) {
    if (hasGpioChips())
        GTEST_SKIP() << "this machine has GPIO chips";
    std::vector<std::string> names = PinCapabilities::getPinNames();
    ASSERT_EQ(names.size(), 20u);
    EXPECT_EQ(names.front(), "TF-1");
    // The order is numeric: sorted as text, TF-10 would come straight after TF-1.
    EXPECT_EQ(names[9], "TF-10");
    EXPECT_EQ(names.back(), "TF-20");
}

TEST_F(FilePins, LevelIsTheFile) {
    const PinCapabilities& tf7 = pin("TF-7");
    EXPECT_FALSE(tf7.getValue());
    tf7.setValue(true);
    EXPECT_TRUE(FileExists(pinFile("TF-7")));
    EXPECT_TRUE(tf7.getValue());
    tf7.setValue(true); // an existing file is left as it is
    EXPECT_TRUE(tf7.getValue());

    // The level is read from the file on each call and not cached, so changes from outside show at
    // once.
    unlink(pinFile("TF-7").c_str()); // another process clears it
    EXPECT_FALSE(tf7.getValue());
    WriteWholeFile(pinFile("TF-7"), "x"); // and sets it again
    EXPECT_TRUE(tf7.getValue());
    EXPECT_EQ(ReadWholeFile(pinFile("TF-7")), "x");

    tf7.setValue(false);
    EXPECT_FALSE(FileExists(pinFile("TF-7")));
}

TEST_F(FilePins, ConfigPinClearsWhateverTheMode) {
    const PinCapabilities& tf2 = pin("TF-2");
    for (const char* mode : {"gpio", "gpio_pu", "pwm", "uart"}) {
        // The pin is raised before each mode, so that a low level afterwards can only come from
        // configPin.
        tf2.setValue(true);
        EXPECT_EQ(tf2.configPin(mode, false), 0);
        EXPECT_FALSE(tf2.getValue()) << mode;
    }
}

TEST_F(FilePins, NullPinStillActsOnItsOwnFile) {
    const PinCapabilities& none = PinCapabilities::getPinByGPIO(21);
    none.setValue(true);
    EXPECT_TRUE(FileExists(pinFile("-none-")));
    EXPECT_TRUE(none.getValue());
    // SetUp deletes files only for registered names, and "-none-" is not among them, so this test
    // has to lower the pin itself.
    none.setValue(false);
    EXPECT_FALSE(none.getValue());
}

TEST_F(FilePins, ToJsonHasNoBiasSupport) {
    Json::Value j = pin("TF-3").toJSON();
    EXPECT_EQ(j["pin"].asString(), "TF-3");
    EXPECT_EQ(j["gpio"].asUInt(), 3u);
    EXPECT_FALSE(j["supportsPullUp"].asBool());
    EXPECT_FALSE(j["supportsPullDown"].asBool());
    EXPECT_FALSE(pin("TF-3").supportsGpiod());
}

TEST_F(FilePins, SetMultiPinValue) {
    std::vector<const PinCapabilities*> pins = {&pin("TF-4"), &pin("TF-5"), nullptr, &pin("TF-6")};
    // The value is one level for the whole list, not a bit mask: 3 raises TF-6 as well, although
    // it is the fourth entry. The null entry is skipped.
    PinCapabilities::SetMultiPinValue(pins, 3);
    EXPECT_TRUE(pin("TF-4").getValue() && pin("TF-5").getValue() && pin("TF-6").getValue());
    PinCapabilities::SetMultiPinValue(pins, 0);
    EXPECT_FALSE(pin("TF-4").getValue() || pin("TF-5").getValue() || pin("TF-6").getValue());
}

TEST_F(FilePins, NoChipsMeanNoGpiodPins) {
    if (hasGpioChips())
        GTEST_SKIP() << "this machine has GPIO chips";
    world();
    EXPECT_EQ(GPIODCapabilities::gpiodVersion, GPIODCapabilities::parseVersion(gpiod_version_string()));
    // 104 is the version at which the GPIOD tests expect no pull support, so the library in use
    // must be newer.
    EXPECT_GT(GPIODCapabilities::gpiodVersion, 104);
    EXPECT_EQ(GPIODCapabilities::PROCESS_NAME, "QLXTEST");
    for (const std::string& name : PinCapabilities::getPinNames())
        EXPECT_FALSE(PinCapabilities::getPinByName(name).isGPIOD()) << name;
}

// The local command socket drives pins by kernel GPIO number; its replies carry the mode first.
TEST_F(FilePins, CommandSocketConfiguresDrivesAndReadsPinsByNumber) {
    // The mode is read at run time because it opens each reply that is not empty.
    std::string m = std::to_string(getQLXmode());
    auto ask = [](const std::string& request) { return ProcessCommand(request.c_str(), request.size()); };
    struct Case {
        const char* request;
        std::string reply;
    };
    // The order matters, as a read returns what the write before it left: after Output,1 an Input
    // request ends in 1, after Output,0 in 0. The field after the mode is 1 for success and 0 for
    // refusal, and the request's arguments are echoed. Modes are case-sensitive, so "output" is
    // refused, and a request with too few arguments gets an empty reply.
    const Case cases[] = {
        {"SetupExtGPIO,5,Output", m + ",1,Configuring GPIO,5,Output,,,,,,,,,\n"},
        {"ExtGPIO,5,Output,1", m + ",1,Setting GPIO,5,Output,1,0,,,,,,,\n"},
        {"ExtGPIO,5,Input,0", m + ",1,Setting GPIO,5,Input,0,1,,,,,,,\n"},
        {"ExtGPIO,5,Output,0", m + ",1,Setting GPIO,5,Output,0,0,,,,,,,\n"},
        {"ExtGPIO,5,Input,0", m + ",1,Setting GPIO,5,Input,0,0,,,,,,,\n"},
        {"SetupExtGPIO,5,Input", m + ",1,Configuring GPIO,5,Input,,,,,,,,,\n"},
        {"SetupExtGPIO,5,SoftPWM", m + ",0,Configuring GPIO,5,SoftPWM,,,,,,,,,\n"},
        {"SetupExtGPIO,5,output", m + ",0,Configuring GPIO,5,output,,,,,,,,,\n"},
        {"ExtGPIO,5,bogus,1", m + ",0,Setting GPIO,5,bogus,1,,,,,,,,\n"},
        {"ExtGPIO,5,SoftPWM,2147483647", m + ",1,Setting GPIO,5,SoftPWM,2147483647,0,,,,,,,\n"},
        {"SetupExtGPIO,5", ""},
        {"ExtGPIO,5,Output", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask(c.request), c.reply) << c.request;
        // Checked inside the loop because a later request lowers the pin and removes the file.
        if (std::string(c.request) == "ExtGPIO,5,Output,1") {
            EXPECT_TRUE(FileExists(pinFile("TF-5")));
        }
    }
    EXPECT_FALSE(FileExists(pinFile("TF-5")));
}
