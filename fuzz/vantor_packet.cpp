// Arbitrary bytes as a Vantor tool packet of any length: what it asks for, and for a pass-through the SPI frame it
// makes. A packet that passes must hold every byte its command reads.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "VantorPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so that AddressSanitizer sees a read past the packet.
    std::vector<unsigned char> packet(data, data + size);
    VantorPacket p = ParseVantorPacket(packet.data(), static_cast<int>(packet.size()));
    static std::vector<unsigned char> frame(VANTOR_SPI_FRAME);
    switch (p.command) {
    case VantorCommand::PassThrough:
        std::fill(frame.begin(), frame.end(), 0);
        VantorPassThroughFrame(frame.data(), p.offset, p.data, VANTOR_PASS_THROUGH_DATA);
        break;
    case VantorCommand::SetData: {
        // The first 1,024 bytes are stored as the configuration, and byte 7 says whether playing may stop.
        volatile unsigned sum = 0;
        for (int i = 0; i < VANTOR_PACKET_SIZE; i++)
            sum = sum + packet[i];
        break;
    }
    case VantorCommand::QueryHardware:
    case VantorCommand::GetData:
    case VantorCommand::ConfigurePlayer:
        if (p.family != 0xCC && p.family != 0xCD)
            abort();
        break;
    default:
        break;
    }
    return 0;
}
