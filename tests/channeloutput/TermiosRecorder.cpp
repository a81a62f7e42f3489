/*
 * Interposes on tcsetattr: it saves the requested attributes in one shared struct, then passes the
 * call on to the next definition dlsym finds.
 */
#include "TermiosRecorder.h"

#include <dlfcn.h>

namespace {
struct termios lastApplied;
}

extern "C" int tcsetattr(int fd, int actions, const struct termios* attributes) {
    using Real = int (*)(int, int, const struct termios*);
    static Real real = (Real)dlsym(RTLD_NEXT, "tcsetattr");
    lastApplied = *attributes;
    return real(fd, actions, attributes);
}

const struct termios& LastAppliedTermios() {
    return lastApplied;
}
