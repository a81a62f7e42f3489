// The display program's tests run in network and host-name namespaces of their own, so their fake web interface
// (port 80) and fake daemon (port 32322) on loopback meet nobody else's and the addresses shown are the tests' own:
// host "qlxtest", eth0 192.168.1.50/24 with gateway 192.168.1.1. Fixed paths lead into a temporary root, the media
// folder is a throwaway installation's.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ThrowawayInstall.h"

namespace {

bool ownNetwork() {
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || sethostname("qlxtest", 7) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request = {};
    strcpy(request.ifr_name, "lo");
    request.ifr_flags = IFF_UP | IFF_RUNNING;
    bool up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up && system("ip link add eth0 type veth peer name eth1 && ip addr add 192.168.1.50/24 dev eth0 && "
                        "ip link set eth0 up && ip link set eth1 up && ip route add default via 192.168.1.1") == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!InThrowawayInstall())
        return RunInThrowawayInstall(argc, argv);
    if (!ownNetwork()) {
        fprintf(stderr, "cannot make a network namespace\n");
        return 1;
    }
    char root[] = "/tmp/qlx-oled-root-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("QLX_ROOT", root, 1);
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::string remove = std::string("rm -rf ") + root;
    if (system(remove.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", root);
    return status;
}
