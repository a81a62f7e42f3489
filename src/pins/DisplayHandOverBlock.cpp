/*
 * Maps a small named shared-memory block and uses it to ask the display program to let go of the
 * I2C bus. Fields are read and written atomically, since another process shares them. When the
 * block could not be mapped, loads give 0 and stores do nothing.
 */
#include "DisplayHandOverBlock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "PinCapabilities.h"
#include "common.h"

namespace {

constexpr int RELEASE_WAIT_STEPS = 150;
constexpr long RELEASE_WAIT_STEP_NS = 10 * 1000 * 1000;

std::mutex nameLock;
std::string blockName = DisplayHandOverBlock::DEFAULT_NAME;

std::string currentName() {
    std::lock_guard<std::mutex> lock(nameLock);
    return "/" + blockName;
}

} // namespace

DisplayHandOverBlock::DisplayHandOverBlock() {
    fd = shm_open(currentName().c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    // On failure fd stays open with block null; the destructor then closes just the descriptor.
    if (ftruncate(fd, SIZE) != 0)
        return;
    void* mapped = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED)
        block = mapped;
}

DisplayHandOverBlock::~DisplayHandOverBlock() {
    if (fd >= 0)
        close(fd);
    if (block)
        munmap(block, SIZE);
}

int32_t DisplayHandOverBlock::load(size_t offset) const {
    if (!block)
        return 0;
    return std::atomic_ref<int32_t>(*(int32_t*)((char*)block + offset)).load();
}

void DisplayHandOverBlock::store(size_t offset, int32_t value) {
    if (block)
        std::atomic_ref<int32_t>(*(int32_t*)((char*)block + offset)).store(value);
}

void DisplayHandOverBlock::SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(nameLock);
    blockName = name;
}

// Does nothing unless the display uses this bus. Enabling withdraws the request and returns at
// once.
void PinCapabilities::enableOledScreen(int bus, bool enable) {
    DisplayHandOverBlock block;
    if (!block.isOpen() || block.bus() != bus)
        return;
    printf("Signal to qlxoled to enable/disable I2C:   Bus: %d   Enable: %d\n", bus, enable ? 1 : 0);
    if (enable) {
        block.setReleaseRequest(0);
        return;
    }
    block.setReleaseRequest(1);
    // Polls every 10 ms for at most 150 steps, about 1.5 seconds, then returns even if the display
    // is still active.
    for (int step = 0; step < RELEASE_WAIT_STEPS && block.displayActive() != 0; step++)
        SleepNanoseconds(RELEASE_WAIT_STEP_NS);
}
