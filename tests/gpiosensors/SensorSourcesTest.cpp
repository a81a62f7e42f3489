/*
 * Runs the sensor sources against a recorded I2C bus and a board file tree under a test root, and
 * checks the channel values they give. The I2C converters are checked by the bytes they send and
 * the samples they average, the IIO source by its raw files and its scan buffer, and the
 * multiplexer by the pins it sets to choose a group of channels. Values are read after an update
 * or a buffer callback, which is what fetches new samples.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "BackgroundProcess.h"
#include "BoardWorld.h"
#include "SensorSources.h"
#include "Sensors.h"
#include "Warnings.h"
#include "common.h"

namespace {

class Sources : public ::testing::Test {
protected:
    void SetUp() override { boardWorld(); }
    void TearDown() override {
        RemoveRootTree("/sys/bus");
        RemoveRootTree("/dev");
    }
    static Json::Value json(const std::string& text) {
        Json::Value v;
        Json::Reader().parse(text, v);
        return v;
    }
    static std::string rootFile(const std::string& boardPath) { return ReadWholeFile(RootPath(boardPath)); }

    // Before the sources, which close their devices through it.
    I2CTable bus;
    Sensors sensors;
};

// The word the chip's two bytes (high byte first) arrive as.
int wire(int value) {
    // Word reads put the first byte received in the low half, so the bytes are swapped: 500 is
    // 0x01F4 and arrives as 0xF401.
    return ((value & 0xFF) << 8) | (value >> 8);
}

bool hasWarning(const std::string& part) {
    for (const std::string& w : WarningHolder::GetWarnings()) {
        if (w.find(part) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

TEST_F(Sources, ADS7828CommandBytes) {
    const uint8_t withRef[] = {0x8C, 0xCC, 0x9C, 0xDC, 0xAC, 0xEC, 0xBC, 0xFC};
    const uint8_t without[] = {0x84, 0xC4, 0x94, 0xD4, 0xA4, 0xE4, 0xB4, 0xF4};
    for (int c = 0; c < 8; c++) {
        EXPECT_EQ(ADS7828Sensor::CommandByte(c, true), withRef[c]);
        EXPECT_EQ(ADS7828Sensor::CommandByte(c, false), without[c]);
    }
}

TEST_F(Sources, ADS7828AveragesTheLastTenMilliseconds) {
    for (int c = 0; c < 8; c++)
        bus.answers[ADS7828Sensor::CommandByte(c, true)] = wire(100 + c);
    ADS7828Sensor adc(json(R"({"type": "ads7828", "i2cBus": 2, "i2cAddress": "4b", "internalRefVoltage": true})"),
                      0x4b);
    ASSERT_EQ(bus.ops, std::vector<std::string>{"open /dev/i2c-2 0x4b"});
    adc.update(false, 1000);
    // With nothing held yet, an update that is not forced still makes three rounds over the eight
    // channels: 1 open + 3 * 8 reads. A round covers all channels before the next begins, so
    // operation 8 is channel 7's.
    EXPECT_EQ(bus.ops.size(), 1u + 3 * 8);
    EXPECT_EQ(bus.ops[1], "rw 8c");
    EXPECT_EQ(bus.ops[8], "rw fc");
    EXPECT_EQ(adc.getValue(0), 100);
    EXPECT_EQ(adc.getValue(7), 107);

    // Within 10 ms the held samples count: one new one is taken.
    bus.answers[0x8C] = wire(500);
    adc.update(false, 1005);
    EXPECT_EQ(bus.ops.size(), 1u + 4 * 8);
    EXPECT_EQ(adc.getValue(0), (100 * 3 + 500) / 4);
    // Forced: three fresh samples.
    adc.update(true, 1006);
    EXPECT_EQ(bus.ops.size(), 1u + 7 * 8);
    EXPECT_EQ(adc.getValue(0), 500);
    // Later than 10 ms: the old ones are gone.
    bus.answers[0x8C] = wire(200);
    adc.update(false, 1100);
    EXPECT_EQ(adc.getValue(0), 200);
    EXPECT_EQ(adc.getValue(8), 0);
    EXPECT_EQ(adc.getValue(-1), 0);
}

TEST_F(Sources, ADS7830ReadsBytesWithoutReference) {
    // A reading here is one byte, so it needs no swapping. The entry has no id, so the source is
    // found under its type, and no bus number, so bus 0 is opened; the address 72 is 0x48.
    bus.answers[0x94] = 77;
    sensors.addSensorSources(json(R"([{"type": "ads7830", "i2cAddress": 72}])"));
    SensorSource* adc = sensors.getSensorSource("ads7830");
    ASSERT_NE(adc, nullptr);
    adc->update(true);
    EXPECT_EQ(bus.ops[0], "open /dev/i2c-0 0x48");
    EXPECT_EQ(bus.ops[1], "rb 84");
    EXPECT_EQ(adc->getValue(2), 77);
}

TEST_F(Sources, BadSourcesAreSkippedWithAWarning) {
    // Each bad entry fails for its own reason: a1's address is no number, a2's is too large, m1
    // has no channels though its source is there, m2 names a missing source and u an unknown type.
    sensors.addSensorSources(json(R"([{"type": "ads7828", "id": "a1", "i2cAddress": "zz"},
                                      {"type": "ads7828", "id": "a2", "i2cAddress": "0x1ff"},
                                      {"type": "iio", "id": "base", "useBuffers": false},
                                      {"type": "mux", "id": "m1", "source": "base", "channels": 0},
                                      {"type": "mux", "id": "m2", "source": "nowhere", "channels": 4},
                                      {"type": "unknown", "id": "u"}])"));
    for (const char* id : {"a1", "a2", "m1", "m2", "u"})
        EXPECT_EQ(sensors.getSensorSource(id), nullptr) << id;
    EXPECT_TRUE(hasWarning("invalid \"i2cAddress\""));
    EXPECT_TRUE(hasWarning("\"channels\" must be at least 1"));
    EXPECT_TRUE(hasWarning("unknown \"source\""));
}

TEST_F(Sources, IIORawReadingsAveragedAndRounded) {
    WriteRootFile("/sys/bus/iio/devices/iio:device0/in_voltage1_raw", "");
    std::string fifo = RootPath("/sys/bus/iio/devices/iio:device0/in_voltage0_raw");
    // A named pipe lets successive reads of one path give different readings, which a plain file
    // would not. The readings 100, 101 and 101 average 100.67, so 101 shows rounding where cutting
    // off would give 100.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    IIOSensorSource iio(json(R"({"type": "iio", "useBuffers": false})"));
    EXPECT_EQ(iio.channelCount(), 2u);
    // Each reading is written on its own, well apart, so each read of the file takes one.
    BackgroundProcess writer({"python3", "-c",
                              "import os,time\nf=os.open('" + fifo +
                                  "',os.O_WRONLY)\nfor v in (b'100\\n',b'101\\n',"
                                  "b'101\\n'):\n os.write(f,v); time.sleep(0.4)\ntime.sleep(5)"});
    iio.enable(0);
    iio.update(false);
    EXPECT_EQ(iio.getValue(0), 101);
    EXPECT_EQ(iio.getValue(1), 0);
    EXPECT_EQ(iio.getValue(2), 0);
}

TEST_F(Sources, IIOBufferedScansDropTheExtremes) {
    std::string dev = "/sys/bus/iio/devices/iio:device2";
    WriteRootFile(dev + "/in_voltage0_raw", "0");
    WriteRootFile(dev + "/in_voltage1_raw", "0");
    WriteRootFile(dev + "/buffer/enable", "");
    WriteRootFile(dev + "/buffer/length", "");
    WriteRootFile(dev + "/scan_elements/in_voltage0_en", "0\n");
    WriteRootFile(dev + "/scan_elements/in_voltage1_en", "0\n");
    std::filesystem::create_directories(RootPath("/dev"));
    std::string fifo = RootPath("/dev/iio:device2");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FdCallbackMap callbacks;
    {
        // The inner scope ends the source's life before the last check, which expects its
        // destruction to switch the buffer off.
        IIOSensorSource iio(json(R"({"type": "iio", "devId": 2})"));
        ASSERT_TRUE(iio.usesBuffers());
        iio.enable(0);
        EXPECT_EQ(rootFile(dev + "/scan_elements/in_voltage0_en"), "1\n");
        iio.Init(callbacks);
        EXPECT_EQ(rootFile(dev + "/buffer/length"), "8\n");
        EXPECT_EQ(rootFile(dev + "/buffer/enable"), "1\n");
        ASSERT_EQ(callbacks.size(), 1u);
        // Packs the numbers as little-endian 16-bit samples, then calls the registered callback as
        // the main loop would. The source must already hold the pipe open, or the writer would
        // wait for a reader.
        auto feed = [&](const std::string& samples) {
            RunCapture("python3 -c \"import struct; open('" + fifo + "', 'wb').write(struct.pack('<" + samples +
                       "))\"");
            callbacks.begin()->second(callbacks.begin()->first);
        };
        // The lowest and highest, 0 and 50, are dropped: (10 + 12 + 11) / 3 = 11.
        feed("5H', 10, 50, 12, 11, 0");
        EXPECT_EQ(iio.getValue(0), 11);
        feed("2H', 10, 13");
        EXPECT_EQ(iio.getValue(0), 11);
        // Nothing waiting: the reading stays.
        iio.update(false);
        EXPECT_EQ(iio.getValue(0), 11);
        EXPECT_EQ(iio.getValue(1), 0);
    }
    EXPECT_EQ(rootFile(dev + "/buffer/enable"), "0\n");
}

namespace {

class Multiplexer : public Sources {
protected:
    void SetUp() override {
        Sources::SetUp();
        for (int c = 0; c < 4; c++)
            setReading(c, 10 + c);
        sensors.addSensorSources(json(R"([{"type": "iio", "id": "adc", "devId": 3, "useBuffers": false},
            {"type": "mux", "id": "mux", "source": "adc", "channels": 4, "muxCount": 2,
             "muxPins": ["TF-10", "TF-11", "NOPE"]}])"));
        mux = dynamic_cast<MuxSensorSource*>(sensors.getSensorSource("mux"));
        ASSERT_NE(mux, nullptr);
        // Two groups of four channels are numbered through: 0 is channel 0 of group 0, and 5 is
        // channel 5 - 4 = 1 of group 1.
        mux->enable(0);
        mux->enable(5);
    }
    static void setReading(int channel, int value) {
        WriteRootFile("/sys/bus/iio/devices/iio:device3/in_voltage" + std::to_string(channel) + "_raw",
                      std::to_string(value) + "\n");
    }
    void updates(int n) {
        for (int i = 0; i < n; i++)
            sensors.updateSensorSources(false);
    }

    MuxSensorSource* mux = nullptr;
};

} // namespace

TEST_F(Multiplexer, ChannelsFollowTheirGroup) {
    EXPECT_FALSE(PinLevel("TF-10"));
    updates(1);
    EXPECT_EQ(mux->getValue(0), 10);
    EXPECT_EQ(mux->getValue(5), 0);
    updates(3);
    EXPECT_EQ(mux->currentGroup(), 1);
    // The group number is put on the pins in binary, lowest bit on TF-10, so group 1 sets TF-10
    // and leaves TF-11 low.
    EXPECT_TRUE(PinLevel("TF-10"));
    EXPECT_FALSE(PinLevel("TF-11"));
    setReading(0, 99);
    setReading(1, 21);
    updates(1);
    // With group 1 selected, input 1 feeds channel 5, while channel 0 keeps its last value and not
    // the 99 now on input 0.
    EXPECT_EQ(mux->getValue(5), 21);
    EXPECT_EQ(mux->getValue(0), 10);
    // Channels outside what was enabled read 0.
    EXPECT_EQ(mux->getValue(4), 0);
    EXPECT_EQ(mux->getValue(6), 0);
    EXPECT_EQ(mux->getValue(-3), 0);
}

TEST_F(Multiplexer, LockedGroupHoldsUntilReleased) {
    sensors.lockToGroup(0);
    updates(12);
    EXPECT_EQ(mux->currentGroup(), 0);
    EXPECT_FALSE(PinLevel("TF-10"));
    sensors.lockToGroup(-1);
    // Releasing the lock moves on at once, without an update. Group 5 does not exist, so locking
    // to it leaves group 1 selected.
    EXPECT_EQ(mux->currentGroup(), 1);
    EXPECT_TRUE(PinLevel("TF-10"));
    sensors.lockToGroup(5);
    EXPECT_EQ(mux->currentGroup(), 1);
}

TEST_F(Sources, MultiplexerOverTheDefaultIIOSource) {
    // No iio source is listed, so naming it as the multiplexer's source has to bring one into
    // being.
    sensors.addSensorSources(json(R"([{"type": "mux", "source": "iio", "channels": 2, "muxCount": 2}])"));
    ASSERT_NE(sensors.getSensorSource("mux"), nullptr);
    EXPECT_NE(sensors.getSensorSource("iio"), nullptr);
    // A channel number past the groups is ignored and reads 0.
    sensors.getSensorSource("mux")->enable(1000000000);
    EXPECT_EQ(sensors.getSensorSource("mux")->getValue(1000000000), 0);
}
