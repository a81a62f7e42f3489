/*
 * Checks pin setup where the Raspberry Pi register layer must stay out of use: on another board,
 * on a Pi whose registers cannot be mapped, and on Pi models the bcm2835 library does not know.
 * The first tests look at the shared board, the others build a PiGPIOPinProvider with a chosen
 * model. Those swap the SPI backend and reset the register recorder, and must put the backend back
 * for the tests that follow.
 */
#include <bcm2835_recorder.h>
#include <gtest/gtest.h>

#include "OtherBoard.h"
#include "TestSupport.h"
#include "common.h"
#include "pins/PiGPIOPinCapabilities.h"

namespace {

bool hasGpioChips() {
    return FileExists("/dev/gpiochip0");
}

} // namespace

TEST(OtherBoard, RegisterLayerNeverMapped) {
    board();
    EXPECT_EQ(bcm2835rec::initCalls(), 0);
    // GPIO 17 gives the null pin here, so configuring it must write no register.
    PinCapabilities::getPinByGPIO(17).configPin("gpio", true);
    EXPECT_TRUE(bcm2835rec::writes().empty());
}

TEST(OtherBoard, SilentExpanderProbedThenDropped) {
    using Frame = FakeMCP23S17::Frame;
    // The first byte is 0x40 for a write and 0x41 for a read. Near the end the probe writes 1 to
    // register 0x12 and reads it back, then does the same with 0; with no chip answering, the 1
    // does not come back and the port is closed.
    std::vector<Frame> expected = {
        {0x40, 0x0A, 0x28}, {0x40, 0x0B, 0x28}, {0x41, 0x14, 0x00}, {0x41, 0x15, 0x00}, {0x41, 0x00, 0x00},
        {0x40, 0x00, 0x00}, {0x41, 0x0C, 0x00}, {0x40, 0x0C, 0x00}, {0x41, 0x12, 0x00}, {0x40, 0x12, 0x01},
        {0x41, 0x12, 0x00}, {0x40, 0x12, 0x00}, {0x41, 0x12, 0x00},
    };
    EXPECT_EQ(board().initFrames, expected);
    EXPECT_EQ(board().world.expander.closes, 1);
}

TEST(OtherBoard, EveryLookupEndsInTheNullPin) {
    board();
    for (const PinCapabilities* p :
         {&PinCapabilities::getPinByName("P1-11"), &PinCapabilities::getPinByName("MCP23x17-3"),
          &PinCapabilities::getPinByName("PiFace-1"), &PinCapabilities::getPinByGPIO(203),
          &PinCapabilities::getPinByGPIO(216), &PinCapabilities::getPinByUART("ttyS0-tx")}) {
        EXPECT_EQ(p->ptr(), nullptr);
        EXPECT_EQ(p->name, "-none-");
        EXPECT_TRUE(p->toJSON().isNull());
    }
    // Only the list of names depends on the machine's own GPIO chips, so the lookups above run
    // before the skip.
    if (hasGpioChips())
        GTEST_SKIP() << "this machine has GPIO chips";
    EXPECT_TRUE(PinCapabilities::getPinNames().empty());
}

// A board that claims to be a Pi but whose registers cannot be mapped has no header pins either.
TEST(OtherBoard, FailedRegisterMappingLeavesNoHeaderPins) {
    board();
    // The provider probes for a PiFace again: on a port of its own, so the board's expander keeps its record.
    FakeMCP23S17 noPort(FakeMCP23S17::Bus::NoPort);
    SPIUtils::SetBackend(&noPort);
    // false makes the mapping fail. The model is a supported one, so the library is tried once,
    // and the missing pins come from that failure and not from the model check.
    bcm2835rec::reset(false);
    PiGPIOPinProvider provider([] { return std::string("Raspberry Pi 4 Model B Rev 1.4"); });
    provider.Init();
    EXPECT_EQ(bcm2835rec::initCalls(), 1);
    EXPECT_EQ(provider.getPinByName("P1-11").ptr(), nullptr);
    EXPECT_EQ(provider.getPinByGPIO(17).ptr(), nullptr);
    bcm2835rec::reset(true);
    // noPort ends with this test, so the backend must stop pointing to it before then.
    SPIUtils::SetBackend(&board().world.expander);
}

TEST(RaspberryPiModel, ModelsThePeripheralLibraryKnows) {
    struct Case {
        const char* model;
        bool pi;
        bool library;
    };
    // Being a Pi and being supported are separate answers: the Pi 5 family, the 500 and a Pi 6 are
    // Pis without library support. Similar names must not be confused, such as 400 with 500 or
    // Compute Module 4 with 5, and the revision may be absent.
    for (Case c :
         {Case{"Raspberry Pi Model B Rev 2", true, true}, Case{"Raspberry Pi Model B Plus Rev 1.2", true, true},
          Case{"Raspberry Pi Zero W Rev 1.1", true, true}, Case{"Raspberry Pi 2 Model B Rev 1.1", true, true},
          Case{"Raspberry Pi 3 Model B Plus Rev 1.3", true, true},
          Case{"Raspberry Pi Compute Module 3 Plus Rev 1.0", true, true},
          Case{"Raspberry Pi Zero 2 W Rev 1.0", true, true}, Case{"Raspberry Pi 4 Model B Rev 1.4", true, true},
          Case{"Raspberry Pi 400 Rev 1.0", true, true}, Case{"Raspberry Pi Compute Module 4 Rev 1.0", true, true},
          Case{"Raspberry Pi 4 Model B", true, true}, Case{"Raspberry Pi 5 Model B Rev 1.0", true, false},
          Case{"Raspberry Pi Compute Module 5 Rev 1.0", true, false},
          Case{"Raspberry Pi Compute Module 5 Lite Rev 1.0", true, false},
          Case{"Raspberry Pi 500 Rev 1.0", true, false}, Case{"Raspberry Pi 6 Model B Rev 1.0", true, false},
          Case{"Acme SoM X7 Board", false, false}, Case{"", false, false}}) {
        EXPECT_EQ(RaspberryPiModel::IsRaspberryPi(c.model), c.pi) << c.model;
        EXPECT_EQ(RaspberryPiModel::Bcm2835LibrarySupports(c.model), c.library) << c.model;
    }
}

// On a Pi the library does not know, it would map the registers at an address that is ordinary memory there.
TEST(OtherBoard, NewerPiModelsNeverInitialiseThePeripheralLibrary) {
    board();
    FakeMCP23S17 noPort(FakeMCP23S17::Bus::NoPort);
    SPIUtils::SetBackend(&noPort);
    for (const char* model :
         {"Raspberry Pi 5 Model B Rev 1.0", "Raspberry Pi Compute Module 5 Rev 1.0", "Raspberry Pi 500 Rev 1.0"}) {
        // With true the mapping would succeed, so a count of 0 shows that the model alone kept the
        // library from being called.
        bcm2835rec::reset(true);
        LogCapture log;
        PiGPIOPinProvider provider([model] { return std::string(model); });
        provider.Init();
        EXPECT_EQ(bcm2835rec::initCalls(), 0) << model;
        EXPECT_EQ(provider.getPinByName("P1-11").ptr(), nullptr) << model;
        EXPECT_EQ(provider.getPinByGPIO(17).ptr(), nullptr) << model;
        EXPECT_TRUE(contains(log.Text(), std::string("Raspberry Pi header pins unavailable: libbcm2835 does not "
                                                     "support the ") +
                                             model + "; its pins are the lines of the kernel's GPIO character devices"))
            << log.Text();
    }
    SPIUtils::SetBackend(&board().world.expander);
}
