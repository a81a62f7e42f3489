// Debian builds libbcm2835 with 32-bit file offsets and time_t. On 32-bit boards the programs that link it are
// linked with --wrap for the file and clock calls it makes, so that they reach the same 64-bit forms as the rest of
// the program. The library maps the peripherals of /dev/mem at offsets up to 4 GiB: its 32-bit offset is taken as
// unsigned, as glibc's own 32-bit mmap does.
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return open(path, flags, mode);
}

FILE* __wrap_fopen(const char* path, const char* mode) {
    return fopen(path, mode);
}

void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, int32_t offset) {
    return mmap(address, length, protection, flags, fd, (off_t)(uint32_t)offset);
}

// The library's struct timespec: its delays are short, so they fit either width.
struct LibraryTimespec {
    int32_t seconds;
    int32_t nanoseconds;
};

int __wrap_nanosleep(const LibraryTimespec* request, LibraryTimespec* remaining) {
    timespec wanted{request->seconds, request->nanoseconds};
    timespec left{};
    int rc = nanosleep(&wanted, &left);
    if (remaining)
        *remaining = {(int32_t)left.tv_sec, (int32_t)left.tv_nsec};
    return rc;
}
}
