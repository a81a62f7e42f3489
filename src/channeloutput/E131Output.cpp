/*
 * Sends consecutive universes of equal size as E1.31 packets, to multicast groups or to one
 * unicast address. The constructor fills a header, an address and an iovec pair for each universe,
 * so a frame changes just the sequence number and the data pointer. PrepareData queues the
 * universes that need sending, and PacketSent records the number of each one that went out. The
 * source id must be set before the constructor runs, because it is copied into the headers there.
 */
#include "E131Output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>

#include "SafeJson.h"
#include "UDPOutputMessages.h"
#include "log.h"

namespace {

const uint8_t ACN_ID[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
// Set by the output (the installation's own) or by a test, before any header is filled.
E131SourceId sourceId{};
const char SOURCE_NAME[] = "QLX E1.31 Output";

// High byte first: 500 becomes 1, 244.
void put16(uint8_t* p, int v) {
    p[0] = (v >> 8) & 0xFF;
    p[1] = v & 0xFF;
}

void putFlagsAndLength(uint8_t* p, int length) {
    // The upper four bits hold the flags (7) and the lower twelve the length, which must stay
    // below 4096. A length of 622 gives 0x72, 0x6E.
    p[0] = 0x70 + length / 256;
    p[1] = length % 256;
}

} // namespace

void E131SetSourceId(const E131SourceId& id) {
    // Headers that are already filled keep the earlier id.
    sourceId = id;
}

void E131FillHeader(uint8_t* h, int universe, int channelCount, int priority) {
    memset(h, 0, E131_HEADER_LEN);
    put16(h, 0x0010);
    memcpy(h + 4, ACN_ID, sizeof(ACN_ID));
    // Each of the three lengths counts from its own field to the end of the packet: 126 - 16 = 110
    // here, then 126 - 38 = 88 and 126 - 115 = 11, each plus the channels.
    putFlagsAndLength(h + 16, channelCount + 110);
    h[21] = 4;
    memcpy(h + 22, sourceId.data(), sourceId.size());
    putFlagsAndLength(h + 38, channelCount + 88);
    h[43] = 2;
    memcpy(h + 44, SOURCE_NAME, sizeof(SOURCE_NAME));
    h[108] = priority & 0xFF;
    put16(h + 113, universe);
    putFlagsAndLength(h + 115, channelCount + 11);
    h[117] = 2;
    h[118] = 0xa1;
    put16(h + 121, 1);
    // One more than the channels, for the start code in byte 125, which stays 0 from the memset.
    put16(h + 123, channelCount + 1);
}

E131OutputData::E131OutputData(const Json::Value& config)
    : UDPOutputData(config), id(intOf(memberOf(config, "id"), 0)),
      universeCount(std::max(intOf(memberOf(config, "universeCount"), 1), 1)),
      priority(intOf(memberOf(config, "priority"), 0)) {
    rangeUniverses = universeCount;
    if (!channelsInBuffer())
        return;
    in_addr_t unicast = 0;
    // Multicast works out its addresses from the universe numbers below, so a configured address
    // is dropped.
    if (type == 0)
        address.clear();
    else
        unicast = resolveAddress();
    addresses.resize(universeCount);
    iovecs.resize(universeCount);
    headers.resize(universeCount);
    sentSequence.assign(universeCount, 0);
    for (int i = 0; i < universeCount; i++) {
        int universe = id + i;
        in_addr_t a = unicast;
        if (type == 0) {
            char group[32];
            // The last two parts are the universe's high and low byte: universe 300 goes to
            // 239.255.1.44.
            snprintf(group, sizeof(group), "239.255.%d.%d", (universe / 256) & 0xFF, universe % 256);
            a = inet_addr(group);
        }
        addresses[i] = socketAddress(a, E131_PORT);
        E131FillHeader(headers[i].data(), universe, channelCount, priority);
        iovecs[i] = {iovec{headers[i].data(), E131_HEADER_LEN}, iovec{nullptr, static_cast<size_t>(channelCount)}};
    }
}

void E131OutputData::PrepareData(unsigned char* channelData, UDPOutputMessages& messages) {
    if (!takesPart())
        return;
    bool skipped = false;
    bool queued = false;
    for (int i = 0; i < universeCount; i++) {
        // Universes lie one after another in the channel buffer: with 510 channels each, universe
        // index 2 starts at offset 1020.
        int offset = i * channelCount;
        if (!NeedToOutputFrame(channelData, startChannel - 1, offset, channelCount)) {
            skipped = true;
            continue;
        }
        // All multicast universes share one key, whatever their group; unicast packets are keyed
        // by their address.
        uint32_t key = type == 0 ? UDPOutputMessages::MULTICAST_KEY : addresses[i].sin_addr.s_addr;
        // A proposed number until PacketSent confirms it, so a packet that was not sent leaves no
        // gap. It wraps from 255 to 0 in its byte.
        headers[i][111] = sentSequence[i] + 1;
        iovecs[i][1].iov_base = channelData + startChannel - 1 + offset;
        messages.Add(key, &addresses[i], iovecs[i].data(), 2, channelCount + E131_HEADER_LEN, this, i);
        queued = true;
    }
    // Starts again from 0 after a frame in which no universe was skipped.
    skippedFrames = skipped ? skippedFrames + 1 : 0;
    if (queued)
        SaveFrame(channelData + startChannel - 1, universeCount * channelCount);
}

void E131OutputData::PacketSent(int universe) {
    sentSequence[universe] = headers[universe][111];
}

void E131OutputData::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "E1.31 Universe: %s   %d:%d:%d:%d:%d:%d  %s\n", description.c_str(),
             active, id, startChannel, channelCount, type, universeCount, address.c_str());
}
