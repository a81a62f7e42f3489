/*
 * Holds what network destinations have in common: the settings read from the config, address
 * lookup, the channel range they need and the check for unchanged frames. resolveAddress can take
 * a destination out of use by clearing valid and active, which takesPart then reports.
 * NeedToOutputFrame compares new channel data with the copy SaveFrame keeps, so it depends on
 * frames having been saved. The empty hooks let a destination override only what it needs.
 */
#include "UDPOutputData.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>

#include "SafeJson.h"
#include "Sequence.h"
#include "Warnings.h"
#include "log.h"

UDPOutputData::UDPOutputData(const Json::Value& config)
    : description(textOf(memberOf(config, "description"))), active(intOf(memberOf(config, "active"), 1) != 0),
      startChannel(intOf(memberOf(config, "startChannel"), 0)),
      channelCount(intOf(memberOf(config, "channelCount"), 0)), type(intOf(memberOf(config, "type"), 0)),
      address(textOf(memberOf(config, "address"))), monitor(intOf(memberOf(config, "monitor"), 1) != 0),
      deDuplicate(intOf(memberOf(config, "deDuplicate"), 0) != 0) {}

UDPOutputData::~UDPOutputData() = default;

void UDPOutputData::PostPrepareData(unsigned char*, UDPOutputMessages&) {}

void UDPOutputData::PacketSent(int) {}

void UDPOutputData::GetRequiredChannelRange(int& first, int& last) {
    first = startChannel - 1;
    // One past the end: start channel 1 with 512 channels in 4 universes gives first 0 and last
    // 2048.
    last = startChannel + channelCount * rangeUniverses - 1;
}

bool UDPOutputData::channelsInBuffer() const {
    // Worked out in 64 bits because the config values are unchecked and their product could
    // overflow an int. A start channel of 0 gives first = -1 and is refused.
    int64_t first = (int64_t)startChannel - 1;
    int64_t count = (int64_t)channelCount * rangeUniverses;
    return first >= 0 && channelCount >= 0 && rangeUniverses >= 1 && rangeUniverses <= MAX_UNIVERSES &&
           first + count <= QLXD_MAX_CHANNELS;
}

void UDPOutputData::StartingOutput() {}
void UDPOutputData::StoppingOutput() {}

std::string UDPOutputData::GetOutputTypeString() const {
    return "UDP";
}

in_addr_t UDPOutputData::toInetAddr(const std::string& text, bool& ok) {
    ok = true;
    // A single letter makes the text a host name; digits and dots alone skip the resolver.
    bool isName = std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); });
    if (!isName)
        return inet_addr(text.c_str());
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &result) != 0 || !result) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error looking up hostname: %s\n", text.c_str());
        ok = false;
        return 0;
    }
    // The address is copied out first, because ai_addr points into the list freed next.
    in_addr_t a = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return a;
}

in_addr_t UDPOutputData::resolveAddress(bool evenWhenInactive) {
    bool ok = false;
    in_addr_t a = toInetAddr(address, ok);
    if (!ok) {
        // An inactive destination is marked invalid too, but without a warning unless
        // evenWhenInactive is set.
        valid = false;
        if (active || evenWhenInactive) {
            WarningHolder::AddWarning("Could not resolve host name " + address + " - disabling output");
            active = false;
        }
    }
    return a;
}

sockaddr_in UDPOutputData::socketAddress(in_addr_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    return a;
}

bool UDPOutputData::NeedToOutputFrame(const unsigned char* channelData, int first0, int offset, int count) {
    // A count of 10 forces the frame out even if nothing changed, then starts again from 0.
    if (!deDuplicate || skippedFrames > 9) {
        skippedFrames = 0;
        return true;
    }
    if (lastData.empty())
        return true;
    // lastData starts at the destination's own first channel, so first0 applies only to the
    // channel buffer: with first0 512 and offset 100, lastData[100] is compared with
    // channelData[612].
    return memcmp(lastData.data() + offset, channelData + first0 + offset, count) != 0;
}

void UDPOutputData::SaveFrame(const unsigned char* data, int size) {
    // A destination of no channels has nothing to keep.
    if (!deDuplicate || size <= 0)
        return;
    // The first save fixes the size of the copy; later saves are cut to it and cannot write past
    // its end.
    if (lastData.empty())
        lastData.assign(size, 0);
    memcpy(lastData.data(), data, std::min<size_t>(size, lastData.size()));
}
