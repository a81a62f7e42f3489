/*
 * Builds sensor sources and sensors from JSON configuration, adds one sensor for each thermal zone
 * the system shows, and writes their values into the status report. A multiplexer looks up the
 * source it wraps by id while it is being created, so that source has to be listed before it,
 * apart from the default "iio" source, which is made on demand. A report first updates the sources
 * and then lets each sensor append its own entry.
 */
#include "Sensors.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "SensorKinds.h"
#include "SensorSources.h"
#include "SystemRoot.h"
#include "common.h"

Sensors Sensors::INSTANCE;

namespace {

// Enough for any double; larger requests would only pad the text with zeros.
const int MAX_PRECISION = 20;

// The const lookup yields a null value for a missing key and adds nothing to the config, so a
// missing key and a value that is not text both come out as empty text.
std::string textMember(const Json::Value& config, const char* key) {
    const Json::Value& v = config[key];
    return v.isString() ? v.asString() : "";
}

} // namespace

std::string ReadFromStart(int fd, size_t maxBytes) {
    std::string text(maxBytes, '\0');
    // A positioned read, so readers on several threads do not move each other's offset; a pipe has no position.
    ssize_t n = pread(fd, text.data(), maxBytes, 0);
    if (n < 0 && errno == ESPIPE)
        n = read(fd, text.data(), maxBytes);
    // Cuts the buffer to what was read; end of file and a failed read both leave it empty.
    text.resize(n > 0 ? (size_t)n : 0);
    return text;
}

// An "id" member wins even when it is not text: the id is then empty and "type" is not tried.
SensorSource::SensorSource(const Json::Value& config) {
    if (config.isMember("id"))
        id = textMember(config, "id");
    else if (config.isMember("type"))
        id = textMember(config, "type");
}

Sensor::Sensor(const Json::Value& config)
    : label(textMember(config, "label")), prefix(textMember(config, "prefix")), postfix(textMember(config, "postfix")),
      precision(config["precision"].isInt() ? config["precision"].asInt() : 1),
      valueType(textMember(config, "valueType")) {}

// With precision 1 and postfix "C", a value of 41.26 is formatted as "41.3C", while "value" keeps
// the unrounded number.
void Sensor::report(Json::Value& array) {
    std::lock_guard<std::mutex> hold(lock);
    double value = getValue();
    char number[64];
    snprintf(number, sizeof(number), "%.*f", std::clamp(precision, 0, MAX_PRECISION), value);
    Json::Value entry;
    entry["label"] = label;
    entry["prefix"] = prefix;
    entry["postfix"] = postfix;
    entry["value"] = value;
    entry["valueType"] = valueType;
    entry["formatted"] = prefix + number + postfix;
    array.append(entry);
}

void Sensors::DetectHWSensors() {
    // The scan ends at the first number without a temp file: with zones 0, 1 and 3 present, zone 3
    // is not added.
    for (int zone = 0;; zone++) {
        std::string base = "/sys/class/thermal/thermal_zone" + std::to_string(zone);
        if (!FileExists(SystemRootPath(base + "/temp")))
            break;
        Json::Value config;
        config["path"] = base + "/temp";
        config["valueType"] = "Temperature";
        config["label"] = ThermalSensor::LabelFromType(SystemRootPath(base + "/type"));
        sensors.push_back(std::make_unique<ThermalSensor>(config));
    }
}

void Sensors::addSensorSources(const Json::Value& sources) {
    if (!sources.isArray())
        return;
    for (const Json::Value& config : sources) {
        // Creating a multiplexer can append the default IIO source to this same list. The wrapped
        // source is thus stored before the multiplexer, which is the order Init relies on.
        std::unique_ptr<SensorSource> source = createSource(config);
        if (source)
            sensorSources.push_back(std::move(source));
    }
}

std::unique_ptr<SensorSource> Sensors::createSource(const Json::Value& config) {
    if (!config.isObject())
        return nullptr;
    std::string type = textMember(config, "type");
    if (type == "ads7828" || type == "ads7830")
        return ADS7828Sensor::Create(config);
    if (type == "iio")
        return std::make_unique<IIOSensorSource>(config);
    if (type == "mux")
        return MuxSensorSource::Create(config, *this);
    return nullptr;
}

void Sensors::addSensors(const Json::Value& list) {
    if (!list.isArray())
        return;
    for (const Json::Value& config : list) {
        std::unique_ptr<Sensor> sensor = createSensor(config);
        if (sensor)
            sensors.push_back(std::move(sensor));
    }
}

std::unique_ptr<Sensor> Sensors::createSensor(const Json::Value& config) {
    if (!config.isObject())
        return nullptr;
    std::string type = textMember(config, "type");
    if (type == "i2c")
        return std::make_unique<I2CSensor>(config);
    if (type == "ain")
        return std::make_unique<AINSensor>(config);
    if (type == "sensor")
        return std::make_unique<SensorSourceSensor>(config, *this);
    return nullptr;
}

void Sensors::Init(FdCallbackMap& callbacks) {
    // A multiplexer comes after the source it wraps and must set that source up first.
    for (auto it = sensorSources.rbegin(); it != sensorSources.rend(); ++it)
        (*it)->Init(callbacks);
}

void Sensors::updateSensorSources(bool forceInstantRead) {
    for (auto& source : sensorSources)
        source->update(forceInstantRead);
}

// The registry keeps ownership. The pointer stays valid when the list grows, because growth moves
// the owning pointers and not the sources.
SensorSource* Sensors::getSensorSource(const std::string& id) {
    for (auto& source : sensorSources) {
        if (source->getID() == id)
            return source.get();
    }
    if (id != "iio")
        return nullptr;
    Json::Value config;
    config["type"] = "iio";
    config["id"] = "iio";
    sensorSources.push_back(std::make_unique<IIOSensorSource>(config));
    return sensorSources.back().get();
}

void Sensors::lockToGroup(int group) {
    for (auto& source : sensorSources)
        source->lockToGroup(group);
}

void Sensors::reportSensors(Json::Value& status) {
    if (sensors.empty())
        return;
    updateSensorSources(false);
    Json::Value& list = status["sensors"];
    // Replaces what the list held, so a second report into the same status does not double the
    // entries.
    list = Json::Value(Json::arrayValue);
    for (auto& sensor : sensors)
        sensor->report(list);
}

void Sensors::Close() {
    // The sources stay, so pointers handed out by getSensorSource outlive this call.
    sensors.clear();
}
