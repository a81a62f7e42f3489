#pragma once

#include <memory>
#include <string>

#include "I2CUtils.h"
#include "Sensors.h"

// A file of its own sensor kinds hold open for their life; closed with the sensor.
class SensorFile {
public:
    SensorFile() = default;
    ~SensorFile();
    SensorFile(const SensorFile&) = delete;
    SensorFile& operator=(const SensorFile&) = delete;

    // Opens a board path (under the system root) for reading; false when it will not open.
    bool open(const std::string& boardPath);
    bool isOpen() const { return fd != -1; }
    // The decimal number at the start of the file, 0 when nothing could be read.
    double readNumber() const;

private:
    int fd = -1;
};

// A thermal zone of the board, in degrees from millidegrees.
class ThermalSensor : public Sensor {
public:
    explicit ThermalSensor(const Json::Value& config);
    double getValue() override;

    // "cpu-thermal" gives "CPU: "; no type file gives "CPU: " too.
    static std::string LabelFromType(const std::string& typeFile);

private:
    SensorFile file;
};

// A hardware-monitor value file of a device on I2C bus 1, registered with the kernel when needed; an LM75 without
// a kernel driver is read directly.
class I2CSensor : public Sensor {
public:
    explicit I2CSensor(const Json::Value& config);
    double getValue() override;

    const std::string& valuePath() const { return path; }

    // The pause between checks for the value file after declaring the device; fuzzing shortens it.
    static long fileWaitNs;

private:
    // Whether a device answers at the address; false when the probe cannot run or prints nothing.
    bool probe() const;
    bool CheckForFile();

    std::string address;
    std::string path;
    std::string driver;
    double multiplier;
    bool validDevice;
    std::unique_ptr<I2CUtils> lm75;
    SensorFile file;
};

// An analog input of IIO device 0, scaled from 12 bits onto min..max.
class AINSensor : public Sensor {
public:
    explicit AINSensor(const Json::Value& config);
    double getValue() override;

private:
    static constexpr int MAX_OPEN_ATTEMPTS = 10;

    std::string address;
    std::string path;
    double min;
    double max;
    SensorFile file;
    int openAttempts = 0;
};

// One channel of a sensor source, scaled and offset, optionally mapped onto min..max.
class SensorSourceSensor : public Sensor {
public:
    SensorSourceSensor(const Json::Value& config, Sensors& registry);
    double getValue() override;

private:
    SensorSource* source;
    double scale;
    double offset;
    double min;
    double max;
    bool hasRange;
    int channel;
};
