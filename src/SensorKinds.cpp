/*
 * Reads single sensor values from kernel files, from an LM75 chip over I2C, or from a channel of a
 * shared sensor source. Most of the setup happens in the constructors, which open a file or enable
 * a channel; the analog input instead opens its file on the first reads. Each getValue then takes
 * a raw number and scales it. Failures do not throw from here: a value that cannot be read counts
 * as a raw 0, or gives 0 outright.
 */
#include "SensorKinds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <regex>

#include "SystemRoot.h"
#include "cape/CapeFiles.h"
#include "common.h"

namespace {

const size_t VALUE_BYTES = 20;
const size_t TYPE_BYTES = 30;
const int I2C_BUS = 1;
// With the default pause of 100 ms, this makes the I2C constructor wait at most about half a
// second.
const int FILE_WAITS = 5;
// Addresses a device may answer on; the rest are reserved on the bus.
const long FIRST_ADDRESS = 0x03;
const long LAST_ADDRESS = 0x77;
const char* HWMON0 = "hwmon0";

// A missing key or a value of another type gives an empty text, so a malformed configuration does
// not throw here.
std::string text(const Json::Value& config, const char* key) {
    return config[key].isString() ? config[key].asString() : "";
}

double number(const Json::Value& config, const char* key, double fallback) {
    return config[key].isNumeric() ? config[key].asDouble() : fallback;
}

// "0x48" or "48": a whole hexadecimal number in the range a device may use, else -1.
long deviceAddress(const std::string& address) {
    // Four characters are enough for the longest accepted form, "0x48".
    if (address.empty() || address.size() > 4)
        return -1;
    char* end = nullptr;
    long value = strtol(address.c_str(), &end, 16);
    // The first test rejects trailing characters, as in "4g". The second looks at the real last
    // character, since strtol stops at an embedded null byte and would take it for the end. The
    // cast keeps negative char values out of isxdigit.
    if (*end != '\0' || !isxdigit((unsigned char)address.back()))
        return -1;
    // "48" gives 72 and passes; "0x78" gives 120, above the limit of 119, and is turned down.
    return value >= FIRST_ADDRESS && value <= LAST_ADDRESS ? value : -1;
}

// The whole name must match, so an empty name fails, and so does one with a space or line break,
// which would change the meaning of the "driver address" line written to the kernel.
bool validDriverName(const std::string& driver) {
    static const std::regex allowed("[A-Za-z0-9_-]+");
    return std::regex_match(driver, allowed);
}

} // namespace

SensorFile::~SensorFile() {
    if (fd != -1)
        close(fd);
}

// May be called again: the earlier descriptor is closed first, and stays closed even if the new
// path fails to open.
bool SensorFile::open(const std::string& boardPath) {
    if (fd != -1)
        close(fd);
    fd = ::open(SystemRootPath(boardPath).c_str(), O_RDONLY | O_CLOEXEC);
    return fd != -1;
}

// The descriptor is kept and the file is read from its start on each call, so a new call picks up
// the current value. Text without a leading number also gives 0.
double SensorFile::readNumber() const {
    if (fd == -1)
        return 0.0;
    std::string value = ReadFromStart(fd, VALUE_BYTES);
    return value.empty() ? 0.0 : strtod(value.c_str(), nullptr);
}

long I2CSensor::fileWaitNs = 100000000L;

ThermalSensor::ThermalSensor(const Json::Value& config) : Sensor(config) {
    file.open(text(config, "path"));
}

double ThermalSensor::getValue() {
    // A file content of 45123 gives 45.123.
    return file.readNumber() / 1000.0;
}

// Builds the label from the upper-cased type text up to the first hyphen, line break or null byte.
// "cpu_thermal" has no hyphen, so it becomes "CPU_THERMAL" and loses its 8-character ending,
// giving "CPU: ".
std::string ThermalSensor::LabelFromType(const std::string& typeFile) {
    if (!FileExists(typeFile))
        return "CPU: ";
    std::string type = GetFileContents(typeFile).substr(0, TYPE_BYTES);
    std::string label;
    for (char c : type) {
        if (c == '\0' || c == '-' || c == '\n')
            break;
        label += (char)toupper((unsigned char)c);
    }
    // The longer ending is tested first; its 13 characters include "_THERMAL", but a name with it
    // does not end in that.
    if (endsWith(label, "_THERMAL_ZONE"))
        label.resize(label.size() - 13);
    else if (endsWith(label, "_THERMAL"))
        label.resize(label.size() - 8);
    return label + ": ";
}

I2CSensor::I2CSensor(const Json::Value& config)
    : Sensor(config), address(text(config, "address")), path(text(config, "path")), driver(text(config, "driver")),
      multiplier(number(config, "multiplier", 1.0)) {
    // Both go to the kernel's device registration; anything else could declare a device we were not asked for.
    validDevice = deviceAddress(address) != -1 && validDriverName(driver);
    // The device is declared only if the configured file is absent and something answers at the
    // address.
    if (!FileExists(SystemRootPath(path)) && probe())
        writeAttribute(SystemRootPath("/sys/bus/i2c/devices/i2c-" + std::to_string(I2C_BUS) + "/new_device"),
                       driver + " " + address);
    // Runs whether or not the device was declared, because CheckForFile may also find the file
    // under another hwmon number and then changes path.
    for (int i = 0; i < FILE_WAITS && !CheckForFile(); i++)
        SleepNanoseconds(fileWaitNs);
    if (CheckForFile())
        file.open(path);
    else if (probe() && driver == "lm75")
        lm75 = std::make_unique<I2CUtils>(I2C_BUS, (int)deviceAddress(address));
}

// Asks i2cdetect for a range of one address. "-y" skips its confirmation prompt, which would
// otherwise block, and "--" in the output marks an address without an answer.
bool I2CSensor::probe() const {
    if (!validDevice)
        return false;
    std::string answer;
    try {
        answer = exec("i2cdetect", {"-y", "-r", std::to_string(I2C_BUS), address, address});
    } catch (const std::exception&) {
        return false;
    }
    return !answer.empty() && !contains(answer, "--");
}

// The kernel may number the hwmon directory differently on each start, so a path with "hwmon0" is
// tried with the digits 0 to 9 and the first match is stored in path. After a match such as
// "hwmon3", later calls test just that path.
bool I2CSensor::CheckForFile() {
    size_t at = path.find(HWMON0);
    if (at == std::string::npos)
        return FileExists(SystemRootPath(path));
    std::string before = path.substr(0, at);
    std::string after = path.substr(at + strlen(HWMON0));
    if (!DirectoryExists(SystemRootPath(before)))
        return false;
    for (char digit = '0'; digit <= '9'; digit++) {
        std::string candidate = before + "hwmon" + digit + after;
        if (FileExists(SystemRootPath(candidate))) {
            path = candidate;
            return true;
        }
    }
    return false;
}

double I2CSensor::getValue() {
    if (lm75) {
        int word = lm75->readWordData(0);
        if (word < 0)
            return 0.0;
        // The register sends its high byte first; the reading is 11 bits of eighth degrees, left-aligned.
        int16_t swapped = (int16_t)(((word & 0xFF) << 8) | ((word >> 8) & 0xFF));
        // Bytes 0x19 0x80 arrive as the word 0x8019 and swap to 0x1980; shifted by 5 that is 204,
        // or 25.5 degrees. The signed type keeps negative readings: 0xFF80 gives -4, or -0.5. The
        // multiplier is not applied on this path.
        return (swapped >> 5) * 0.125;
    }
    return file.readNumber() * multiplier;
}

AINSensor::AINSensor(const Json::Value& config)
    : Sensor(config), address(text(config, "address")), path(text(config, "path")), min(number(config, "min", 0.0)),
      max(number(config, "max", 100.0)) {}

double AINSensor::getValue() {
    // The address only names a channel file of the device; it may not lead elsewhere.
    if (address.find('/') != std::string::npos)
        return 0.0;
    std::string raw = "/sys/bus/iio/devices/iio:device0/in_voltage" + address + "_raw";
    // A channel file that does not exist yet uses up no attempt, so it can still appear later.
    // Failed opens are counted over the sensor's whole life, and after ten the sensor stays at 0.
    while (!file.isOpen() && openAttempts < MAX_OPEN_ATTEMPTS && FileExists(SystemRootPath(raw))) {
        file.open(raw);
        openAttempts++;
    }
    if (!file.isOpen())
        return 0.0;
    // With min 0 and max 100, a raw 2048 gives 101 * 2048 / 4096 = 50.5.
    return min + (max - min + 1) * file.readNumber() / 4096.0;
}

// The source belongs to the registry, so it must outlive this sensor. One of "min" and "max" is
// enough to turn the range on; the absent one is then 0.
SensorSourceSensor::SensorSourceSensor(const Json::Value& config, Sensors& registry)
    : Sensor(config), source(registry.getSensorSource(text(config, "sensor"))), scale(number(config, "scale", 1.0)),
      offset(number(config, "offset", 0.0)), min(number(config, "min", 0.0)), max(number(config, "max", 0.0)),
      hasRange(config.isMember("min") || config.isMember("max")),
      channel(config["channel"].isInt() ? config["channel"].asInt() : 0) {
    if (source)
        source->enable(channel);
}

double SensorSourceSensor::getValue() {
    if (!source)
        return 0.0;
    // The offset is in raw units, as it is taken off before scaling: raw 300, offset 100 and scale
    // 0.01 give 2. With a range, the scaled value acts as a fraction, so 0.5 on 0..100 gives 50.5.
    double v = (source->getValue(channel) - offset) * scale;
    return hasRange ? min + (max - min + 1) * v : v;
}
