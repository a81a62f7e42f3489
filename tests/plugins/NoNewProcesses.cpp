/*
 * Takes abilities away from the calling process through resource limits, so that tests can watch
 * fork and pipe fail. The process limit has no way back here. The descriptor limit is saved in a
 * file-level variable first, which AllowNewDescriptors puts back.
 */
#include "NoNewProcesses.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

bool ForbidNewProcesses() {
    // The process limit is counted for the real user and does not bind root, so only the real id
    // changes. The effective id stays 0 and keeps file access.
    if (setresuid(65534, 0, 0) != 0)
        return false;
    struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0)
        return false;
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2];
    if (syscall(SYS_capget, &header, caps) != 0)
        return false;
    // Capabilities are bits in 32-bit words: CAP_SYS_ADMIN, number 21, is bit 21 of word 0.
    for (int cap : {CAP_SYS_ADMIN, CAP_SYS_RESOURCE})
        caps[cap / 32].effective &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &header, caps) == 0;
}

namespace {
struct rlimit descriptorLimit;
}

bool ForbidNewDescriptors() {
    if (getrlimit(RLIMIT_NOFILE, &descriptorLimit) != 0)
        return false;
    // Descriptors already open stay usable; the lowest free one, at 3 or above, is past the limit.
    struct rlimit three = {3, descriptorLimit.rlim_max};
    // The hard limit is left alone, so the soft one can be raised again later.
    return setrlimit(RLIMIT_NOFILE, &three) == 0;
}

void AllowNewDescriptors() {
    // A maximum of zero means that no limit was saved.
    if (descriptorLimit.rlim_max)
        setrlimit(RLIMIT_NOFILE, &descriptorLimit);
}
