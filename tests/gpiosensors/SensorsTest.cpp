/*
 * Checks how sensors are found, configured, read and reported, using made-up /sys files under a
 * test root instead of real hardware. A typical test writes such files, lets Sensors detect them
 * or hands it a JSON configuration, and then looks at the entries that report() gathers. The I2C
 * tests build an I2CSensor directly and also watch its outside effects: what lands in new_device,
 * which detection commands run and what is done on the bus. Files outlive a single test, so the
 * fixture removes its trees at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "BoardWorld.h"
#include "SensorKinds.h"
#include "Sensors.h"
#include "common.h"

namespace {

class SensorFiles : public ::testing::Test {
protected:
    void SetUp() override { boardWorld(); }
    void TearDown() override {
        for (const char* tree : {"/sys/class/thermal", "/sys/class/hwmon", "/sys/bus"})
            RemoveRootTree(tree);
    }
    Json::Value report() {
        Json::Value status(Json::objectValue);
        sensors.reportSensors(status);
        return status;
    }
    static Json::Value json(const std::string& text) {
        Json::Value v;
        Json::Reader().parse(text, v);
        return v;
    }

    // Constructed together with the fixture, so its constructor runs before SetUp calls
    // boardWorld().
    Sensors sensors;
};

// Returns a value fixed by the test, so that the formatting done by report() can be checked
// without any file.
class FixedSensor : public Sensor {
public:
    FixedSensor(const Json::Value& config, double v) : Sensor(config), value(v) {}
    double getValue() override { return value; }
    double value;
};

} // namespace

TEST_F(SensorFiles, ThermalZonesInZoneOrder) {
    // The expected labels are the part before the first - or _, in upper case: "soc_thermal_zone"
    // becomes "SOC: ". Readings are in thousandths of a degree, so 45277 is 45.277 and is shown
    // with one decimal as 45.3.
    const char* types[] = {"cpu-thermal\n", "gpu_thermal\n", "soc_thermal_zone\n"};
    for (int zone = 0; zone < 3; zone++) {
        std::string base = "/sys/class/thermal/thermal_zone" + std::to_string(zone);
        WriteRootFile(base + "/temp", zone == 0 ? "45277\n" : "50000\n");
        WriteRootFile(base + "/type", types[zone]);
    }
    WriteRootFile("/sys/class/thermal/thermal_zone3/type", "skipped-no-temp\n");
    sensors.DetectHWSensors();
    Json::Value list = report()["sensors"];
    ASSERT_EQ(list.size(), 3u);
    const char* labels[] = {"CPU: ", "GPU: ", "SOC: "};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(list[i]["label"].asString(), labels[i]);
        EXPECT_EQ(list[i]["valueType"].asString(), "Temperature");
    }
    EXPECT_DOUBLE_EQ(list[0]["value"].asDouble(), 45.277);
    EXPECT_EQ(list[0]["formatted"].asString(), "45.3");
}

TEST_F(SensorFiles, ThermalZoneWithoutTypeIsCPUAndUnreadableReadsZero) {
    WriteRootFile("/sys/class/thermal/thermal_zone0/temp", "1000");
    chmod(RootPath("/sys/class/thermal/thermal_zone0/temp").c_str(), 0);
    sensors.DetectHWSensors();
    Json::Value entry = report()["sensors"][0];
    EXPECT_EQ(entry["label"].asString(), "CPU: ");
    // Root may read the file anyway; either way nothing fails.
    if (geteuid() != 0) {
        EXPECT_EQ(entry["value"].asDouble(), 0.0);
    }
}

TEST_F(SensorFiles, NoSensorsNoMember) {
    EXPECT_FALSE(report().isMember("sensors"));
}

TEST_F(SensorFiles, FormattingByPrecision) {
    struct Case {
        const char* config;
        const char* formatted;
    };
    // Without a precision one decimal is shown, and a negative precision acts like 0, so -4 gives
    // "3". The reported value keeps its full digits whatever the formatting.
    for (Case c : {Case{R"({"precision": 2, "prefix": "<", "postfix": " V"})", "<3.14 V"},
                   Case{R"({"precision": 0})", "3"}, Case{R"({})", "3.1"}, Case{R"({"precision": -4})", "3"}}) {
        FixedSensor sensor(json(c.config), 3.14159);
        Json::Value list(Json::arrayValue);
        sensor.report(list);
        EXPECT_EQ(list[0]["formatted"].asString(), c.formatted) << c.config;
        EXPECT_DOUBLE_EQ(list[0]["value"].asDouble(), 3.14159);
    }
}

TEST_F(SensorFiles, AnalogInputScaledOntoItsRange) {
    WriteRootFile("/sys/bus/iio/devices/iio:device0/in_voltage3_raw", "4095\n");
    // The expected 100.975341796875 is 4095 / 4096 * 101, which fits a default range of 0 to 100
    // counted with both ends. An address that is not a plain number keeps its entry but reads 0,
    // while an unknown type adds no entry.
    sensors.addSensors(json(R"([{"type": "ain", "address": "3"}, {"type": "ain", "address": "../../x"},
                                {"type": "bogus"}])"));
    Json::Value list = report()["sensors"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_DOUBLE_EQ(list[0]["value"].asDouble(), 100.975341796875);
    EXPECT_EQ(list[1]["value"].asDouble(), 0.0);
}

TEST_F(SensorFiles, SourceSensorScaleOffsetAndRange) {
    WriteRootFile("/sys/bus/iio/devices/iio:device1/in_voltage0_raw", "300\n");
    sensors.addSensorSources(json(R"([{"type": "iio", "id": "adc", "devId": 1, "useBuffers": false}])"));
    // The results fit (300 - 100) * 0.5 = 100 for the first sensor. The range 0 to 9 has ten
    // steps, and 100 * 10 = 1000, so the result is not held down to max. A sensor naming an
    // unknown source is still listed and reads 0.
    sensors.addSensors(json(R"([{"type": "sensor", "sensor": "adc", "scale": 0.5, "offset": 100},
                                {"type": "sensor", "sensor": "adc", "scale": 0.5, "offset": 100, "min": 0, "max": 9},
                                {"type": "sensor", "sensor": "elsewhere"}])"));
    Json::Value list = report()["sensors"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["value"].asDouble(), 100.0);
    EXPECT_EQ(list[1]["value"].asDouble(), 1000.0);
    EXPECT_EQ(list[2]["value"].asDouble(), 0.0);
}

TEST_F(SensorFiles, DefaultIIOSourceMadeOnFirstUse) {
    SensorSource* made = sensors.getSensorSource("iio");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getID(), "iio");
    EXPECT_EQ(sensors.getSensorSource("iio"), made);
    EXPECT_EQ(sensors.getSensorSource("adc"), nullptr);
}

namespace {

const char* HWMON_SENSOR =
    R"({"type": "i2c", "address": "0x48", "driver": "lm75", "path": "/sys/class/hwmon/hwmon0/temp1_input",
        "multiplier": 0.001})";

// Gives "(none)" both when the file is absent and when a test's preset text is still in it, so
// either way no device was declared.
std::string newDevice() {
    std::string path = RootPath("/sys/bus/i2c/devices/i2c-1/new_device");
    return FileExists(path) ? ReadWholeFile(path) : "(none)";
}

} // namespace

TEST_F(SensorFiles, I2CDeviceDeclaredWhenItAnswers) {
    struct Case {
        const char* answer;
        const char* declared;
    };
    for (Case c :
         {Case{"40: -- -- -- -- -- -- -- -- 48 \n", "(none)"}, Case{"40: 48\n", "lm75 0x48"}, Case{"", "(none)"}}) {
        SCOPED_TRACE(c.answer);
        WriteRootFile("/sys/bus/i2c/devices/i2c-1/new_device", "(none)");
        WriteRootFile("/sys/class/hwmon/hwmon3/temp1_input", "25000\n");
        SetI2CDetectAnswer(c.answer);
        I2CSensor sensor(json(HWMON_SENSOR));
        EXPECT_EQ(newDevice(), c.declared);
        EXPECT_EQ(I2CDetectRuns(), std::vector<std::string>{"-y -r 1 0x48 0x48"});
        // The kernel numbered the monitor hwmon3.
        EXPECT_EQ(sensor.valuePath(), "/sys/class/hwmon/hwmon3/temp1_input");
        // 25000 * 0.001 = 25.0 is expected in each round, also when nothing was declared: a value
        // file that exists is enough.
        EXPECT_DOUBLE_EQ(sensor.getValue(), 25.0);
        RemoveRootTree("/sys");
    }
}

TEST_F(SensorFiles, I2CTextsThatWouldDeclareSomethingElseDeclareNothing) {
    SetI2CDetectAnswer("40: 48\n");
    // The first address carries a shell command, and the second driver text would put another
    // address on the new_device line. 0x02 and 0x78 lie just outside 0x03 to 0x77, the range
    // i2cdetect scans by default.
    for (const char* config : {R"({"type": "i2c", "address": "0x48; reboot", "driver": "lm75", "path": "/x"})",
                               R"({"type": "i2c", "address": "0x48", "driver": "lm75 0x49", "path": "/x"})",
                               R"({"type": "i2c", "address": "0x02", "driver": "lm75", "path": "/x"})",
                               R"({"type": "i2c", "address": "0x78", "driver": "lm75", "path": "/x"})"}) {
        WriteRootFile("/sys/bus/i2c/devices/i2c-1/new_device", "(none)");
        I2CTable bus;
        I2CSensor sensor(json(config));
        EXPECT_EQ(newDevice(), "(none)") << config;
        EXPECT_TRUE(I2CDetectRuns().empty()) << config;
        EXPECT_TRUE(bus.ops.empty()) << config;
        EXPECT_EQ(sensor.getValue(), 0.0);
    }
}

TEST_F(SensorFiles, LM75ReadDirectlyWithoutAKernelDriver) {
    SetI2CDetectAnswer("40: 48\n");
    I2CTable bus;
    // The register word holds its first byte in the low half. 0x0019 swaps to 0x1900 = 6400, and
    // 6400 / 256 = 25; 0x80FF swaps to 0xFF80 = -128 as a signed number, and -128 / 256 = -0.5.
    bus.answers[0x00] = 0x0019; // bytes 19 00 as they arrive
    I2CSensor sensor(json(R"({"type": "i2c", "address": "0x48", "driver": "lm75", "path": "/sys/none/temp"})"));
    EXPECT_EQ(I2CDetectRuns().size(), 2u);
    EXPECT_DOUBLE_EQ(sensor.getValue(), 25.0);
    bus.answers[0x00] = 0x80FF; // ff 80: -0.5 degrees
    EXPECT_DOUBLE_EQ(sensor.getValue(), -0.5);
    bus.answers.clear();
    EXPECT_EQ(sensor.getValue(), 0.0);
    EXPECT_EQ(bus.ops.front(), "open /dev/i2c-1 0x48");
    EXPECT_EQ(bus.ops.back(), "rw 00");
}
