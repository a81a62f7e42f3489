#pragma once

#include <string>

// The local command socket: a datagram socket on which other programs on this machine send one comma-separated
// text command and get one text reply. Every request runs on the main loop.

// Creates the socket (ending the process when it cannot) and returns its descriptor.
int Command_Initialize();
// Answers every pending request.
void CommandProc();
// Carries out one request and returns its reply text (empty for commands without a reply).
std::string ProcessCommand(const char* request, size_t length);
// Closes the socket and removes its path; the link to it stays.
void CloseCommand();
