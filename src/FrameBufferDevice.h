#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <linux/fb.h>
#include <xf86drmMode.h>

// A DRM connector as the frame buffer chooses it: its kind, its encoder and the modes it offers, in the card's order.
struct DRMConnectorInfo {
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t typeId = 0;
    uint32_t encoderId = 0; // 0 when the connector has none
    std::vector<drmModeModeInfo> modes;
};

// A connector's name as users give it: its kind, "-", and its index among connectors of that kind ("HDMI-A-1").
std::string DRMConnectorName(uint32_t type, uint32_t typeId);

// A DRM dumb buffer: what creating one answers.
struct DRMDumbBuffer {
    uint32_t handle = 0;
    uint32_t pitch = 0;
    uint64_t size = 0;
};

// Everything the frame buffer asks of the kernel: device files, their mappings, the fbdev requests and DRM/KMS
// through libdrm. The system's devices by default, from a library of their own that is loaded when first asked for;
// tests and programs without a screen put an in-memory display in its place. Results are true/0 on success; the int
// results are an errno value otherwise.
class FrameBufferDevice {
public:
    virtual ~FrameBufferDevice() = default;

    virtual bool exists(const std::string& path) = 0;
    // Opened read-write; -1 on failure.
    virtual int open(const std::string& path) = 0;
    virtual void close(int fd) = 0;
    // A shared read-write mapping; null on failure.
    virtual uint8_t* map(int fd, size_t length, uint64_t offset) = 0;
    virtual void unmap(uint8_t* address, size_t length) = 0;

    // fbdev
    virtual bool getVarInfo(int fd, fb_var_screeninfo& info) = 0;
    // The device may adjust what it grants; `info` holds the result.
    virtual bool putVarInfo(int fd, fb_var_screeninfo& info) = 0;
    virtual bool getFixInfo(int fd, fb_fix_screeninfo& info) = 0;
    virtual bool panDisplay(int fd, const fb_var_screeninfo& info) = 0;
    virtual bool waitForVSync(int fd) = 0;
    // Switches a console between text and graphics, so the text console does not draw over the image.
    virtual bool setConsoleGraphics(int fd, bool graphics) = 0;

    // DRM
    virtual bool drmAvailable() = 0;
    virtual bool setMaster(int fd) = 0;
    virtual void dropMaster(int fd) = 0;
    // The connectors of the card in its order (current state, no probing); false when it has no mode resources.
    virtual bool getConnectors(int fd, std::vector<DRMConnectorInfo>& connectors) = 0;
    // The CRTC the encoder drives; false when there is no such encoder.
    virtual bool getEncoderCrtc(int fd, uint32_t encoderId, uint32_t& crtcId) = 0;
    virtual int createDumb(int fd, uint32_t width, uint32_t height, uint32_t bitsPerPixel, DRMDumbBuffer& buffer) = 0;
    virtual int addFramebuffer(int fd, uint32_t width, uint32_t height, const DRMDumbBuffer& buffer,
                               uint32_t& fbId) = 0;
    virtual int mapDumb(int fd, uint32_t handle, uint64_t& offset) = 0;
    virtual void destroyDumb(int fd, uint32_t handle) = 0;
    virtual bool setCrtc(int fd, uint32_t crtcId, uint32_t fbId, uint32_t connectorId, const drmModeModeInfo& mode) = 0;
    virtual bool pageFlip(int fd, uint32_t crtcId, uint32_t fbId) = 0;
    // Waits for the CRTC's next vertical blank; false when the card cannot.
    virtual bool waitVBlank(int fd) = 0;

    // The device frame buffers set up from now on use; null when the system's devices cannot be loaded.
    static FrameBufferDevice* get();
    // Null restores the system's devices. The caller keeps ownership and keeps the device alive for as long as any
    // frame buffer set up through it.
    static void SetDevice(FrameBufferDevice* device);
};
