#pragma once

#include <cstdint>
#include <string>

// The POSIX shared-memory block through which the status display program lends its I2C bus to the daemon. Whichever
// side opens it first creates it (zero-filled); nobody removes it. Each field has one writer: the display program
// writes bus and displayActive, the daemon's pin layer writes releaseRequest.
class DisplayHandOverBlock {
public:
    static constexpr const char* DEFAULT_NAME = "qlxoled";
    static constexpr size_t SIZE = 1024;
    static constexpr size_t BUS_OFFSET = 0;
    static constexpr size_t DISPLAY_ACTIVE_OFFSET = 4;
    static constexpr size_t RELEASE_REQUEST_OFFSET = 8;

    // Opens (creating when absent), sizes and maps the block; isOpen() tells whether that worked.
    DisplayHandOverBlock();
    ~DisplayHandOverBlock();
    DisplayHandOverBlock(const DisplayHandOverBlock&) = delete;
    DisplayHandOverBlock& operator=(const DisplayHandOverBlock&) = delete;

    bool isOpen() const { return block != nullptr; }

    int32_t bus() const { return load(BUS_OFFSET); }
    int32_t displayActive() const { return load(DISPLAY_ACTIVE_OFFSET); }
    int32_t releaseRequest() const { return load(RELEASE_REQUEST_OFFSET); }
    void setBus(int32_t value) { store(BUS_OFFSET, value); }
    void setDisplayActive(int32_t value) { store(DISPLAY_ACTIVE_OFFSET, value); }
    void setReleaseRequest(int32_t value) { store(RELEASE_REQUEST_OFFSET, value); }

    // The shared-memory name blocks opened afterwards use; tests give their own so they never meet a real block.
    static void SetName(const std::string& name);

private:
    int32_t load(size_t offset) const;
    void store(size_t offset, int32_t value);

    int fd = -1;
    void* block = nullptr;
};
