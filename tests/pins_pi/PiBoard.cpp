/*
 * Builds the board on first use; initFrames copies start-up frames, so world comes first.
 */
#include "PiBoard.h"

#include "pins/PiGPIOPinCapabilities.h"

PiBoard::PiBoard()
    : world("Raspberry Pi 4 Model B Rev 1.4", FakeMCP23S17::Bus::ChipPresent, TestRootPiProvider()),
      initFrames(world.expander.frames) {}

PiBoard& piBoard() {
    static PiBoard board;
    return board;
}
