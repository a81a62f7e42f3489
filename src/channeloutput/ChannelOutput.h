#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <json/json.h>

// The interface every channel output implements. Channels count from 0 here; configuration files count from 1.
// The channel-output set-up owns every object: Init with the output's JSON entry, then per frame PrepData with
// the whole channel buffer and SendData with the output's first channel, Close and deletion at shutdown.
class ChannelOutput {
public:
    ChannelOutput(unsigned int startChannel, unsigned int channelCount);
    virtual ~ChannelOutput();

    virtual std::string GetOutputType() const;
    // 1 on success, 0 when the output cannot work.
    virtual int Init(Json::Value config);
    virtual int Close();
    virtual void PrepData(unsigned char* channelData);
    virtual int SendData(unsigned char* channelData) = 0;
    // Reports every channel range PrepData or SendData reads, first and last channel inclusive.
    virtual void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) = 0;
    virtual void StartingOutput();
    virtual void StoppingOutput();
    virtual void OverlayTestData(unsigned char* channelData, int stepCount, float fractionOfCycle, int testType);
    virtual bool SupportsTesting() const;
    virtual void DumpConfig();
    // The output's entry as one CSV line.
    virtual std::string ConvertToCSV(const Json::Value& config);

    // The CSV line of an output entry: enabled, type, start channel and channel count, then every member as
    // name=value in name order. Members that hold arrays or objects are written as compact JSON.
    static std::string CSVLine(const Json::Value& config);

    // The first channel (from 0) and channel count the set-up creates an enabled entry's output with, type being the
    // entry's resolved type: the configured start channel less 1 and the configured count, cut to the end of the
    // channel buffer with a user warning, so that no output is handed channels past it; -1 stays (the output picks
    // its count). False, with a warning, for a start outside the channel buffer or a count below -1.
    static bool EntryChannels(const Json::Value& entry, const std::string& type, uint32_t& start, uint32_t& count);
    // Channels from start (counted from 0) to the end of the channel buffer.
    static unsigned int ChannelsLeftInBuffer(unsigned int start);
    // count, or max when count is larger, with an error line and a user warning in the plug-in's name that give the
    // channels still sent.
    static unsigned int CutChannelCount(const std::string& plugin, unsigned int start, unsigned int count,
                                        unsigned int max);

protected:
    // For a device that takes at most max channels: a larger count is cut to max, or to what is left of the channel
    // buffer from the start channel on, with an error line and a user warning in the plug-in's name that give the
    // channels still sent; -1 becomes 0. Call it before the base's Init.
    void LimitChannelCount(const std::string& plugin, unsigned int max);
    // The channels from the start channel to the end of the channel buffer: the most the output may ever read.
    unsigned int ChannelsLeftInBuffer() const;
    // Refuses to start: logs the error line and adds the user warning; answers 0, Init's failure.
    static int RefuseInit(const std::string& errorLine, const std::string& warning);

    std::string configuredType;
    unsigned int startChannel;
    unsigned int channelCount;

private:
    void ConfigurePins(const Json::Value& gpios);
};
