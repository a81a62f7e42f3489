/*
 * Sends a channel range to one DDP controller as a series of packets. The constructor fixes the
 * packet count, headers and lengths; PrepareData then fills in the sequence number and data
 * pointer of each packet it queues. PacketSent reports back which number really went out, and the
 * next frame counts on from there.
 */
#include "DDPOutput.h"

#include <algorithm>
#include <cstring>

#include "UDPOutputMessages.h"
#include "log.h"

void DDPFillHeader(uint8_t* h, bool push, uint32_t offset, uint16_t length) {
    memset(h, 0, DDP_HEADER_LEN);
    h[0] = push ? 0x41 : 0x40;
    h[3] = 1;
    // The offset goes high byte first: 2880 becomes 0, 0, 11, 64.
    h[4] = offset >> 24;
    h[5] = (offset >> 16) & 0xFF;
    h[6] = (offset >> 8) & 0xFF;
    h[7] = offset & 0xFF;
    h[8] = length >> 8;
    h[9] = length & 0xFF;
}

DDPOutputData::DDPOutputData(const Json::Value& config) : UDPOutputData(config) {
    if (!channelsInBuffer())
        return;
    destination = socketAddress(resolveAddress(), DDP_PORT);
    int count = std::max(channelCount, 0);
    // Rounds up: 3000 channels make 3 packets of 1440, 1440 and 120 bytes, at offsets 0, 1440 and
    // 2880 from the base.
    packetCount = count / DDP_MAX_DATA + (count % DDP_MAX_DATA ? 1 : 0);
    iovecs.resize(packetCount);
    headers.resize(packetCount);
    // startChannel counts from 1, so type 4 with start channel 1001 begins at offset 1000.
    uint32_t base = type == 4 ? startChannel - 1 : 0;
    for (int k = 0; k < packetCount; k++) {
        bool last = k == packetCount - 1;
        int length = last && count % DDP_MAX_DATA ? count % DDP_MAX_DATA : DDP_MAX_DATA;
        DDPFillHeader(headers[k].data(), last, base + DDP_MAX_DATA * k, length);
        iovecs[k] = {iovec{headers[k].data(), DDP_HEADER_LEN}, iovec{nullptr, static_cast<size_t>(length)}};
    }
}

void DDPOutputData::PrepareData(unsigned char* channelData, UDPOutputMessages& messages) {
    if (!takesPart())
        return;
    bool skipped = false;
    bool queued = false;
    uint32_t key = destination.sin_addr.s_addr;
    uint8_t sequence = sentSequence;
    for (int k = 0; k < packetCount; k++) {
        int position = DDP_MAX_DATA * k;
        int length = static_cast<int>(iovecs[k][1].iov_len);
        // The last packet carries the push flag, so it goes out even when its own data need not,
        // provided an earlier packet of this frame was queued.
        bool lastAfterQueued = k == packetCount - 1 && queued;
        if (!NeedToOutputFrame(channelData, startChannel - 1, position, length)) {
            skipped = true;
            if (!lastAfterQueued)
                continue;
        }
        // Runs 1 to 15 and back to 1, leaving out 0. Skipped packets use up no number.
        sequence = sequence >= 15 ? 1 : sequence + 1;
        headers[k][1] = sequence;
        // Points straight into the channel buffer without a copy, so the buffer must stay in place
        // until the messages are sent.
        iovecs[k][1].iov_base = channelData + startChannel - 1 + position;
        messages.Add(key, &destination, iovecs[k].data(), 2, length + DDP_HEADER_LEN, this, k);
        queued = true;
    }
    if (skipped)
        skippedFrames++;
    if (queued)
        SaveFrame(channelData + startChannel - 1, channelCount);
}

void DDPOutputData::PacketSent(int packet) {
    sentSequence = headers[packet][1];
}

void DDPOutputData::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "DDP: %s   %d:%d:%d:%d  %s\n", description.c_str(), active, startChannel,
             channelCount, type, address.c_str());
}
