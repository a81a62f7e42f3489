/*
 * Supplies multi-channel readings from an I2C converter chip, from a Linux IIO device, or from
 * another source behind a GPIO multiplexer. Users enable channels, Init hooks up file descriptors
 * where a source has them, update or a descriptor callback refreshes the stored values, and
 * getValue returns the latest stored value without touching hardware. Channels of a buffered IIO
 * device must be enabled before Init, which fixes the channel list. The multiplexer wraps a second
 * source and files its readings under the group selected at that moment. A mutex in each source
 * guards its updates.
 */
#include "SensorSources.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "SystemRoot.h"
#include "Warnings.h"
#include "cape/CapeFiles.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "pins/PinCapabilities.h"

namespace {

// Samples older than this are dropped from the average, which still covers at least MIN_SAMPLES.
const int64_t SAMPLE_WINDOW_MS = 10;
const size_t MIN_SAMPLES = 3;
const int IIO_MAX_CHANNELS = 16;
const size_t RAW_BYTES = 23;
const size_t EN_BYTES = 240;
// Room in the read buffer, in scans: two enabled channels give 256 values, or 512 bytes.
const int SAMPLES_PER_CHANNEL = 128;
// Readings after a group change that are taken; the first one after the change is not.
const int READINGS_PER_GROUP = 4;
// More multiplexed channels than any board carries; the channel lists are sized from channel numbers.
const int64_t MAX_MUX_CHANNELS = 4096;

int intMember(const Json::Value& config, const char* key, int fallback) {
    return config[key].isInt() ? config[key].asInt() : fallback;
}

// The text is passed as an argument and not as the format, so percent signs in the configuration
// are printed as they are.
void warnSkipped(const Json::Value& config, const std::string& reason) {
    std::string text = "Sensor source " + SaveJsonToString(config, "") + " skipped: " + reason;
    LogWarn(QLXLogger::INSTANCE.General, "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
}

// A text is hexadecimal ("0x48" or "48"), a number is taken as it is; -1 when neither gives a 7-bit address.
int parseAddress(const Json::Value& v) {
    // An absent address is not an error and gives 0; only a present but unusable one gives -1.
    if (!v)
        return 0;
    long value = -1;
    if (v.isInt()) {
        // The two forms differ in base: the number 72 is address 0x48, while the text "72" is
        // 0x72, or 114.
        value = v.asInt();
    } else if (v.isString()) {
        std::string s = v.asString();
        char* end = nullptr;
        // strtol reports overflow only through errno and does not reset it, so an old error would
        // otherwise reject a good address.
        errno = 0;
        value = strtol(s.c_str(), &end, 16);
        if (s.empty() || *end != '\0' || errno != 0)
            return -1;
    }
    return value >= 0 && value <= 0x7F ? (int)value : -1;
}

int readDecimal(int fd, size_t maxBytes) {
    std::string text = ReadFromStart(fd, maxBytes);
    return (int)strtol(text.c_str(), nullptr, 10);
}

} // namespace

// ADS7828 / ADS7830

std::unique_ptr<ADS7828Sensor> ADS7828Sensor::Create(const Json::Value& config) {
    // Checked before construction, because the constructor already sets up the I2C access. The
    // caller gets a null pointer for a skipped source.
    int address = parseAddress(config["i2cAddress"]);
    if (address < 0) {
        warnSkipped(config, "invalid \"i2cAddress\"");
        return nullptr;
    }
    return std::make_unique<ADS7828Sensor>(config, address);
}

// Members are initialised in their declaration order, so i2cBus and i2cAddress must be declared
// before i2c, which is built from them. Any type other than "ads7830" is read as 12 bits.
ADS7828Sensor::ADS7828Sensor(const Json::Value& config, int address)
    : SensorSource(config), i2cBus(intMember(config, "i2cBus", 0)), i2cAddress(address),
      internalRefVoltage(config["internalRefVoltage"].isBool() && config["internalRefVoltage"].asBool()),
      bits(config["type"].isString() && config["type"].asString() == "ads7830" ? 8 : 12),
      i2c(std::make_unique<I2CUtils>(i2cBus, i2cAddress)) {}

uint8_t ADS7828Sensor::CommandByte(int channel, bool internalRef) {
    // Single-ended channels are selected in the chip's order 0, 2, 4, 6, 1, 3, 5, 7.
    int select = ((channel & 1) << 2) | (channel >> 1);
    // Channel 5 has select value 6, so the byte is 0x80 | 0x60 | 0x04 = 0xE4, or 0xEC with the
    // internal reference. The channel must be 0 to 7, or it would spill into the other bits.
    return (uint8_t)(0x80 | (select << 4) | (internalRef ? 0x0C : 0x04));
}

void ADS7828Sensor::update(bool forceInstantRead) {
    update(forceInstantRead, GetTimeMS());
}

void ADS7828Sensor::update(bool forceInstantRead, int64_t nowMs) {
    if (!i2c->isOk())
        return;
    std::lock_guard<std::mutex> hold(lock);
    // Without old samples the average rests on fresh readings alone, three of them in this call.
    if (forceInstantRead)
        samples.clear();
    // Samples are stored oldest first, so it is enough to look at the front. At time 100 a sample
    // from 89 goes and one from 90 stays.
    while (!samples.empty() && samples.front().time < nowMs - SAMPLE_WINDOW_MS)
        samples.pop_front();
    // Takes at least one new sample per call and more until there are three, so the division below
    // cannot be by zero. Samples taken in one call share the same time.
    do {
        samples.push_back(takeSample(nowMs));
    } while (samples.size() < MIN_SAMPLES);
    for (int c = 0; c < CHANNELS; c++) {
        unsigned sum = 0;
        for (const Sample& s : samples)
            sum += (unsigned)s.values[c];
        // The average is cut, not rounded: 100, 101 and 101 give 100.
        values[c] = (int)(sum / samples.size());
    }
}

ADS7828Sensor::Sample ADS7828Sensor::takeSample(int64_t nowMs) {
    Sample sample{nowMs, {}};
    // A failed read is stored as 0 and enters the average like any other value. For 12 bits, the
    // bytes 0x0A 0xBC arrive as 0xBC0A and become 0x0ABC, or 2748.
    for (int c = 0; c < CHANNELS; c++) {
        uint8_t command = CommandByte(c, internalRefVoltage);
        int v;
        if (bits > 8) {
            int word = i2c->readWordData(command);
            // The chip sends the high byte first.
            v = word < 0 ? 0 : ((word & 0xFF) << 8) | ((word >> 8) & 0xFF);
        } else {
            v = std::max(i2c->readByteData(command), 0);
        }
        sample.values[c] = v;
    }
    return sample;
}

int ADS7828Sensor::getValue(int channel) {
    return channel >= 0 && channel < CHANNELS ? values[channel] : 0;
}

// IIO

IIOSensorSource::IIOSensorSource(const Json::Value& config)
    : SensorSource(config), devId(intMember(config, "devId", 0)) {
    // An explicit setting wins. Otherwise buffers are used only if both the enable file and the
    // device node exist.
    if (config["useBuffers"].isBool())
        useBuffers = config["useBuffers"].asBool();
    else
        useBuffers = FileExists(devicePath("/buffer/enable")) &&
                     FileExists(SystemRootPath("/dev/iio:device" + std::to_string(devId)));
    int highest = -1;
    for (int i = 0; i < IIO_MAX_CHANNELS; i++) {
        if (FileExists(devicePath("/in_voltage" + std::to_string(i) + "_raw")))
            highest = i;
    }
    // Indexes are channel numbers, so the size follows the highest channel found: files for 0, 1
    // and 3 give four places. With no files both lists are empty and every channel number is
    // refused.
    channels.assign(highest + 1, -1);
    values.assign(highest + 1, 0);
}

IIOSensorSource::~IIOSensorSource() {
    if (useBuffers) {
        if (bufferFd != -1) {
            writeAttribute(devicePath("/buffer/enable"), "0\n");
            close(bufferFd);
        }
        // In buffer mode the channel list holds channel numbers, not descriptors, so the closing
        // loop below must not run on it.
        return;
    }
    for (int fd : channels) {
        if (fd != -1)
            close(fd);
    }
}

std::string IIOSensorSource::devicePath(const std::string& file) const {
    return SystemRootPath("/sys/bus/iio/devices/iio:device" + std::to_string(devId) + file);
}

std::string IIOSensorSource::enablePath(int channel) const {
    return devicePath("/scan_elements/in_voltage" + std::to_string(channel) + "_en");
}

// In buffer mode this only sets the kernel's scan flag. In raw mode it opens the channel's file,
// first closing one left by an earlier call; a failed open leaves -1, which the reader skips.
void IIOSensorSource::enable(int channel) {
    std::lock_guard<std::mutex> hold(lock);
    if (channel < 0 || channel >= (int)values.size())
        return;
    if (useBuffers) {
        if (FileExists(enablePath(channel)))
            writeAttribute(enablePath(channel), "1\n");
        return;
    }
    if (channels[channel] != -1)
        close(channels[channel]);
    channels[channel] =
        open(devicePath("/in_voltage" + std::to_string(channel) + "_raw").c_str(), O_RDONLY | O_CLOEXEC);
}

void IIOSensorSource::Init(FdCallbackMap& callbacks) {
    std::lock_guard<std::mutex> hold(lock);
    // A second call does nothing, so the buffer is not set up twice.
    if (!useBuffers || bufferFd != -1)
        return;
    // The length has to be written first, since the kernel refuses to change it while the buffer
    // is enabled.
    writeAttribute(devicePath("/buffer/length"), "8\n");
    writeAttribute(devicePath("/buffer/enable"), "1\n");
    bufferFd =
        open(SystemRootPath("/dev/iio:device" + std::to_string(devId)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (bufferFd == -1)
        return;
    std::vector<int> enabled;
    for (int i = 0; i < (int)channels.size(); i++) {
        // The flags are read back from the kernel because a scan carries a value for each enabled
        // channel, whoever enabled it. Missing one would shift the values of the others.
        std::string flag = GetFileContents(enablePath(i)).substr(0, EN_BYTES);
        if (!flag.empty() && flag[0] == '1')
            enabled.push_back(i);
    }
    // From here on the list holds the numbers of the enabled channels in rising order, which
    // readBuffer takes as the order of values within a scan.
    channels = enabled;
    // The callback keeps a pointer to this object, so it must not be called after the source is
    // destroyed.
    callbacks[bufferFd] = [this](int) {
        update(false);
        return false;
    };
    readBuf.assign(SAMPLES_PER_CHANNEL * channels.size(), 0);
}

void IIOSensorSource::update(bool) {
    std::lock_guard<std::mutex> hold(lock);
    if (useBuffers)
        readBuffer();
    else
        readRawFiles();
}

void IIOSensorSource::readRawFiles() {
    for (size_t i = 0; i < channels.size(); i++) {
        int fd = channels[i];
        if (fd == -1)
            continue;
        int sum = 0;
        // Three readings in a row are averaged and rounded: 100, 101 and 101 give 101.
        for (int n = 0; n < 3; n++)
            sum += readDecimal(fd, RAW_BYTES);
        values[i] = (int)lroundf((float)sum / 3.0f);
    }
}

void IIOSensorSource::readBuffer() {
    if (bufferFd == -1 || channels.empty())
        return;
    ssize_t n = read(bufferFd, readBuf.data(), readBuf.size() * sizeof(uint16_t));
    // The descriptor is non-blocking, so a read without data fails at once and the old values
    // stay.
    if (n < 2)
        return;
    size_t count = channels.size();
    // Whole scans only: 20 bytes with two channels are 10 values, or 5 scans. A partial scan at
    // the end is ignored.
    size_t scans = (size_t)n / sizeof(uint16_t) / count;
    for (size_t c = 0; c < count; c++) {
        unsigned sum = 0, lowest = UINT16_MAX, highest = 0;
        for (size_t s = 0; s < scans; s++) {
            // Values of one scan lie side by side, so a channel's next value is count places
            // further on.
            unsigned v = readBuf[s * count + c];
            sum += v;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        // With more than three scans the lowest and highest value are left out: 10, 11, 12, 13 and
        // 90 give 36 / 3 = 12. Fewer scans are averaged plainly, and none leaves the old value.
        if (scans > 3)
            values[channels[c]] = (int)((sum - lowest - highest) / (scans - 2));
        else if (scans > 0)
            values[channels[c]] = (int)(sum / scans);
    }
}

int IIOSensorSource::getValue(int channel) {
    return channel >= 0 && channel < (int)values.size() ? values[channel] : 0;
}

// Multiplexer

std::unique_ptr<MuxSensorSource> MuxSensorSource::Create(const Json::Value& config, Sensors& registry) {
    // enable divides by this number, so zero must not get through.
    if (intMember(config, "channels", 0) < 1) {
        warnSkipped(config, "\"channels\" must be at least 1");
        return nullptr;
    }
    SensorSource* wrapped = registry.getSensorSource(config["source"].isString() ? config["source"].asString() : "");
    if (!wrapped) {
        warnSkipped(config, "unknown \"source\"");
        return nullptr;
    }
    return std::make_unique<MuxSensorSource>(config, wrapped);
}

// With no "muxCount" there are zero groups, and enable then accepts no channel.
MuxSensorSource::MuxSensorSource(const Json::Value& config, SensorSource* wrapped)
    : SensorSource(config), source(wrapped), channels(intMember(config, "channels", 1)),
      muxCount(intMember(config, "muxCount", 0)) {
    for (const Json::Value& name : config["muxPins"]) {
        // An unknown name is the null pin, which ignores being driven.
        muxPins.push_back(&PinCapabilities::getPinByName(name.isString() ? name.asString() : ""));
    }
    // All pins low is the pattern of group 0.
    for (const PinCapabilities* pin : muxPins) {
        pin->configPin("gpio", true);
        pin->setValue(false);
    }
}

void MuxSensorSource::Init(FdCallbackMap& callbacks) {
    // The wrapped source registers in a local map, so its handlers can be replaced by ones that
    // also store the reading and advance the group.
    FdCallbackMap wrappedCallbacks;
    source->Init(wrappedCallbacks);
    std::lock_guard<std::mutex> hold(lock);
    eventDriven = !wrappedCallbacks.empty();
    for (auto& entry : wrappedCallbacks) {
        // Copied into the lambda, since the local map is gone when the callback runs.
        std::function<bool(int)> handler = entry.second;
        callbacks[entry.first] = [this, handler](int readyFd) {
            // The wrapped handler runs first, so its values are fresh when takeReading copies
            // them.
            handler(readyFd);
            std::lock_guard<std::mutex> hold(lock);
            // With readCount at 0 the reading may still stem from the previous group, so it is
            // counted but not stored. Counts 1 to 3 are stored, and the last of them moves on to
            // the next group.
            takeReading(readCount > 0);
            return false;
        };
    }
}

void MuxSensorSource::enable(int channel) {
    std::lock_guard<std::mutex> hold(lock);
    // The product is computed in 64 bits so that large settings cannot overflow before the limit
    // applies.
    if (channel < 0 || channel >= std::min((int64_t)channels * muxCount, MAX_MUX_CHANNELS))
        return;
    // With 8 channels per group, channel 19 is channel 3 of the source in group 2. Both lists grow
    // together, so an index valid for one is valid for the other.
    source->enable(channel % channels);
    if ((int)values.size() <= channel) {
        values.resize(channel + 1, 0);
        enabled.resize(channel + 1, false);
    }
    enabled[channel] = true;
    values[channel] = 0;
}

void MuxSensorSource::update(bool forceInstantRead) {
    std::lock_guard<std::mutex> hold(lock);
    // An event-driven source is read through its callbacks; polling it as well would count
    // readings twice.
    if (eventDriven)
        return;
    source->update(forceInstantRead);
    takeReading(true);
}

// The caller must hold the lock, as with the other private helpers: the mutex is not recursive.
// Values are stored before the group may change, or they would land in the wrong group.
void MuxSensorSource::takeReading(bool useIt) {
    if (useIt)
        getValues();
    if (++readCount >= READINGS_PER_GROUP)
        nextMux();
}

int MuxSensorSource::getValue(int channel) {
    std::lock_guard<std::mutex> hold(lock);
    return channel >= 0 && channel < (int)values.size() ? values[channel] : 0;
}

int MuxSensorSource::currentGroup() {
    std::lock_guard<std::mutex> hold(lock);
    return curMux;
}

// A valid group is held until further notice; any other number, such as -1, releases the lock and
// moves on to the next group. Without a lock such a number does nothing.
void MuxSensorSource::lockToGroup(int group) {
    std::lock_guard<std::mutex> hold(lock);
    if (group >= 0 && group < muxCount) {
        locked = true;
        if (group != curMux) {
            curMux = group;
            // Restarts the count, so an event-driven source drops its first reading after the
            // switch.
            readCount = 0;
        }
        setGroupPins();
    } else if (locked) {
        // Must be cleared first, because nextMux returns at once while locked.
        locked = false;
        nextMux();
    }
}

void MuxSensorSource::setGroupPins() {
    // Pin k carries bit k of the group number: group 5 sets pins 0 and 2 high and pin 1 low. The
    // limit on k keeps the shift within an int; pins beyond it stay low.
    for (size_t k = 0; k < muxPins.size(); k++)
        muxPins[k]->setValue(k < 31 && ((curMux >> k) & 1));
}

void MuxSensorSource::nextMux() {
    if (locked)
        return;
    curMux++;
    if (curMux >= muxCount)
        curMux = 0;
    readCount = 0;
    setGroupPins();
}

void MuxSensorSource::getValues() {
    int64_t first = (int64_t)curMux * channels;
    // Group 2 with 8 channels covers 16 to 23. The lists reach only to the highest enabled
    // channel, so the loop may stop early.
    for (int64_t m = first; m < first + channels && m < (int64_t)enabled.size(); m++) {
        if (enabled[m])
            values[m] = source->getValue((int)(m - first));
    }
}
