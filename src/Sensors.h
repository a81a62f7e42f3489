#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "FdCallbackMap.h"

// Raw integer readings of numbered channels from one piece of hardware.
class SensorSource {
public:
    explicit SensorSource(const Json::Value& config);
    virtual ~SensorSource() = default;

    virtual void Init(FdCallbackMap&) {}
    virtual void enable(int) {}
    virtual void update(bool forceInstantRead) = 0;
    virtual int getValue(int channel) = 0;
    virtual const std::string getID() const { return id; }
    virtual void lockToGroup(int) {}

protected:
    std::string id;
};

// One value of the status report, with its label and formatting.
class Sensor {
public:
    explicit Sensor(const Json::Value& config);
    virtual ~Sensor() = default;

    virtual double getValue() = 0;
    // Appends {"label", "prefix", "postfix", "value", "valueType", "formatted"}.
    void report(Json::Value& array);

    std::string label;
    std::string prefix;
    std::string postfix;
    int precision;
    std::string valueType;

private:
    std::mutex lock;
};

// The board's sensors and sensor sources: found at start-up, read by the status report and the output monitor.
class Sensors {
public:
    static Sensors INSTANCE;

    Sensors() = default;
    Sensors(const Sensors&) = delete;
    Sensors& operator=(const Sensors&) = delete;

    void DetectHWSensors();
    void addSensorSources(const Json::Value& sources);
    void addSensors(const Json::Value& sensors);
    std::unique_ptr<Sensor> createSensor(const Json::Value& config);

    void Init(FdCallbackMap& callbacks);
    void updateSensorSources(bool forceInstantRead);
    // The source of that id; "iio" makes the default IIO source of device 0 when none is listed.
    SensorSource* getSensorSource(const std::string& id);
    void lockToGroup(int group);
    void reportSensors(Json::Value& status);
    void Close();

    size_t sensorCount() const { return sensors.size(); }

private:
    std::unique_ptr<SensorSource> createSource(const Json::Value& config);

    std::vector<std::unique_ptr<Sensor>> sensors;
    std::vector<std::unique_ptr<SensorSource>> sensorSources;
};

// Sensor files are read from the start each time, from any thread: up to maxBytes of text, empty when nothing could
// be read.
std::string ReadFromStart(int fd, size_t maxBytes);
