/*
 * Gives the calling process a private /dev on a tmpfs and links a pseudo-terminal into it for each
 * serial port name. The master sides collect in portMasters, which the drain empties between
 * inputs. A set-up step that fails aborts the run with the text of errno.
 */
#include "FuzzDevices.h"

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Kept open for the whole run: closing a master would hang up its port.
std::vector<int> portMasters;

void require(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "device sandbox: %s: %s\n", what, strerror(errno));
        abort();
    }
}

void addPort(const std::string& name) {
    int master, slave;
    char path[64];
    require(openpty(&master, &slave, path, nullptr, nullptr) == 0, "openpty");
    // The output opens the port itself; the target keeps only the side that reads.
    close(slave);
    // Without O_NONBLOCK the drain would wait forever on an empty port; with it, read returns -1
    // and the loop ends.
    fcntl(master, F_SETFL, O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    portMasters.push_back(master);
    require(symlink(path, ("/dev/" + name).c_str()) == 0, "symlink");
}

} // namespace

void IsolateFuzzDevices(const std::vector<std::string>& serialPorts) {
    require(unshare(CLONE_NEWNS) == 0, "unshare");
    // Where / is a shared mount, the mounts below would otherwise spread to the parent namespace.
    require(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts");
    require(mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") == 0, "tmpfs on /dev");
    const struct {
        const char* name;
        unsigned minor;
    } nodes[] = {{"null", 3}, {"zero", 5}, {"random", 8}, {"urandom", 9}};
    for (const auto& node : nodes)
        require(mknod(("/dev/" + std::string(node.name)).c_str(), S_IFCHR | 0666, makedev(1, node.minor)) == 0,
                "mknod");
    require(mkdir("/dev/pts", 0755) == 0, "mkdir /dev/pts");
    // Has to come before addPort: openpty allocates through /dev/ptmx, and the path it returns
    // lies in this new instance.
    require(mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666") == 0, "devpts");
    require(symlink("pts/ptmx", "/dev/ptmx") == 0, "ptmx");
    for (const auto& name : serialPorts)
        addPort(name);
}

void DrainFuzzSerialPorts() {
    char buffer[4096];
    for (int master : portMasters) {
        while (read(master, buffer, sizeof(buffer)) > 0) {
        }
    }
}
