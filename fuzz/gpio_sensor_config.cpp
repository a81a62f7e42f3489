// Arbitrary JSON as the configuration of the board's inputs and sensors: "sensorSources" and "sensors" as the
// cape and user sensor files give them, "ports" as the pixel outputs register them with the output monitor, and
// "gpio" written as "gpio.json". Pins are file-backed, I2C devices answer from a stand-in, "i2cdetect" is a script
// that reports a device, and /dev holds only harmless devices.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "FuzzDevices.h"
#include "FuzzI2C.h"
#include "FuzzInstall.h"
#include "FuzzJson.h"
#include "GPIOManager.h"
#include "I2CUtils.h"
#include "OutputMonitor.h"
#include "SensorKinds.h"
#include "Sensors.h"
#include "Warnings.h"
#include "common.h"
#include "jsonutils.h"
#include "pins/TmpFilePinCapabilities.h"

namespace {

AnyI2CDevice i2c;
TmpFilePinProvider pins;

void runSensors(const Json::Value& config) {
    Sensors sensors;
    sensors.addSensorSources(config["sensorSources"]);
    sensors.addSensors(config["sensors"]);
    FdCallbackMap callbacks;
    sensors.Init(callbacks);
    for (auto& [fd, handler] : callbacks)
        handler(fd);
    sensors.lockToGroup(config["group"].isInt() ? config["group"].asInt() : 1);
    Json::Value status;
    sensors.reportSensors(status);
    sensors.lockToGroup(-1);
    sensors.updateSensorSources(true);

    GPIOManager gpio;
    OutputMonitor monitor(gpio, sensors);
    const Json::Value& ports = config["ports"];
    if (ports.isArray()) {
        for (Json::ArrayIndex i = 0; i < ports.size(); i++)
            monitor.AddPortConfiguration("Port #" + std::to_string(i + 1), ports[i], i % 2 == 0);
    }
    monitor.EnableOutputs();
    monitor.lockToGroup(config["group"].isInt() ? config["group"].asInt() : 0);
    std::vector<float> currents = monitor.GetPortCurrentValues();
    for (size_t i = 0; i < currents.size(); i++)
        monitor.SetPixelCount((int)i, (int)currents[i], (int)i);
    monitor.lockToGroup(-1);
    httpserver::http_request req("GET", "/qlxd/ports", "", {}, {}, "");
    monitor.render_GET(req);
    monitor.checkPixelCounts(config["check"].isString() ? config["check"].asString() : "--ALL--", "Warn", 2);
    monitor.checkPixelCounts("--ALL--", "Warn", 1000000);

    // The fuse handlers refer to the monitor's ports, so the inputs run while the ports exist, as in the daemon.
    WriteFuzzFile(FuzzMediaPath("config/gpio.json"), SaveJsonToString(config["gpio"], ""));
    FdCallbackMap inputs;
    gpio.Initialize(inputs);
    for (const std::string& name : PinCapabilities::getPinNames())
        PinCapabilities::getPinByName(name).setValue(true);
    gpio.CheckGPIOInputs(GetTime() + 1000000);
    monitor.DisableOutputs();
    gpio.Cleanup();
    monitor.Cleanup();
    sensors.Close();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    IsolateFuzzDevices({});
    I2CUtils::SetBackend(&i2c);
    I2CSensor::fileWaitNs = 0;
    WriteFuzzFile(FuzzSystemPath("bin/i2cdetect"), "#!/bin/sh\necho '40: 48'\n");
    chmod(FuzzSystemPath("bin/i2cdetect").c_str(), 0755);
    setenv("PATH", (FuzzSystemPath("bin") + ":/usr/bin:/bin").c_str(), 1);
    WriteFuzzFile(FuzzSystemPath("sys/class/thermal/thermal_zone0/temp"), "41000\n");
    WriteFuzzFile(FuzzSystemPath("sys/bus/iio/devices/iio:device0/in_voltage0_raw"), "1234\n");
    WriteFuzzFile(FuzzSystemPath("sys/bus/iio/devices/iio:device0/in_voltage3_raw"), "99\n");
    WriteFuzzFile(FuzzSystemPath("sys/bus/i2c/devices/i2c-1/new_device"), "");
    WriteFuzzFile(FuzzSystemPath("sys/class/hwmon/hwmon2/temp1_input"), "23000\n");
    WriteFuzzFile(FuzzSystemPath("tmp/.keep"), "");
    PinCapabilities::InitGPIO("QLXFUZZ", &pins);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json::Value config;
    if (!FuzzJsonObject(data, size, config))
        return 0;
    runSensors(config);
    // Warnings name fuzzed pins and ports; dropped so they do not pile up across inputs.
    for (const std::string& w : WarningHolder::GetWarnings())
        WarningHolder::RemoveWarning(w);
    return 0;
}
