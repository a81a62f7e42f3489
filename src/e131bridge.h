#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/json.h>

#include "FdCallbackMap.h"

// Bridge input: E1.31 (UDP 5568), Art-Net (6454, through the shared Art-Net socket) and DDP (4048) channel data
// received on the main loop and stored in the sequence's bridge store, from where it is laid over every frame
// until it expires. Keeps per-universe statistics for "/qlxd/e131stats". Without an input configuration it can
// still listen and warn that data arrives unused.

void Bridge_Initialize(FdCallbackMap& callbacks);
// Loads the table and opens the sockets; true when the input file was loaded.
bool Bridge_Initialize_Internal();
bool LoadInputUniversesFromFile();
void Bridge_Shutdown();

bool Bridge_ReceiveE131Data();
bool Bridge_ReceiveDDPData();
// One datagram each; true asks the main loop to force the current frame out.
bool Bridge_StoreData(uint8_t* packet, size_t length, long long receiveTimeMs);
bool Bridge_StoreDDPData(uint8_t* packet, size_t length, long long receiveTimeMs);
bool Bridge_StoreArtNetData(uint8_t* packet, size_t length, long long receiveTimeMs);
bool AddWarningForProtocol(int sock, const std::string& protocol);

Json::Value GetE131UniverseBytesReceived();
void ResetBytesReceived();
void InputUniversesPrint();
bool HasBridgeData();
double GetSecondsFromInputPacket();
