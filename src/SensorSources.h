#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "I2CUtils.h"
#include "Sensors.h"

class PinCapabilities;

// An 8-channel ADS7828 (12 bits) or ADS7830 (8 bits) on an I2C bus, averaged over the samples of the last 10 ms.
class ADS7828Sensor : public SensorSource {
public:
    static constexpr int CHANNELS = 8;

    // Null, with a warning, when "i2cAddress" is not a valid address.
    static std::unique_ptr<ADS7828Sensor> Create(const Json::Value& config);

    ADS7828Sensor(const Json::Value& config, int address);

    void update(bool forceInstantRead) override;
    void update(bool forceInstantRead, int64_t nowMs);
    int getValue(int channel) override;

    // The single-ended conversion command for a channel.
    static uint8_t CommandByte(int channel, bool internalRef);

private:
    struct Sample {
        int64_t time;
        std::array<int, CHANNELS> values;
    };
    Sample takeSample(int64_t nowMs);

    int i2cBus;
    int i2cAddress;
    bool internalRefVoltage;
    int bits;
    std::unique_ptr<I2CUtils> i2c;
    std::mutex lock;
    std::array<int, CHANNELS> values{};
    std::deque<Sample> samples;
};

// A Linux IIO ADC: per-channel raw files, or the buffered character device that the main loop watches.
class IIOSensorSource : public SensorSource {
public:
    explicit IIOSensorSource(const Json::Value& config);
    ~IIOSensorSource() override;

    void Init(FdCallbackMap& callbacks) override;
    void enable(int channel) override;
    void update(bool forceInstantRead) override;
    int getValue(int channel) override;

    bool usesBuffers() const { return useBuffers; }
    size_t channelCount() const { return values.size(); }

private:
    std::string devicePath(const std::string& file) const;
    std::string enablePath(int channel) const;
    void readRawFiles();
    void readBuffer();

    std::vector<int> values;
    std::mutex lock;
    int devId;
    bool useBuffers;
    int bufferFd = -1;
    std::vector<int> channels;
    std::vector<uint16_t> readBuf;
};

// An analog multiplexer in front of another source: select pins choose a group of the wrapped source's channels.
class MuxSensorSource : public SensorSource {
public:
    // Null, with a warning, when "channels" is below 1 or "source" names no source.
    static std::unique_ptr<MuxSensorSource> Create(const Json::Value& config, Sensors& registry);

    MuxSensorSource(const Json::Value& config, SensorSource* wrapped);

    void Init(FdCallbackMap& callbacks) override;
    void enable(int channel) override;
    void update(bool forceInstantRead) override;
    int getValue(int channel) override;
    void lockToGroup(int group) override;

    int currentGroup();

private:
    // Callers hold the lock.
    void setGroupPins();
    void nextMux();
    void getValues();
    void takeReading(bool useIt);

    std::vector<int> values;
    std::vector<bool> enabled;
    std::vector<const PinCapabilities*> muxPins;
    SensorSource* source;
    int channels;
    int muxCount;
    bool eventDriven = false;
    int curMux = 0;
    int readCount = 0;
    bool locked = false;
    // The main loop, status readers and the output monitor all move the group.
    std::mutex lock;
};
