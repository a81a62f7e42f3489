/*
 * Builds the program's one shared board on first use.
 */
#include "OtherBoard.h"

// world is declared before initFrames, so its frames exist when they are copied.
Board::Board()
    : world("Acme SoM X7 Board", FakeMCP23S17::Bus::NoChip, TestRootPiProvider()), initFrames(world.expander.frames) {}

Board& board() {
    static Board b;
    return b;
}
