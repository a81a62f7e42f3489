// Pings a host for the integration tests: ping_probe HOST TIMEOUT_MS [UID]
// With UID, drops to that user first so the datagram socket is used. Prints "pid <pid> result <microseconds>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Ping.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    if (argc > 3 && (setgid((gid_t)atoi(argv[3])) != 0 || setuid((uid_t)atoi(argv[3])) != 0)) {
        perror("setuid");
        return 2;
    }
    int result = ping(argv[1], atoi(argv[2]));
    printf("pid %d result %d\n", (int)getpid(), result);
    return 0;
}
