/*
 * Supplies raw current readings from a file or a sensor channel, giving 0 when the file could not
 * be opened or no source was found; scale and offset are only loaded here, not applied.
 */
#include "CurrentMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "Sensors.h"
#include "SystemRoot.h"

namespace {

const size_t VALUE_BYTES = 12;

float number(const Json::Value& config, const char* key, float fallback) {
    return config[key].isNumeric() ? config[key].asFloat() : fallback;
}

} // namespace

CurrentMonitorBase::CurrentMonitorBase(const Json::Value& config)
    : scale(number(config, "scale", 1.0f)), offset(number(config, "offset", 0.0f)) {}

FileCurrentMonitor::FileCurrentMonitor(const Json::Value& config) : CurrentMonitorBase(config) {
    std::string path = config["path"].isString() ? config["path"].asString() : "";
    fd = open(SystemRootPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

FileCurrentMonitor::~FileCurrentMonitor() {
    if (fd >= 0)
        close(fd);
}

float FileCurrentMonitor::getRawValue() {
    if (fd < 0)
        return 0;
    long sum = 0;
    // The sum stays integral and only the division is done in float: reads of 100, 101 and 101
    // give 302 / 3, about 100.67. Text without a leading number counts as 0.
    for (int i = 0; i < 3; i++)
        sum += strtol(ReadFromStart(fd, VALUE_BYTES).c_str(), nullptr, 10);
    return (float)sum / 3;
}

SensorCurrentMonitor::SensorCurrentMonitor(const Json::Value& config, Sensors& sensors)
    : CurrentMonitorBase(config),
      source(sensors.getSensorSource(config["sensor"].isString() ? config["sensor"].asString() : "")),
      channel(config["channel"].isInt() ? config["channel"].asInt() : 0) {
    // Enabled once here, so the channel is already on when getRawValue first asks for it.
    if (source)
        source->enable(channel);
}

float SensorCurrentMonitor::getRawValue() {
    return source ? (float)source->getValue(channel) : 0;
}
