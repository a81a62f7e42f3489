#pragma once

#include <termios.h>

// This program's tcsetattr keeps a copy of the attributes it is asked to apply before handing them to the C
// library: a pseudo-terminal forces eight data bits and no parity, so what a real UART would be given is seen here.
const struct termios& LastAppliedTermios();
