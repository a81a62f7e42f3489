#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>

// The one UDP socket on port 6454 that every Art-Net packet of the process goes through, received (bridge input)
// and sent (Art-Net output), with the registry that dispatches received packets by opcode.

// Handles one received packet of length bytes (at least the 12 of the header); true asks the main loop to force the
// current frame out.
using ArtNetOpcodeHandler = std::function<bool(unsigned char* packet, size_t length, long long receiveTimeMs)>;

constexpr int ARTNET_PORT = 6454;
constexpr int ARTNET_OPCODE_POLL = 0x2000;
constexpr int ARTNET_OPCODE_POLL_REPLY = 0x2100;
constexpr int ARTNET_OPCODE_DMX = 0x5000;
constexpr int ARTNET_OPCODE_SYNC = 0x5200;
constexpr size_t ARTNET_POLL_REPLY_LEN = 240;

// Opens the socket unless it is open and returns it. A failure is logged; with fatal (set-up) the process ends,
// otherwise -1 is returned so a running output can skip its packets, and for a while no new attempt is made.
int CreateArtNetSocket(bool fatal = true);
// The socket, or -1 while it is not open.
int ArtNetSocketDescriptor();
// Closes the socket and forgets every handler (bridge shutdown, after the channel-output thread has stopped).
void CloseArtNetSocket();

void AddArtNetOpcodeHandler(int opcode, ArtNetOpcodeHandler handler);
void RemoveArtNetOpcodeHandler(int opcode);

// Drains the socket and dispatches every Art-Net packet; true when a handler asked for the frame to go out.
bool Bridge_ReceiveArtNetData();
// Dispatches one datagram; datagrams that are not Art-Net version 14 or have no handler are dropped.
bool DispatchArtNetPacket(unsigned char* packet, size_t length, long long receiveTimeMs);
bool Bridge_HandleArtNetSync(unsigned char* packet, size_t length, long long receiveTimeMs);
bool Bridge_HandleArtNetPoll(unsigned char* packet, size_t length, long long receiveTimeMs);

// Ports that one ArtPollReply names: up to four port addresses (15 bits) in one Net and Sub-Net.
using ArtPollReplyPorts = std::vector<uint16_t>;

// The port addresses as poll replies carry them: valid ones (0 to 32767) only, sorted, without repeats, four to a
// reply at most, each reply's in one Net and Sub-Net (addresses that differ in their low four bits only).
std::vector<ArtPollReplyPorts> GroupArtPollReplyPorts(const std::vector<int>& portAddresses);
// The universes the bridge receives over Art-Net, which poll replies name so that a console sends them here;
// without any, the single reply names none (emptied when the socket closes).
void SetArtPollReplyUniverses(const std::vector<int>& portAddresses);

// Fills the 240 bytes of an ArtPollReply for one interface address (network order). With ports, the reply names them
// as its output ports (Art-Net data in, DMX512 out), one port each, as the bindIndex-th reply of the node (1 first).
void BuildArtPollReply(uint8_t* reply, in_addr_t address, const std::string& hostName,
                       const ArtPollReplyPorts& ports = {}, uint8_t bindIndex = 0);
