#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>
#include <netinet/in.h>
#include <sys/uio.h>

class UDPOutputMessages;

// One network destination of the UDP output. It builds its packet headers once and, every frame, appends one
// record per packet to the message list of its send key; the records point into its headers and the channel buffer.
class UDPOutputData {
public:
    explicit UDPOutputData(const Json::Value& config);
    virtual ~UDPOutputData();
    UDPOutputData(const UDPOutputData&) = delete;
    UDPOutputData& operator=(const UDPOutputData&) = delete;

    virtual bool IsPingable() = 0;
    virtual bool Monitor() { return monitor; }
    virtual void PrepareData(unsigned char* channelData, UDPOutputMessages& messages) = 0;
    virtual void PostPrepareData(unsigned char* channelData, UDPOutputMessages& messages);
    // The packet of this frame with the given index (as handed to UDPOutputMessages::Add) went out: a numbered
    // packet's sequence number is taken now, so a frame prepared and never sent leaves no gap in the numbers.
    virtual void PacketSent(int packet);
    virtual void DumpConfig() = 0;
    // 0-based first channel and the channel one past the range of all universes.
    virtual void GetRequiredChannelRange(int& first, int& last);
    virtual void StartingOutput();
    virtual void StoppingOutput();
    virtual std::string GetOutputTypeString() const;

    // Host name or dotted address in network order; ok is false when a host name cannot be resolved.
    static in_addr_t toInetAddr(const std::string& text, bool& ok);

    bool NeedToOutputFrame(const unsigned char* channelData, int first0, int offset, int count);
    void SaveFrame(const unsigned char* data, int size);

    bool takesPart() const { return valid && active; }
    // Whether every channel of every universe lies inside the channel buffer (packets point straight into it) and
    // the universes are few enough to number. Destinations size nothing before this holds.
    bool channelsInBuffer() const;

    // More universes than any protocol here can number.
    static constexpr int MAX_UNIVERSES = 65536;

    std::string description;
    bool active;
    int startChannel;
    int channelCount;
    int type;
    std::string address;
    // Written by the controller monitoring on the ping or main thread, read by the channel-output thread.
    std::atomic<bool> valid{true};
    bool monitor;
    std::atomic<int> failedCount{0};
    bool deDuplicate;
    int skippedFrames = 0;

protected:
    // Consecutive universes of channelCount channels each.
    int rangeUniverses = 1;

    // Resolves address; an unresolvable one disables an active destination (any, with evenWhenInactive) with a
    // user warning.
    in_addr_t resolveAddress(bool evenWhenInactive = false);
    static sockaddr_in socketAddress(in_addr_t address, int port);

private:
    std::vector<unsigned char> lastData;
};
