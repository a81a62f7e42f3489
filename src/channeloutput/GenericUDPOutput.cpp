/*
 * Sends channel data in UDP packets whose layout the user wrote. The constructor parses the layout
 * and prepares one iovec a segment, in the same order. PrepareData then points the data entries at
 * the current frame and queues the packet. GenericUDPOutput sends nothing itself: its Init passes
 * the destination to the running UDP output.
 */
#include "GenericUDPOutput.h"

#include "SafeJson.h"
#include "UDPOutput.h"
#include "UDPOutputMessages.h"
#include "log.h"

GenericUDPOutputData::GenericUDPOutputData(const Json::Value& config)
    : UDPOutputData(config), port(intOf(memberOf(config, "port"), 0)), tokens(textOf(memberOf(config, "tokens"))) {
    // Unlike the other destinations, an inactive one is warned about too.
    in_addr_t resolved = resolveAddress(true);
    destination = socketAddress(resolved, port);
    // A last address byte of 255 is taken as broadcast; such a target is queued under the shared
    // broadcast key and is not pingable.
    broadcast = (ntohl(resolved) & 0xFF) == 0xFF;
    if (!channelsInBuffer())
        return;
    layout = GenericUDPLayout::Parse(tokens, channelCount);
    for (auto& s : layout.segments) {
        // The entries point into the layout's own vectors, so the layout must stay unchanged while
        // they are in use.
        iovecs.push_back(iovec{s.data(), s.size()});
        packetLength += s.size();
    }
    // Data segments are empty, so their length is filled in here and their address in PrepareData.
    // Two header bytes and one data token with 100 channels make a packetLength of 102.
    for (int d : layout.dataSegments) {
        iovecs[d].iov_len = channelCount;
        packetLength += channelCount;
    }
}

void GenericUDPOutputData::PrepareData(unsigned char* channelData, UDPOutputMessages& messages) {
    // A skipped frame is counted but neither queued nor saved.
    if (!takesPart() || !NeedToOutputFrame(channelData, startChannel - 1, 0, channelCount)) {
        skippedFrames++;
        return;
    }
    // startChannel counts from 1 here, hence the minus one.
    unsigned char* first = channelData + startChannel - 1;
    for (int d : layout.dataSegments)
        iovecs[d].iov_base = first;
    uint32_t key = broadcast ? UDPOutputMessages::BROADCAST_KEY : destination.sin_addr.s_addr;
    messages.Add(key, &destination, iovecs.data(), iovecs.size(), packetLength);
    SaveFrame(first, channelCount);
}

GenericUDPOutput::GenericUDPOutput(unsigned int startChannel, unsigned int channelCount)
    : ChannelOutput(startChannel, channelCount) {}

int GenericUDPOutput::Init(Json::Value config) {
    if (UDPOutput::INSTANCE) {
        // removeMember works only on an object or null value, so other kinds of JSON are left
        // alone.
        if (config.isObject())
            config.removeMember("type");
        UDPOutput::INSTANCE->addOutput(new GenericUDPOutputData(config));
    } else {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "GenericUDPOutput Requires the UDP outputs to be enabled\n");
    }
    return ChannelOutput::Init(config);
}

void GenericUDPOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    addRange(startChannel, startChannel + channelCount - 1);
}
