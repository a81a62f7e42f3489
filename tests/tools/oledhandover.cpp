// Asks the status display program for its I2C bus (or hands it back) through a hand-over block of the given name:
//   oledhandover <block name> <bus> <enable 0|1>
#include <cstdio>
#include <cstdlib>

#include "pins/DisplayHandOverBlock.h"
#include "pins/PinCapabilities.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s <block name> <bus> <enable 0|1>\n", argv[0]);
        return 2;
    }
    DisplayHandOverBlock::SetName(argv[1]);
    PinCapabilities::enableOledScreen(atoi(argv[2]), atoi(argv[3]) != 0);
    return 0;
}
