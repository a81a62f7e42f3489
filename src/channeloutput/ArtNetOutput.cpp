/*
 * Builds the Art-Net packets for one destination and queues them on the shared Art-Net socket. The
 * constructor lays out one header and one pair of iovecs per universe; for each frame PrepareData
 * only writes a sequence number and a data pointer into them, so the packets point into the
 * channel buffer. PostPrepareData then queues a single ArtSync, whichever destination gets there
 * first. PacketSent feeds back the sequence number of a sent packet, and the next frame counts on
 * from it.
 */
#include "ArtNetOutput.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

#include "ArtNetSocket.h"
#include "SafeJson.h"
#include "UDPOutputMessages.h"
#include "log.h"

namespace {

const uint8_t ARTNET_ID[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

// The one ArtSync of a frame, shared by every Art-Net destination; built once, never changed.
struct SharedSync {
    SharedSync() {
        ArtNetFillSync(packet);
        iov = {packet, ARTNET_SYNC_LEN};
        address.sin_family = AF_INET;
        address.sin_port = htons(ARTNET_PORT);
        address.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    }
    uint8_t packet[ARTNET_SYNC_LEN];
    iovec iov;
    sockaddr_in address{};
};

SharedSync& sharedSync() {
    static SharedSync sync;
    return sync;
}

// The opcode goes low byte first, the 14 behind it high byte first.
void fillIdAndOpcode(uint8_t* p, int opcode) {
    memcpy(p, ARTNET_ID, sizeof(ARTNET_ID));
    p[8] = opcode & 0xFF;
    p[9] = opcode >> 8;
    p[10] = 0;
    p[11] = 14;
}

} // namespace

void ArtNetFillDmxHeader(uint8_t* h, int universe, int channelCount) {
    memset(h, 0, ARTNET_DMX_HEADER_LEN);
    fillIdAndOpcode(h, ARTNET_OPCODE_DMX);
    // The universe goes low byte first, the length high byte first: universe 300 gives 44 and 1,
    // 512 channels give 2 and 0.
    h[14] = universe % 256;
    h[15] = (universe / 256) & 0xFF;
    h[16] = (channelCount >> 8) & 0xFF;
    h[17] = channelCount & 0xFF;
}

void ArtNetFillSync(uint8_t* p) {
    memset(p, 0, ARTNET_SYNC_LEN);
    fillIdAndOpcode(p, ARTNET_OPCODE_SYNC);
}

ArtNetOutputData::ArtNetOutputData(const Json::Value& config)
    : UDPOutputData(config), id(intOf(memberOf(config, "id"), 0)),
      universeCount(std::max(intOf(memberOf(config, "universeCount"), 1), 1)) {
    sharedSync();
    rangeUniverses = universeCount;
    // Returning here leaves headers and iovecs empty while universeCount keeps its value, so they
    // must not be indexed for such an output.
    if (!channelsInBuffer())
        return;
    if (type == 2) {
        address.clear();
        destination = socketAddress(htonl(INADDR_BROADCAST), ARTNET_PORT);
    } else {
        destination = socketAddress(resolveAddress(), ARTNET_PORT);
    }
    // Both vectors get their final size before the loop stores pointers into headers; resizing
    // headers later would leave those pointers dangling.
    iovecs.resize(universeCount);
    headers.resize(universeCount);
    for (int i = 0; i < universeCount; i++) {
        ArtNetFillDmxHeader(headers[i].data(), id + i, channelCount);
        iovecs[i] = {iovec{headers[i].data(), ARTNET_DMX_HEADER_LEN},
                     iovec{nullptr, static_cast<size_t>(channelCount)}};
    }
}

void ArtNetOutputData::PrepareData(unsigned char* channelData, UDPOutputMessages& messages) {
    if (!takesPart() || !socketReady(messages))
        return;
    bool skipped = false;
    bool queued = false;
    // One number per frame for all universes; it runs 1 to 255 and never takes 0, which means "not numbered".
    uint8_t sequence = sentSequence == 255 ? 1 : sentSequence + 1;
    for (int i = 0; i < universeCount; i++) {
        // With 512 channels per universe, i = 2 starts 1024 bytes after the output's first
        // channel.
        int offset = i * channelCount;
        if (!NeedToOutputFrame(channelData, startChannel - 1, offset, channelCount)) {
            skipped = true;
            continue;
        }
        headers[i][12] = sequence;
        // startChannel counts from 1 here, hence the - 1. The channel data must stay in place
        // until the queued message has been sent.
        iovecs[i][1].iov_base = channelData + startChannel - 1 + offset;
        messages.Add(UDPOutputMessages::ARTNET_KEY, &destination, iovecs[i].data(), 2,
                     channelCount + ARTNET_DMX_HEADER_LEN, this, i);
        queued = true;
    }
    // Counted once per frame, however many universes were left out.
    if (skipped)
        skippedFrames++;
    if (queued)
        SaveFrame(channelData + startChannel - 1, universeCount * channelCount);
}

// Art-Net can only leave from the shared socket on port 6454; without it nothing of this frame is queued.
bool ArtNetOutputData::socketReady(UDPOutputMessages& messages) {
    if (messages.HasSocket(UDPOutputMessages::ARTNET_KEY))
        return true;
    if (!messages.NetworkUp())
        return false;
    int s = CreateArtNetSocket(false);
    if (s < 0)
        return false;
    messages.ForceSocket(UDPOutputMessages::ARTNET_KEY, s);
    return true;
}

void ArtNetOutputData::PostPrepareData(unsigned char*, UDPOutputMessages& messages) {
    if (!takesPart() || !messages.HasSocket(UDPOutputMessages::ARTNET_KEY))
        return;
    SharedSync& sync = sharedSync();
    auto& list = messages.GetMessages(UDPOutputMessages::ARTNET_KEY);
    // The ArtSync is recognised by the address of its iovec, the same object for every
    // destination, so a list that already holds it gets no second one.
    for (const auto& m : list)
        if (m.msg_hdr.msg_iov == &sync.iov)
            return;
    messages.Add(UDPOutputMessages::ARTNET_KEY, &sync.address, &sync.iov, 1, ARTNET_SYNC_LEN);
}

// The class advances sentSequence only here, so when no packet of a frame is reported sent, the
// next frame uses the same number again.
void ArtNetOutputData::PacketSent(int universe) {
    sentSequence = headers[universe][12];
}

void ArtNetOutputData::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "ArtNet Universe: %s   %d:%d:%d:%d:%d:%d  %s\n", description.c_str(),
             active, id, universeCount, startChannel, channelCount, type, address.c_str());
}
