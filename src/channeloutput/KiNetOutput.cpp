/*
 * Sends channel data to a KiNet power supply as UDP packets, one per port. The constructor builds
 * a header and a pair of iovecs for each port. PrepareData then only points them at the frame and
 * queues the ports that need sending. For version 2 packets the sequence number advances in two
 * steps: PrepareData writes the next one into the header and PacketSent records it as used.
 */
#include "KiNetOutput.h"

#include <algorithm>
#include <cstring>

#include "SafeJson.h"
#include "UDPOutputMessages.h"
#include "log.h"

namespace {

const uint8_t MAGIC_AND_VERSION[6] = {0x04, 0x01, 0xdc, 0x4a, 0x01, 0x00};

} // namespace

void KiNetFillV1Header(uint8_t* h, int port) {
    memset(h, 0, KINET_V1_HEADER_LEN);
    memcpy(h, MAGIC_AND_VERSION, sizeof(MAGIC_AND_VERSION));
    h[6] = 0x01;
    h[7] = 0x01;
    // Only the low byte of the port number fits here, so 257 is written as 1.
    h[12] = port & 0xFF;
    memset(h + 16, 0xFF, 4);
}

void KiNetFillV2Header(uint8_t* h, int port) {
    memset(h, 0, KINET_V2_HEADER_LEN);
    memcpy(h, MAGIC_AND_VERSION, sizeof(MAGIC_AND_VERSION));
    h[6] = 0x08;
    h[7] = 0x01;
    memset(h + 12, 0xFF, 4);
    h[16] = port & 0xFF;
    h[21] = 0x02; // length 512 whatever the port carries
}

void KiNetNextSequence(uint8_t* h) {
    // Goes on to the next byte only if this one wrapped to 0: FF 00 00 00 becomes 00 01 00 00, and
    // four FF bytes start again at zero.
    for (int i = 8; i < 12 && ++h[i] == 0; i++) {
    }
}

KiNetOutputData::KiNetOutputData(const Json::Value& config)
    : UDPOutputData(config), id(intOf(memberOf(config, "id"), 0)),
      portCount(std::clamp(intOf(memberOf(config, "universeCount"), 1), 1, KINET_MAX_PORTS)) {
    channelCount = std::min(channelCount, KINET_MAX_CHANNELS);
    rangeUniverses = portCount;
    if (!channelsInBuffer())
        return;
    destination = socketAddress(resolveAddress(), KINET_PORT);
    iovecs.resize(portCount);
    headers.resize(portCount);
    sentSequence.assign(portCount, {0, 0, 0, 0});
    for (int i = 0; i < portCount; i++) {
        if (type == 6)
            KiNetFillV1Header(headers[i].data(), id + i);
        else
            KiNetFillV2Header(headers[i].data(), id + i);
        // The first part points into headers, which must not be resized afterwards. The second
        // gets its address in each frame, because the channel data is sent from where it lies and
        // not copied.
        iovecs[i] = {iovec{headers[i].data(), static_cast<size_t>(headerSize())},
                     iovec{nullptr, static_cast<size_t>(channelCount)}};
    }
}

void KiNetOutputData::PrepareData(unsigned char* channelData, UDPOutputMessages& messages) {
    if (!takesPart())
        return;
    bool skipped = false;
    bool queued = false;
    unsigned char* first = channelData + startChannel - 1;
    for (int i = 0; i < portCount; i++) {
        // Ports take consecutive blocks: with 512 channels each, port index 2 starts 1024 channels
        // after the first.
        int offset = i * channelCount;
        if (!NeedToOutputFrame(channelData, startChannel - 1, offset, channelCount)) {
            skipped = true;
            continue;
        }
        if (type != 6) {
            // Counting from the last number sent, not from the header, means a packet that was
            // prepared but never went out leaves no gap in the sequence.
            memcpy(headers[i].data() + 8, sentSequence[i].data(), 4);
            KiNetNextSequence(headers[i].data());
        }
        iovecs[i][1].iov_base = first + offset;
        messages.Add(destination.sin_addr.s_addr, &destination, iovecs[i].data(), 2, headerSize() + channelCount,
                     type != 6 ? this : nullptr, i);
        queued = true;
    }
    // Counts the frame once, however many of its ports were skipped.
    if (skipped)
        skippedFrames++;
    if (queued)
        SaveFrame(first, portCount * channelCount);
}

void KiNetOutputData::PacketSent(int port) {
    memcpy(sentSequence[port].data(), headers[port].data() + 8, 4);
}

void KiNetOutputData::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "KiNet: %s   %d:%d:%d:%d  %s\n", description.c_str(), active, startChannel,
             channelCount, type, address.c_str());
}
