#pragma once

#include <json/json.h>

class Sensors;
class SensorSource;

// The raw current reading of one output port, with the scale and offset that turn it into milliamperes.
class CurrentMonitorBase {
public:
    explicit CurrentMonitorBase(const Json::Value& config);
    virtual ~CurrentMonitorBase() = default;

    virtual float getRawValue() = 0;

    float scale;
    float offset;
};

// A number in a file, averaged over three reads.
class FileCurrentMonitor : public CurrentMonitorBase {
public:
    explicit FileCurrentMonitor(const Json::Value& config);
    ~FileCurrentMonitor() override;
    FileCurrentMonitor(const FileCurrentMonitor&) = delete;
    FileCurrentMonitor& operator=(const FileCurrentMonitor&) = delete;

    float getRawValue() override;

private:
    int fd;
};

// One channel of a sensor source.
class SensorCurrentMonitor : public CurrentMonitorBase {
public:
    SensorCurrentMonitor(const Json::Value& config, Sensors& sensors);

    float getRawValue() override;

private:
    SensorSource* source;
    int channel;
};
