#pragma once

// The kernel's own view of a terminal (TCGETS2), read apart from the C library's termios, whose structures clash
// with the kernel's.
struct Termios2View {
    unsigned int cflag = 0;
    unsigned int lflag = 0;
    unsigned int oflag = 0;
    unsigned int ispeed = 0;
    unsigned int ospeed = 0;
    bool customSpeed = false; // the speed bits say BOTHER
};

bool ReadTermios2(int fd, Termios2View& view);
