/*
 * Asks the kernel for a terminal's settings and copies them into plain integers; if the ioctl
 * fails, view stays unchanged.
 */
#include "Termios2View.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool ReadTermios2(int fd, Termios2View& view) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    view.cflag = t.c_cflag;
    view.lflag = t.c_lflag;
    view.oflag = t.c_oflag;
    view.ispeed = t.c_ispeed;
    view.ospeed = t.c_ospeed;
    view.customSpeed = (t.c_cflag & CBAUD) == BOTHER;
    return true;
}
