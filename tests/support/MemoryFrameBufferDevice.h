#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FrameBufferDevice.h"

// Displays that exist only in this process: fbdev devices and DRM cards with their video memory. It records every
// request a frame buffer makes, can be told to refuse some, and tells which bytes each display shows right now, so
// code that drives a screen can be checked byte by byte without one. Install it with FrameBufferDevice::SetDevice.
class MemoryFrameBufferDevice : public FrameBufferDevice {
public:
    struct Mode {
        uint16_t width;
        uint16_t height;
        uint32_t refresh = 60;
        bool preferred = false;
    };

    MemoryFrameBufferDevice();
    ~MemoryFrameBufferDevice() override;

    // An fbdev device (e.g. "/dev/fb1") whose resolution may be set up to maxWidth x maxHeight, holding `memory`
    // bytes of video memory (0: two pages of the largest resolution at 32 bits); each row is padded by
    // `linePadding` bytes.
    void addFBDev(const std::string& path, int maxWidth, int maxHeight, int bitsPerPixel, size_t memory = 0,
                  int linePadding = 0);
    // A connector of the DRM card "/dev/dri/card<card>" (created on first use), with its own encoder and CRTC
    // unless `withEncoder` is false. Dumb buffers get rows padded to 64 bytes, as cards do.
    void addDRMConnector(int card, uint32_t type, uint32_t typeId, const std::vector<Mode>& modes,
                         bool withEncoder = true);
    void setConsole(bool present) { consolePresent = present; }

    // After `skip` more successes, the next `times` requests of this name fail: "open <path>", "getVarInfo",
    // "putVarInfo", "getFixInfo", "map", "createDumb", "addFramebuffer", "mapDumb".
    void failNext(const std::string& request, int times = 1, int skip = 0);

    // What was asked, in order: "open <path>", "close <path>", "put <xres>x<yres>x<virtual height> <bpp>",
    // "pan <yoffset>", "vsync", "console graphics"/"console text", "setCrtc <fb> <w>x<h>", "flip <fb>",
    // "vblank", "createDumb <w>x<h>", "destroyDumb <handle>", "unmap".
    std::vector<std::string> calls();
    int count(const std::string& call);
    void clearCalls();

    // The bytes a display shows now: an fbdev device by path, a DRM connector by name ("HDMI-A-1"). Empty when it
    // shows nothing.
    std::vector<uint8_t> screen(const std::string& display);
    // Bytes per row of what screen() answers.
    int screenStride(const std::string& display);
    // The fbdev device's current settings.
    fb_var_screeninfo varInfo(const std::string& path);
    // Descriptors still open, and dumb buffers not destroyed.
    int openCount();
    int liveDumbBuffers();

    bool exists(const std::string& path) override;
    int open(const std::string& path) override;
    void close(int fd) override;
    uint8_t* map(int fd, size_t length, uint64_t offset) override;
    void unmap(uint8_t* address, size_t length) override;
    bool getVarInfo(int fd, fb_var_screeninfo& info) override;
    bool putVarInfo(int fd, fb_var_screeninfo& info) override;
    bool getFixInfo(int fd, fb_fix_screeninfo& info) override;
    bool panDisplay(int fd, const fb_var_screeninfo& info) override;
    bool waitForVSync(int fd) override;
    bool setConsoleGraphics(int fd, bool graphics) override;
    bool drmAvailable() override;
    bool setMaster(int fd) override;
    void dropMaster(int fd) override;
    bool getConnectors(int fd, std::vector<DRMConnectorInfo>& connectors) override;
    bool getEncoderCrtc(int fd, uint32_t encoderId, uint32_t& crtcId) override;
    int createDumb(int fd, uint32_t width, uint32_t height, uint32_t bitsPerPixel, DRMDumbBuffer& buffer) override;
    int addFramebuffer(int fd, uint32_t width, uint32_t height, const DRMDumbBuffer& buffer, uint32_t& fbId) override;
    int mapDumb(int fd, uint32_t handle, uint64_t& offset) override;
    void destroyDumb(int fd, uint32_t handle) override;
    bool setCrtc(int fd, uint32_t crtcId, uint32_t fbId, uint32_t connectorId, const drmModeModeInfo& mode) override;
    bool pageFlip(int fd, uint32_t crtcId, uint32_t fbId) override;
    bool waitVBlank(int fd) override;

private:
    struct FBDev {
        int maxWidth, maxHeight, linePadding;
        fb_var_screeninfo var{};
        std::vector<uint8_t> memory;
    };
    struct Connector {
        DRMConnectorInfo info;
        std::string name;
        uint32_t crtc = 0;
    };
    struct Dumb {
        uint32_t pitch = 0;
        uint32_t height = 0;
        std::vector<uint8_t> memory;
    };

    bool failing(const std::string& request);
    void record(const std::string& call);
    FBDev* fbdevOf(int fd);
    uint32_t fbLineLength(const FBDev& d) const;

    std::mutex lock;
    std::vector<std::string> record_;
    std::map<std::string, std::pair<int, int>> failures; // skip, times
    std::map<std::string, FBDev> fbdevs;
    std::map<int, std::vector<Connector>> cards;
    std::map<int, std::string> files;
    int nextFd = 1000;
    std::map<uint32_t, Dumb> dumbs;
    std::map<uint32_t, uint32_t> framebuffers; // fb id -> dumb handle
    std::map<uint32_t, uint32_t> scanout;      // CRTC -> fb id
    uint32_t nextId = 1;
    bool consolePresent = true;
};
