// Arbitrary bytes as one received Art-Net datagram, of any length: dispatched directly from an exact-size buffer,
// and sent to the process's own Art-Net socket on loopback and taken in by the bridge's receive loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ArtNetSocket.h"
#include "FuzzInstall.h"

namespace {

int sender() {
    static int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    SilenceFuzzLog();
    IsolateFuzzNetwork();
    if (CreateArtNetSocket(false) < 0)
        abort();
    AddArtNetOpcodeHandler(ARTNET_OPCODE_SYNC, Bridge_HandleArtNetSync);
    AddArtNetOpcodeHandler(ARTNET_OPCODE_POLL, Bridge_HandleArtNetPoll);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> packet(data, data + size);
    packet.shrink_to_fit();
    DispatchArtNetPacket(packet.data(), packet.size(), 1000);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ARTNET_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sendto(sender(), data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) >= 0)
        Bridge_ReceiveArtNetData();
    return 0;
}
