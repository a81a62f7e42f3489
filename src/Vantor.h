#pragma once

#include <netinet/in.h>

// Vantor pixel controller boards on SPI port 0, and the Vantor configuration tool's UDP packets.

#include "VantorPacket.h"

// A stored configuration file is read up to this size.
constexpr int VANTOR_MAX_CONFIG = 2048;

// Looks for a board on SPI port 0 and, with configure, sends it its stored configuration. 1 when a board answered.
int DetectVantorHardware(int configure);

// Handles one tool packet of length bytes received on socket from sender; replies go back on that socket. The
// network settings reported are those of the interface that owns localAddress.
void ProcessVantorPacket(int socket, sockaddr_in* sender, in_addr localAddress, unsigned char* packet, int length);
