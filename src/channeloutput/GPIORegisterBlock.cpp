/*
 * Maps the GPIO registers into memory and switches pins to output by editing their function bits.
 * Map must succeed before MakeOutput is called or plain stores are made, as both go through the
 * mapped pointer. The recorder is shared by all blocks and held in an atomic pointer.
 */
#include "channeloutput/GPIORegisterBlock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "SystemRoot.h"
#include "log.h"

namespace {

// The GPIO block within the peripherals that /dev/gpiomem exposes, and the page that holds it.
constexpr off_t GPIO_BLOCK_OFFSET = 0x200000;
constexpr size_t GPIO_BLOCK_SIZE = 4096;
constexpr uint32_t FUNCTION_OUTPUT = 1;

std::atomic<GPIOStoreRecorder*> currentRecorder{nullptr};

} // namespace

GPIORegisterBlock::~GPIORegisterBlock() {
    if (words)
        munmap((void*)words, GPIO_BLOCK_SIZE);
}

bool GPIORegisterBlock::Map() {
    std::string device = SystemRootPath("/dev/gpiomem");
    int fd = open(device.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Can't open /dev/mem\n");
        return false;
    }
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Opened /dev/gpiomem, mem_fd = %d\n", fd);
    void* block = mmap(nullptr, GPIO_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, GPIO_BLOCK_OFFSET);
    // The mapping stays valid after its descriptor is closed, so only the destructor's munmap is
    // left to do.
    close(fd);
    if (block == MAP_FAILED) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "mmap error %d\n", -1);
        return false;
    }
    words = (volatile uint32_t*)block;
    return true;
}

void GPIORegisterBlock::MakeOutput(int gpio) {
    // Each select word holds ten pins of three bits. GPIO 17 is in word 1 at shift 7 * 3 = 21; the
    // other pins of that word keep their function because the word is read, changed and written
    // back.
    volatile uint32_t* select = words + gpio / 10;
    const int shift = (gpio % 10) * 3;
    *select = *select & ~(7u << shift);
    *select = *select | (FUNCTION_OUTPUT << shift);
}

void GPIORegisterBlock::SetRecorder(GPIOStoreRecorder* recorder) {
    currentRecorder.store(recorder);
}

GPIOStoreRecorder* GPIORegisterBlock::recorder() {
    return currentRecorder.load();
}
