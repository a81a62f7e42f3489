// Preloaded into a daemon under test: once the file named by QLX_STUCK_FORK_PID holds this process's id, fork never
// returns, as when a crashed thread holds the heap lock that fork must take. Other processes fork as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static int forkIsStuck(void) {
    const char* path = getenv("QLX_STUCK_FORK_PID");
    if (!path)
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[24] = {0};
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    return n > 0 && atoi(text) == (int)getpid();
}

pid_t fork(void) {
    if (forkIsStuck()) {
        for (;;)
            pause();
    }
    pid_t (*next)(void) = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    return next();
}
