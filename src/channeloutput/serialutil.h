#pragma once

#include <string>

// Serial ports for the serial and USB channel outputs.

// The terminal speed code for a speed in bits per second; B38400 for every speed without a code of its own.
int SerialGetBaudRate(int speed);

// Opens device raw, exclusive and non-blocking at speed (any speed: those without a code go through termios2).
// mode is three characters: data bits ("5", "6", "7", else 8), parity ("N", "O", "E", else none), stop bits ("2",
// else 1). output false opens the port read-only. Answers the descriptor, or -1 with nothing left open.
int SerialOpen(const std::string& device, int speed, const std::string& mode, bool output);

// Discards output not yet sent and closes; -1 for a negative descriptor.
int SerialClose(int fd);

// Holds the line in break for the given time; answers 0.
int SerialSendBreak(int fd, int microseconds);

// Clears the RTS modem line; answers 0, or -1 when the port refuses.
int SerialResetRTS(int fd);
